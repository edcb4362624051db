// The message lists at command level: rows and titles, rescans against a second node, opening,
// deleting, next and previous, the search and its form, the mail box's checks on rows from the
// client, the private area, the history, the name finder and the comment-to list.
#include "cells/message_lists.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "bases/message_base.h"
#include "cellrt/cellnet.h"
#include "common/list_font.h"
#include "common/text.h"
#include "common/vars.h"
#include "tests/cells/list_fixture.h"

namespace tess {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// Handle given to the list under test. Some expected patterns below spell CELL0100 out instead of
// using this constant, so changing it here alone breaks them.
constexpr std::string_view kList = "CELL0100";

std::string Hex(uint32_t v) { return Long2Hex(v); }

// The rows of every batch, by row number (the last text of a row wins).
std::map<int, std::string> RowsOf(const std::vector<test::SentPacket>& sent) {
  // Batches are read in the order they were sent and each row is assigned by number, so a row that
  // is replaced later ends up with its latest text.
  std::map<int, std::string> rows;
  const auto out = test::ReadList(sent);
  for (std::size_t i = 0; i < out.rows.size(); ++i) {
    // Drops the leading X(n), which is already the map key: "X(3)D(a)P(0)" is kept as "D(a)P(0)".
    // A line with no ')' stays whole, because npos + 1 wraps to 0.
    rows[out.rows[i]] = out.lines[i].substr(out.lines[i].find(')') + 1);
  }
  return rows;
}

std::vector<std::string> Commands(const std::vector<test::SentPacket>& sent) {
  return test::CommandTexts(sent);
}

// The framework builds a new fixture object for every test, so messages, the clock and the net log
// of one test never reach the next.
class MessageListTest : public ::testing::Test {
 protected:
  test::ListHome home;
};

TEST(MessageColumnsTest, NamesAreCapitalisedCutOnPlainTextAndEncodedAfter) {
  BASEHDR h;
  h.MSG_FROM = "jane doe";
  h.MSG_TO = "BOB";
  h.MSG_SUBJ = "Costs, $5 (a)";
  // 789004800 is midnight UTC on January 2, 1995. Adding 45000 seconds gives half past noon, which
  // must read 12:30pm and not 0:30pm.
  auto cols = MessageColumns(h, 789004800 + 12 * 3600 + 30 * 60);
  EXPECT_THAT(cols, ElementsAre("Jane Doe", "Bob", "Costs, $5 (a)", "12:30pm", "Jan 2, 1995."));
  // The other end of the twelve-hour clock: 300 seconds after midnight is hour 0 and has to be
  // shown as 12.
  EXPECT_EQ(MessageColumns(h, 789004800 + 5 * 60)[3], "12:05am");
  // Only the row text is escaped, the columns stay plain. A comma becomes $2C and a dollar sign
  // $24, so "$5" turns into "$245", while the parentheses of the subject pass through unchanged.
  EXPECT_EQ(ListRow(cols, "0", "1"),
            "D(Jane Doe,Bob,Costs$2C $245 (a),12:30pm,Jan 2$2C 1995.)P(0)I(1)");

  // A subject of commas is cut on its plain text, so no escape is ever split.
  h.MSG_SUBJ = std::string(60, ',');
  // The widest letters force a cut in each name column, and 60 of them are far more than any of
  // the columns can hold.
  h.MSG_FROM = std::string(60, 'W');
  h.MSG_TO = std::string(60, 'm');
  cols = MessageColumns(h, 0);
  EXPECT_LE(ListFontWidth(cols[0]), 125);
  // Guards against cutting too early: the kept text must lie within two W's of the limit, so a
  // column cut down to nothing would fail here although it meets the upper bound.
  EXPECT_GT(ListFontWidth(cols[0] + "WW"), 125);
  EXPECT_LE(ListFontWidth(cols[1]), 120);
  EXPECT_LE(ListFontWidth(cols[2]), 110);
  const std::string enc = EncodeString(cols[2]);
  EXPECT_EQ(StandardDecode(enc), cols[2]);
  // Each comma takes three characters when encoded, so a length that is not a multiple of three
  // would mean an escape was cut in half.
  EXPECT_EQ(enc.size() % 3, 0u);
}

TEST_F(MessageListTest, TheTitleCountsLiveMessagesAndRowsCarryIconsAndIds) {
  const uint32_t a = home.Post(home.General(), "bob jones", "alice smith", "Hi, $all");
  const uint32_t b = home.Post(home.General(), "carol", "dave", "Second");
  const uint32_t c = home.Post(home.General(), "erin", "frank", "Gone");
  // The third message stays in the base but is marked deleted, so the title has to say 2 and no
  // third row may appear.
  home.SetAttr(home.General(), c, Msg_Del);
  home.Fresh()->SetBaseIndex(Hex(home.General()));
  {
    auto m = home.Fresh();
    m->SetBaseIndex(Hex(home.General()));
    // Reads are stored by message id and the CRC of the reader's name. Only the second message
    // gets one for the caller, which is why the two rows below must carry different icons.
    m->His_Append(b, UserNameCRC("Alice Smith"), 5, His_Read);
  }
  home.Open<MListObj>(kList, "CMD=SETRES DATA=" + Hex(home.General()));
  const auto sent = home.Run();
  const auto out = test::ReadList(sent);
  ASSERT_FALSE(out.files.empty());
  EXPECT_THAT(out.files[0].bytes, HasSubstr("TITLE=General - 2 Messages.\r\n"));
  // The first number follows the count of live messages, 2 here, and agrees with the title.
  EXPECT_THAT(out.files[0].bytes, HasSubstr("IDXMETRICS=2,1000\r\n"));
  const auto rows = RowsOf(sent);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows.at(0), "D(Bob Jones,Alice Smith,Hi$2C $24all,12:00am,Jan 2$2C 1995.)P(" +
                            std::string(kIconUnread) + ")I(" + Hex(a) + ")");
  EXPECT_THAT(rows.at(1), HasSubstr("P(" + std::string(kIconRead) + ")I(" + Hex(b) + ")"));
  EXPECT_THAT(home.node.reports, Contains("Opened Messages List for \"General - 2 Messages.\""));
  // The open list is registered under the handle of its area, so that the cell already showing an
  // area can be found by that key.
  EXPECT_EQ(home.env.ctx.active.GetActiveCell("FOLDER-" + Hex(home.General())), kList);

