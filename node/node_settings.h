// What a node learns at start-up: its command line and its section of VL_CFG.INI.
//
//   velor <node>=<SECTION> <any>=<manager id in hex> [CFG=<home>]
//
// A section line is trimmed; its key is the text before the first "=", compared exactly (upper
// case); the value is the rest as written. So "  PORT=2" counts and "port=2" does not, and
// "CONNECTMODE= NET" (a blank first) makes a modem node.
//
// A network node (CONNECTMODE=NET) also reads:
//   NETPATH=       the spool root, a directory (the operator may make it a link to one)
//   NETSTARTWAIT=  seconds a call may wait for its client's first block file (60; 0: no limit)
//   NETIDLE=       seconds a call may go without a block file from its client once it has
//                  started; then it ends as a hang-up (600; 0: no limit)
//   NETGROUP=      a group (name or number) for spool clients that run as other users of it:
//                  the node's spool files are then 0660 in directories of mode 2770 owned by
//                  that group; without it 0600 in 0700, private to the node's user
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tess {

class RamFileObj;

struct NodeArgs {
  uint16_t NodeNum = 0;
  std::string Section;
  uint32_t TalkTo = 0;  // the manager's channel id
  bool has_manager = false;
};

// Reads the arguments (without the program name); nothing when argument 1 is missing or has no
// "=" ("Invalid Command Line!").
std::optional<NodeArgs> ParseNodeArgs(const std::vector<std::string>& args);

struct NodeSettings {
  bool NetMode = false;   // CONNECTMODE begins with "N"
  std::string NetPath;    // the spool root as written (resolved by the caller), whole
  std::string ModemInit;  // 128 characters
  int32_t Port = 0;
  int32_t Speed = 0;
  std::string Line;         // LINE=: "tcp:HOST:PORT" or a device; empty means /dev/ttyS(port-1)
  std::string ConnectText;  // CONNECTTEXT=: what the TCP line's modem says on answering
  int32_t StartWait = 60;   // NETSTARTWAIT=: seconds a network call may wait for its client
  int32_t IdleLimit = 600;  // NETIDLE=: seconds a started network call may go without a block
  std::string NetGroup;     // NETGROUP=: the spool's group, "" for none
};

// Parses an extracted section.
NodeSettings ParseNodeSection(RamFileObj& section);

}  // namespace tess
