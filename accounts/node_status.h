// The node status table NODESTAT.DAT in CHATDIR, shared by every node: one CR LF line per node
// with a caller logged on, "NODE" + node number + "," + "1" (modem) or "0" (network) + "," +
// the caller's name with each word capitalised.
//
// Each change reads, edits and rewrites the whole table while holding its lock
// (LockedTextFile), so two nodes changing it at the same moment both keep their change.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/console.h"

namespace tess {

inline constexpr std::string_view kNodeStatName = "NODESTAT.DAT";

// The table's line for a node.
std::string NodeStatLine(uint16_t node, bool modem, std::string_view name);

// Appends the node's line. False (with a console line) when the table cannot be changed; an
// empty chat_dir (CHATDIR not configured) changes nothing and is not an error.
bool NodeStat_Add(std::string_view chat_dir, uint16_t node, std::string_view name, bool modem,
                  platform::Console& console);
// Removes every line of the node, and every blank line. Node 1 never takes node 10's line.
bool NodeStat_Sub(std::string_view chat_dir, uint16_t node, platform::Console& console);

}  // namespace tess
