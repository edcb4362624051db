// The node's exit trail: one ERROR.LOG line per abnormal end, in the home directory (the
// program's own directory may be read-only), appended with one write so that lines from nodes
// sharing the file stay whole:
//
//   ERROR #<code>  @<fault address, 8 hex digits>
//
// followed by a line for the person who reads it: the local time, the node and the error's
// text ("2024-03-07 09:05:01  node 3: the line /dev/ttyS9 cannot be made").
//
// Codes: 1 an unhandled error, 2 out of memory, 128 + n fatal signal n.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/clock.h"

namespace tess {

inline constexpr int kExitUnhandled = 1;
inline constexpr int kExitOutOfMemory = 2;
// Another process already runs this node (its lock in the home is held).
inline constexpr int kExitNodeBusy = 3;
// The configuration forbids the node to run (a launch directory that is also the upload
// directory): starting it again would fail the same way, so the manager holds it.
inline constexpr int kExitConfigError = 4;

std::string ErrorLogLine(int code, uint32_t address);
// Both lines as appended, each ended by CR LF; node 0 is a node not known yet.
std::string ErrorLogEntry(int code, uint32_t address, const platform::LocalTime& when,
                          uint16_t node, std::string_view what);
// Appends the entry, at the time now, to home + "ERROR.LOG" (created when missing). False when
// it cannot.
bool AppendErrorLog(const std::string& home, int code, uint32_t address, uint16_t node = 0,
                    std::string_view what = {});

// Fatal signals (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT) append their entry with write(2)
// ("fatal signal 11 (SIGSEGV)" as the text; the time at the zone offset of start-up) and end the
// process with 128 + the signal number.
void InstallCrashHandlers(const std::string& home, uint16_t node = 0);

}  // namespace tess
