// The hold rules: whether a stored command may be delivered yet.
//
// A client command can wait for its data (PEND=name,size: until the RAM file of that name
// holds size bytes), for its data announced the client's way (PENDDATA=size, rewritten once
// into a PEND= for the DATA= name plus ".RES"), or for its turn (SEQ=n: until the destination's
// sequence number is n). The link's FindCommand walks its stack for a handle and asks this
// function about each stored command in turn; the policy lives here so that it can be tested
// without a link.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tess {

// FSize of a RAM file by name (0 when it is not open).
using FileSizeLookup = std::function<int32_t(std::string_view name)>;
// Seq_Get of a handle (-1 when it has no sequence number).
using SeqLookup = std::function<int32_t(std::string_view handle)>;

// Applies the rules to one stored command for `handle`. The PENDDATA= rewrite is stored back
// into `stored` (uncut, so its PEND= can never be pushed past the line width), whether or not
// the command is then held. Returns the line to deliver, without its PEND= tokens (the blanks
// they leave remain), or nothing when the command is held.
std::optional<std::string> ReleaseCommand(std::string& stored, std::string_view handle,
                                          const FileSizeLookup& file_size,
                                          const SeqLookup& seq_get);

}  // namespace tess