  // An empty area opens with 0, and row commands answer with the note.
  home.Open<MListObj>("CELL0101", "CMD=SETRES DATA=" + Hex(home.Other()));
  auto empty = home.Run(3);
  EXPECT_THAT(test::ReadList(empty).files[0].bytes, HasSubstr("TITLE=Other - 0 Messages."));
  // The id is well formed but the area holds nothing, so the click must be answered with a note
  // instead of a lookup that silently fails.
  home.Send("CELL0101", "CMD=DOUBLE_CLICK DATA=00000001");
  EXPECT_THAT(Commands(home.Run(2)), Contains(HasSubstr("CMDLINE=(Mail,No Mail Available.)")));
}

TEST_F(MessageListTest, ARescanAppendsOnlyNewMessagesAfterADeletionOnAnotherNode) {
  // This is 256 ticks short of the 32-bit limit, so the first advance of 16000 ms passes zero. A
  // rescan test that compared absolute tick values would misjudge whether the time is up.
  home.env.clock.SetTicks(0xFFFFFF00u);  // the tick count wraps between the rescans
  std::vector<uint32_t> ids;
  for (int i = 0; i < 5; ++i)
    ids.push_back(home.Post(home.General(), "a", "b", "S" + std::to_string(i)));
  home.Open<MListObj>(kList, "CMD=SETRES DATA=" + Hex(home.General()));
  EXPECT_EQ(RowsOf(home.Run()).size(), 5u);
  // The second node deletes an old message and appends two.
  home.SetAttr(home.General(), ids[1], Msg_Del);
  home.Post(home.General(), "a", "b", "New one");
  home.Post(home.General(), "a", "b", "New two");
  EXPECT_THAT(RowsOf(home.Run(3)), IsEmpty());  // not before the rescan is due
  home.env.clock.AdvanceMs(16000);
  const auto rows = RowsOf(home.Run());
  // Numbering goes on from the five rows already sent, giving 5 and 6. The deleted message keeps
  // its row, so a rescan that counted live messages would start one row too low and overwrite the
  // last one.
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_THAT(rows.at(5), HasSubstr("New one"));
  EXPECT_THAT(rows.at(6), HasSubstr("New two"));
  home.env.clock.AdvanceMs(16000);
  // The second rescan finds nothing new, which shows that the first one moved its mark past the
  // messages it had sent.
  EXPECT_THAT(RowsOf(home.Run()), IsEmpty());
}

TEST_F(MessageListTest, OpeningMakesAReaderMarksTheRowAndRecordsTheRead) {
  const uint32_t a = home.Post(home.General(), "bob", "carol", "One");
  home.Open<MListObj>(kList, "CMD=SETRES DATA=" + Hex(home.General()));
  home.Run();
  // FFFFFFFF is the id that a deleted row carries. A click on it must create nothing, so both net
  // log entries checked below come from the second click.
  home.Send(kList, "CMD=DOUBLE_CLICK DATA=FFFFFFFF");
  home.Send(kList, "CMD=DOUBLE_CLICK DATA=" + Hex(a));
  const auto cmds = Commands(home.Run(3));
  // Opening a message takes two steps in a fixed order: first the reader cell is created with the
  // list as its parent, then it is sent the message and its area.
  ASSERT_EQ(home.net_log.size(), 2u);
  EXPECT_THAT(home.net_log[0], ::testing::MatchesRegex("N MSGREADER, CELL[0-9A-F]{4}, CELL0100"));
  // "N MSGREADER, " is 13 characters long and a handle has 8, so this cuts out the handle of the
  // new reader. Other tests use the same offsets.
  const std::string reader = home.net_log[0].substr(13, 8);
  EXPECT_EQ(home.net_log[1],
            reader + " CMD=SETRES DATA=" + Hex(a) + " EXTRA=" + Hex(home.General()));
  EXPECT_THAT(cmds,
              Contains(std::string(kList) + ": CMD=SETICON DATA=" + Hex(a) + " EXTRA=F8F895CB"));
  // A new message base object is used here, so the read must have reached the stored history and
  // not just the list's own state. The caller is neither sender nor addressee, yet the read
  // counts.
  auto m = home.Fresh();
  m->SetBaseIndex(Hex(home.General()));
  EXPECT_TRUE(m->HIS_WasRead(a, UserNameCRC("Alice Smith")));
}

TEST_F(MessageListTest, DeleteChecksRightsAndReplacesTheRowFromTheHexRow) {
  const uint32_t mine = home.Post(home.General(), "alice smith", "bob", "Mine");
  const uint32_t theirs = home.Post(home.General(), "carol", "dave", "Theirs");
  // Ten more messages bring the list to twelve rows, 0 to 11, so that row A in hex exists.
  for (int i = 0; i < 10; ++i) home.Post(home.General(), "carol", "dave", "Filler");
  home.Open<MListObj>(kList, "CMD=SETRES DATA=" + Hex(home.General()));
  home.Run();
  // The caller is neither the sender nor the addressee of this message, and the area is public, so
  // the request must end in a note with the message left in place.
  home.Send(kList, "CMD=DELETE DATA=" + Hex(theirs) + " EXTRA=1");
  EXPECT_THAT(Commands(home.Run(2)),
              Contains(HasSubstr("CMDLINE=(Security,Messages must be TO or FROM you to be "
                                 "deleted.)")));
  // Neither value is a hex number. Nothing may be deleted or redrawn for it, which the single
  // replaced row expected below confirms.
  home.Send(kList, "CMD=DELETE DATA=ZZZZ EXTRA=$$");
  // EXTRA is read as hex, so A means row 10. The message itself sits in row 0: the redrawn row is
  // the one the client named, not one looked up from the id.
  home.Send(kList, "CMD=DELETE DATA=" + Hex(mine) + " EXTRA=A");
  const auto sent = home.Run(3);
  EXPECT_THAT(test::ReadList(sent).lines, ElementsAre("X(10)P(0)D(Deleted)I(FFFFFFFF)"));
  auto m = home.Fresh();
  m->SetBaseIndex(Hex(home.General()));
  // The lookup by id returns a negative position for a deleted message and a position from zero
  // upwards for a live one.
  EXPECT_LT(m->IDX_FindID(mine), 0);
  EXPECT_GE(m->IDX_FindID(theirs), 0);

  // An operator may delete in a public area.
  SetFieldText(home.node.caller.user.User_ActiveData.Name, "Sys Op");
  // The message base holds a user name of its own beside the caller record, so both have to be
  // changed for the caller to count as the operator.
  home.node.base->SetUser("Sys Op", "");
  home.Send(kList, "CMD=DELETE DATA=" + Hex(theirs) + " EXTRA=1");
  EXPECT_THAT(test::ReadList(home.Run(3)).lines, ElementsAre("X(1)P(0)D(Deleted)I(FFFFFFFF)"));
}

