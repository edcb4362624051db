// Fuzz target: folders. The input is split at its first two NUL bytes into a folder file, a
// client layout file and a command line; what follows the third NUL is the system tree's: menu
// texts, one per NUL-separated part, given as the RAM files "MENU.ROOT", "MENU.M1", "MENU.M2"
// ... (so fuzzed entries can lead to each other, in cycles and deep chains). The folder
// part goes through ConvertRes, the layout rewrite, an append of the entry the command line
// describes, a look-up and a removal on a temporary folder directory; then a folder cell on a
// fake link takes the command line as NEW_ITEM, DD_MENU, DOUBLE_CLICK and SAVE_WIN_LOOK.
// Whatever comes: no crash, nothing but the folder file in the directory, an appended entry can
// be found again, a removed id is gone, and the description holds whole lines. The walk ends
// within its guards (2000 nodes, depth 32, 32000 bytes), depth first from ROOT, no node under
// itself, the menus given stay open, and a tree cell on the fake link takes WIN_OPENED, WIN_DD
// and CLOSED.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "accounts/session_start.h"
#include "cmdline/cmdline.h"
#include "common/atomic_file.h"
#include "common/config.h"
#include "menus/folder_cell.h"
#include "menus/folder_file.h"
#include "menus/tree_cell.h"
#include "menus/tree_walk.h"
#include "tests/support/fake_link.h"

namespace tess {
namespace {

const std::string& Home() {
  static const std::string dir = [] {
    std::string d = std::filesystem::temp_directory_path().string() + "/tess-fuzz-folder-" +
                    std::to_string(::getpid()) + "/";
    std::filesystem::create_directories(d + "FOLDERS");
    WriteWholeFile(d + "VL_DIRS.INI", "FOLDERSDIR=" + d + "FOLDERS\r\n");
    WriteWholeFile(d + "VL_CFG.INI", "");
    return d;
  }();
  return dir;
}

class Session final : public SessionServices {
 public:
  Session(CellContext& ctx, VlConfig& config) : ctx_(ctx), config_(config) {}
  CellContext& Cells() override { return ctx_; }
  VlConfig& Config() override { return config_; }
  CallerState& Caller() override { return caller; }
  RamFileObj* DecompDes(std::string_view) override { return nullptr; }
  bool UserOn() const override { return true; }
  std::string CallerName() const override { return "Sys Op"; }
  std::string SysOpName() override { return "Sys Op"; }
  CallerState caller;

