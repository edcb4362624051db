// Fuzz target: the reader, two writers (a public area and the private one) and the bulletin
// reader over a small message base and user base, with any commands, forms, NAMECHECK names and
// MSGTEXT chunks (numbered or not, of any size) in any order, from the client through the fake
// link or from the cell net; and bulletin names of any bytes through the node's resolution.
// Nothing may crash or trip a sanitizer; a writer's body never passes its bound; nothing is
// stored unless a writer got its valid SAVEMSG and the privacy answer; no name resolves
// outside the text directory; and once the cells have gone the RAM-file table holds what it
// held before (the files the input itself sent are the client's and are set aside).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "cellrt/cellnet.h"
#include "cells/reader.h"
#include "cells/writer.h"
#include "common/text.h"
#include "node/node_services.h"
#include "tests/cells/list_fixture.h"

namespace {

using tess::test::ListHome;

constexpr const char* kCells[] = {"CELL0200", "CELL0201", "CELL0202", "CELL0203"};

constexpr const char* kWords[] = {"CMD=SETRES ",
                                  "CMD=NAMECHECK NAME=(",
                                  "CMD=NAMECHECK NAMES=(",
                                  "CMD=SAVEMSG DATA=FZ0",
                                  "CMD=QUESTION_YES",
                                  "CMD=QUESTION_NO",
                                  "CMD=MSGTEXT DATA=FZ0",
                                  "CMD=LASTBLOCK",
                                  "CMD=CLOSED",
                                  "CMD=MSGNEXT",
                                  "CMD=MSGPREV",
                                  "CMD=NEWMSG",
                                  "CMD=REPLYMSG",
                                  "CMD=MSGHISTORY",
                                  " SEQ=",
                                  " PENDDATA=",
                                  " EXTRA=",
                                  " ROUTE=",
                                  " REPLY=",
                                  "COMMENT",
                                  " DATA=",
                                  " TITLE=(",
                                  "TO=(",
                                  "CC=(",
                                  "SUBJ=(",
                                  "\r\n",
                                  ")",
                                  ",",
                                  "ALL",
                                  "sysop",
                                  "bob jones",
                                  "alice smith",
                                  "04B6C36F",
                                  "6C00172E",
                                  "0",
                                  "1",
                                  "2"};

struct Input {
  const uint8_t* p;
  std::size_t n;
  uint8_t Byte() {
    if (n == 0) return 0;
    --n;
    return *p++;
  }
  std::string Text(int max_parts = 8) {
    std::string s;
    const int parts = Byte() % max_parts;
    for (int i = 0; i < parts && n > 0; ++i) {
      const uint8_t b = Byte();
      if (b < 160) {
        s += kWords[b % (sizeof(kWords) / sizeof(kWords[0]))];
      } else {
        const std::size_t len = std::min<std::size_t>(n, b % 40);
        s.append(reinterpret_cast<const char*>(p), len);
        p += len;
        n -= len;
      }
    }
    return s;
  }
};

std::size_t Stored(ListHome& home) {
  std::size_t count = 0;
  for (uint32_t area : {home.General(), home.Private()}) {
    auto m = home.Fresh("Sys Op");
    if (!m->SetBaseIndex(tess::Long2Hex(area))) continue;
    count += static_cast<std::size_t>(m->WindowSize());
  }
  return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  ListHome home;
  home.AddUser("Bob Jones", "Dover");
  home.AddUser("Alice Smith", "York");
  home.AddUser("Sys Op", "Here");
  const uint32_t first = home.Post(home.General(), "bob jones", "alice smith", "Hi", "text\r\n");
  home.Post(home.Private(), "bob jones", "alice smith", "Private", "mine\r\n");
  home.Post(home.Private(), "bob jones", "carol", "Not hers", "hers\r\n");
  const std::string text_dir = home.dir.str() + "TEXT/";
  home.dir.Write("TEXT/NEWS.TXT", "news\r\n");
  home.dir.Write("SECRET.TXT", "secret\r\n");
  home.Run(1);
  const std::size_t baseline = home.env.ctx.ram.OpenCount();
  const std::size_t stored_before = Stored(home);
  auto& net = home.env.ctx.CellDrv;
  const std::string general = tess::Long2Hex(home.General());
  net.AddCell(std::make_unique<tess::ReaderCell>(net, kCells[0], "0", home.Ports()));
  net.AddMsg(kCells[0], "CMD=SETRES DATA=" + tess::Long2Hex(first) + " EXTRA=" + general);
  net.AddCell(std::make_unique<tess::WriterCell>(net, kCells[1], "0", home.Ports()));
  net.AddMsg(kCells[1], "CMD=SETRES EXTRA=" + general);
  net.AddCell(std::make_unique<tess::WriterCell>(net, kCells[2], "0", home.Ports()));
  net.AddMsg(kCells[2], "CMD=SETRES EXTRA=04B6C36F REPLY=COMMENT NAME=(sys op)");
  net.AddCell(std::make_unique<tess::BullReadCell>(net, kCells[3], "0", home.node));
  net.AddMsg(kCells[3], "CMD=SETRES DATA=" + text_dir + "NEWS.TXT TITLE=(News)");

  bool answered = false;  // a writer has had its body asked for
  auto check_writers = [&] {
    for (int i = 1; i <= 2; ++i) {
      auto* w = dynamic_cast<tess::WriterCell*>(net.FindCell(kCells[i]));
      if (!w) continue;
      if (w->Body().size() > tess::WriterCell::kBodyMax) std::abort();
      if (w->state() == tess::WriterCell::State::kBody) answered = true;
    }
  };
  std::vector<std::string> sent_files;
  Input in{data, size};
  for (int op = 0; op < 300 && in.n > 0; ++op) {
    const uint8_t b = in.Byte();
    const char* cell = kCells[b % 4];
    switch ((b >> 2) % 7) {
      case 0:
        home.env.link.InjectCommand(cell, in.Text());
        home.env.link.Deliver();
        break;
      case 1:
        net.AddMsg(cell, in.Text());
        break;
      case 2: {  // a form or a chunk: FZ00 .. FZ02, sometimes large
        const std::string name = "FZ0" + std::to_string(in.Byte() % 3);
        std::string bytes = in.Text(12);
        if (in.Byte() % 8 == 0) bytes.append(static_cast<std::size_t>(in.Byte()) * 160, 'x');
        home.env.link.InjectFile(name + ".RES", bytes);
        sent_files.push_back(name);
        break;
      }
      case 3: {
        const std::string name = in.Text(4);
        const std::string path = tess::ResolveTextName(text_dir, name);
        if (!path.empty() &&
            (path.rfind(text_dir, 0) != 0 || path.find('/', text_dir.size()) != std::string::npos ||
             !std::filesystem::is_regular_file(path))) {
          std::abort();
        }
        break;
      }
      case 4:
        home.env.link.spool_line = !home.env.link.spool_line;
        break;
      default:
        net.RunNet();
        if (in.Byte() % 2) home.env.link.Drain();
        break;
    }
    check_writers();
  }
  for (int i = 0; i < 8; ++i) {
    net.RunNet();
    check_writers();
  }
  if (!answered && Stored(home) != stored_before) std::abort();
  for (const char* cell : kCells) net.DisposeCell(cell);
  home.env.link.Drain();
  for (const std::string& name : sent_files) {
    while (home.env.ctx.ram.GetFileHandle(name + ".RES"))
      home.env.ctx.ram.RamCloseFile(name + ".RES");
  }
  if (home.env.ctx.ram.OpenCount() != baseline) std::abort();
  return 0;
}
