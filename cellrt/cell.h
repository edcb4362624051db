// CellProto: the base of every cell.
//
// A cell is a small cooperative state machine with a handle, an inbox of one command line and
// a scheduling class. It runs only when the cell manager calls Run, and must return promptly.
// Cells never call each other: they send command lines by handle (SendMsg), and a new cell
// sleeps until a message arrives unless its constructor chooses another class.
//
// Destruction is the cell's end ("Done"): the derived destructor releases the cell's own
// resources, then this base tells the link the handle is dead and drops its sequence number.
// Only the cell manager destroys cells (DisposeCell, NetRefresh).
//
// Cells are made and ended through the factory address "*": NewCell sends "N type, handle,
// parent" and DisposeSelf "D " + the cell's own handle. RequestNewCell and RequestDisposal are
// the same requests for code that is not a cell (the call start, the node); no other place
// spells these lines.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "cellrt/timer.h"

namespace tess {

class CellNetProt;
struct CellContext;

// "N type, handle, parent" to the factory: the cell is made when the manager delivers it.
void RequestNewCell(CellNetProt& net, std::string_view type, std::string_view handle,
                    std::string_view parent);
// "D handle" to the factory: the cell is destroyed when the manager delivers it.
void RequestDisposal(CellNetProt& net, std::string_view handle);

// Scheduling classes: when the pass loop runs a cell. Any other value keeps the loop from
// running it (a delivered message still does).
inline constexpr int16_t Urg_Green = 0;      // every pass
inline constexpr int16_t Urg_Yellow = 1;     // its timer has expired, or it has a message
inline constexpr int16_t Urg_Red = 2;        // it has a message
inline constexpr int16_t Urg_GreenSlow = 3;  // it has a message, or the pass number mod 4 is 1

class CellProto {
 public:
  CellProto(CellNetProt& manager, std::string_view handle, std::string_view parent);
  CellProto(const CellProto&) = delete;
  CellProto& operator=(const CellProto&) = delete;
  virtual ~CellProto();

  // Handles In_Msg. The base empties the inbox.
  virtual void CommandProc();
  // One step of work. The base hands a waiting message to CommandProc.
  virtual void Run();

  virtual void SetUrgency(int16_t urgency) { Urgency = urgency; }
  virtual int16_t GetUrgency() const { return Urgency; }
  virtual void SetTimer(int32_t tics);
  virtual bool TimerUp() const;
  virtual bool HasMessage() const { return !In_Msg.empty(); }
  virtual void SetMsg(std::string_view msg);
  virtual void SendMsg(std::string_view dest, std::string_view msg);
  virtual int32_t GetRunCount() const { return RunCount; }
  // Hands a message to a route procedure this cell registered (CellNetProt::AddPipe). An
  // extension cell wraps the call so that the procedure's callbacks reach it.
  virtual void CallRoute(void (*proc)(const char* dest, const char* msg), const char* dest,
                         const char* msg) {
    proc(dest, msg);
  }
  virtual void ResetRun() { RunCount = 0; }

  const std::string& Handle() const { return CellHandle; }
  const std::string& ParentHandle() const { return Parent; }
  const std::string& Inbox() const { return In_Msg; }
  CellNetProt& Net() const { return Manager; }
  CellContext& Ctx() const;

  // Asks the factory for a new cell of `type` under a fresh handle, which is returned.
  std::string NewCell(std::string_view type, std::string_view parent);
  // Asks the factory to destroy this cell (once the request is delivered).
  void DisposeSelf();

 protected:
  std::string CellHandle;  // 16 characters
  std::string Parent;      // 16 characters; "0" for none
  int16_t Urgency = Urg_Red;
  EventTimer CellTimer;
  std::string In_Msg;  // 255 characters
  int32_t RunCount = 0;
  CellNetProt& Manager;
};

}  // namespace tess
