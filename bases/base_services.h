// BaseServices: the call services at the level of the bases (see cellrt/call_services.h). A cell
// of a later layer reaches the node's message base (GoPtr) and file base (FGoPtr) here. The node
// makes both at start-up and makes them again at every call's end, so a cell asks each time and
// keeps no pointer across calls. Either may be absent (null) in tests.
#pragma once

#include "cellrt/call_services.h"

namespace tess {

class MessageObj;
class GoFObj;

class BaseServices : public virtual CallServices {
 public:
  virtual MessageObj* MessageBase() { return nullptr; }
  virtual GoFObj* FileBase() { return nullptr; }
};

}  // namespace tess
