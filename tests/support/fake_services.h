// A stand-in for the node's call services: plain fields a test sets, and the reports kept.
// Everything not listed keeps the interface's neutral default.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "bases/base_services.h"

namespace tess::test {

class FakeServices : public BaseServices {
 public:
  void Report(ReportCode code, std::string_view text) override {
    reports.emplace_back(Wire(code), std::string(text));
  }
  uint16_t NodeNum() const override { return node; }
  bool UserOn() const override { return user_on; }
  bool MayOpen(std::string_view, std::string_view) override { return user_on; }
  bool NetMode() const override { return net_mode; }
  std::string SpoolDir() const override { return spool_dir; }
  std::string Dir(std::string_view key) const override {
    const auto it = dirs.find(key);
    return it == dirs.end() ? std::string() : it->second;
  }
  std::string CallerName() const override { return caller_name; }
  GoFObj* FileBase() override { return file_base; }

  // The texts of the reports of one code, in order.
  std::vector<std::string> Lines(int code) const {
    std::vector<std::string> out;
    for (const auto& [c, text] : reports) {
      if (c == code) out.push_back(text);
    }
    return out;
  }

  uint16_t node = 0;
  bool user_on = false;
  bool net_mode = false;
  std::string spool_dir;  // the call's spool directory, ending in "/"
  std::map<std::string, std::string, std::less<>> dirs;
  std::string caller_name;
  GoFObj* file_base = nullptr;
  std::vector<std::pair<int, std::string>> reports;
};

}  // namespace tess::test