TEST_F(MessageListTest, NextAndPreviousKeepALiveReaderAndDisposeOnlyTheirOwn) {
  std::vector<uint32_t> ids;
  for (int i = 0; i < 3; ++i)
    ids.push_back(home.Post(home.General(), "a", "b", "M" + std::to_string(i)));
  home.Open<MListObj>(kList, "CMD=SETRES DATA=" + Hex(home.General()));
  home.Run();
  home.Send(kList, "CMD=DOUBLE_CLICK DATA=" + Hex(ids[0]));
  home.Run(2);
  ASSERT_FALSE(home.net_log.empty());
  const std::string reader = home.net_log[0].substr(13, 8);
  ASSERT_NE(home.env.ctx.CellDrv.FindCell(reader), nullptr);

  // The LAST and FIRST notes open nothing and leave the reader alone.
  struct Edge {
    std::string line;
    std::string note;
  };
  // An id that is not in the list, such as DEADBEEF, has no neighbour and is handled like the last
  // message.
  for (const Edge& e : {Edge{"CMD=MSGNEXT DATA=" + Hex(ids[2]), "You are at the LAST message."},
                        Edge{"CMD=MSGPREV DATA=" + Hex(ids[0]), "You are at the FIRST message."},
                        Edge{"CMD=MSGNEXT DATA=DEADBEEF", "You are at the LAST message."}}) {
    home.net_log.clear();
    // READER= names the live reader on purpose. It may be disposed of only after a neighbour has
    // opened, otherwise the user would lose the open message at either end of the list.
    home.Send(kList, e.line + " EXTRA=" + reader + " READER=" + reader);
    EXPECT_THAT(Commands(home.Run(2)), Contains(HasSubstr("CMDLINE=(Message Reader," + e.note)));
    EXPECT_THAT(home.net_log, IsEmpty());
    EXPECT_NE(home.env.ctx.CellDrv.FindCell(reader), nullptr);
  }

  // A READER= naming a cell the list did not make disposes of nothing.
  home.net_log.clear();
  // READER= holds the list's own handle here. Disposing of whatever cell is named would close the
  // list itself in the middle of its command.
  home.Send(kList, "CMD=MSGNEXT DATA=" + Hex(ids[0]) + " EXTRA=" + reader +
                       " READER=" + std::string(kList));
  auto cmds = Commands(home.Run(3));
  EXPECT_NE(home.env.ctx.CellDrv.FindCell(kList), nullptr);
  EXPECT_THAT(cmds, Contains(std::string(kList) + ": CMD=SETSELECT DATA=" + Hex(ids[1])));
  ASSERT_GE(home.net_log.size(), 2u);
  // The new reader is routed to the cell named in EXTRA=, which is independent of the one named in
  // READER=.
  EXPECT_THAT(home.net_log[1], HasSubstr(" ROUTE=" + reader));

  // Its own reader goes once the neighbour opens.
  home.Send(kList, "CMD=MSGNEXT DATA=" + Hex(ids[1]) + " EXTRA=" + reader + " READER=" + reader);
  cmds = Commands(home.Run(3));
  EXPECT_THAT(cmds, Contains(std::string(kList) + ": CMD=SETSELECT DATA=" + Hex(ids[2])));
  // This time READER= names a cell the list created itself, so it is gone after the move. In the
  // edge cases above the same handle had to survive.
  EXPECT_EQ(home.env.ctx.CellDrv.FindCell(reader), nullptr);
}

TEST_F(MessageListTest, TheSearchFormImportsOnlyListVariablesAndStartsASearch) {
  home.Post(home.General(), "a", "b", "x");
  home.Open<MListObj>(kList, "CMD=SETRES DATA=" + Hex(home.General()));
  home.Run();
  home.Send(kList, "CMD=MSGSEARCH");
  EXPECT_THAT(Commands(home.Run(2)),
              Contains(::testing::MatchesRegex(
                  "\\*: CMD=DISPLAY_SHOWPLT DEST=CELL[0-9A-F]{4} ROUTE=CELL0100 DATA=MSEARCH")));
  // Stands in for the filled-in form: one "name,value" line per field in a RAM file. The command
  // names that file without its extension.
  RamFileObj* f = home.env.ctx.ram.RamOpenFile("PKT0099.DAT", 256, 1, 1024);
  f->RF_WriteLn("SRCHSTR,needle");
  // A field that is no list variable. Importing it would rename the caller, and with that change
  // whose mail and rights apply, so it must be ignored.
  f->RF_WriteLn("U_NAME,Mallory");
  home.Send(kList, "CMD=PLATE_OK DATA=PKT0099 EXTRA=CELL0777");
  const auto cmds = Commands(home.Run(3));
  EXPECT_THAT(cmds, Contains("*: CMD=APPS_DISPOSE DEST=CELL0777"));
  EXPECT_EQ(FieldText(home.node.caller.user.User_ActiveData.Name), "Alice Smith");
  // The search runs in a cell of its own: one entry creates it and the next hands over the area
  // and the text taken from the form.
  ASSERT_EQ(home.net_log.size(), 2u);
  EXPECT_THAT(home.net_log[0], HasSubstr("N MSGSEARCH, "));
  EXPECT_THAT(home.net_log[1],
              HasSubstr("CMD=SETRES EXTRA=" + Hex(home.General()) + " SEARCH=(needle)"));
  // Cancelling just removes the form named in EXTRA=; there is no file to read and no search to
  // start.
  home.Send(kList, "CMD=PLATE_CANCEL EXTRA=CELL0778");
  EXPECT_THAT(Commands(home.Run(2)), Contains("*: CMD=APPS_DISPOSE DEST=CELL0778"));
}

