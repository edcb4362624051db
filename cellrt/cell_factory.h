// The cell factory: turns an "N type, handle, parent" request into a new cell.
//
// The table of type names is fixed; each name is bound to a maker by the layer that builds that
// kind of cell, so tests inject fakes and kinds not built yet simply create nothing, exactly as
// an unknown name does. Names are compared exactly, in upper case.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cellrt/cell.h"

namespace tess {

class CellNetProt;

class CellFactory {
 public:
  using Maker = std::function<std::unique_ptr<CellProto>(CellNetProt&, std::string_view handle,
                                                         std::string_view parent)>;

  // Every type name a request may carry, in the order they are tested.
  static const std::vector<std::string_view>& TypeNames();

  // Binds a maker to a name of the table; false (and nothing bound) for any other name.
  bool Register(std::string_view type, Maker maker);
  bool Has(std::string_view type) const { return makers_.count(std::string(type)) > 0; }

  // CellAllocator: the text after "N " is a comma list of type, handle and parent (each
  // trimmed, cut to 32); an empty handle gets a fresh one; anything after the third item is
  // ignored. Returns the handle of the cell created, or "" when none was.
  std::string CellAllocator(CellNetProt& net, std::string_view args) const;

 private:
  std::map<std::string, Maker, std::less<>> makers_;
};

}  // namespace tess
