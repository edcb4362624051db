/*
 * Hosts a shared library inside a cell and gives it the node's link, resources and order queue
 * through plain C callbacks. A SETRES message names the library and its settings; the cell copies
 * the library to the node's temporary directory, loads the copy, hands over the callbacks,
 * initializes it and then calls its run procedure on each pass. Calls into the library's own
 * procedures are made with current_extension set, which is how a callback finds the method to run
 * on the right cell. Unloading follows a fixed order: close procedure, routes, library, copied
 * file.
 */
#include "transfers/extension_cell.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <vector>

#include "accounts/session_start.h"
#include "cellrt/commands.h"
#include "cellrt/context.h"
#include "cellrt/window_cmds.h"
#include "cmdline/cmdline.h"
#include "cmdline/handles.h"
#include "cmdline/line_builder.h"
#include "common/paths.h"
#include "common/text.h"
#include "transfers/vl_extension.h"

namespace tess {

namespace {

// The one piece of process-wide state in the host. The seven callbacks are plain C functions
// that an extension calls with no argument naming its caller (the published interface fixes
// their arguments), so the only way from a callback back to the cell that called the library
// is a pointer outside every object. It is owned by the extension cells alone: a cell sets it
// for exactly the span of one call into its library or one of its route procedures
// (CurrentScope) and restores it on the way out, so it is null whenever no extension code
// runs, and the node's single thread keeps it unshared. Callbacks made at any other time find
// it null and do nothing.
LinkUpObj* current_extension = nullptr;

// Saves the previous pointer instead of assuming null, so a scope opened inside another gives the
// outer cell back its place when it ends. Copying is disabled because a second destructor would
// restore the pointer twice.
class CurrentScope {
 public:
  explicit CurrentScope(LinkUpObj* cell) : saved_(current_extension) { current_extension = cell; }
  ~CurrentScope() { current_extension = saved_; }
  CurrentScope(const CurrentScope&) = delete;
  CurrentScope& operator=(const CurrentScope&) = delete;

 private:
  LinkUpObj* saved_;
};

// A callback's body: run against the current extension, nothing thrown back into C code.
template <typename R, typename F>
R WithCurrent(R none, F&& body) noexcept {
  LinkUpObj* cell = current_extension;
  if (!cell) return none;
  try {
    return body(*cell);
  } catch (...) {
    // Building the message can itself throw, for example when memory is short, so it has its own
    // guard; the function is noexcept and an escaping exception would end the process.
    try {
      cell->Ctx().console.Line("Extension " + cell->Handle() + ": a callback failed");
    } catch (...) {
    }
    return none;
  }
}

extern "C" {
static void Cb_SetRoute(const char* route, ::DLL_SetComProc proc) {
  // The comma expression gives the lambda an int to return, since WithCurrent needs a result type
  // even for a callback that returns nothing.
  WithCurrent(0, [&](LinkUpObj& c) { return c.SetRoute(route, proc), 0; });
}
static void Cb_CloseRoute(const char* route) {
  WithCurrent(0, [&](LinkUpObj& c) { return c.CloseRoute(route), 0; });
}
static void Cb_SetHostResource(const char* ram, const char* pkt, const void* data, uint16_t size) {
  WithCurrent(0, [&](LinkUpObj& c) { return c.SetHostResource(ram, pkt, data, size), 0; });
}
static void Cb_SetHostCommand(const char* dest, const char* line) {
  WithCurrent(0, [&](LinkUpObj& c) { return c.SetHostCommand(dest, line), 0; });
}
static int32_t Cb_GetHostResource(const char* ram, void* buf, uint16_t* size) {
  return WithCurrent(int32_t{0}, [&](LinkUpObj& c) { return c.GetHostResource(ram, buf, size); });
}
static uint16_t Cb_GetStackPtr(void) {
  return WithCurrent(uint16_t{0}, [&](LinkUpObj& c) { return c.GetStackPtr(); });
}
static void Cb_PreviewPipe(const char* path, const char* title) {
  WithCurrent(0, [&](LinkUpObj& c) { return c.PreviewPipe(path, title), 0; });
}
}

// Libraries may pass null for any text; it becomes an empty string here, so the methods below need
// to test only for empty.
std::string Str(const char* s) { return s ? std::string(s) : std::string(); }

// Accepts upper-case digits only, so callers either upcase first or compare with names that were
// made in upper case.
bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

// A price as the scripts read one: the trimmed text's leading number, 0 for none.
double ReadPrice(std::string_view text) {
  const std::string t = String_Clean(text);
  double value = 0;
  const char* begin = t.data();
  // from_chars does not accept a leading plus sign, so it is stepped over: "+12.50" reads as 12.5.
  // Text that does not start with a number leaves value at 0.
  if (!t.empty() && t[0] == '+') ++begin;
  std::from_chars(begin, t.data() + t.size(), value);
  return value;
}

// Expects text that is already upper case; the extension may stand anywhere in it.
bool IsImagePath(const std::string& upper) {
  for (const char* ext : {".CMP", ".GIF", ".TIF", ".JPG"}) {
    if (upper.find(ext) != std::string::npos) return true;
  }
  return false;
}

}  // namespace

// Accepts 1 to 64 letters, digits, underscores or hyphens. Dots and slashes are left out, so a
// name joined to a directory stays one plain file name there.
bool IsExtensionName(std::string_view name) {
  if (name.empty() || name.size() > 64) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-';
  });
}

