// Fuzz target: the who lists over arbitrary NODESTAT.DAT and DAYCALL.LOG contents on the fake
// link, with arbitrary SETPAGE rows and DOUBLE_CLICK ids. Nothing may crash or trip a
// sanitizer; no row's column may hold half a "$xx" escape; every row's
// item names a non-empty line; an invitation goes out only from the paging list, only for an id
// of 1 to 8 hexadecimal digits naming a non-empty line, and then the list is gone.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "cellrt/cellnet.h"
#include "cmdline/cmdline.h"
#include "common/text.h"
#include "tests/cells/list_support.h"
#include "tests/cells/who_fixture.h"

namespace {

using tess::test::WhoHome;

constexpr const char* kOn = "WHO00001";
constexpr const char* kPage = "WHO00002";
constexpr const char* kCalls = "WHO00003";

struct Input {
  const uint8_t* p;
  std::size_t n;
  uint8_t Byte() {
    if (n == 0) return 0;
    --n;
    return *p++;
  }
  std::string Bytes(std::size_t len) {
    len = std::min(len, n);
    std::string s(reinterpret_cast<const char*>(p), len);
    p += len;
    n -= len;
    return s;
  }
  // An id without blanks: hexadecimal digits mostly, and a few others.
  std::string Id() {
    static constexpr char kChars[] = "0123456789ABCDEFabcdefz$-x";
    std::string s;
    const int len = Byte() % 11;
    for (int i = 0; i < len; ++i) s += kChars[Byte() % (sizeof(kChars) - 1)];
    return s;
  }
};

std::vector<std::string_view> Lines(std::string_view text) {
  std::vector<std::string_view> out;
  tess::ForEachLine(text, [&](std::string_view l) { out.push_back(l); });
  return out;
}

bool Blank(std::string_view s) { return s.find_first_not_of(" \t") == std::string_view::npos; }

// What the paging list must accept: 1 to 8 hexadecimal digits naming a non-empty line.
bool Names(const std::string& id, const std::vector<std::string_view>& lines) {
  if (id.empty() || id.size() > 8) return false;
  uint32_t v = 0;
  for (char c : id) {
    const int d = tess::HexDigitValue(c);
    if (d < 0) return false;
    v = v * 16 + static_cast<uint32_t>(d);
  }
  return v >= 1 && v <= lines.size() && !Blank(lines[v - 1]);
}

void CheckRows(const std::vector<tess::test::SentPacket>& sent,
               const std::vector<std::string_view>& on,
               const std::vector<std::string_view>& called) {
  const tess::test::ListOutput out = tess::test::ReadList(sent);
  for (const std::string& line : out.lines) {
    const std::size_t d = line.find(")D(");
    const std::size_t p = line.rfind(")P(0)I(");
    if (d == std::string::npos || p == std::string::npos || p < d) std::abort();
    const std::string cols = line.substr(d + 3, p - d - 3);
    for (std::size_t i = 0; i < cols.size(); ++i) {
      if (cols[i] != '$') continue;
      if (i + 2 >= cols.size() || tess::HexDigitValue(cols[i + 1]) < 0 ||
          tess::HexDigitValue(cols[i + 2]) < 0) {
        std::abort();  // half an escape
      }
    }
    const std::string item = line.substr(p + 7, line.size() - p - 8);
    if (!Names(item, on) && !Names(item, called)) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  Input in{data, size};
  const std::string nodestat = in.Bytes(in.Byte() * 4u);
  const std::string daycall = in.Bytes(in.Byte() * 4u);
  WhoHome home;
  home.WriteNodeStat(nodestat);
  home.WriteDayCall(daycall);
  const auto on_lines = Lines(nodestat);
  const auto call_lines = Lines(daycall);
  home.env.link.spool_line = in.Byte() % 2 == 0;
  home.Open<tess::WhoListObj>(kOn, "0", "CMD=SETRES CHANNEL=0");
  home.Open<tess::WhoListObj>(kPage, WhoHome::kMonitor, "CMD=SETRES CHANNEL=00001234");
  home.Open<tess::CallListObj>(kCalls, "0", "CMD=SETRES");
  CheckRows(home.Run(2), on_lines, call_lines);
  bool page_alive = true;
  for (int op = 0; op < 64 && in.n > 0; ++op) {
    const uint8_t b = in.Byte();
    const char* cell = b % 3 == 0 ? kOn : b % 3 == 1 ? kPage : kCalls;
    const std::string id = in.Id();
    const std::size_t invites = home.monitor_log.size();
    if ((b >> 2) % 2 == 0) {
      home.Send(cell, "CMD=SETPAGE DATA=" + id);
    } else {
      home.Send(cell, "CMD=DOUBLE_CLICK DATA=" + id);
    }
    CheckRows(home.Run(2), on_lines, call_lines);
    const bool invited = home.monitor_log.size() > invites;
    const bool due = (b >> 2) % 2 == 1 && cell == kPage && page_alive && Names(id, on_lines);
    if (invited != due) std::abort();
    if (invited) {
      const std::string& line = home.monitor_log.back();
      if (line.find("CMD=INVITE CHANNEL=00001234 NAME=(") != 0) std::abort();
      if (home.env.ctx.CellDrv.FindCell(kPage) != nullptr) std::abort();
      page_alive = false;
    }
  }
  return 0;
}
