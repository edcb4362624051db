// The node's exit trail: one ERROR.LOG line per abnormal end, in the home directory (the
// program's own directory may be read-only), appended with one write so that lines from nodes
// sharing the file stay whole:
//
//   ERROR #<code>  @<fault address, 8 hex digits>
//
// Codes: 1 an unhandled error, 2 out of memory, 128 + n fatal signal n.
#pragma once

#include <cstdint>
#include <string>

namespace tess {

inline constexpr int kExitUnhandled = 1;
inline constexpr int kExitOutOfMemory = 2;
// Another process already runs this node (its lock in the home is held).
inline constexpr int kExitNodeBusy = 3;

std::string ErrorLogLine(int code, uint32_t address);
// Appends the line to home + "ERROR.LOG" (created when missing). False when it cannot.
bool AppendErrorLog(const std::string& home, int code, uint32_t address);

// Fatal signals (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT) append their line with write(2) and
// end the process with 128 + the signal number.
void InstallCrashHandlers(const std::string& home);

}  // namespace tess