// Tells whether a route name belongs to the host, in any letter case. An empty name counts as
// reserved.
bool IsReservedRoute(std::string_view route) {
  const std::string up = String_UpCase(route);
  if (up.empty() || up == kFactoryAddress || up == kMasterAddress || up == kHostAddress) {
    return true;
  }
  for (std::string_view prefix : {std::string_view("CELL"), std::string_view("PKT")}) {
    // The whole name has to fit the pattern: "cell00af" becomes CELL00AF, eight characters ending
    // in four hex digits, and is reserved, while CELLAR is too short and stays free.
    if (up.size() == prefix.size() + 4 && up.starts_with(prefix) &&
        std::all_of(up.begin() + static_cast<std::ptrdiff_t>(prefix.size()), up.end(),
                    IsHexDigit)) {
      return true;
    }
  }
  return false;
}

// Gives each node its own subdirectory, such as /tmp/N3/ for node 3 under /tmp. An empty base
// yields an empty result, which callers treat as not configured.
std::string NodeTempDirOf(std::string_view temp_dir, uint16_t node) {
  if (temp_dir.empty()) return {};
  return WithSlash(temp_dir) + "N" + std::to_string(node) + "/";
}

// Deletes leftover library copies and returns how many went. It cannot tell a copy in use from a
// stale one, so it must run before this node's cells load any.
int RemoveStaleExtensionCopies(const std::string& node_temp_dir) {
  if (node_temp_dir.empty()) return 0;
  DIR* dir = ::opendir(node_temp_dir.c_str());
  if (!dir) return 0;
  // Names are gathered first and deleted after the directory is closed, because removing entries
  // during a readdir scan can affect what the scan returns.
  std::vector<std::string> doomed;
  while (const dirent* e = ::readdir(dir)) {
    const std::string_view name(e->d_name);
    // Matches the names MakeCopy builds: LINK, four hex digits and .so make 11 characters, as in
    // LINK03FA.so. The length test also keeps the iterator range below within the name.
    if (name.size() == 11 && name.starts_with("LINK") && name.ends_with(".so") &&
        std::all_of(name.begin() + 4, name.begin() + 8, IsHexDigit)) {
      doomed.emplace_back(name);
    }
  }
  ::closedir(dir);
  int removed = 0;
  for (const std::string& name : doomed) {
    if (::unlink((WithSlash(node_temp_dir) + name).c_str()) == 0) ++removed;
  }
  return removed;
}

