// Helpers the base tests share: a byte builder for hand-made fixture files (independent of the
// codecs under test), a scripted random source, and an installation in a temporary directory.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

#include "bases/area_store.h"
#include "bases/base_cache.h"
#include "common/ramfile.h"
#include "tests/support/fakes.h"

namespace tess::test {

// Little-endian bytes, written field by field from the layout tables.
struct Bytes {
  std::string b;
  Bytes& u8(uint8_t v) {
    b.push_back(static_cast<char>(v));
    return *this;
  }
  Bytes& u16(uint16_t v) {
    return u8(static_cast<uint8_t>(v & 0xFF)).u8(static_cast<uint8_t>(v >> 8));
  }
  Bytes& u32(uint32_t v) {
    return u16(static_cast<uint16_t>(v & 0xFFFF)).u16(static_cast<uint16_t>(v >> 16));
  }
  // Text, then zeros to width (the caller keeps it below width for a NUL).
  Bytes& chars(std::string_view s, std::size_t width) {
    std::string f(s.substr(0, width));
    f.resize(width, '\0');
    b += f;
    return *this;
  }
  Bytes& raw(std::string_view s) {
    b += s;
    return *this;
  }
};

// Returns the scripted values first (each taken modulo n), then a counter.
class SeqRandom final : public RandomSource {
 public:
  uint32_t Random(uint32_t n) override {
    uint32_t v;
    if (!script.empty()) {
      v = script.front();
      script.pop_front();
    } else {
      v = next++ * 7919u;
    }
    return n == 0 ? 0 : v % n;
  }
  std::deque<uint32_t> script;
  uint32_t next = 1;
};

// An installation: INDEXDIR with its lists, area directories below it.
class BaseHome {
 public:
  BaseHome() : files(console) {
    env.files = &files;
    env.cache = &cache;
    env.console = &console;
    env.random = &random;
    env.index_dir = dir.str() + "INDEX/";
    env.home = dir.str();
    std::filesystem::create_directories(env.index_dir);
  }
  std::string Index() const { return env.index_dir; }
  std::string Path(const std::string& rel) const { return dir.str() + rel; }

  TempDir dir;
  ConsoleCapture console;
  RamFileTable files;
  BaseCache cache;  // the process's, as the node context keeps it
  SeqRandom random;
  BaseEnv env;
};

}  // namespace tess::test
