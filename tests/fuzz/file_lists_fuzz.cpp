// Fuzz target: any sequence of command lines (SETRES and SEARCH=( texts, WANTFILE, FILEVIEW,
// double clicks, answers, the search forms) and data files, from the client or the cell net, to
// a file list and a file search over a small area whose records include unsafe stored names and
// previews past the end of .PRV. Nothing may crash or trip a sanitizer, nothing may be queued
// outside the area's directory, and once the lists have closed the RAM-file table holds what it
// held before (the input's own files are the client's, the previews handed over the preview
// cell's).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "cellrt/cellnet.h"
#include "tests/cells/file_fixture.h"

namespace {

using tess::test::FileHome;

constexpr const char* kCells[] = {"CELL0100", "CELL0101"};

constexpr const char* kWords[] = {"CMD=SETRES ",
                                  "CMD=SETPAGE DATA=",
                                  "CMD=DOUBLE_CLICK DATA=",
                                  "CMD=WANTFILE DATA=",
                                  "CMD=FILEVIEW DATA=",
                                  "CMD=QUESTION_YES",
                                  "CMD=QUESTION_NO",
                                  "CMD=NEWSEARCH",
                                  "CMD=FILESEARCH",
                                  "CMD=PLATE_OK DATA=FZ01",
                                  "CMD=PLATE_CANCEL EXTRA=",
                                  "CMD=CLOSE",
                                  " EXTRA=",
                                  " DATA=",
                                  " SEARCH=(",
                                  ",",
                                  ")",
                                  "*.TXT",
                                  "DATEFILT,",
                                  "FILEFILT,",
                                  "SRCHSTR,",
                                  "U_NAME,",
                                  "\r\n",
                                  "0E924776",
                                  "FFFFFFFF",
                                  "00000000",
                                  "0"};

struct Input {
  const uint8_t* p;
  std::size_t n;
  std::vector<std::string> ids;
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
      if (b < 96) {
        s += kWords[b % (sizeof(kWords) / sizeof(kWords[0]))];
      } else if (b < 128) {
        s += ids[b % ids.size()];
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
  FileHome home;
  Input in{data, size, {}};
  in.ids.push_back(tess::Long2Hex(home.Add("a.txt", "one\rtwo, three\rfour")));
  in.ids.push_back(tess::Long2Hex(home.Add("empty.bin", "")));
  in.ids.push_back(tess::Long2Hex(home.Add("pic.gif", "image", 6, tess::test::kDay, "GIF89a")));
  const uint32_t bad_prev = home.Add("bad.gif", "bad preview", 5, tess::test::kDay, "xy");
  home.SetPreview(bad_prev, 1000000, 4000);
  in.ids.push_back(tess::Long2Hex(bad_prev));
  const char* unsafe[] = {"..\\VL_USER.DAT", "/abs/name", "C:X", "sub/x.txt", ".."};
  for (const char* name : unsafe) {
    const uint32_t id = home.Add("u" + std::to_string(in.ids.size()) + ".txt", "unsafe");
    home.SetStoredName(id, name);
    in.ids.push_back(tess::Long2Hex(id));
  }
  home.Run(1);
  const std::size_t baseline = home.env.ctx.ram.OpenCount();
  const std::string area = tess::Long2Hex(tess::test::kArea);
  home.Open<tess::FlistObj>("CMD=SETRES DATA=" + area, kCells[0]);
  home.Open<tess::FileSearchObj>("CMD=SETRES EXTRA=" + area + " SEARCH=(0,,)", kCells[1]);

  std::vector<std::string> sent_files;
  for (int op = 0; op < 200 && in.n > 0; ++op) {
    const uint8_t b = in.Byte();
    const char* cell = kCells[b % 2];
    switch ((b >> 1) % 5) {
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
        home.env.link.spool_line = !home.env.link.spool_line;
        break;
      default:
        home.env.ctx.CellDrv.RunNet();
        if (in.Byte() % 2) home.env.link.Drain();
        break;
    }
    // Whatever is queued lies in the area's directory.
    tess::QueueObj copy = home.env.ctx.SendQ;
    std::string path, desc;
    int32_t fsize = 0;
    uint16_t cls = 0;
    while (copy.ExtractFile(path, fsize, desc, cls)) {
      if (path.rfind(home.files_, 0) != 0 ||
          path.find('/', home.files_.size()) != std::string::npos) {
        std::abort();
      }
    }
  }
  for (int i = 0; i < 4; ++i) home.env.ctx.CellDrv.RunNet();
  for (const char* cell : kCells) home.env.ctx.CellDrv.DisposeCell(cell);
  home.env.link.Drain();
  for (const std::string& name : sent_files) {
    for (const char* ext : {".DAT", ".RES"}) {
      while (home.env.ctx.ram.GetFileHandle(name + ext)) home.env.ctx.ram.RamCloseFile(name + ext);
    }
  }
  // The previews handed to the (stand-in) preview cell are its own, closed when it goes.
  for (const std::string& line : home.net_log) {
    const std::size_t at = line.find("DATA=PREVIEW.");
    if (at == std::string::npos) continue;
    const std::string name = line.substr(at + 5, line.find(' ', at) - at - 5);
    while (home.env.ctx.ram.GetFileHandle(name)) home.env.ctx.ram.RamCloseFile(name);
  }
  if (home.env.ctx.ram.OpenCount() != baseline) std::abort();
  return 0;
}