TEST_F(MessageListTest, ASearchFindsTextHitsReportsProgressAndCapsAt999) {
  for (int i = 0; i < 60; ++i) home.Post(home.General(), "a", "b", "Plain", "nothing here");
  // The word stands in the body and in mixed case, so the hit depends on searching the message
  // text and on ignoring case. With 60 messages before it and 39 after, the area holds exactly
  // 100.
  const uint32_t hit = home.Post(home.General(), "a", "b", "Plain", "a hidden NeEdLe inside");
  for (int i = 0; i < 39; ++i) home.Post(home.General(), "a", "b", "Plain", "nothing here");
  home.Open<MsgSearchObj>(kList, "CMD=SETRES EXTRA=" + Hex(home.General()) + " SEARCH=(needle)");
  const auto sent = home.Run(40);
  const auto rows = RowsOf(sent);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_THAT(rows.at(0), HasSubstr("I(" + Hex(hit) + ")"));
  std::vector<int> percents;
  bool complete = false;
  for (const std::string& c : Commands(sent)) {
    const auto at = c.find("TITLE=(Message Search - ");
    if (at == std::string::npos) continue;
    // Once the search has reported its end, no further title may follow, or the window would go
    // back to showing a percentage.
    EXPECT_FALSE(complete);
    if (c.find("Search Complete.") != std::string::npos) {
      complete = true;
    } else {
      // The searched prefix is 24 characters long, so the number starts right behind it, and stoi
      // stops at the first character that is no digit.
      percents.push_back(std::stoi(c.substr(at + 24)));
    }
  }
  EXPECT_TRUE(complete);
  // Titles are sent only when progress has grown by five points or more, which keeps a search of
  // many messages from flooding the client.
  for (std::size_t i = 1; i < percents.size(); ++i) EXPECT_GE(percents[i] - percents[i - 1], 5);

  // Every message matches an empty search; the 1000th is not listed.
  for (int i = 0; i < 900; ++i) home.Post(home.General(), "a", "b", "More");
  auto& all = home.Open<MsgSearchObj>("CELL0102", "CMD=SETRES EXTRA=" + Hex(home.General()));
  // FindCell is asked first because the reference points into the cell and may be used only while
  // the cell exists. The limit of 400 rounds ends the test if the search never finishes.
  for (int i = 0; i < 400 && home.env.ctx.CellDrv.FindCell("CELL0102") && all.Generating(); ++i) {
    home.Run(1);
  }
  EXPECT_EQ(all.NumFound(), 999);
}

TEST_F(MessageListTest, ThePrivateAreaShowsOnlyTheCallersOwnMail) {
  home.Post(home.Private(), "bob", "alice smith", "For Alice");
  const uint32_t carols = home.Post(home.Private(), "bob", "carol", "For Carol");
  home.Post(home.Private(), "alice smith", "dave", "From Alice");
  home.Open<MListObj>(kList, "CMD=SETRES DATA=04B6C36F");
  auto rows = RowsOf(home.Run());
  ASSERT_EQ(rows.size(), 2u);
  for (const auto& [row, text] : rows) EXPECT_THAT(text, Not(HasSubstr("Carol")));
  // Ignoring case, FOR matches the mails to Alice and to Carol but not "From Alice". A single hit
  // therefore means that the search hides other people's mail just as the list does.
  home.Open<MsgSearchObj>("CELL0102", "CMD=SETRES EXTRA=04B6C36F SEARCH=(FOR)");
  rows = RowsOf(home.Run(10));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_THAT(rows.begin()->second, HasSubstr("For Alice"));

  // Carol's mail cannot be opened, replied to or deleted through Alice's list either.
  home.Send(kList, "CMD=DOUBLE_CLICK DATA=" + Hex(carols));
  home.Send(kList, "CMD=REPLYMSG REPLY=" + Hex(carols));
  home.Send(kList, "CMD=DELETE DATA=" + Hex(carols) + " EXTRA=0");
  const auto cmds = Commands(home.Run(4));
  EXPECT_THAT(home.net_log, IsEmpty());
  EXPECT_THAT(cmds, Contains(HasSubstr("CMDLINE=(Mail,Message not Available.)")));
  // Looked up under carol's name, since the mail is hers, to confirm that it was not deleted.
  auto m = home.Fresh("carol");
  m->SetBaseIndex("04B6C36F");
  EXPECT_GE(m->IDX_FindID(carols), 0);
}

class MailBoxTest : public ::testing::Test {
 protected:
  test::ListHome home;
};

TEST_F(MailBoxTest, ListsOwnMailAcrossAreasWithRowItemsAndTheReadByIcon) {
  home.Post(home.General(), "bob", "alice smith", "Public to Alice");
  home.Post(home.General(), "bob", "carol", "Not Alice's");
  const uint32_t sent_id = home.Post(home.Private(), "alice smith", "bob", "Alice to Bob");
  home.Post(home.Private(), "x", "bob", "X to Bob");
  // The name is written with capitals here and without them above, and both belong to the same
  // caller.
  home.Post(home.Other(), "carol", "Alice Smith", "Other area");
  // Marks the sent mail as received by its addressee, which gives row 1 the icon for mail the
  // other side has read.
  home.SetAttr(home.Private(), sent_id, Msg_Recv, "bob");
  home.Open<MailBoxObj>(kList, "CMD=SETRES");
  const auto rows = RowsOf(home.Run(10));
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_THAT(rows.at(0), HasSubstr("Public to Alice"));
  // Mail box rows carry their own row number as the item id, not a message id, because the rows
  // come from several areas and an id alone would not tell which one.
  EXPECT_THAT(rows.at(0), HasSubstr("I(00000000)"));
  EXPECT_THAT(rows.at(1), HasSubstr("P(" + std::string(kIconReadByAddressee) + ")I(00000001)"));
  EXPECT_THAT(rows.at(2), HasSubstr("Other area"));

  // New mail comes with the rescan, and nothing twice.
  home.Post(home.Other(), "carol", "alice smith", "Later");
  home.env.clock.AdvanceMs(16000);
  auto more = RowsOf(home.Run(10));
  ASSERT_EQ(more.size(), 1u);
  // The new mail takes row 3, directly after the three rows already shown, although its area was
  // walked before.
  EXPECT_THAT(more.at(3), HasSubstr("Later"));
  home.env.clock.AdvanceMs(16000);
  EXPECT_THAT(RowsOf(home.Run(10)), IsEmpty());
}

