// The transfer descriptor: the small RAM file that tells a transfer cell which file to move.
// Its six lines, in this order:
//   SOURCENAME=<file name>     FILEPROMPT=<label>     FILESIZE=<size text>
//   SOURCEDIR=<directory>      FILETEXT=<text>        (an empty line)
// One writer serves session start-up and the transfer manager, so both say it the same way.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/ramfile.h"

namespace tess {

inline constexpr std::string_view kPromptReceiving = "Receiving :";  // session start-up
inline constexpr std::string_view kPromptFileName = "File Name :";   // downloads

struct TransferDesc {
  std::string SourceName;
  std::string SourceDir;  // ends in "/", so SourceDir + SourceName is the path
  std::string Prompt;
  std::string Text;
  std::string Size;  // as written after "FILESIZE=": a number, "*" + a number, or "*"
};

// Writes the descriptor into a new RAM file `name` and returns it, positioned at its start.
RamFileObj* WriteTransferDesc(RamFileTable& ram, std::string_view name, const TransferDesc& desc);
// Reads one back: each value from the first line of its key (case-insensitive), as written.
TransferDesc ReadTransferDesc(const RamFileObj& file);

}  // namespace tess