// Compares device and inode instead of text, so two spellings or a symbolic link to the same
// directory count as equal. A path that is empty or cannot be read makes the answer false.
bool SameDirectory(const std::string& a, const std::string& b) {
  struct stat sa {
  }, sb{};
  if (a.empty() || b.empty() || ::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) {
    return false;
  }
  // Testing one side for being a directory is enough, as equal device and inode numbers mean both
  // are the same object.
  return S_ISDIR(sa.st_mode) && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

LinkUpObj::LinkUpObj(CellNetProt& net, std::string_view handle, std::string_view parent,
                     SessionServices& services)
    : CellProto(net, handle, parent), services_(services) {
  SetUrgency(Urg_Green);
}

// A cell that never loaded a library, or has already been through Fail, has no handle and an empty
// DLLName, so nothing is done here.
LinkUpObj::~LinkUpObj() {
  if (DLLHandle) {
    {
      CurrentScope scope(this);
      // The close procedure may still use the callbacks, but SetHostCommand refuses orders while
      // this flag is set.
      closing_ = true;
      if (close_) close_();
      closing_ = false;
    }
    // Before the code behind them goes: a message to one of these routes would jump into it.
    Net().SubPipesOf(this);
    ::dlclose(DLLHandle);
    DLLHandle = nullptr;
  }
  if (!DLLName.empty()) ::unlink(DLLName.c_str());
}

// Undoes a partly finished start and disposes of the cell. Its callers here reach it before
// DLL_INIT has run, which is why DLL_CLOSE is not called.
void LinkUpObj::Fail(const std::string& why) {
  CellContext& ctx = Ctx();
  if (DLLHandle) {
    Net().SubPipesOf(this);
    ::dlclose(DLLHandle);
    DLLHandle = nullptr;
  }
  // Both pointers led into the library just unloaded; Run tests run_ before calling it.
  run_ = nullptr;
  close_ = nullptr;
  if (!DLLName.empty()) ::unlink(DLLName.c_str());
  // Cleared so that the destructor does not delete the same name again, which by then could belong
  // to another cell's copy.
  DLLName.clear();
  failed_ = true;
  In_Msg.clear();
  ctx.console.Line("Extension not started: " + why);
  if (ctx.link) SendNote(*ctx.link, ctx, "Extension", kFailNote);
  DisposeSelf();
}

// Handles the one SETRES that starts the library. While the library file is missing the message
// stays in In_Msg, so Run comes back here on the next pass; otherwise it is consumed.
void LinkUpObj::CommandProc() {
  const std::string line = In_Msg;
  if (failed_ || DLLHandle || ExtractToken(line, "CMD=", 0) != kCmdSetRes) {
    In_Msg.clear();  // anything else, or a second SETRES, is dropped
    return;
  }
  const std::string library = ExtractToken(line, kKeyData, 0);
  const std::string settings = String_Clean(ExtractToken(line, kKeyExtra, 0));
  if (!IsExtensionName(library) || !IsExtensionName(settings)) {
    return Fail("the names \"" + Cut(library, 80) + "\" and \"" + Cut(settings, 80) +
                "\" are not both plain names");
  }
  const std::string launch = WithSlash(services_.Dir("VLLAUNCHDIR"));
  const std::string file = launch.empty() ? std::string() : FindExisting(launch, library + ".so");
  struct stat st {};
  if (file.empty() || ::stat(file.c_str(), &st) != 0) return;  // waits: tried on the next pass
  In_Msg.clear();
  // The settings file as it exists, in any letter case; else the name as given.
  const std::string ini = FindExisting(launch, settings + ".INI");
  IniName = ini.empty() ? launch + settings + ".INI" : ini;
  Start(file, settings);
}

// Copies the library under a random name and records it in DLLName. Each cell loads its own file,
// so two cells running the same library do not share its global variables. On failure it sets why
// and returns false.
bool LinkUpObj::MakeCopy(const std::string& library, std::string& why) {
  const std::string dir = NodeTempDirOf(services_.Dir("TEMPDIR"), services_.NodeNum());
  if (dir.empty()) return why = "no TEMPDIR is configured", false;
  if (!CreatePath(dir)) return why = "cannot make " + dir, false;
  const int src = ::open(library.c_str(), O_RDONLY | O_CLOEXEC);
  if (src < 0) return why = library + ": " + std::strerror(errno), false;
  int dst = -1;
  std::string path;
  for (int i = 0; i < kCopyTries && dst < 0; ++i) {
    path = dir + "LINK" + Word2Hex(static_cast<uint16_t>(services_.Random(kCopyNames))) + ".so";
    // O_EXCL makes creation fail if the name exists, so another cell's copy is never overwritten.
    // Only that failure leads to a new random name; any other error ends the loop.
    dst = ::open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0700);
    if (dst < 0 && errno != EEXIST) break;
  }
  if (dst < 0) {
    why = errno == EEXIST ? "no free copy name in " + dir : path + ": " + std::strerror(errno);
    ::close(src);
    return false;
  }
  // Set before any data is copied, so a copy that breaks off halfway is deleted by Fail too.
  DLLName = path;  // from here on the copy is the cell's, and goes with it
  char buf[65536];
  bool ok = true;
  for (;;) {
    const ssize_t n = ::read(src, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    // write may accept fewer bytes than asked, so the loop goes on from off until the whole block
    // is out.
    for (ssize_t off = 0; off < n;) {
      const ssize_t w = ::write(dst, buf + off, static_cast<std::size_t>(n - off));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        ok = false;
        break;
      }
      off += w;
    }
    if (!ok) break;
  }
  if (!ok) why = "cannot copy " + library + " to " + path + ": " + std::strerror(errno);
  ::close(src);
  // Some file systems report a failed write only at close, so a copy counts as good only once this
  // succeeds too.
  if (::close(dst) != 0 && ok) {
    ok = false;
    why = path + ": " + std::strerror(errno);
  }
  return ok;
}

