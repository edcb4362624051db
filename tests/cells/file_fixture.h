// A file area for the file-list tests, the fuzz target and the benchmark: FILELIST.DAT with
// one area (Demo Files, DEMOFILES), files written through a second GoFObj as another node
// would, with the list font's widths; hand edits of stored names and previews; the node as the
// lists see it (FileNode), and stand-in cells for the previews and searches the lists ask for.
#pragma once

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bases/file_base.h"
#include "cells/file_lists.h"
#include "common/crc.h"
#include "common/list_font.h"
#include "common/text.h"
#include "common/user_record.h"
#include "tests/cells/list_fixture.h"

namespace tess::test {

namespace fs = std::filesystem;

inline constexpr std::string_view kList = "CELL0100";
// Ties the fixture together: FILELIST.DAT names the area by this CRC in hex, the writer selects it
// by the same text, and the lists receive it in their SETRES.
inline const uint32_t kArea = StringCRC("DEMOFILES");
inline constexpr int32_t kDay = 789004800;  // Jan 2, 1995

inline std::string Hex(uint32_t v) { return Long2Hex(v); }

inline std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// One object answers both service interfaces, so Ports passes it twice. Report drops the code and
// keeps the text, which the tests compare; FileBase gives null until FileHome has set base.
class FileNode final : public SessionServices, public BaseServices {
 public:
  FileNode(CellContext& ctx, VlConfig& config) : ctx_(ctx), config_(config) {}
  CellContext& Cells() override { return ctx_; }
  VlConfig& Config() override { return config_; }
  CallerState& Caller() override { return caller; }
  RamFileObj* DecompDes(std::string_view) override { return nullptr; }
  GoFObj* FileBase() override { return base.get(); }
  void Report(ReportCode, std::string_view text) override { reports.emplace_back(text); }

  CallerState caller;
  std::unique_ptr<GoFObj> base;
  std::vector<std::string> reports;

 private:
  CellContext& ctx_;
  VlConfig& config_;
};

class FileHome {
 public:
  // A directory passed in must end in a slash, because file names are appended to files_ as they
  // are.
  explicit FileHome(std::string files_dir = {}) {
    files_ = files_dir.empty() ? dir.str() + "FILES/" : files_dir;
    fs::create_directories(files_);
    fs::create_directories(dir.str() + "INDEX");
    fs::create_directories(dir.str() + "BASE");
    // The line holds the handle in hex, the files directory, the base path without extension and
    // the title. SetStoredName and SetPreview open that base path as .HDR and .IDX.
    dir.Write("INDEX/FILELIST.DAT",
              Long2Hex(kArea) + "," + files_ + "," + dir.str() + "BASE/DEMOFILES,Demo Files\r\n");
    dir.Write("VL_DIRS.INI", "INDEXDIR=" + dir.str() + "INDEX\r\n");
    config.SetHome(dir.str());
    config.Load_VL_INI();
    env.ctx.ram.SetLimitHook([] {}, dir.str());
    env.link.spool_line = true;
    // The list's base and the writer are separate objects over the same files, so what the writer
    // adds reaches the lists through the disk. The writer's area is chosen here; node.base has
    // none selected yet.
    node.base = std::make_unique<GoFObj>(Env(), 1000, ListFontWidth);
    writer_ = std::make_unique<GoFObj>(Env(), 5000, ListFontWidth);
    writer_->SetBaseIndex(Long2Hex(kArea));
    SetFieldText(node.caller.user.User_ActiveData.Name, "Alice Smith");
    node.caller.vars.InitVarList();
    node.caller.vars.FeedVarList();
    for (const char* type : {"SEND_PREVIEW", "FILESEARCH"}) {
      // The factory keeps the lambda after the loop, so t is its own copy of the type name; the
      // stubs write to this fixture's net_log.
      env.ctx.factory.Register(type, [this, t = std::string(type)](
                                         CellNetProt& net, std::string_view h, std::string_view p) {
        return std::make_unique<StubCell>(net, h, p, t, &net_log);
      });
    }
  }
  // Runs while node and net_log still exist: env is declared first and so destroyed last, yet its
  // cells refer to both.
  ~FileHome() { env.ctx.CellDrv.NetRefresh(); }

  BaseEnv Env() {
    BaseEnv b;
    b.files = &env.ctx.ram;
    b.console = &env.console;
    b.random = &random_;
    b.index_dir = dir.str() + "INDEX/";
    b.home = dir.str();
    return b;
  }