 private:
  CellContext& ctx_;
  VlConfig& config_;
};

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

std::string_view Part(std::string_view& rest) {
  const std::size_t nul = rest.find('\0');
  const std::string_view part = rest.substr(0, nul);
  rest = nul == std::string_view::npos ? std::string_view() : rest.substr(nul + 1);
  return part;
}

void OnlyTheFolders(const std::string& folders) {
  for (const auto& e : std::filesystem::directory_iterator(folders)) {
    const std::string name = e.path().filename().string();
    Check(name == "F.FLD" || name == "G.FLD");
  }
}

void FuzzFolderFile(const std::string& folders, std::string_view folder, std::string_view layout,
                    std::string_view command) {
  const std::string path = folders + "F.FLD";
  WriteWholeFile(path, folder);

  const std::string desc = ConvertRes(folder, AccessPair{255, "ABC"});
  Check(desc.empty() || desc.ends_with("\r\n"));

  const FolderLayout look = ReadFolderLayout(layout);
  Check(SaveFolderLayout(path, look) == FolderEdit::kDone);
  std::string text;
  Check(ReadWholeFile(path, text));
  Check(text == ApplyFolderLayout(folder, look));

  if (const std::optional<FolderEntry> e = EntryFromCommand(command)) {
    Check(AppendFolderEntry(path, *e) == FolderEdit::kDone);
    Check(ReadWholeFile(path, text));
    bool found = false;
    ForEachFolderEntry(text, [&](const FolderEntry& got) {
      found = found || (got.Key() == e->Key() && got.dat1 == e->dat1 && got.xy == e->xy);
    });
    Check(found);
    Check(FindFolderEntry(text, e->id).has_value());
    Check(RemoveFolderEntries(path, e->id) == FolderEdit::kDone);
    Check(ReadWholeFile(path, text));
    Check(!FindFolderEntry(text, e->id).has_value());
  }
  OnlyTheFolders(folders);
}

void FuzzFolderCell(const std::string& home, std::string_view folder, std::string_view layout,
                    std::string_view command) {
  const std::string folders = home + "FOLDERS/";
  WriteWholeFile(folders + "F.FLD", folder);
  WriteWholeFile(folders + "G.FLD", "[WINDOW]\r\n[DATA]\r\n");
  test::LinkedContext env;
  VlConfig config(env.ctx.ram, env.console);
  config.SetHome(home);
  config.Load_VL_INI();
  Session session(env.ctx, config);
  session.caller.access = AccessPair{10, "A"};
  auto open = [&](std::string_view handle, std::string_view name) {
    env.ctx.CellDrv.AddCell(std::make_unique<MenuManCell>(env.ctx.CellDrv, handle, "0", session));
    env.ctx.CellDrv.AddMsg(handle, "CMD=SETRES DATA=" + std::string(name));
  };
  open("CELL0100", "F");
  open("CELL0101", "G");
  const auto run = [&env] {
    for (int i = 0; i < 4; ++i) {
      env.ctx.CellDrv.RunNet();
      env.link.Drain();
    }
  };
  run();
  const std::string line(command.substr(0, 255));
  env.ctx.CellDrv.AddMsg("CELL0100", "CMD=NEW_ITEM " + line);
  env.ctx.CellDrv.AddMsg("CELL0100", "CMD=DD_MENU DATA=" + line + " ROUTE=CELL0101");
  env.ctx.CellDrv.AddMsg("CELL0100", "CMD=DD_MENU DATA=" + line + " ROUTE=CELL0100");
  env.ctx.CellDrv.AddMsg("CELL0100", "CMD=DOUBLE_CLICK DATA=" + line);
  env.ctx.CellDrv.AddMsg("CELL0100", std::string_view(line));
  env.link.InjectFile("PKT0F00.DAT", layout.substr(0, 16000));
  env.ctx.CellDrv.AddMsg("CELL0100", "CMD=SAVE_WIN_LOOK DATA=PKT0F00");
  run();
  OnlyTheFolders(folders);
}

void FuzzTree(std::string_view rest, std::string_view command) {
  test::LinkedContext env;
  VlConfig config(env.ctx.ram, env.console);
  Session session(env.ctx, config);
  session.caller.access = AccessPair{static_cast<uint16_t>(command.empty() ? 0 : command[0]), "AB"};
  std::vector<std::string> names;
  for (int k = 0; !rest.empty() && k < 64; ++k) {
    const std::string_view text = Part(rest);
    names.push_back(k == 0 ? "ROOT" : "M" + std::to_string(k));
    RamFileObj* f =
        env.ctx.ram.RamOpenFile("MENU." + names.back(), static_cast<int32_t>(text.size()), 1,
                                static_cast<int32_t>(text.size()) + 16);
    f->RF_BlockWrite(text.data(), static_cast<int32_t>(text.size()));
  }
  const TreeWalk walk =
      WalkTree(CompiledMenuSource(env.ctx.ram, env.console, ""), &session.caller.access);
  Check(!walk.nodes.empty() && walk.nodes.size() <= kTreeMaxNodes);
  Check(walk.nodes[0].id == "ROOT" && walk.nodes[0].depth == 1);
  std::size_t bytes = 0;
  std::vector<std::string> path;
  for (const TreeNode& n : walk.nodes) {
    bytes += TreeLine(n, kIconFolderClosed).size() + 2;
    Check(n.depth >= 1 && n.depth <= kTreeMaxDepth);
    Check(static_cast<std::size_t>(n.depth) <= path.size() + 1);
    path.resize(static_cast<std::size_t>(n.depth - 1));
    for (const std::string& up : path) Check(up != String_UpCase(n.id));
    path.push_back(String_UpCase(n.id));
  }
  Check(bytes <= kTreeMaxBytes);
  for (const std::string& name : names) Check(env.ctx.ram.GetFileHandle("MENU." + name));

  session.caller.access = AccessPair{255, "ABC"};
  env.ctx.CellDrv.AddCell(std::make_unique<TreeManCell>(env.ctx.CellDrv, "CELL0200", "0", session));
  const std::string data(command.substr(0, 200));
  env.ctx.CellDrv.AddMsg("CELL0200", "CMD=WIN_OPENED DATA=" + data);
  env.ctx.CellDrv.AddMsg("CELL0200", "CMD=WIN_DD");
  env.ctx.CellDrv.AddMsg("CELL0200", std::string_view(data));
  env.ctx.CellDrv.AddMsg("CELL0200", "CMD=CLOSED");
  for (int i = 0; i < 6; ++i) {
    env.ctx.CellDrv.RunNet();
    env.link.Drain();
  }
  Check(env.ctx.CellDrv.FindCell("CELL0200") == nullptr);
}

}  // namespace
}  // namespace tess

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using namespace tess;
  const std::string& home = Home();
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  const std::string_view folder = Part(rest);
  const std::string_view layout = Part(rest);
  const std::string_view command = Part(rest);
  FuzzFolderFile(home + "FOLDERS/", folder, layout, command);
  FuzzFolderCell(home, folder, layout, command);
  FuzzTree(rest, command);
  return 0;
}