// Mail older than its area's window cannot be listed: the walk passes over it without
// counting it against a pass's steps, so the first rows come in the first pass even behind
// hundreds of such mails (and they never show).
TEST_F(MailBoxTest, MailOutsideTheWindowDoesNotHoldUpTheFirstRows) {
  // With 1825 messages in the area and a window of the newest 1500, the window begins at message
  // 325, counted from 0. All 300 old mails fall outside it and all 25 new ones inside.
  for (int i = 0; i < 300; ++i) home.Post(home.General(), "bob", "alice smith", "Old");
  for (int i = 0; i < 1500; ++i) home.Post(home.General(), "bob", "all", "Filler");
  for (int i = 0; i < 25; ++i) home.Post(home.General(), "bob", "alice smith", "New");
  home.Open<MailBoxObj>(kList, "CMD=SETRES");
  const auto first = RowsOf(home.Run(2));
  ASSERT_FALSE(first.empty());
  EXPECT_THAT(first.begin()->second, HasSubstr("New"));
  auto all = first;
  // Rows are merged by number, so one that is sent again would not raise the total.
  for (const auto& [n, r] : RowsOf(home.Run(20))) all[n] = r;
  EXPECT_EQ(all.size(), 25u);
  for (const auto& [n, r] : all) EXPECT_THAT(r, Not(HasSubstr("Old"))) << n;
}

TEST_F(MailBoxTest, RowsFromTheClientAreCheckedAndDeleteNeedsNoRightsQuestion) {
  const uint32_t own = home.Post(home.Private(), "bob", "alice smith", "Mine");
  const uint32_t other = home.Post(home.Private(), "bob", "carol", "Carol's");
  home.Open<MailBoxObj>(kList, "CMD=SETRES");
  home.Run(10);
  struct Bad {
    const char* row;
  };
  // The list has just row 0, so "1" is the first number past the end. The rest cover large values,
  // a sign, the top of the 32-bit range, text that is not hex and an empty value.
  for (const Bad b : {Bad{"1"}, Bad{"5000"}, Bad{"-1"}, Bad{"FFFFFFFE"}, Bad{"zz"}, Bad{""}}) {
    SCOPED_TRACE(b.row);
    // Cleared for each case, so the console line expected below must come from this row and not
    // from an earlier one.
    home.env.console.lines.clear();
    home.Send(kList, std::string("CMD=DELETE DATA=") + b.row + " EXTRA=" + b.row);
    home.Send(kList, std::string("CMD=DOUBLE_CLICK DATA=") + b.row);
    EXPECT_THAT(test::ReadList(home.Run(3)).lines, IsEmpty());
    EXPECT_THAT(home.env.console.lines, Contains(HasSubstr("Mail box: row")));
  }
  EXPECT_THAT(home.net_log, IsEmpty());
  auto m = home.Fresh("carol");
  m->SetBaseIndex("04B6C36F");
  EXPECT_GE(m->IDX_FindID(other), 0);

  m = home.Fresh("alice smith");
  m->SetBaseIndex("04B6C36F");
  // The position is noted before the deletion, because a deleted message can no longer be found by
  // its id and its record has to be read by position afterwards.
  const int32_t pos = m->IDX_FindID(own);
  ASSERT_GE(pos, 0);
  home.Send(kList, "CMD=DELETE DATA=0 EXTRA=0");
  const auto sent = home.Run(3);
  EXPECT_THAT(test::ReadList(sent).lines, ElementsAre("X(0)P(0)D(Deleted)I(FFFFFFFF)"));
  // A mail box lists the caller's own mail only, so a valid row is already proof of the right to
  // delete.
  for (const auto& c : Commands(sent)) EXPECT_THAT(c, Not(HasSubstr("Security")));
  // Msg_Del in .IDX and in the GO.GDX record of the same message and area.
  m = home.Fresh("alice smith");
  m->SetBaseIndex("04B6C36F");
  BASEIDX rec;
  ASSERT_TRUE(m->IDX_GetRecord(pos, rec));
  EXPECT_EQ(rec.MSG_ATTR, Msg_Del);
  m->LoadGDX();
  int found = 0;
  for (int32_t g = 0; g < m->GDX_Size(); ++g) {
    BaseGDX gdx;
    m->GDX_GetRecord(g, gdx);
    // The global index covers all areas, so a record is identified by message id and area
    // together.
    if (gdx.MSG_ID != own || gdx.BASE_ID != kPrivateAreaHandle) continue;
    ++found;
    EXPECT_EQ(gdx.MSG_ATTR, Msg_Del);
  }
  // Without this count the loop would also pass if no record matched at all.
  EXPECT_EQ(found, 1);
}

TEST_F(MailBoxTest, HostileLinesChangeNoFileAndTheListStillWorks) {
  const uint32_t id = home.Post(home.General(), "bob", "alice smith", "One");
  home.Post(home.General(), "alice smith", "bob", "Two");
  // Reads the stored index, history, header and global index files as raw bytes, so that even a
  // change the list would not show is noticed.
  const auto files = [this] {
    std::vector<std::string> bytes;
    for (const char* f :
         {"MSGS/GENERAL.IDX", "MSGS/GENERAL.HIS", "MSGS/GENERAL.HDR", "INDEX/GO.GDX"}) {
      bytes.push_back(home.dir.Read(f));
    }
    return bytes;
  };
  const auto before = files();
  home.Open<MListObj>(std::string(kList), "CMD=SETRES DATA=" + Hex(home.General()));
  home.Run(3);
  // Covers a second SETRES for another area on an open list, page numbers out of range, overlong
  // and malformed ids, empty values and a form file that does not exist.
  for (const std::string& line :
       {std::string("CMD=SETRES DATA=04B6C36F"), std::string("CMD=SETPAGE DATA=-5"),
        std::string("CMD=SETPAGE DATA=$FFFF"), "CMD=DOUBLE_CLICK DATA=" + std::string(200, '#'),
        std::string("CMD=DELETE DATA=$$$$ EXTRA=%%%%"), std::string("CMD=DELETE DATA= EXTRA="),
        std::string("CMD=MSGNEXT DATA=)))) EXTRA=CELL0001 READER=*"),
        std::string("CMD=REPLYMSG REPLY=-1"), std::string("CMD=PLATE_OK DATA=NOFILE")}) {
    home.env.link.InjectCommand(kList, line);
    home.env.link.Deliver();
    home.Run(1);
  }
  EXPECT_EQ(files(), before);
  home.net_log.clear();
  // Must come after the comparison, since opening a message adds a read to the history file. It
  // also shows that the list still serves its first area after the second SETRES.
  home.Send(std::string(kList), "CMD=DOUBLE_CLICK DATA=" + Hex(id));
  home.Run(2);
  EXPECT_THAT(home.net_log, Contains(HasSubstr("CMD=SETRES DATA=" + Hex(id))));
}

