/*
 * Forwards requests from cells to the node's link, bases, configuration and caller record, and
 * supplies a fallback when the link or a base does not exist. User lookups, reads and write-backs
 * each open a short-lived UserObject on INDEXDIR, so they work without the message and file bases.
 * At a call's end NodeContext calls back in a fixed order: WriteBackCaller while the caller's
 * record is still filled, then ClearProducts, then LeaveNodeStatus.
 */
#include "node/node_services.h"

#include <filesystem>

#include "accounts/accounting.h"
#include "accounts/chat_file.h"
#include "accounts/node_status.h"
#include "accounts/user_base.h"
#include "bases/file_base.h"
#include "bases/message_base.h"
#include "cmdline/cmdline.h"
#include "common/paths.h"
#include "common/user_record.h"
#include "link/psync.h"
#include "menus/menu_index.h"
#include "node/node_context.h"

namespace tess {

// -- The manager and the node

void NodeServices::Report(ReportCode code, std::string_view text) { node_.Report(code, text); }
uint16_t NodeServices::NodeNum() const { return node_.args.NodeNum; }
bool NodeServices::UserOn() const { return node_.UserOn(); }
void NodeServices::SetUserOn(bool on) {
  node_.SetUserOn(on);
  // The message base answers for the caller from the start of the call: the name and the own
  // handle of the record as loaded.
  if (on && node_.GoPtr) {
    const UserType& user = node_.caller.user.User_ActiveData;
    node_.GoPtr->SetUser(FieldText(user.Name), FieldText(user.Handle));
  }
}
// Passes the name and handle to the message base again after the record in memory has changed
// during a call. Before logon it does nothing, because SetUserOn(true) hands over the same two
// fields.
void NodeServices::CallerIdentityChanged() {
  if (!node_.UserOn() || !node_.GoPtr) return;
  const UserType& user = node_.caller.user.User_ActiveData;
  node_.GoPtr->SetUser(FieldText(user.Name), FieldText(user.Handle));
}
bool NodeServices::MayOpen(std::string_view command, std::string_view target) {
  return node_.MayOpen(command, target);
}
// Destroys and remakes the message base, file base and chat objects, so a pointer obtained from
// MessageBase, FileBase or ChatFile must not be used after this returns.
void NodeServices::Recycle() { node_.Recycle(); }

std::string ResolveTextName(std::string_view text_dir, std::string_view name) {
  const std::size_t cut = name.find_last_of("\\/:");
  // With "C:\TEXT\NEWS.TXT" the last separator is the second backslash, so only "NEWS.TXT" goes on
  // to String_Clean; a name without a separator is taken whole. The client's directory part
  // therefore never reaches the path.
  const std::string base =
      String_Clean(cut == std::string_view::npos ? name : name.substr(cut + 1));
  if (text_dir.empty() || !IsPlainName(base) || base.find_first_of("*?") != std::string::npos) {
    return {};
  }
  const std::string path = FindExisting(text_dir, base);
  // The error_code overload reports a failed status query as false instead of throwing, so a file
  // that vanishes after FindExisting gives an empty result.
  std::error_code ec;
  if (path.empty() || !std::filesystem::is_regular_file(path, ec)) return {};
  return path;
}

std::string NodeServices::ResolveBulletin(std::string_view name) {
  return ResolveTextName(node_.config.VL_GetDir("TEXTDIR"), name);
}

// Runs inside NodeContext's initializer list, when cells and config exist but the link, port and
// printer members do not yet; only the former may be touched here.
NodeServices::NodeServices(NodeContext& node) : node_(node), products_(node.cells.console) {}

// A line sent while the node has no link is dropped, not queued. That includes the part of a
// call's end between retiring the old link and building the next.
void NodeServices::HostCommand(std::string_view line) {
  if (PSyncObj* link = node_.Link()) link->AddComStack(kHostAddress, line);
}

void NodeServices::AddComStack(std::string_view dest, std::string_view line) {
  if (PSyncObj* link = node_.Link()) link->AddComStack(dest, line);
}

void NodeServices::LeaveNodeStatus() {
  NodeStat_Sub(node_.config.VL_GetDir("CHATDIR"), node_.args.NodeNum, node_.cells.console);
}

// -- The link

bool NodeServices::NetMode() const { return node_.settings.NetMode; }
int32_t NodeServices::ConSpeed() const { return node_.ConSpeed; }
void NodeServices::SetConSpeed(int32_t speed) { node_.ConSpeed = speed; }
// False makes the heartbeat watch the serial carrier and makes the node count as in a call even
// before a user is on; true ends both effects.
void NodeServices::SetIoRouted(bool routed) { node_.IORouted = routed; }

int32_t NodeServices::FileBlock() const {
  const PSyncObj* link = node_.Link();
  return link ? link->FileBlock() : 1024;
}

// The size is kept by the link alone: without one it is lost, and a link built later does not
// receive it.
void NodeServices::SetFileBlock(int32_t size) {
  if (PSyncObj* link = node_.Link()) link->SetFileBlock(size);
}

platform::ComPort* NodeServices::Line() { return node_.Port(); }
long NodeServices::LineSpeed() const { return node_.settings.Speed; }
std::string NodeServices::ModemInit() const { return node_.settings.ModemInit; }

std::string NodeServices::SpoolRoot() const {
  const PSyncObj* link = node_.Link();
  return link && link->IsSpoolLine() ? node_.spool_root : std::string();
}

std::string NodeServices::SpoolDir() const {
  const PSyncObj* link = node_.Link();
  return link ? link->CallSpoolDir() : std::string();
}

bool NodeServices::EnterCallDir(std::string_view dir) {
  PSyncObj* link = node_.Link();
  return link && link->EnterCallDir(dir);
}

// -- Settings and directories

std::string NodeServices::Setting(std::string_view key) const {
  return node_.config.VL_GetVarString(key);
}
bool NodeServices::Flag(std::string_view key) const { return node_.config.VL_GetVarBool(key); }
std::string NodeServices::Dir(std::string_view key) const { return node_.config.VL_GetDir(key); }
bool NodeServices::UseMultiAdmin() { return node_.UseMultiAdmin(); }
std::string NodeServices::SysOpName() { return node_.SysOpName(); }

// -- The typed-ahead logon

void NodeServices::SetTypedLogon(std::string_view name, std::string_view pass) {
  node_.User_Name = std::string(name);
  node_.User_Pass = std::string(pass);
}

std::string NodeServices::TypedName() const { return node_.User_Name; }

// The password can be taken once: a second call returns an empty string, while the typed name
// stays readable. The explicit clear is needed because a moved-from string has an unspecified
// value.
std::string NodeServices::TakeTypedPass() {
  std::string pass = std::move(node_.User_Pass);
  node_.User_Pass.clear();
  return pass;
}

// -- The caller and the services

std::string NodeServices::CallerName() const {
  return FieldText(node_.caller.user.User_ActiveData.Name);
}

bool NodeServices::CheckNewMail() {
  MessageObj* base = node_.GoPtr.get();
  return base && base->CheckNewMail();
}

// The identity is set before LoadGDX, so the load runs with the current caller's name and handle.
void NodeServices::StartMailCheck() {
  MessageObj* base = node_.GoPtr.get();
  if (!base) return;
  const UserType& user = node_.caller.user.User_ActiveData;
  base->SetUser(FieldText(user.Name), FieldText(user.Handle));
  base->LoadGDX();
}

uint32_t NodeServices::Random(uint32_t n) { return node_.Random().Random(n); }

bool NodeServices::AppendProduct(std::string_view name, int quantity, double price) {
  return products_.AppendProdQueue(name, quantity, price);
}

double NodeServices::ProductTotal() const { return products_.TotalProdQueue(); }

uint16_t NodeServices::TakeLinkInc() {
  const uint16_t inc = node_.LinkInc;
  // Successive calls return 35000, 37000 and so on up to 65000 on the sixteenth; the next sum,
  // 67000, wraps to 1464 in 16 bits. A call's end sets the value back to 35000.
  node_.LinkInc = static_cast<uint16_t>(inc + 2000);
  return inc;
}

void NodeServices::ClearProducts() {
  products_.CleanProdQueue();
  order_man_hand_.clear();
}

scripts::PrintSink& NodeServices::Printer() { return node_.Printer(); }

int32_t NodeServices::FindUser(std::string_view name) {
  const std::string dir = node_.config.VL_GetDir("INDEXDIR");
  if (dir.empty()) return -1;
  UserObject base(dir, node_.cells.console, HashCost::Interactive(), &node_.user_index);
  const int32_t rec = base.IsOpen() ? base.FindRecord(kFirstUserRec, name) : -1;
  // Folds every kind of failure into -1, so callers need to test for one value only. Notfound is
  // excluded by name because the lower bound alone need not reject it.
  return rec >= kFirstUserRec && rec != Notfound ? rec : -1;
}

// On failure `out` keeps its former contents, so the result must be checked before the record is
// used.
bool NodeServices::ReadUser(int32_t rec, UserType& out) {
  const std::string dir = node_.config.VL_GetDir("INDEXDIR");
  if (dir.empty()) return false;
  UserObject base(dir, node_.cells.console);
  if (!base.IsOpen() || !base.ReadRec(rec)) return false;
  out = base.UserInfo;
  return true;
}

bool NodeServices::WriteBackCaller() {
  CallerState& caller = node_.caller;
  if (caller.user.UserRec < kFirstUserRec) return false;
  // The charge goes into the record in memory before the write, so the stored record includes it.
  // It is made even when INDEXDIR is empty and nothing can be written.
  ChargeCall(caller.acc, caller.user.User_ActiveData, node_.cells.clock);
  const std::string dir = node_.config.VL_GetDir("INDEXDIR");
  if (dir.empty()) return false;
  UserObject base(dir, node_.cells.console);
  // The call's end ignores the false result and clears the caller regardless, so this console line
  // is the only trace of a failed write.
  if (!base.WriteBack(caller.user)) {
    node_.cells.console.Line("The caller's record was not written back");
    return false;
  }
  return true;
}

// -- The accounts and bases levels

CellContext& NodeServices::Cells() { return node_.cells; }
VlConfig& NodeServices::Config() { return node_.config; }
CallerState& NodeServices::Caller() { return node_.caller; }
UserIndexCache* NodeServices::UserIndex() { return &node_.user_index; }

RamFileObj* NodeServices::DecompDes(std::string_view name) {
  // The tess:: qualifier is required: inside the class the plain name would find this one-argument
  // member and hide the namespace function.
  return tess::DecompDes(node_.cells.ram, node_.cells.console,
                         node_.config.VL_GetDir("COMPILEDDIR"), name);
}

ChatManObj* NodeServices::ChatFile() { return node_.ChatPtr.get(); }

MessageObj* NodeServices::MessageBase() { return node_.GoPtr.get(); }
GoFObj* NodeServices::FileBase() { return node_.FGoPtr.get(); }

}  // namespace tess
