// CallServices: the one way a cell reaches the node.
//
// The node process implements it once (node/node_services) and hands the same object to every
// cell it makes (node/session_cells, the one table of cell types) and to the cell runtime
// (CellContext::node, which the master cell and the cells' reports use). A cell never sees the
// node's own types, the link's transports or a service's objects: it asks for what it may use.
//
// What names a type of a later layer is added by that layer, so that no folder names a type of a
// folder above it:
//   - here (cellrt): the manager reports, the node's state (logon, the access gate, the end of a
//     call), the host command, the node status table, the link facts, the settings and
//     directories, the typed-ahead logon, the caller's name, and the services of later layers
//     as operations (the mail check, the purchase queue, the user base's look-up and
//     write-back);
//   - accounts/session_start.h, SessionServices: the caller's whole state (CallerState), the
//     configuration object and the compiled designs, for the session cells;
//   - bases/base_services.h, BaseServices: the node's message base and file base (GoPtr,
//     FGoPtr), for the cells of the transfers, menus, list and script layers.
// Each extension derives virtually from this interface, and the node's one object implements
// them all, so a cell takes the level it needs (most take this one) and every level is the same
// object. Every operation here has a neutral default (nothing happens, empty, false, 0), so a
// test's stand-in overrides only what its cell uses.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/report_code.h"

namespace tess {

namespace platform {
class ComPort;
}  // namespace platform

struct UserType;

class CallServices {
 public:
  virtual ~CallServices() = default;

  // -- The manager and the node
  // A report to the manager (NT_SendMsg).
  virtual void Report(ReportCode /*code*/, std::string_view /*text*/) {}
  virtual uint16_t NodeNum() const { return 0; }
  // Whether a caller is logged on; before that the master obeys only "SYSTEM_HALT".
  virtual bool UserOn() const { return false; }
  virtual void SetUserOn(bool /*on*/) {}
  // The host-side access gate for commands that open an area, a template, a bulletin or an
  // extension: whether the caller may open `target` with `command`.
  virtual bool MayOpen(std::string_view /*command*/, std::string_view /*target*/) { return false; }
  // A bulletin name from the client as a host path inside TEXTDIR: its last component (after
  // "\", "/" or ":") when that is a plain name without wildcards naming a regular file there,
  // found in any letter case; "" for anything else.
  virtual std::string ResolveBulletin(std::string_view /*name*/) { return {}; }
  // Ends the current call and makes ready for the next (the cells are destroyed meanwhile).
  virtual void Recycle() {}
  // Puts a command for "@HOST" on the link's command stack (AddComStack).
  virtual void HostCommand(std::string_view /*line*/) {}
  // Puts a command for the cell `dest` on the link's command stack, where it waits for a
  // later pass of the master cell.
  virtual void AddComStack(std::string_view /*dest*/, std::string_view /*line*/) {}
  // The node's own line leaves the node status table (NodeStat_Sub with the node number).
  virtual void LeaveNodeStatus() {}

  // -- The link
  virtual bool NetMode() const { return false; }
  // The modem connection's speed (0 without one), set by the answering cell.
  virtual int32_t ConSpeed() const { return 0; }
  virtual void SetConSpeed(int32_t /*speed*/) {}
  // True while the node answers the phone: carrier loss is not watched.
  virtual void SetIoRouted(bool /*routed*/) {}
  // The piece size file transfers use on the current link.
  virtual int32_t FileBlock() const { return 1024; }
  virtual void SetFileBlock(int32_t /*size*/) {}
  // A modem node's line, its speed and the node section's ModemInit; null, 0, "" otherwise.
  virtual platform::ComPort* Line() { return nullptr; }
  virtual long LineSpeed() const { return 0; }
  virtual std::string ModemInit() const { return {}; }
  // A network node's spool root, and the call directory once the link has moved into it (both
  // ending in "/"; "" otherwise). EnterCallDir moves the link into a call directory.
  virtual std::string SpoolRoot() const { return {}; }
  virtual std::string SpoolDir() const { return {}; }
  virtual bool EnterCallDir(std::string_view /*dir*/) { return false; }

  // -- Settings (VL_CFG.INI) and directories (VL_DIRS.INI, as host paths ending in "/")
  virtual std::string Setting(std::string_view /*key*/) const { return {}; }
  virtual bool Flag(std::string_view /*key*/) const { return false; }
  virtual std::string Dir(std::string_view /*key*/) const { return {}; }
  // Comments go to the administrators' list; the operator's name.
  virtual bool UseMultiAdmin() { return false; }
  virtual std::string SysOpName() { return {}; }

  // -- The logon the client typed ahead with AUTO_LOGON (User_Name, User_Pass)
  virtual void SetTypedLogon(std::string_view /*name*/, std::string_view /*pass*/) {}
  virtual std::string TypedName() const { return {}; }
  // The typed password, which is forgotten as it is taken.
  virtual std::string TakeTypedPass() { return {}; }

  // -- The caller and the services of later layers, as operations
  // The logged-on caller's name as stored; "" before logon.
  virtual std::string CallerName() const { return {}; }
  // The mail check: whether the caller has mail not announced yet (and marks it announced).
  // It leaves the message base's mail walk where it was.
  virtual bool CheckNewMail() { return false; }
  // Before the first check: the message base's user becomes the caller (name and own handle)
  // and the mail index is loaded.
  virtual void StartMailCheck() {}
  // The process's one random source: an integer from 0 to n - 1 (0 when n is 0).
  virtual uint32_t Random(uint32_t /*n*/) { return 0; }
  // The purchase queue: one product appended (false when the queue is full), the total, and
  // the queue emptied.
  virtual bool AppendProduct(std::string_view /*name*/, int /*quantity*/, double /*price*/) {
    return false;
  }
  virtual double ProductTotal() const { return 0; }
  virtual void ClearProducts() {}
  // The one order cell that shows the purchase queue: its handle ("" when none). Whoever
  // creates an order cell sets it at once, so a second order in the same pass reaches that cell.
  virtual std::string OrderManHand() const { return {}; }
  virtual void SetOrderManHand(std::string_view /*hand*/) {}
  // The number an extension library is started with (LinkInc): 35000 at every call's start,
  // then 2000 more for each extension started in the call, wrapping at 16 bits. Taking it
  // moves it on.
  virtual uint16_t TakeLinkInc() { return 35000; }
  // The user base: the record number of a name (-1 when none), a record by number, and the
  // caller's record written back (the minutes and credits left charged first).
  virtual int32_t FindUser(std::string_view /*name*/) { return -1; }
  virtual bool ReadUser(int32_t /*rec*/, UserType& /*out*/) { return false; }
  virtual bool WriteBackCaller() { return false; }
};

}  // namespace tess
