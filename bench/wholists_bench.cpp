// The who lists at size, through the cell runtime on a fake link in network mode (the line is a
// spool directory): a who-called log of 100,000 lines and a status table of 250, from SETRES to
// the last batch handed to the link (the link's own framing, when the batches are drained, is
// not counted). Peers, measured in the same run, the best of seven each:
//   - a plain loop that reads the same file, cuts the same columns (20 characters of the encoded
//     name and city, never inside an escape) and writes the same batch text, 8 KiB a batch;
//   - a plain read of the file into memory, for the time to the first batch, which should grow
//     only with that one read.
// Prints "BENCH wholists.called.100000.vs_loop", "BENCH wholists.on.250.vs_loop" and
// "BENCH wholists.called.100000.first_batch.vs_read" (ratios), and the plain figures.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "cellrt/cellnet.h"
#include "common/text.h"
#include "common/vars.h"
#include "tests/cells/who_fixture.h"

namespace {

using namespace tess;
using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

struct Run {
  double first = 1e9;  // SETRES to the first batch handed to the link
  double total = 1e9;  // SETRES to the last
  long rows = 0;
};

int CountRows(const std::vector<test::SentPacket>& sent) {
  int n = 0;
  for (const test::SentPacket& p : sent) {
    if (p.kind == P_ComPkt) continue;
    const std::string& b = p.bytes;
    if (b.rfind("X(", 0) == 0) ++n;
    for (std::size_t at = b.find("\nX("); at != std::string::npos; at = b.find("\nX(", at + 1)) {
      ++n;
    }
  }
  return n;
}

template <typename Cell>
Run RunList(test::WhoHome& home, const std::string& handle, const std::string& setres) {
  home.env.link.Drain();
  Run r;
  double drained = 0;  // time spent framing what the link was handed
  const auto t0 = Clock::now();
  Cell& cell = home.Open<Cell>(handle, "0", setres);
  bool first = false;
  long rows = 0;
  for (int pass = 0; pass < 1000000; ++pass) {
    home.env.ctx.CellDrv.RunNet();
    const auto d0 = Clock::now();
    const int got = CountRows(home.env.link.Drain());
    const auto d1 = Clock::now();
    if (got > 0 && !first) {
      first = true;
      r.first = Seconds(t0, d0) - drained;
    }
    drained += Seconds(d0, d1);
    rows += got;
    if (cell.Inited() && !cell.Generating() && rows >= static_cast<long>(cell.TotMsgs())) {
      r.total = Seconds(t0, d0) - (drained - Seconds(d0, d1));
      break;
    }
  }
  r.rows = rows;
  home.env.ctx.CellDrv.DisposeCell(handle);
  home.env.ctx.CellDrv.RunNet();
  home.env.link.Drain();
  return r;
}

// The plain peer's cut: at most 20 characters, a "$xx" escape kept whole.
std::string_view Cut20(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const std::size_t step = s[i] == '$' ? 3 : 1;
    if (i + step > 20) break;
    i += step;
  }
  return s.substr(0, std::min(i, s.size()));
}

std::string Hex8(uint32_t v) {
  char buf[9];
  std::snprintf(buf, sizeof buf, "%08X", v);
  return buf;
}

std::string ReadWhole(const std::string& path) {
  std::ifstream f(path, std::ios::binary | std::ios::ate);
  std::string s(static_cast<std::size_t>(std::max<std::streamoff>(0, f.tellg())), '\0');
  f.seekg(0);
  f.read(s.data(), static_cast<std::streamsize>(s.size()));
  return s;
}

// The plain loop: read, cut, write 8 KiB batches; the time to its end.
double Loop(const std::string& path, bool called, long& rows, std::string* text_out = nullptr) {
  const auto t0 = Clock::now();
  const std::string text = ReadWhole(path);
  std::vector<std::string> batches;
  std::string batch;
  uint32_t line_no = 0;
  long row = 0;
  ForEachLine(text, [&](std::string_view line) {
    ++line_no;
    if (line.find_first_not_of(" \t") == std::string_view::npos) return;
    std::string out = "X(" + std::to_string(row++) + ")D(";
    if (called) {
      const std::size_t a = line.find(',');
      const std::size_t b = line.find(',', a + 1);
      out += Cut20(line.substr(0, a));
      out += ',';
      out += Cut20(line.substr(a + 1, b - a - 1));
      out += ',';
      out += line.substr(b + 1);
    } else {
      const std::size_t a = line.find(',');
      out += EncodeString(line.substr(line.find(',', a + 1) + 1));
    }
    out += ")P(0)I(" + Hex8(line_no) + ")\r\n";
    batch += out;
    if (batch.size() > 8192) batches.push_back(std::move(batch)), batch.clear();
  });
  if (!batch.empty()) batches.push_back(std::move(batch));
  rows = row;
  const double took = Seconds(t0, Clock::now());
  if (text_out) {
    for (const std::string& b : batches) *text_out += b;
  }
  return took;
}

}  // namespace