// Loads the copy, looks up the four entry points and makes the first calls. Everything that can
// fail through Fail comes before the first of those calls.
void LinkUpObj::Start(const std::string& library, const std::string& settings) {
  CellContext& ctx = Ctx();
  std::string why;
  if (!MakeCopy(library, why)) return Fail(why);
  ::dlerror();
  // RTLD_NOW resolves all symbols at once, so a missing one fails here and not in the middle of a
  // later call. RTLD_LOCAL keeps the library's symbols from being used to resolve those of others
  // loaded later.
  DLLHandle = ::dlopen(DLLName.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!DLLHandle) {
    const char* err = ::dlerror();
    return Fail(err ? err : library + " cannot be loaded");
  }
  void* entry[4] = {};
  const char* names[4] = {"DLL_INIT", "DLL_CLOSE", "RUN", "DLL_SETCALLBACKS"};
  for (int i = 0; i < 4; ++i) {
    ::dlerror();
    entry[i] = ::dlsym(DLLHandle, names[i]);
    if (!entry[i]) return Fail(library + " has no " + names[i]);
  }
  // dlsym hands out object pointers; POSIX guarantees they convert to function pointers.
  const auto init = reinterpret_cast<DLL_INIT_Fn>(entry[0]);
  close_ = reinterpret_cast<DLL_CLOSE_Fn>(entry[1]);
  run_ = reinterpret_cast<RUN_Fn>(entry[2]);
  const auto set_callbacks = reinterpret_cast<DLL_SETCALLBACKS_Fn>(entry[3]);

  const UserType& user = services_.Caller().user.User_ActiveData;
  const std::string tags = FieldText(user.UserTags);
  // The block size comes from the open link, or from the session when there is none; it is clamped
  // below because the library takes it as 16 bits.
  const int32_t block = ctx.link ? ctx.link->FileBlock() : services_.FileBlock();
  ctx.console.Line("Extension " + settings + " started from " + library + " as " + DLLName);
  CurrentScope scope(this);
  // The callbacks go in first, so DLL_INIT and the first run can already use them.
  set_callbacks(Cb_SetRoute, Cb_CloseRoute, Cb_SetHostResource, Cb_SetHostCommand,
                Cb_GetHostResource, Cb_GetStackPtr, Cb_PreviewPipe);
  init(user.UserAcc, tags.c_str(), services_.TakeLinkInc(), 0,
       static_cast<uint16_t>(std::clamp<int32_t>(block, 0, 65535)), IniName.c_str());
  run_();
  SetUrgency(Urg_Green);
}