// Neither message names the caller, so the mail box must stay empty. A user name of one letter is
// compared like any other name.
TEST(MailBoxUserXTest, MailOfAUserNamedXStaysWithThem) {
  test::ListHome home("Alice Smith");
  home.Post(home.Private(), "x", "y", "Between X and Y");
  home.Post(home.General(), "bob", "x", "To X");
  home.Open<MailBoxObj>(std::string(kList), "CMD=SETRES");
  EXPECT_THAT(RowsOf(home.Run(10)), IsEmpty());
}

TEST(HistoryListTest, RowsNameTheReadersAndAMessageWithoutHistoryHasNone) {
  test::ListHome home;
  // History stores only the CRC of a name, so the reader must be a known user for the row to show
  // a name.
  home.AddUser("bob jones", "Leeds");
  const uint32_t id = home.Post(home.General(), "bob jones", "carol", "S");
  {
    auto m = home.Fresh();
    m->SetBaseIndex(Long2Hex(home.General()));
    m->His_Append(id, UserNameCRC("Bob Jones"), 789004800, His_Read);
    // No user has this CRC. The read is still listed, under "Someone", instead of being dropped.
    m->His_Append(id, 0x12345678u, 789004800, His_Read);
  }
  home.Open<HisListObj>(std::string(kList),
                        "CMD=SETRES DATA=" + Long2Hex(id) + " EXTRA=" + Long2Hex(home.General()));
  const auto rows = RowsOf(home.Run(4));
  // One row for the creation of the message plus one for each recorded read, in that order.
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_THAT(rows.at(0),
              HasSubstr("D(Created by Bob Jones at 12:00am Jan 2$2C 1995.)P(2E2EBD3C)"));
  EXPECT_THAT(rows.at(1), HasSubstr("D(Read by Bob Jones at"));
  EXPECT_THAT(rows.at(2), HasSubstr("D(Read by Someone at"));
  EXPECT_EQ(home.env.ctx.active.GetActiveCell("FOLDER-" + Long2Hex(id)), kList);

  // A message that does not exist gets no rows at all, not even the one that says who created it.
  home.Open<HisListObj>("CELL0102", "CMD=SETRES DATA=0BADF00D EXTRA=" + Long2Hex(home.General()));
  EXPECT_THAT(RowsOf(home.Run(4)), IsEmpty());
}

TEST(NameFinderTest, RowsGoToTheNamedWindowAndTheCellEndsItself) {
  test::ListHome home;
  home.AddUser("ann lee", "dover");
  // The search text stands at the end of this name, so it has to match anywhere in the name. The
  // town already ends in a full stop, and the row must not show two.
  home.AddUser("bob ann", "york.");
  home.AddUser("carl", "hull");
  home.Open<NameSrvObj>(std::string(kList), "CMD=SETRES DATA=CELL0042 NAME=(ann)");
  const auto sent = home.Run(10);
  const auto out = test::ReadList(sent);
  // The rows go to a window that is already open, CELL0042, so no window description may be sent.
  for (const auto& f : out.files) EXPECT_THAT(f.bytes, Not(HasSubstr("[WINDOW]")));
  ASSERT_EQ(out.lines.size(), 2u);
  EXPECT_THAT(out.lines[0], HasSubstr("D(Ann Lee from Dover.)P()I("));
  EXPECT_THAT(out.lines[1], HasSubstr("D(Bob Ann from York.)P()I("));
  const auto cmds = Commands(sent);
  EXPECT_THAT(cmds, Contains("CELL0042: CMD=SETTITLE TITLE=(Name Finder - Search Complete.)"));
  for (const auto& c : cmds) {
    // The finder ends on the server side without a dispose command, which could otherwise close a
    // window that still shows the results.
    EXPECT_THAT(c, Not(HasSubstr("APPS_DISPOSE")));
    if (c.find("CMD=DATA") != std::string::npos) {
      // rfind with start position 0 can match only at the beginning, so this checks that every
      // data command is addressed to the named window.
      EXPECT_EQ(c.rfind("CELL0042: ", 0), 0u);
    }
  }
  EXPECT_EQ(home.env.ctx.CellDrv.FindCell(kList), nullptr);

  // Progress comes in steps of at least 5 %, and the rows stop at 499.
  test::ListHome many;
  // All 560 users match, 61 more than may be listed, so the limit and not the number of users ends
  // the rows.
  for (int i = 0; i < 560; ++i) many.AddUser("ann " + std::to_string(i), "Leeds");
  many.Open<NameSrvObj>(std::string(kList), "CMD=SETRES DATA=CELL0042 NAME=(ann)");
  const auto lots = many.Run(20);
  EXPECT_EQ(test::ReadList(lots).rows.size(), 499u);
  EXPECT_THAT(Commands(lots), Contains(HasSubstr("TITLE=(Name Finder - ")));

  // No users at all: no division, and the cell still ends.
  test::ListHome empty;
  empty.Open<NameSrvObj>(std::string(kList), "CMD=SETRES DATA=CELL0042 NAME=(x)");
  EXPECT_THAT(Commands(empty.Run(6)), Contains(HasSubstr("Search Complete.")));
  EXPECT_EQ(empty.env.ctx.CellDrv.FindCell(kList), nullptr);
}

