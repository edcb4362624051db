// LstProtoCell: the base of every list cell (message lists, the mail box, the searches, the
// history and comment-to lists, the name finder, the who lists and file lists).
//
// The base owns the protocol with the client's list window:
//   - SETRES (the first one only) asks the derived class to set the list up (SetRes), which
//     sends the window description through MakeResource (eight lines, fixed or growing, none
//     when CanOpen is false);
//   - a key table marks the rows that exist and have not been sent; the spooler sends them in
//     batches ("LST" + digits RAM files, "X(" row ")" + row data a line) to DestHand, starting at
//     the row the client last asked for with SETPAGE and wrapping to row 0;
//   - CLOSE and CLOSED close the window and the cell, each line once.
// The derived class counts its rows (InitUserList), fills the row index (GenerateUserList),
// renders one row (GetUserRecordData) and answers double clicks (UserTrapDouble). Its own last
// words (DoneUserList) go in its destructor, which runs before the base's.
//
// Everything a row, an item or SETRES carries comes from outside: any handle can be addressed
// by the client. So rows are clamped to the table, only the first SETRES is handled, and commands
// other than SETRES, CLOSE and CLOSED wait until the list is set up.
//
// The key table and the two row indexes are the cell's own vectors; the RAM files the cell owns
// (the batch being made) are closed when it ends, also in the middle of a spool.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cellrt/cell.h"
#include "common/ramfile.h"

namespace tess {

class LinkPort;

// One list row: "D(" columns ")P(" icon ")I(" item ")". Columns are encoded with EncodeString
// unless `raw` (the comment-to list's lines, whose first comma splits two columns).
std::string ListRow(const std::vector<std::string>& columns, std::string_view icon,
                    std::string_view item);
std::string ListRowRaw(std::string_view columns, std::string_view icon, std::string_view item);
// The row that replaces a deleted message.
inline constexpr std::string_view kDeletedRow = "P(0)D(Deleted)I(FFFFFFFF)";
// The item of a row without one (a deleted row).
inline constexpr std::string_view kNoItem = "FFFFFFFF";

// The window description's settings.
struct ListWindow {
  int32_t x = 0, y = 0, width = 0, height = 0;
  int32_t menu = 0;
  std::string title;
  std::string headings;   // "From, To, Subject, Date,"
  int32_t columns = 0;    // column count
  std::string positions;  // "30,170,300,420,490"
  uint32_t flag_icon = 0;
};

// The eight lines of the window description, CR LF ended.
std::string WindowDescription(const ListWindow& w, int32_t index_size, int32_t index_max);

class LstProtoCell : public CellProto {
 public:
  static constexpr int kSerialSteps = 16;
  static constexpr int kNetSteps = 32;
  static constexpr int32_t kNetBatch = 8192;
  static constexpr int kPaceFloor = 4;  // queued entries a serial line may hold for a list

  LstProtoCell(CellNetProt& net, std::string_view handle, std::string_view parent);
  ~LstProtoCell() override;

  void Run() override;
  // The commands every list shares; the rest go to CommandProc with the inbox intact.
  virtual void DefaultProc();
  // Periodic work of the derived class (rescans), once every run.
  virtual void UserRun() {}

  // Sends up to one batch of rows; true while there is more to do.
  bool Spooler();
  // Sends one row at once, outside the batches; the key table is left alone.
  void SingleLine(int32_t row, std::string_view data);

  // State, for the derived classes and tests.
  bool Inited() const { return inited_; }
  bool Generating() const { return Generate; }
  int32_t KeySize() const { return KeySize_; }
  int32_t KeyMax() const { return KeyMax_; }
  int32_t IndexSize() const { return IndexSize_; }
  int32_t IndexMax() const { return IndexMax_; }
  int32_t SpoolFrom() const { return SpoolFrom_; }
  const std::string& DestHand() const { return DestHand_; }
  bool RowPending(int32_t row) const;

 protected:
  // Reads the derived class's tokens, counts the rows (InitUserList), sends the description.
  virtual void SetRes(std::string_view line) = 0;
  virtual void GenerateUserList() = 0;
  virtual std::string GetUserRecordData(int32_t row) = 0;
  virtual void UserTrapDouble(std::string_view item) = 0;

  // Sizing: KeySize := count, KeyMax := max(max, count); every key (KeyMax + 5 of them) 1.
  void OpenKey(int32_t count, int32_t max);
  void OpenIndex(int32_t count, int32_t max);
  void OpenAltIndex(int32_t count, int32_t max);
  void Setkey(int32_t row, uint8_t value);
  // Element `row` of the index, and its key to 0 (queued). Rows outside the index are ignored.
  void SetIndex(int32_t row, int32_t element);
  void SetAltIndex(int32_t row, int32_t element);
  // The element, or -1 for a row outside the index.
  int32_t GetIndex(int32_t row) const;
  int32_t GetAltIndex(int32_t row) const;
  // The list grows at its end: KeySize and IndexSize to at least `size` (within their maxima).
  void GrowTo(int32_t size);

  // Sends the window description (nothing when CanOpen is false).
  void MakeResource(const ListWindow& w);
  // CLOSE: the window and the cell, each once.
  void CloseList();
  void SetDestHand(std::string_view hand) { DestHand_ = std::string(hand).substr(0, 16); }

  LinkPort* Link() const;
  // The rows the spooler writes a pass on the link as it is now (a generator that lists in
  // steps can keep it fed).
  int SpoolSteps() const;

  bool CloseWhenDone = false;
  bool GrowList = false;
  bool CanOpen = true;
  bool CanClose = true;
  bool Generate = true;

 private:
  void SendBatch();
  void CloseOwned();
  int32_t FindUnsent() const;

  bool inited_ = false;
  bool window_disposed_ = false;  // APPS_DISPOSE sent
  bool cell_disposed_ = false;    // "D " + handle sent
  int32_t SpoolFrom_ = 0;
  std::string DestHand_;

  int32_t KeySize_ = 0, KeyMax_ = 0;
  std::vector<uint8_t> keys_;
  int32_t IndexSize_ = 0, IndexMax_ = 0;
  std::vector<int32_t> index_;
  int32_t AltIndexSize_ = 0, AltIndexMax_ = 0;
  std::vector<int32_t> alt_index_;

  RamRef MakeFile;  // the batch being made; Making while it resolves
};

}  // namespace tess