// One pass of the cell. On the pass that starts the library its run procedure is called twice,
// once at the end of Start and once here.
void LinkUpObj::Run() {
  ++RunCount;
  if (HasMessage()) CommandProc();
  if (DLLHandle && run_) {
    CurrentScope scope(this);
    run_();
  }
}

// Delivers a message to a route procedure the library registered. The scope lets that procedure
// use the callbacks just as the run procedure does.
void LinkUpObj::CallRoute(DLL_SetComProc proc, const char* dest, const char* msg) {
  if (!DLLHandle) return;
  CurrentScope scope(this);
  proc(dest, msg);
}

// Registers a procedure inside the library under a route name, with this cell as its owner;
// SubPipesOf later removes such routes by owner before the library is unloaded.
void LinkUpObj::SetRoute(const char* route, DLL_SetComProc proc) {
  const std::string r = Str(route);
  if (IsReservedRoute(r)) {
    Ctx().console.Line("Extension " + Handle() + ": the route \"" + Cut(r, 40) + "\" is refused");
    return;
  }
  Net().AddPipe(r, proc, this);  // a full table ignores it
}

void LinkUpObj::CloseRoute(const char* route) { Net().SubPipe(Str(route)); }

void LinkUpObj::SetHostResource(const char* ram, const char* pkt, const void* data, uint16_t size) {
  CellContext& ctx = Ctx();
  // Null data is accepted only with size 0. Without a link there is no stack to put the resource
  // on, so the call does nothing.
  if (!ctx.link || (!data && size > 0)) return;
  RamFileObj* file = ctx.ram.RamOpenFile(Str(ram), size, 1, size);
  if (!file) return;
  file->RF_BlockWrite(data, size);
  // If the stack does not take the file, it is closed here, as nothing else would close it.
  if (!ctx.link->StackSetFile(P_ResPkt, file, Str(pkt))) ctx.ram.RamCloseFile(file);
}

// A destination starting with @ is an order: "@abc" with the line "12.50" orders product ABC at
// 12.5. Any other destination goes to the link as a command, or is dropped when there is no link.
void LinkUpObj::SetHostCommand(const char* dest, const char* line) {
  const std::string d = Str(dest);
  const std::string l = Str(line);
  if (!d.empty() && d[0] == '@') {
    if (closing_) {
      Ctx().console.Line("Extension " + Handle() + ": order " + Cut(d, 40) +
                         " refused, the call is ending");
      return;
    }
    return Order(String_UpCase(std::string_view(d).substr(1)), l);
  }
  if (LinkPort* link = Ctx().link) link->SendCMD(d, l);
}

// Queues one unit of the product, then makes sure an order cell knows of it: an existing one is
// told to process the list, otherwise one is requested.
void LinkUpObj::Order(const std::string& product, const std::string& price) {
  if (!services_.AppendProduct(product, 1, ReadPrice(price))) {
    Ctx().console.Line("Purchase queue full: " + Cut(product, 40) + " refused");
    return;
  }
  const std::string hand = services_.OrderManHand();
  if (!hand.empty()) {
    SendMsg(hand, LineBuilder().Word(kKeyCmd, "PROCLIST").Str());
    return;
  }
  // The handle is the order cell's from now on, so a second order in this pass reaches it.
  const std::string h = MakeCellHandle(Ctx().handles);
  services_.SetOrderManHand(h);
  RequestNewCell(Net(), "ORDER_MAN", h, "0");
}

