// Fuzz target: any sequence of command lines and data files, from the client (through the fake
// link) or from the cell net, to a message list, a search, a mail box and a name finder over a
// small installation. Nothing may crash or trip a sanitizer, and once the lists have closed the
// RAM-file table holds what it held before they opened (the files the input itself sent are
// the client's and are set aside).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "cellrt/cellnet.h"
#include "common/text.h"
#include "tests/cells/list_fixture.h"

namespace {

using tess::test::ListHome;

constexpr const char* kCells[] = {"CELL0100", "CELL0101", "CELL0102", "CELL0103"};

// Pieces of lines the lists know, so that the fuzzer reaches past the command names.
constexpr const char* kWords[] = {"CMD=SETRES ",
                                  "CMD=SETPAGE DATA=",
                                  "CMD=DOUBLE_CLICK DATA=",
                                  "CMD=CLOSE",
                                  "CMD=CLOSED",
                                  "CMD=MSGNEXT DATA=",
                                  "CMD=MSGPREV DATA=",
                                  "CMD=DELETE DATA=",
                                  "CMD=NEWMSG",
                                  "CMD=REPLYMSG REPLY=",
                                  "CMD=MSGHISTORY DATA=",
                                  "CMD=MSGSEARCH",
                                  "CMD=PLATE_OK DATA=FZ01",
                                  "CMD=PLATE_CANCEL EXTRA=",
                                  " EXTRA=",
                                  " READER=",
                                  " SEARCH=(",
                                  " NAME=(",
                                  ")",
                                  "FFFFFFFF",
                                  "-5",
                                  "$FFFF",
                                  "04B6C36F",
                                  "00000000",
                                  "0",
                                  "1",
                                  "A"};

struct Input {
  const uint8_t* p;
  std::size_t n;
  uint8_t Byte() {
    if (n == 0) return 0;
    --n;
    return *p++;
  }
  std::string Text() {
    std::string s;
    const int parts = Byte() % 6;
    for (int i = 0; i < parts && n > 0; ++i) {
      const uint8_t b = Byte();
      if (b < 128) {
        s += kWords[b % (sizeof(kWords) / sizeof(kWords[0]))];
      } else {
        const std::size_t len = std::min<std::size_t>(n, b % 24);
        s.append(reinterpret_cast<const char*>(p), len);
        p += len;
        n -= len;
      }
    }
    return s;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  ListHome home;
  home.AddUser("ann lee", "Dover");
  home.AddUser("alice smith", "York");
  for (int i = 0; i < 6; ++i) {
    home.Post(home.General(), i % 2 ? "alice smith" : "bob", i % 3 ? "carol" : "alice smith",
              "Subject, $" + std::to_string(i), "text word " + std::to_string(i));
  }
  home.Post(home.Private(), "bob", "alice smith", "Private");
  home.Post(home.Private(), "bob", "carol", "Not hers");
  home.Run(1);
  const std::size_t baseline = home.env.ctx.ram.OpenCount();
  const std::string general = tess::Long2Hex(home.General());
  home.Open<tess::MListObj>(kCells[0], "CMD=SETRES DATA=" + general);
  home.Open<tess::MsgSearchObj>(kCells[1], "CMD=SETRES EXTRA=" + general + " SEARCH=(word)");
  home.Open<tess::MailBoxObj>(kCells[2], "CMD=SETRES");
  home.Open<tess::NameSrvObj>(kCells[3], "CMD=SETRES DATA=CELL0042 NAME=(a)");

  std::vector<std::string> sent_files;
  Input in{data, size};
  for (int op = 0; op < 200 && in.n > 0; ++op) {
    const uint8_t b = in.Byte();
    const char* cell = kCells[b % 4];
    switch ((b >> 2) % 6) {
      case 0:
        home.env.link.InjectCommand(cell, in.Text());
        home.env.link.Deliver();
        break;
      case 1:
        home.env.ctx.CellDrv.AddMsg(cell, in.Text());
        break;
      case 2: {
        const std::string name = "FZ0" + std::to_string(in.Byte() % 3);
        home.env.link.InjectFile(name + (in.Byte() % 2 ? ".DAT" : ".RES"), in.Text());
        sent_files.push_back(name);
        break;
      }
      case 3:
        home.env.clock.AdvanceMs(16000);
        break;
      case 4:
        home.env.link.spool_line = !home.env.link.spool_line;
        home.env.link.SetFileBlock(1 + in.Byte() * 16);
        break;
      default:
        home.env.ctx.CellDrv.RunNet();
        if (in.Byte() % 2) home.env.link.Drain();
        break;
    }
  }
  for (int i = 0; i < 4; ++i) home.env.ctx.CellDrv.RunNet();
  for (const char* cell : kCells) home.env.ctx.CellDrv.DisposeCell(cell);
  home.env.link.Drain();
  // What the input sent and nothing took is the client's, not the lists'.
  for (const std::string& name : sent_files) {
    for (const char* ext : {".DAT", ".RES"}) {
      while (home.env.ctx.ram.GetFileHandle(name + ext)) home.env.ctx.ram.RamCloseFile(name + ext);
    }
  }
  if (home.env.ctx.ram.OpenCount() != baseline) std::abort();
  return 0;
}
