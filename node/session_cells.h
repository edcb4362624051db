// The one table of the node's cell types: every cell this node can make (the answering cells,
// session start-up, logon, the transfers) is bound into the node's factory here, each given the
// node's call services. Binding them also opens the menu index, as the node's start-up does.
#pragma once

namespace tess {

class NodeContext;

void RegisterSessionCells(NodeContext& node);

}  // namespace tess
