// The template cell (Plt_CellObj, "MENU_PLATE") and the order cell (Ord_CellObj, "ORDER_MAN").
//
// The template cell shows one template and, when the caller confirms it, runs the script of the
// same name from SCRIPTDIR over the answers; a script that adds to the purchase queue brings up
// the order cell (or refreshes the one there is). The order cell takes the caller's ordering and
// shipping details (the ORDERMAN form, filled from the caller's record), shows the queue
// (ORDERLST, its rows made by ORDERLST.SCR) and, on confirmation, runs ORDEROUT.SCR.
//
// Rules kept here:
//   - a template name is a plain base name (letters, digits, "_", "-", at most 32), found in
//     SCRIPTDIR without regard to case; ORDEROUT and ORDERLST are the order cell's own and are
//     refused; a refused name shows nothing, runs nothing, closes the cell and is logged;
//   - one order cell per queue: whoever asks for an order cell makes it the OrderManHand at
//     once, and an order cell's end empties OrderManHand and the queue only while it is the
//     OrderManHand;
//   - the details form passes only when every required answer is there and not empty;
//   - a confirmation from a form the order cell no longer shows is ignored;
//   - every answer file but the kept details is closed once used.
#pragma once

#include <string>
#include <string_view>

#include "cellrt/cell.h"
#include "scripts/parse_list.h"
#include "scripts/script_services.h"

namespace tess::scripts {

inline constexpr std::string_view kOrderListScript = "ORDERLST";
inline constexpr std::string_view kOrderOutScript = "ORDEROUT";
inline constexpr std::string_view kOrderManPlate = "ORDERMAN";
inline constexpr std::string_view kOrderListPlate = "ORDERLST";
inline constexpr std::string_view kCmdProcList = "PROCLIST";

// Whether a client's template name may name a script: letters, digits, "_" and "-", 1 to 32
// characters, and not one of the order cell's own.
bool ValidTemplateName(std::string_view name);

// The script `name` + ".SCR" run over the answer file `data_file`, as the cells run one: loaded
// into "PARSE.TMP", which is closed afterwards. A missing script runs nothing (false, no
// output). The output file's name goes into `output_file`; the caller sends or closes it.
bool RunScript(ScriptServices& port, std::string_view name, std::string_view data_file,
               std::string& output_file);

class Plt_CellObj : public CellProto {
 public:
  Plt_CellObj(CellNetProt& net, std::string_view handle, std::string_view parent,
              ScriptServices& port);
  void CommandProc() override;

  const std::string& PlateName() const { return PlateName_; }

 private:
  void Close();

  ScriptServices& port_;
  std::string PlateTitle_;  // 64
  std::string PlateName_;   // 32
  bool closed_ = false;
};

class Ord_CellObj : public CellProto {
 public:
  // The twelve ordering and shipping variables start at this slot.
  static constexpr int kFirstSlot = 250;

  Ord_CellObj(CellNetProt& net, std::string_view handle, std::string_view parent,
              ScriptServices& port);
  ~Ord_CellObj() override;
  void CommandProc() override;

  // Whether the answer file holds every required answer, none empty; false when it is not open.
  bool PlateVerify(std::string_view file) const;

  bool InfoMode() const { return InfoMode_; }
  const std::string& PlateHand() const { return PlateHand_; }
  const std::string& InfoFile() const { return InfoFile_; }

 private:
  void PlateOk(std::string_view data, std::string_view extra);
  void ProcList();
  void Close();

  ScriptServices& port_;
  bool InfoMode_ = true;
  std::string PlateHand_;  // 16
  std::string InfoFile_;   // 16
  bool closed_ = false;
};

}  // namespace tess::scripts