int main() {
  test::WhoHome home;
  {
    std::string log;
    for (int i = 0; i < 100000; ++i) {
      // Names of every length, some past the cut, some with a comma or a dollar sign.
      std::string name = "Caller Number " + std::to_string(i);
      if (i % 7 == 0) name += " the Longest Named";
      if (i % 11 == 0) name += ", Jr";
      std::string city = i % 5 == 0 ? "Hove, East Sussex" : "Dover";
      log += EncodeString(name) + "," + EncodeString(city) + "," +
             (i % 2 ? std::string("NetWork") : std::string("14400 bps")) + "\r\n";
    }
    home.WriteDayCall(log);
    std::string stat;
    for (int i = 1; i <= 250; ++i) {
      stat += "NODE" + std::to_string(i) + "," + std::to_string(i % 2) + ",Caller Number " +
              std::to_string(i) + (i % 9 == 0 ? ", Jr" : "") + "\r\n";
    }
    home.WriteNodeStat(stat);
  }

  int serial = 0;
  auto best = [&](auto&& one) {
    Run b;
    for (int i = 0; i < 7; ++i) {
      const Run r = one("WHO" + std::to_string(++serial));
      b.first = std::min(b.first, r.first);
      b.total = std::min(b.total, r.total);
      b.rows = r.rows;
    }
    return b;
  };
  const Run called =
      best([&](const std::string& h) { return RunList<CallListObj>(home, h, "CMD=SETRES"); });
  const Run on = best(
      [&](const std::string& h) { return RunList<WhoListObj>(home, h, "CMD=SETRES CHANNEL=0"); });

  double loop_called = 1e9, loop_on = 1e9, read = 1e9;
  long loop_called_rows = 0, loop_on_rows = 0;
  for (int i = 0; i < 7; ++i) {
    loop_called = std::min(loop_called, Loop(home.DayCallPath(), true, loop_called_rows));
    loop_on = std::min(loop_on, Loop(home.NodeStatPath(), false, loop_on_rows));
    const auto r0 = Clock::now();
    const std::string whole = ReadWhole(home.DayCallPath());
    read = std::min(read, Seconds(r0, Clock::now()));
    if (whole.empty()) return 1;
  }

  std::printf(
      "called: %ld rows in %.4f s (first batch %.5f s); loop %ld rows in %.4f s; read %.5f s\n",
      called.rows, called.total, called.first, loop_called_rows, loop_called, read);
  std::printf("on: %ld rows in %.6f s; loop %ld rows in %.6f s\n", on.rows, on.total, loop_on_rows,
              loop_on);
  // Untimed: the list's rows, in row order, are the loop's text.
  for (const bool is_called : {true, false}) {
    home.env.link.Drain();
    const std::string h = "WHOCHECK" + std::to_string(is_called);
    if (is_called) {
      home.Open<CallListObj>(h, "0", "CMD=SETRES");
    } else {
      home.Open<WhoListObj>(h, "0", "CMD=SETRES CHANNEL=0");
    }
    std::vector<std::string> lines;
    for (int pass = 0; pass < 100000; ++pass) {
      home.env.ctx.CellDrv.RunNet();
      for (const test::SentPacket& p : home.env.link.Drain()) {
        if (p.kind == P_ComPkt) continue;
        ForEachLine(p.bytes, [&](std::string_view l) {
          if (l.rfind("X(", 0) == 0) lines.emplace_back(l);
        });
      }
      if (static_cast<long>(lines.size()) >= (is_called ? called.rows : on.rows)) break;
    }
    std::string listed;
    for (const std::string& l : lines) listed += l + "\r\n";
    std::string looped;
    long n = 0;
    Loop(is_called ? home.DayCallPath() : home.NodeStatPath(), is_called, n, &looped);
    if (listed != looped) {
      std::fprintf(stderr, "the %s list's rows differ from the loop's\n",
                   is_called ? "who-called" : "who-is-on");
      return 1;
    }
    home.env.ctx.CellDrv.DisposeCell(h);
    home.env.ctx.CellDrv.RunNet();
  }
  if (called.rows != loop_called_rows || on.rows != loop_on_rows) {
    std::fprintf(stderr, "the lists and the loops made different rows\n");
    return 1;
  }
  std::printf("BENCH wholists.called.100000.ms %.2f ms\n", called.total * 1000);
  std::printf("BENCH wholists.called.100000.vs_loop %.3f ratio\n", called.total / loop_called);
  std::printf("BENCH wholists.on.250.vs_loop %.3f ratio\n", on.total / loop_on);
  std::printf("BENCH wholists.called.100000.first_batch.vs_read %.3f ratio\n", called.first / read);
  return 0;
}
