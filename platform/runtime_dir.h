// The per-user private runtime directory: $XDG_RUNTIME_DIR/tessaline, else /tmp/tessaline-<uid>.
//
// Everything that must not be reachable by other users lives there: the manager channel's
// sockets, the designer's single-instance lock and every per-user working file of the graphical
// programs. It is created 0700 and refused when it is not a directory of ours, is a symbolic
// link, or is open to the group or others.
#pragma once

#include <string>

namespace tess::platform {

// The directory, created when missing, without a trailing "/"; "" when it cannot be created or
// is refused.
std::string RuntimeDir();

}  // namespace tess::platform
