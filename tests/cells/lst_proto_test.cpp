// The list protocol (LstProtoCell) over a list of N synthetic rows and the fake link: the window
// description, the order and pacing of batches, SETPAGE's clamping, closing, the RAM files a
// list owns and the row encoding.
#include "cells/lst_proto.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cellrt/cellnet.h"
#include "cmdline/cmdline.h"
#include "common/text.h"
#include "common/vars.h"
#include "tests/cells/list_support.h"

namespace tess {
namespace {

using test::Cmd;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A list of `rows` rows whose column is "Row n" (or `text` when given), generated in one call.
class RowsCell final : public LstProtoCell {
 public:
  RowsCell(CellNetProt& net, std::string_view handle, int rows) : LstProtoCell(net, handle, "0") {
    rows_ = rows;
  }

  // GenerateUserList clears Generate when it has filled the index, so it must be raised again for
  // the added rows to be picked up.
  void AddRows(int n) {
    rows_ += n;
    Generate = true;
  }
  using LstProtoCell::CanClose;
  using LstProtoCell::CanOpen;
  using LstProtoCell::CloseWhenDone;
  using LstProtoCell::GrowList;
  using LstProtoCell::SetDestHand;

  // Rows are generated only once hold is cleared (or GenerateNow is called).
  void GenerateNow() {
    hold = false;
    GenerateUserList();
  }
  // Asks RowPending for each row below KeySize, so the difference between two calls is the number
  // of rows taken in between.
  int Pending() const {
    int n = 0;
    for (int r = 0; r < KeySize(); ++r) n += RowPending(r) ? 1 : 0;
    return n;
  }
  // While this is set GenerateUserList returns early and leaves Generate as it was, so a test can
  // act between SETRES and the first row.
  bool hold = false;
  std::string text;
  std::vector<std::string> clicks;
  int setres_count = 0;

 protected:
  void SetRes(std::string_view /*line*/) override {
    ++setres_count;
    // The second number leaves ten rows of headroom: three rows pass 3 and 13, the pair the
    // description shows as IDXMETRICS, and AddRows(2) stays within it.
    OpenKey(rows_, rows_ + 10);
    OpenIndex(rows_, rows_ + 10);
    ListWindow w;
    w.x = 50;
    w.y = 50;
    w.width = 620;
    w.height = 300;
    w.menu = 1;
    w.title = "Rows - " + std::to_string(rows_);
    w.headings = "From, To, Subject, Date,";
    w.columns = 5;
    w.positions = "30,170,300,420,490";
    w.flag_icon = flag_;
    MakeResource(w);
  }
  void GenerateUserList() override {
    if (hold) return;
    GrowTo(rows_);
    // Starts at generated_, so a later call fills just the added rows: with 100 made and 2 added
    // it sets 100 and 101. IndexMax() bounds both the loop and generated_.
    for (int i = generated_; i < std::min(rows_, IndexMax()); ++i) SetIndex(i, i);
    generated_ = std::min(rows_, IndexMax());
    Generate = false;
  }
  // The column goes through GetIndex, while the I( ) item is the row number itself as eight hex
  // digits, 00000001 for row 1.
  std::string GetUserRecordData(int32_t row) override {
    return ListRow({text.empty() ? "Row " + std::to_string(GetIndex(row)) : text}, "0",
                   Long2Hex(static_cast<uint32_t>(row)));
  }
  void UserTrapDouble(std::string_view item) override { clicks.emplace_back(item); }

 private:
  int rows_ = 0;
  int generated_ = 0;
  uint32_t flag_ = 0;
};

class LstProtoTest : public ::testing::Test {
 protected:
  // The net owns the cell, so the returned reference is good until the cell is disposed; tests
  // that end the cell call List() again instead.
  RowsCell& Make(int rows, bool net = true) {
    env.link.spool_line = net;
    env.ctx.CellDrv.AddCell(std::make_unique<RowsCell>(env.ctx.CellDrv, kList, rows));
    return *List();
  }
  // Gives null once the cell is gone, since a dynamic_cast of a null pointer is null.
  RowsCell* List() { return dynamic_cast<RowsCell*>(env.ctx.CellDrv.FindCell(kList)); }
  void Send(std::string_view line) { env.ctx.CellDrv.AddMsg(kList, line); }
  std::vector<test::SentPacket> Passes(int n) { return test::RunPasses(env, n); }