  // A file of the area, written as another node would, and its bytes in the files directory.
  uint32_t Add(std::string_view name, std::string_view desc, uint16_t cls = 0, int32_t date = kDay,
               std::string_view preview = {}, bool write_file = true) {
    FBASEIDX idx;
    idx.FIL_DT = date;
    // The size is the length of the name because the name is also the file's content: three.txt
    // holds 9 bytes and is listed as 9 b.
    idx.FIL_SIZE = static_cast<uint32_t>(name.size());
    idx.FIL_CLASS = cls;
    FBASEHDR hdr;
    hdr.FIL_NAME = std::string(name);
    hdr.FIL_FROM = "Bob";
    const uint32_t id = writer_->CreateFILE(idx, hdr, desc, preview);
    // The bytes go under the upper-cased name while the record keeps the name as given. The
    // temporary stream closes at the semicolon, so the file is complete on return.
    if (write_file) std::ofstream(files_ + String_UpCase(name)) << name;
    return id;
  }
  // Rewrites the stored name of a record by hand (as an old or foreign writer could have).
  void SetStoredName(uint32_t id, std::string_view name) {
    writer_->LoadIDX();
    const int32_t pos = writer_->IDX_FindID(id);
    FBASEIDX rec;
    if (!writer_->IDX_GetRecord(pos, rec)) return;
    const std::string path = dir.str() + "BASE/DEMOFILES.HDR";
    std::string bytes = ReadAll(path);
    FBASEHDR hdr;
    // HEAD_LOC counts records, not bytes: a value of 2 starts at 2 * kSize. Encoding back at the
    // same offset leaves the other headers as they were.
    Decode(reinterpret_cast<const uint8_t*>(bytes.data()) + rec.HEAD_LOC * FBASEHDR::kSize, hdr);
    hdr.FIL_NAME = std::string(name);
    Encode(hdr, reinterpret_cast<uint8_t*>(bytes.data()) + rec.HEAD_LOC * FBASEHDR::kSize);
    std::ofstream(path, std::ios::binary) << bytes;
  }
  // Points a record's preview elsewhere, by hand.
  void SetPreview(uint32_t id, uint32_t loc, uint16_t len) {
    writer_->LoadIDX();
    const int32_t pos = writer_->IDX_FindID(id);
    if (pos < 0) return;
    const std::string path = dir.str() + "BASE/DEMOFILES.IDX";
    std::string bytes = ReadAll(path);
    FBASEIDX rec;
    Decode(reinterpret_cast<const uint8_t*>(bytes.data()) + pos * FBASEIDX::kSize, rec);
    rec.PREV_LOC = loc;
    rec.PREV_LEN = len;
    Encode(rec, reinterpret_cast<uint8_t*>(bytes.data()) + pos * FBASEIDX::kSize);
    std::ofstream(path, std::ios::binary) << bytes;
    node.base->CloseBase();  // the window is read again
  }

  template <typename Cell>
  Cell& Open(std::string_view setres, std::string_view handle = kList) {
    // The cell is added before the message that is addressed to its handle. CellDrv owns it, so
    // the reference lasts as long as CellDrv keeps the cell.
    env.ctx.CellDrv.AddCell(std::make_unique<Cell>(env.ctx.CellDrv, handle, "0", Ports()));
    env.ctx.CellDrv.AddMsg(handle, setres);
    return *dynamic_cast<Cell*>(env.ctx.CellDrv.FindCell(handle));
  }
  // The plain list takes its area in DATA; the searches take it in EXTRA.
  FlistObj& OpenList() { return Open<FlistObj>("CMD=SETRES DATA=" + Long2Hex(kArea)); }
  ListPorts Ports() { return ListPorts{node, node}; }
  std::vector<SentPacket> Run(int passes = 8) { return RunPasses(env, passes); }
  void Send(std::string_view line, std::string_view dest = kList) {
    env.ctx.CellDrv.AddMsg(dest, line);
  }
  std::vector<std::string> Commands(const std::vector<SentPacket>& sent) {
    return CommandTexts(sent);
  }
  // The rows sent, by row number, without their "X(n)" prefix.
  static std::map<int, std::string> Rows(const std::vector<SentPacket>& sent) {
    std::map<int, std::string> rows;
    const auto out = ReadList(sent);
    for (std::size_t i = 0; i < out.rows.size(); ++i) {
      // Cuts through the first closing bracket: X(3)D(A) is kept as D(A) under row 3. A row sent
      // twice keeps its later text.
      rows[out.rows[i]] = out.lines[i].substr(out.lines[i].find(')') + 1);
    }
    return rows;
  }
  std::vector<std::string> Queued() {
    std::vector<std::string> q;
    // ExtractFile takes entries out, so the loop works on a copy and SendQ keeps its files for a
    // second call.
    QueueObj copy = env.ctx.SendQ;
    std::string path, desc;
    int32_t size = 0;
    uint16_t cls = 0;
    while (copy.ExtractFile(path, size, desc, cls)) {
      q.push_back(path + "|" + std::to_string(size) + "|" + desc + "|" + std::to_string(cls));
    }
    return q;
  }

  LinkedContext env;
  TempDir dir;
  VlConfig config{env.ctx.ram, env.console};
  FileNode node{env.ctx, config};
  std::vector<std::string> net_log;
  std::string files_;

 private:
  CountingRandom random_;
  std::unique_ptr<GoFObj> writer_;
};

}  // namespace tess::test
