// LinkUpObj ("DLL_LINK"): one extension library started for the caller.
//
// The master cell makes one for every "EXT_DLL" the access gate lets through, with "CMD=SETRES
// DATA=" + the library's name + " EXTRA=" + its settings name. Both must be plain names
// ([A-Za-z0-9_-], 1 to 64 characters); the library is <name>.so in VLLAUNCHDIR, found in any
// letter case, and nowhere else; its settings file is VLLAUNCHDIR + settings + ".INI". While the
// library file is missing the command stays in the inbox and is tried again on every pass.
//
// Each start loads a private copy, TEMPDIR/N<node>/LINK<4 hex>.so, created exclusively (so
// neither another extension cell of this node nor another node can share or truncate it), since
// dlopen would hand two cells loading one file the same statics. The copy lives until the cell
// ends. Copies a node left behind when it died are removed when it starts again
// (RemoveStaleExtensionCopies).
//
// Start: the four exports (DLL_INIT, DLL_CLOSE, RUN, DLL_SETCALLBACKS) are looked up, the
// seven callbacks handed over, DLL_INIT called with the caller's level and tags, LinkInc, 0, the
// link's piece size and the settings path, then RUN at once and on every pass after. A refused
// name, a copy that fails, a file that is not a library or a library without one of the four:
// no entry point is called, the copy goes, the reason is on the console, the caller gets the
// note kFailNote, and the cell disposes of itself. The end ("Done") calls DLL_CLOSE, removes the
// cell's routes, unloads the library and deletes the copy.
//
// Callbacks come from C code without any argument naming the cell; they reach it through the
// "current extension" (extension_cell.cpp), which the cell sets around every call into its
// library and around every call of one of its route procedures (CallRoute).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "cellrt/cell.h"
#include "cellrt/cellnet.h"

namespace tess {

class SessionServices;

// A library or settings name as the client may give it: [A-Za-z0-9_-], 1 to 64 characters.
bool IsExtensionName(std::string_view name);
// A route name an extension may not take: "*", "@MASTER", "@HOST", anything of the form of a
// cell or packet handle ("CELL" or "PKT" and four hexadecimal digits), and "".
bool IsReservedRoute(std::string_view route);
// The node's own temporary directory, TEMPDIR/N<node>/ ("" without TEMPDIR).
std::string NodeTempDirOf(std::string_view temp_dir, uint16_t node);
// Removes the private copies (LINK<4 hex>.so) left in the node's temporary directory; returns
// how many went.
int RemoveStaleExtensionCopies(const std::string& node_temp_dir);
// Whether the two paths name one existing directory (same device and inode): a launch
// directory that is also the upload directory would run what callers upload.
bool SameDirectory(const std::string& a, const std::string& b);

class LinkUpObj final : public CellProto {
 public:
  static constexpr std::string_view kType = "DLL_LINK";
  static constexpr std::string_view kFailNote = "Extension could not be started.";
  static constexpr int kCopyTries = 100;
  static constexpr uint32_t kCopyNames = 64000;
  static constexpr int32_t kPreviewMax = 128000;
  static constexpr uint16_t kResourceMax = 10000;

  LinkUpObj(CellNetProt& net, std::string_view handle, std::string_view parent,
            SessionServices& services);
  ~LinkUpObj() override;

  void CommandProc() override;
  void Run() override;
  void CallRoute(DLL_SetComProc proc, const char* dest, const char* msg) override;

  bool Loaded() const { return DLLHandle != nullptr; }
  const std::string& CopyPath() const { return DLLName; }
  const std::string& IniPath() const { return IniName; }

  // What the callbacks do, for the cell whose library is running.
  void SetRoute(const char* route, DLL_SetComProc proc);
  void CloseRoute(const char* route);
  void SetHostResource(const char* ram, const char* pkt, const void* data, uint16_t size);
  void SetHostCommand(const char* dest, const char* line);
  int32_t GetHostResource(const char* ram, void* buf, uint16_t* size);
  uint16_t GetStackPtr();
  void PreviewPipe(const char* path, const char* title);

 private:
  void Start(const std::string& library, const std::string& settings);
  bool MakeCopy(const std::string& library, std::string& why);
  void Fail(const std::string& why);
  void Order(const std::string& product, const std::string& price);

  SessionServices& services_;
  void* DLLHandle = nullptr;
  std::string DLLName;  // the private copy
  std::string IniName;
  int16_t (*run_)() = nullptr;
  void (*close_)() = nullptr;
  bool closing_ = false;  // inside DLL_CLOSE: orders are refused
  bool failed_ = false;   // the start failed; the cell waits for its disposal
};

}  // namespace tess