  const std::string kList = "CELL0300";
  test::LinkedContext env;
};

TEST_F(LstProtoTest, TheWindowDescriptionIsEightLinesForFixedAndGrowingLists) {
  for (const bool grow : {false, true}) {
    SCOPED_TRACE(grow);
    test::LinkedContext local;
    local.link.spool_line = true;
    auto cell = std::make_unique<RowsCell>(local.ctx.CellDrv, kList, 3);
    // Set while the test still holds the pointer, and before SETRES, which picks the display
    // command.
    cell->GrowList = grow;
    local.ctx.CellDrv.AddCell(std::move(cell));
    local.ctx.CellDrv.AddMsg(kList, "CMD=SETRES");
    const auto out = test::ReadList(test::RunPasses(local, 1));
    ASSERT_FALSE(out.files.empty());
    const std::string desc =
        "[WINDOW]\r\nTITLE=Rows - 3\r\nMENU=1\r\nSIZE=50,50,620,300\r\n"
        "HEADER=From, To, Subject, Date,\r\nCOLUMNS=5,30,170,300,420,490\r\n"
        "IDXMETRICS=3,13\r\nFLAGICON=00000000\r\n";
    EXPECT_EQ(out.files[0].bytes, desc);
    // The file name is made at run time, so the command is compared with the name the file really
    // went under.
    const std::string name = out.files[0].dest;
    EXPECT_EQ(out.commands[0],
              Cmd("*", std::string("CMD=") + (grow ? "DISPLAY_GROWLIST" : "DISPLAY_SHOWLIST") +
                           " DEST=" + kList + " DATA=" + name + " PEND=" + name + ".RES," +
                           std::to_string(desc.size())));
  }
}

TEST_F(LstProtoTest, WithoutCanOpenNoDescriptionGoesButRowsReachDestHand) {
  RowsCell& list = Make(3);
  list.CanOpen = false;
  // With no window opened, the one command expected is the batch's own, addressed to this cell and
  // not to the list's handle.
  list.SetDestHand("CELL0042");
  Send("CMD=SETRES");
  const auto out = test::ReadList(Passes(3));
  EXPECT_THAT(out.rows, ElementsAre(0, 1, 2));
  ASSERT_EQ(out.commands.size(), 1u);
  EXPECT_EQ(out.commands[0].dest, "CELL0042");
  EXPECT_EQ(out.commands[0].bytes.rfind("CMD=DATA DATA=LST", 0), 0u);
}

TEST_F(LstProtoTest, AnEmptyListSendsItsDescriptionAndNoBatch) {
  RowsCell& list = Make(0);
  Send("CMD=SETRES");
  const auto out = test::ReadList(Passes(3));
  EXPECT_EQ(out.files.size(), 1u);  // the description
  EXPECT_THAT(out.rows, IsEmpty());
  // False means nothing is left to send; a list that is merely waiting for the line returns true.
  EXPECT_FALSE(list.Spooler());
}

TEST_F(LstProtoTest, SetPageStartsTheScanThereWrapsToRowZeroAndIsClamped) {
  struct Case {
    const char* page;
    int first;
  };
  // With 100 rows the page is held to 0..99: 500 and $7FFF land on 99, -5 on 0. $FFFF also lands
  // on 0, as a negative number would, and text that is no number counts as 0.
  for (const Case c : {Case{"50", 50}, Case{"500", 99}, Case{"-5", 0}, Case{"$FFFF", 0},
                       Case{"$7FFF", 99}, Case{"junk", 0}}) {
    SCOPED_TRACE(c.page);
    test::LinkedContext local;
    local.link.spool_line = true;
    auto cell = std::make_unique<RowsCell>(local.ctx.CellDrv, kList, 100);
    RowsCell& list = *cell;
    // Held so that SETPAGE arrives before any row exists; otherwise rows from 0 could go out first
    // and spoil the order under test.
    list.hold = true;
    local.ctx.CellDrv.AddCell(std::move(cell));
    local.ctx.CellDrv.AddMsg(kList, "CMD=SETRES");
    local.ctx.CellDrv.RunNet();
    local.ctx.CellDrv.AddMsg(kList, std::string("CMD=SETPAGE DATA=") + c.page);
    local.ctx.CellDrv.RunNet();
    EXPECT_EQ(list.SpoolFrom(), c.first);
    list.hold = false;
    const auto out = test::ReadList(test::RunPasses(local, 10));
    // For a first row of 50 the wanted order is 50 to 99, then 0 to 49.
    std::vector<int> want;
    for (int r = c.first; r < 100; ++r) want.push_back(r);
    for (int r = 0; r < c.first; ++r) want.push_back(r);
    EXPECT_EQ(out.rows, want);
  }
}

TEST_F(LstProtoTest, NoRowIsSentTwiceAndARescanSendsExactlyTheNewRows) {
  RowsCell& list = Make(100);
  Send("CMD=SETRES");
  auto out = test::ReadList(Passes(10));
  ASSERT_EQ(out.rows.size(), 100u);
  // Moving the page over a list already sent changes where the scan starts but must not bring any
  // row back.
  Send("CMD=SETPAGE DATA=10");
  EXPECT_THAT(test::ReadList(Passes(3)).rows, IsEmpty());
  list.AddRows(2);
  out = test::ReadList(Passes(3));
  EXPECT_THAT(out.rows, ElementsAre(100, 101));
}

TEST_F(LstProtoTest, BatchesGoOnceTheyPassTheLineLimitAndAPassTakesAtMostItsSteps) {
  struct Case {
    bool net;
    int32_t block;
    int32_t limit;
    std::size_t steps;
  };
  // Without the net the batch limit follows the file block and a pass takes 16 rows; with it the
  // limit is 8192 whatever the block, and a pass takes 32.
  for (const Case c :
       {Case{false, 1024, 1024, 16}, Case{false, 2048, 2048, 16}, Case{true, 1024, 8192, 32}}) {
    SCOPED_TRACE(c.limit);
    test::LinkedContext local;
    local.link.spool_line = c.net;
    local.link.SetFileBlock(c.block);
    auto cell = std::make_unique<RowsCell>(local.ctx.CellDrv, kList, 1000);
    RowsCell& list = *cell;
    list.text = std::string(90, 'w');
    list.hold = true;
    local.ctx.CellDrv.AddCell(std::move(cell));
    local.ctx.CellDrv.AddMsg(kList, "CMD=SETRES");
    // Sends the description and drops it here, so that sizes below holds batches alone.
    test::RunPasses(local, 1);
    list.GenerateNow();
    std::size_t total = 0;
    std::vector<std::size_t> sizes;
    // At 16 rows a pass, 1000 rows need at least 63 passes; the bound of 200 ends the loop if the
    // list stalls.
    for (int pass = 0; pass < 200 && list.Pending() > 0; ++pass) {
      const int before = list.Pending();
      local.ctx.CellDrv.RunNet();
      EXPECT_LE(static_cast<std::size_t>(before - list.Pending()), c.steps);
      const auto out = test::ReadList(local.link.Drain());
      total += out.rows.size();
      for (const auto& f : out.files) sizes.push_back(f.bytes.size());
    }
    // Pending can reach zero while the last rows still sit in an unsent batch; one more pass
    // brings that remainder out.
    local.ctx.CellDrv.RunNet();
    const auto rest = test::ReadList(local.link.Drain());
    total += rest.rows.size();
    for (const auto& f : rest.files) sizes.push_back(f.bytes.size());
    EXPECT_EQ(total, 1000u);
    ASSERT_GT(sizes.size(), 2u);
    // Bounds one row at 8 + 90 + 20 = 118 bytes: after the text come ")P(0)I(" and eight digits
    // with ")", 16 characters, which leaves four for the line end.
    const std::size_t row_len = std::string("X(999)D(").size() + 90 + 20;
    for (std::size_t i = 0; i + 1 < sizes.size(); ++i) {  // the last batch is the remainder
      // A batch goes once a row has taken it past the limit, so it overshoots by one row at most:
      // for 1024, between 1025 and 1142 bytes.
      EXPECT_GT(sizes[i], static_cast<std::size_t>(c.limit));
      EXPECT_LE(sizes[i], static_cast<std::size_t>(c.limit) + row_len);
    }
  }
}

TEST_F(LstProtoTest, ASerialLineWithABacklogGetsNothingAndTheListWaits) {
  RowsCell& list = Make(200, /*net=*/false);
  env.link.SetFileBlock(10);  // a batch a row
  Send("CMD=SETRES");
  env.ctx.CellDrv.RunNet();
  env.ctx.CellDrv.RunNet();  // queued, not drained
  // Without a backlog above the floor the check that follows would not exercise the pacing.
  ASSERT_GT(env.link.StackPtr(), LstProtoCell::kPaceFloor);
  const int before = env.link.StackPtr();
  // True although nothing is sent: rows are still waiting, and the unchanged StackPtr shows that
  // the call added nothing to the queue.
  EXPECT_TRUE(list.Spooler());
  EXPECT_EQ(env.link.StackPtr(), before);
  // Once drained the list goes on.
  env.link.Drain();
  EXPECT_TRUE(list.Spooler());
  EXPECT_GT(env.link.StackPtr(), 0);
}

TEST_F(LstProtoTest, CloseAndClosedDisposeTheWindowAndTheCellOnce) {
  for (const char* first : {"CMD=CLOSE", "CMD=CLOSED"}) {
    SCOPED_TRACE(first);
    test::LinkedContext local;
    local.link.spool_line = true;
    local.ctx.CellDrv.AddCell(std::make_unique<RowsCell>(local.ctx.CellDrv, kList, 5));
    local.ctx.CellDrv.AddMsg(kList, "CMD=SETRES");
    test::RunPasses(local, 1);
    local.ctx.CellDrv.AddMsg(kList, first);
    // Queued behind the first command, so it comes when closing has already begun; the window must
    // still be disposed once.
    local.ctx.CellDrv.AddMsg(kList, "CMD=CLOSED");
    const auto cmds = test::CommandTexts(test::RunPasses(local, 4));
    EXPECT_EQ(std::count(cmds.begin(), cmds.end(), "*: CMD=APPS_DISPOSE DEST=" + kList), 1);
    EXPECT_EQ(local.ctx.CellDrv.FindCell(kList), nullptr);
  }
}

TEST_F(LstProtoTest, CloseWhenDoneEndsTheCellAndCanCloseFalseTellsTheClientNothing) {
  RowsCell& list = Make(40);
  list.CloseWhenDone = true;
  // The cell ends by itself after row 39, and with CanClose off no APPS_DISPOSE may go out for it.
  list.CanClose = false;
  list.CanOpen = false;
  Send("CMD=SETRES");
  const auto out = test::ReadList(Passes(6));
  EXPECT_EQ(out.rows.size(), 40u);
  EXPECT_EQ(List(), nullptr);
  for (const auto& c : out.commands) EXPECT_EQ(c.bytes.find("APPS_DISPOSE"), std::string::npos);
}

TEST_F(LstProtoTest, ASecondSetResIsIgnoredAndDoneLeavesNoRamFileMidSpool) {
  // Taken before the list exists, so the files it opens for itself are counted as well as the
  // batch being made.
  const std::size_t baseline = env.ctx.ram.OpenCount();
  RowsCell& list = Make(500, /*net=*/true);
  list.text = std::string(60, 'q');
  Send("CMD=SETRES");
  env.ctx.CellDrv.RunNet();
  // SetRes counts its calls, so a count of 1 at the end shows that these repeats were stopped
  // before reaching it.
  for (int i = 0; i < 5; ++i) Send("CMD=SETRES");
  Passes(6);
  EXPECT_EQ(list.setres_count, 1);
  env.ctx.CellDrv.RunNet();  // a batch is being made
  env.link.Drain();
  ASSERT_GT(env.ctx.ram.OpenCount(), baseline);
  env.ctx.CellDrv.DisposeCell(kList);
  env.link.Drain();
  EXPECT_EQ(env.ctx.ram.OpenCount(), baseline);
}

TEST_F(LstProtoTest, CommandsBeforeSetResAndDoubleClicksAreHandledSafely) {
  RowsCell& list = Make(5);
  // No SETRES has opened the index yet, so neither the page nor the click may reach the row code.
  Send("CMD=SETPAGE DATA=3");
  Send("CMD=DOUBLE_CLICK DATA=00000001");
  Passes(2);
  EXPECT_THAT(list.clicks, IsEmpty());
  Send("CMD=SETRES");
  Passes(1);
  // The item reaches UserTrapDouble cut to 64 characters, whatever length the client sends.
  Send("CMD=DOUBLE_CLICK DATA=" + std::string(200, 'J'));
  Passes(1);
  ASSERT_EQ(list.clicks.size(), 1u);
  EXPECT_EQ(list.clicks[0].size(), 64u);
}

TEST_F(LstProtoTest, ColumnsAreEncodedAndSingleLineLeavesTheKeysAlone) {
  // A comma becomes $2C, a dollar sign $24 and byte FF $FF, while parentheses stay. So "$5" turns
  // into "$245", which is $24 followed by the 5.
  const std::string row = ListRow({"a,b", "$5", std::string("x\xFFy"), "(p)"}, "0", "0000000A");
  EXPECT_EQ(row, "D(a$2Cb,$245,x$FFy,(p))P(0)I(0000000A)");
  EXPECT_EQ(StandardDecode("x$FFy"), "x\xFFy");

  RowsCell& list = Make(3);
  list.text = "Smith, J $1";
  list.hold = true;
  Send("CMD=SETRES");
  Passes(1);
  list.GenerateNow();
  // Sends a line for row 1 at once but leaves the row pending, so the scan sends it again: three
  // rows and this line make four, with row 1's own text at index 2.
  list.SingleLine(1, kDeletedRow);
  EXPECT_TRUE(list.RowPending(1));
  const auto out = test::ReadList(Passes(3));
  ASSERT_EQ(out.lines.size(), 4u);
  EXPECT_EQ(out.lines[0], "X(1)P(0)D(Deleted)I(FFFFFFFF)");
  EXPECT_EQ(out.lines[2], "X(1)D(Smith$2C J $241)P(0)I(00000001)");
}

}  // namespace
}  // namespace tess