TEST(AdminListTest, RawRowsAndADoubleClickOpensAPrivateComment) {
  test::ListHome home;
  home.Open<AdmListObj>(std::string(kList), "CMD=SETRES");
  const auto sent = home.Run(4);
  const auto out = test::ReadList(sent);
  ASSERT_FALSE(out.files.empty());
  EXPECT_THAT(out.files[0].bytes, HasSubstr("TITLE=Comment to:\r\n"));
  // Here the text goes out unescaped: commas and parentheses of the descriptions appear as they
  // are. The item ids are not row numbers either, as row 1 carries id 3.
  EXPECT_THAT(out.lines, ElementsAre("X(0)D(Sys Op, The operator (main))P(0)I(00000001)",
                                     "X(1)D(Helper Two, Second, and last)P(0)I(00000003)"));
  // The choice is made by item id. Read as a row number, 3 would lie outside this list of two
  // rows.
  home.Send(std::string(kList), "CMD=DOUBLE_CLICK DATA=00000003");
  const auto cmds = Commands(home.Run(3));
  EXPECT_THAT(cmds, Contains("*: CMD=APPS_DISPOSE DEST=" + std::string(kList)));
  EXPECT_EQ(home.env.ctx.CellDrv.FindCell(kList), nullptr);
  ASSERT_EQ(home.net_log.size(), 2u);
  // The comment is written to the private area and addressed by the name of the chosen operator,
  // so it does not show up in a public list.
  EXPECT_THAT(home.net_log[1],
              HasSubstr("CMD=SETRES EXTRA=04B6C36F REPLY=COMMENT NAME=(Helper Two)"));
}

TEST(ListRamFilesTest, TheTableIsBackAtItsBaselineOnceTheListsClose) {
  test::ListHome home;
  for (int i = 0; i < 300; ++i) home.Post(home.General(), "a", "alice smith", std::string(40, 's'));
  home.Run(1);
  // Taken after one round, so that files the setup itself keeps open are part of the baseline and
  // do not look like leaks later.
  const std::size_t baseline = home.env.ctx.ram.OpenCount();
  home.Open<MListObj>("CELL0100", "CMD=SETRES DATA=" + Long2Hex(home.General()));
  home.Open<MailBoxObj>("CELL0101", "CMD=SETRES");
  home.Open<MsgSearchObj>("CELL0102", "CMD=SETRES EXTRA=" + Long2Hex(home.General()));
  // Three rounds start all three lists without letting them finish, so they are closed while rows
  // are still waiting to be sent.
  for (int i = 0; i < 3; ++i) home.env.ctx.CellDrv.RunNet();  // mid-spool, nothing drained
  home.env.link.Drain();
  for (const char* h : {"CELL0100", "CELL0101", "CELL0102"}) home.env.ctx.CellDrv.DisposeCell(h);
  // Drained again after the cells are gone, so the count below is taken with no packets left from
  // closing them.
  home.env.link.Drain();
  EXPECT_EQ(home.env.ctx.ram.OpenCount(), baseline);
}

}  // namespace
}  // namespace tess

