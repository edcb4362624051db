// The cells of session start-up, bound into the node's factory: HOSTINIT, the two senders
// HOST_SEND and RECV_RES, and the logon cell LOGON_PLATE. Binding them also opens the menu
// index, as the node's start-up does.
#pragma once

namespace tess {

class NodeContext;

void RegisterSessionCells(NodeContext& node);

}  // namespace tess