// Returns the full size of the resource, or 0 if it is not found. With a null buffer it only
// reports sizes and leaves the file open, so a caller can ask first and fetch later.
int32_t LinkUpObj::GetHostResource(const char* ram, void* buf, uint16_t* size) {
  CellContext& ctx = Ctx();
  RamFileObj* file = ctx.ram.GetFileHandle(Str(ram));
  if (!file) return 0;
  const std::string_view bytes = file->View();
  const auto total = static_cast<int32_t>(bytes.size());
  auto n = static_cast<uint16_t>(std::min<int32_t>(total, kResourceMax));
  if (buf && !size) return total;  // no capacity given: nothing can be copied safely
  if (buf) {
    // On entry *size is the buffer's capacity, on return the bytes copied. If kResourceMax is no
    // lower, a 1000-byte resource and a capacity of 400 copy 400 bytes, set *size to 400 and
    // return 1000.
    n = std::min(n, *size);
    // The copy must come before the close, because bytes is only a view into the file.
    std::memcpy(buf, bytes.data(), n);
    ctx.ram.RamCloseFile(file);  // taken
  }
  if (size) *size = n;
  return total;
}

uint16_t LinkUpObj::GetStackPtr() {
  const LinkPort* link = Ctx().link;
  // A position outside 16 bits is held at 0 or 65535 instead of wrapping around; without a link
  // the answer is 0.
  return link ? static_cast<uint16_t>(std::clamp(link->StackPtr(), 0, 65535)) : 0;
}

// Opens a viewer cell for a file. Images are loaded into a RAM file and passed by its handle,
// while other files are passed by path to a text reader.
void LinkUpObj::PreviewPipe(const char* path, const char* title) {
  CellContext& ctx = Ctx();
  const std::string p = Str(path);
  const std::string t = Str(title);
  // Either would break the DATA= or TITLE=( token the viewer is started with.
  if (p.empty() || p.find(' ') != std::string::npos || t.find(')') != std::string::npos) {
    ctx.console.Line("Extension " + Handle() + ": preview of \"" + Cut(p, 80) +
                     "\" refused (a blank in the path or a \")\" in the title)");
    return;
  }
  const std::string h = MakeCellHandle(ctx.handles);
  if (IsImagePath(String_UpCase(p))) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
      ctx.console.Line("Extension " + Handle() + ": no image " + Cut(p, 80) + " to preview");
      return;
    }
    // Checked before the size is narrowed to 32 bits and before memory is taken for the file.
    if (st.st_size > kPreviewMax) {
      ctx.console.Line("Extension " + Handle() + ": preview of " + Cut(p, 80) + " refused, " +
                       std::to_string(st.st_size) + " bytes is more than " +
                       std::to_string(kPreviewMax));
      return;
    }
    const std::string pkt = MakePktHandle(ctx.handles);
    const auto bytes = static_cast<int32_t>(st.st_size);
    RamFileObj* file = ctx.ram.RamOpenFile(pkt, bytes, 1, kPreviewMax);
    if (!file || !file->RF_LoadFile(p)) {
      // The RAM file may have been opened even though loading failed, so it is closed before
      // giving up.
      if (file) ctx.ram.RamCloseFile(file);
      ctx.console.Line("Extension " + Handle() + ": cannot read " + Cut(p, 80));
      return;
    }
    // The viewer is requested only after the image has loaded, so a failed load leaves no idle
    // cell behind.
    RequestNewCell(Net(), "SEND_PREVIEW", h, "0");
    SendMsg(h,
            LineBuilder().Word(kKeyCmd, kCmdSetRes).Word(kKeyData, pkt).Text(kKeyTitle, t).Str());
    return;
  }
  RequestNewCell(Net(), "BULL_READ", h, "0");
  SendMsg(h, LineBuilder().Word(kKeyCmd, kCmdSetRes).Word(kKeyData, p).Text(kKeyTitle, t).Str());
}

}  // namespace tess