namespace tess {
namespace {

TEST(ListWindowTest, EachListSendsItsWindowSettings) {
  struct Case {
    const char* type;
    std::string desc;  // the description's lines after [WINDOW]
    const char* kind;
  };
  // The first IDXMETRICS number is the row count where it is known at the start: 0 for the empty
  // lists, 2 for the operators. The search and the mail box find their rows as they go, so they
  // announce 999 and use the growing list command.
  const std::vector<Case> cases = {
      {"MSGLIST",
       "TITLE=Other - 0 Messages.\r\nMENU=1\r\nSIZE=50,50,620,300\r\nHEADER=From, To, Subject, "
       "Date,\r\nCOLUMNS=5,30,170,300,420,490\r\nIDXMETRICS=0,1000\r\nFLAGICON=00000000\r\n",
       "DISPLAY_SHOWLIST"},
      {"MSGSEARCH",
       "TITLE=Message Search\r\nMENU=4\r\nSIZE=75,60,620,300\r\nHEADER=From, To, Subject, "
       "Date,\r\nCOLUMNS=5,30,170,300,420,490\r\nIDXMETRICS=999,1000\r\nFLAGICON=00000000\r\n",
       "DISPLAY_GROWLIST"},
      {"MAILBOX",
       "TITLE=Private Mail Box\r\nMENU=5\r\nSIZE=75,60,620,275\r\nHEADER=From, To, Subject, "
       "Date,\r\nCOLUMNS=5,30,170,300,420,490\r\nIDXMETRICS=999,1000\r\nFLAGICON=00000000\r\n",
       "DISPLAY_GROWLIST"},
      {"MSGHISTORY",
       "TITLE=Message History\r\nMENU=0\r\nSIZE=60,60,435,320\r\nHEADER=History\r\n"
       "COLUMNS=1,30\r\nIDXMETRICS=0,1000\r\nFLAGICON=00000000\r\n",
       "DISPLAY_SHOWLIST"},
      {"ADMINLIST",
       "TITLE=Comment to:\r\nMENU=0\r\nSIZE=50,50,475,215\r\nHEADER=Name, Description\r\n"
       "COLUMNS=2,12, 160\r\nIDXMETRICS=2,12\r\nFLAGICON=00000000\r\n",
       "DISPLAY_SHOWLIST"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    // Each case gets its own home, because all of them open their list under the same handle.
    test::ListHome home;
    const std::string other = Long2Hex(home.Other());
    const std::string type = c.type;
    if (type == "MSGLIST") home.Open<MListObj>(std::string(kList), "CMD=SETRES DATA=" + other);
    if (type == "MSGSEARCH")
      home.Open<MsgSearchObj>(std::string(kList), "CMD=SETRES EXTRA=" + other);
    if (type == "MAILBOX") home.Open<MailBoxObj>(std::string(kList), "CMD=SETRES");
    if (type == "MSGHISTORY") {
      home.Open<HisListObj>(std::string(kList), "CMD=SETRES DATA=00000001 EXTRA=" + other);
    }
    if (type == "ADMINLIST") home.Open<AdmListObj>(std::string(kList), "CMD=SETRES");
    const auto out = test::ReadList(home.Run(1));
    ASSERT_FALSE(out.files.empty());
    // Compares the whole description byte for byte, so the order of the lines and even the space
    // in "2,12, 160" matter.
    EXPECT_EQ(out.files[0].bytes, "[WINDOW]\r\n" + c.desc);
    EXPECT_THAT(out.commands[0].bytes, ::testing::StartsWith(std::string("CMD=") + c.kind +
                                                             " DEST=" + std::string(kList)));
  }
}

TEST_F(MessageListTest, AnEmptyAreaGrowsOnItsRescanAndAFullListDoesNot) {
  home.Open<MListObj>(kList, "CMD=SETRES DATA=" + Hex(home.Other()));
  home.Run(2);
  home.Post(home.Other(), "a", "b", "First");
  home.env.clock.AdvanceMs(16000);
  const auto rows = RowsOf(home.Run(4));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_THAT(rows.at(0), HasSubstr("First"));

  // The messages are N0 to N1599. The list holds at most 1500 and keeps the newest, so its first
  // row is N100.
  for (int i = 0; i < 1600; ++i) home.Post(home.General(), "a", "b", "N" + std::to_string(i));
  home.Open<MListObj>("CELL0102", "CMD=SETRES DATA=" + Hex(home.General()));
  const auto full = home.Run(60);
  EXPECT_THAT(test::ReadList(full).files[0].bytes, HasSubstr("TITLE=General - 1500 Messages."));
  EXPECT_EQ(RowsOf(full).size(), 1500u);
  // The comma after the number belongs to the match; without it N1000 to N1009 would fit as well.
  EXPECT_THAT(RowsOf(full).at(0), HasSubstr("N100,"));
  home.Post(home.General(), "a", "b", "Beyond");
  home.env.clock.AdvanceMs(16000);
  // The list is already at its limit of 1500 rows, so the rescan must add nothing, even though
  // there is a new message.
  EXPECT_THAT(RowsOf(home.Run(4)), IsEmpty());
}

TEST_F(MessageListTest, WritersAndHistoryListsAreAskedForWithTheMessagesArea) {
  const uint32_t id = home.Post(home.General(), "a", "b", "x");
  home.Open<MListObj>(kList, "CMD=SETRES DATA=" + Hex(home.General()));
  home.Run();
  struct Case {
    std::string line;
    // Cell type and expected parent. A reply has the list as its parent, while a new message and a
    // history list are created with parent 0.
    std::string type_parent;
    std::string setres;
  };
  const std::string area = Hex(home.General());
  for (const Case& c : {Case{"CMD=NEWMSG", "MSGWRITER, 0", "CMD=SETRES EXTRA=" + area},
                        Case{"CMD=REPLYMSG REPLY=" + Hex(id), "MSGWRITER, CELL0100",
                             "CMD=SETRES EXTRA=" + area + " REPLY=" + Hex(id)},
                        Case{"CMD=MSGHISTORY DATA=" + Hex(id), "MSGHISTORY, 0",
                             "CMD=SETRES DATA=" + Hex(id) + " EXTRA=" + area}}) {
    SCOPED_TRACE(c.line);
    home.net_log.clear();
    home.Send(kList, c.line);
    home.Run(3);
    ASSERT_EQ(home.net_log.size(), 2u);
    // The first ten characters are enough for either type: "MSGWRITER," with its comma or
    // "MSGHISTORY". The handle in the middle is generated, so only the two ends of the line are
    // compared.
    EXPECT_THAT(home.net_log[0], ::testing::StartsWith("N " + c.type_parent.substr(0, 10)));
    EXPECT_THAT(home.net_log[0],
                ::testing::EndsWith(", " + c.type_parent.substr(c.type_parent.find(", ") + 2)));
    EXPECT_THAT(home.net_log[1], HasSubstr(c.setres));
  }
  home.net_log.clear();
  // The id of a deleted row belongs to no message, so neither a writer nor a history list may be
  // created for it.
  home.Send(kList, "CMD=REPLYMSG REPLY=FFFFFFFF");
  home.Send(kList, "CMD=MSGHISTORY DATA=FFFFFFFF");
  home.Run(3);
  EXPECT_THAT(home.net_log, IsEmpty());
}

TEST_F(MailBoxTest, NextSelectsTheNeighboursRowAndNewMailIsPrivate) {
  const uint32_t first = home.Post(home.General(), "bob", "alice smith", "One");
  home.Post(home.General(), "bob", "carol", "Not hers");
  const uint32_t second = home.Post(home.Other(), "bob", "alice smith", "Two");
  home.Open<MailBoxObj>(kList, "CMD=SETRES");
  home.Run(10);
  home.Send(kList, "CMD=DOUBLE_CLICK DATA=00000000");
  home.Run(2);
  ASSERT_EQ(home.net_log.size(), 2u);
  EXPECT_THAT(home.net_log[1], HasSubstr("DATA=" + Hex(first) + " EXTRA=" + Hex(home.General())));
  const std::string reader = home.net_log[0].substr(13, 8);
  home.net_log.clear();
  // The reader knows its message by id, so the mail box has to find the row from that id. The
  // neighbour is the caller's next mail, here in another area, with carol's message passed over.
  home.Send(kList, "CMD=MSGNEXT DATA=" + Hex(first) + " EXTRA=" + reader + " READER=" + reader);
  const auto cmds = Commands(home.Run(3));
  ASSERT_GE(home.net_log.size(), 2u);
  EXPECT_THAT(home.net_log[1], HasSubstr("DATA=" + Hex(second) + " EXTRA=" + Hex(home.Other())));
  // The selection is set by row number, 1 here, because mail box rows use that as their item id. A
  // message list sends the message id in the same command.
  EXPECT_THAT(cmds, Contains(std::string(kList) + ": CMD=SETSELECT DATA=00000001"));
  home.net_log.clear();
  home.Send(kList, "CMD=NEWMSG");
  home.Run(2);
  ASSERT_EQ(home.net_log.size(), 2u);
  // A mail box belongs to no single area, so new mail started from it goes to the private one.
  EXPECT_THAT(home.net_log[1], HasSubstr("CMD=SETRES EXTRA=04B6C36F"));
}

TEST(PrivateHistoryTest, AnotherUsersPrivateMessageHasNoHistoryRows) {
  test::ListHome home;
  const uint32_t id = home.Post(home.Private(), "bob", "carol", "Secret");
  // The handle of the private area and a valid id are not enough: the caller is neither sender nor
  // addressee, so even the row naming the creator must be held back.
  home.Open<HisListObj>(std::string(kList), "CMD=SETRES DATA=" + Long2Hex(id) + " EXTRA=04B6C36F");
  EXPECT_THAT(RowsOf(home.Run(4)), IsEmpty());
}

}  // namespace
}  // namespace tess
