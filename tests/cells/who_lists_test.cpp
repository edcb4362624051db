// The who lists over small NODESTAT.DAT and DAYCALL.LOG files and the fake link: the windows
// per parent, the rows (the name alone, encoded; cuts at escape boundaries), empty and
// another day's files, the snapshot, the invitation and the double clicks it refuses.
#include "cells/who_lists.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <filesystem>

#include "cellrt/cellnet.h"
#include "cmdline/cmdline.h"
#include "common/vars.h"
#include "tests/cells/list_support.h"
#include "tests/cells/who_fixture.h"

namespace tess {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// Drives the two list cells from outside: a test writes the input file, opens a cell with SETRES,
// runs the cell net and reads what went out over the fake link. ReadList splits that output into
// window descriptions, commands and rows, and the helpers here pick out the parts to compare. The
// input must be in place before the pass that handles SETRES, since the list is read then. Clicks,
// page requests and closes go in through Send and need a further run of the net before their
// effect is checked. Invitations are seen in the log of the recorder cell that stands in for the
// monitor.
constexpr int64_t kDay = 86400;

// The text of each row line, after its "X(n)".
std::vector<std::string> Rows(const test::ListOutput& out) {
  std::vector<std::string> rows;
  // The first closing bracket is the one that ends X(n), so brackets later in the row do no harm.
  // With no bracket at all, npos + 1 wraps to 0 and the whole line is kept.
  for (const std::string& l : out.lines) rows.push_back(l.substr(l.find(')') + 1));
  return rows;
}

// Looks for a broadcast dispose of exactly this handle. The bytes are compared whole, so a change
// to the form of the message must be made here too, or the tests that expect no dispose would
// prove nothing.
bool Disposed(const std::vector<test::SentPacket>& sent, std::string_view handle) {
  for (const test::SentPacket& p : sent) {
    if (p.kind == P_ComPkt && p.dest == "*" &&
        p.bytes == "CMD=APPS_DISPOSE DEST=" + std::string(handle)) {
      return true;
    }
  }
  return false;
}

// GoogleTest builds a new fixture object for each test, so no test sees another's directory, cell
// net, clock setting or monitor log.
class WhoListsTest : public ::testing::Test {
 protected:
  test::WhoHome home;
};

TEST_F(WhoListsTest, WindowsTitlesAndReportsFollowTheListAndItsParent) {
  struct Case {
    bool called;
    std::string parent, title, size, header, columns, opened, closed;
  };
  const Case cases[] = {
      {false, "0", "Who's Connected", "50,50,255,215", "Name", "1,12",
       "Opened Who's Connected List", "Closed Who's Connected List"},
      {false, std::string(test::WhoHome::kMonitor), "Page Who?", "50,50,255,215", "Name", "1,12",
       "Opened Paged Who List", "Closed Paged Who List"},
      {true, "0", "Who's Called", "50,50,500,215", "Name, From, Connect", "3,8,188,368",
       "Opened Who's Called List", "Closed Who's Called List"},
  };
  home.WriteNodeStat("NODE1,1,Ann Other\r\n");
  home.WriteDayCall("Ann Other,Dover,14400 bps\r\n");
  // Each case opens its list under a new handle, WHO1 to WHO3, and the reports are cleared first,
  // so the final comparison sees this case's opening and closing alone.
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    home.node.reports.clear();
    const std::string h = "WHO" + std::to_string(++n);
    if (c.called) {
      home.Open<CallListObj>(h, c.parent, "CMD=SETRES");
    } else {
      home.Open<WhoListObj>(h, c.parent, "CMD=SETRES CHANNEL=00000010");
    }
    const test::ListOutput out = test::ReadList(home.Run());
    ASSERT_FALSE(out.files.empty());
    // The whole description is compared, so the order of its lines counts as well. IDXMETRICS
    // holds the row count and the row count plus ten: one row gives 1,11.
    EXPECT_EQ(out.files[0].bytes, "[WINDOW]\r\nTITLE=" + c.title + "\r\nMENU=0\r\nSIZE=" + c.size +
                                      "\r\nHEADER=" + c.header + "\r\nCOLUMNS=" + c.columns +
                                      "\r\nIDXMETRICS=1,11\r\nFLAGICON=00000000\r\n");
    ASSERT_FALSE(out.commands.empty());
    EXPECT_EQ(out.commands[0].dest, "*");
    EXPECT_THAT(out.commands[0].bytes, HasSubstr("CMD=DISPLAY_SHOWLIST DEST=" + h + " "));
    EXPECT_EQ(out.rows.size(), 1u);
    home.Send(h, "CMD=CLOSE");
    // The closing report is checked next, so the net has to run once more to let the cell act on
    // CLOSE.
    home.Run();
    EXPECT_EQ(home.node.reports, (std::vector<std::string>{c.opened, c.closed}));
  }
}

TEST_F(WhoListsTest, WhoIsOnShowsOnlyTheEncodedNameOfEachNonEmptyLine) {
  home.WriteNodeStat(
      "NODE1,1,Ann Other\r\n\r\n   \r\nNODE12,0,Ben Caller\r\nNODE3,0,Smith, John $5\r\n");
  auto& list = home.Open<WhoListObj>("WHO1", "0", "CMD=SETRES CHANNEL=0");
  const test::ListOutput out = test::ReadList(home.Run());
  EXPECT_EQ(list.TotMsgs(), 3u);
  EXPECT_THAT(Rows(out), ElementsAre("D(Ann Other)P(0)I(00000001)", "D(Ben Caller)P(0)I(00000004)",
                                     "D(Smith$2C John $245)P(0)I(00000005)"));
}

TEST_F(WhoListsTest, AnEmptyOrMissingFileOpensWithNoRows) {
  struct Case {
    std::string name;
    bool write;
    std::string text;
  };
  const Case cases[] = {
      {"missing", false, ""}, {"empty", true, ""}, {"blank lines", true, "\r\n  \r\n\r\n"}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one directory, so the files of the case before must go, or "missing" would
    // depend on its place in the table. The result is ignored because on the first pass there is
    // nothing to remove.
    std::remove(home.NodeStatPath().c_str());
    std::remove(home.DayCallPath().c_str());
    if (c.write) {
      home.WriteNodeStat(c.text);
      home.WriteDayCall(c.text);
    }
    const std::string a = "WHOA" + std::to_string(++n), b = "WHOB" + std::to_string(n);
    home.Open<WhoListObj>(a, "0", "CMD=SETRES CHANNEL=0");
    home.Open<CallListObj>(b, "0", "CMD=SETRES");
    const test::ListOutput out = test::ReadList(home.Run());
    EXPECT_EQ(out.files.size(), 2u);  // the two window descriptions
    EXPECT_THAT(out.rows, IsEmpty());
    for (const test::SentPacket& f : out.files)
      EXPECT_THAT(f.bytes, HasSubstr("IDXMETRICS=0,10\r\n"));
    // A reader never creates the file.
    EXPECT_EQ(std::filesystem::exists(home.NodeStatPath()), c.write);
  }
}

TEST_F(WhoListsTest, WhoCalledCutsNameAndCityAtEscapeBoundariesAndKeepsTheRest) {
  // Encoded as the logon writes them (WhoCalledLine): a comma is "$2C", a dollar "$24".
  const std::string long_name = EncodeString("Bartholomew Alexande,r the Third");  // $2C at 20
  const std::string city = EncodeString("Hove, East Sussex");
  // Each field is encoded before the separating commas are added, so a comma inside a name or city
  // cannot be taken for the end of the field.
  home.WriteDayCall("Ann Other,Dover,14400 bps\r\n" + long_name + "," + city + ",NetWork\r\n" +
                    EncodeString("Abcdefghijklmnopq$") + ",X,2400 bps\r\n");
  home.Open<CallListObj>("CALLS", "0", "CMD=SETRES");
  const std::vector<std::string> rows = Rows(test::ReadList(home.Run()));
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0], "D(Ann Other,Dover,14400 bps)P(0)I(00000001)");
  // "Bartholomew Alexande" is 20 characters: the "$2C" after it is left out whole.
  EXPECT_EQ(rows[1], "D(Bartholomew Alexande,Hove$2C East Sussex,NetWork)P(0)I(00000002)");
  // 17 characters and "$24" fill 20 exactly; a "$24" from the 19th would be left out.
  EXPECT_EQ(rows[2], "D(Abcdefghijklmnopq$24,X,2400 bps)P(0)I(00000003)");
  // Here 18 characters come before the escape, which would end at 21, so it is dropped whole and
  // the result is shorter than the limit.
  EXPECT_EQ(CutEncoded("Abcdefghijklmnopqr$24", 20), "Abcdefghijklmnopqr");
  EXPECT_EQ(CutEncoded("Abcdefghijklmnopqrs$2C", 20), "Abcdefghijklmnopqrs");
  // A damaged line: a bare "$" or comma is made whole, never left as half an escape.
  EXPECT_EQ(CutEncoded("a$zz$2", 20), "a$24zz$242");
  // The input is exactly 20 characters, but the bare dollar would grow to "$24" and end at 22. The
  // limit applies to the text after mending, so the dollar is dropped.
  EXPECT_EQ(CutEncoded("Abcdefghijklmnopqrs$", 20), "Abcdefghijklmnopqrs");
}

TEST_F(WhoListsTest, AWhoCalledLogLastChangedBeforeTodayListsNoOne) {
  // The log is dated three days back so that the fixture's clock and the machine's disagree. In
  // the first case the clock is set to that moment and both rows must appear, which they would not
  // if the list compared the log with the machine's own date.
  const int64_t changed = static_cast<int64_t>(std::time(nullptr)) - 3 * kDay;
  home.WriteDayCall("Ann Other,Dover,14400 bps\r\nBen Caller,Hove,NetWork\r\n", changed);
  struct Case {
    std::string name;
    int64_t now;
    std::size_t rows;
  };
  const Case cases[] = {{"the same day", changed, 2},
                        {"the next day", changed + kDay, 0},
                        {"a week on", changed + 7 * kDay, 0}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    home.env.clock.SetWall(platform::ToLocalTime(c.now));
    const std::string h = "CALLS" + std::to_string(++n);
    auto& list = home.Open<CallListObj>(h, "0", "CMD=SETRES");
    EXPECT_EQ(test::ReadList(home.Run()).rows.size(), c.rows);
    EXPECT_EQ(list.TotMsgs(), c.rows);
  }
}

TEST_F(WhoListsTest, TheListIsASnapshotTakenAtSetRes) {
  home.WriteNodeStat("NODE1,1,Ann Other\r\nNODE2,0,Ben Caller\r\n");
  home.Open<WhoListObj>("WHO1", "0", "CMD=SETRES CHANNEL=0");
  // A single pass and not Run, so that the file can be changed between the reading of it and the
  // sending of later rows.
  home.env.ctx.CellDrv.RunNet();                // SETRES: the file is read
  home.WriteNodeStat("NODE1,1,Ann Other\r\n");  // Ben hangs up
  // Run drains the link before its first pass, so packets sent during the lone pass above are
  // included here.
  EXPECT_EQ(
      Rows(test::ReadList(home.Run())),
      (std::vector<std::string>{"D(Ann Other)P(0)I(00000001)", "D(Ben Caller)P(0)I(00000002)"}));
  home.Open<WhoListObj>("WHO2", "0", "CMD=SETRES CHANNEL=0");
  // A second list shows the new contents, which proves that the file really changed and that the
  // first list was showing its own copy.
  EXPECT_EQ(Rows(test::ReadList(home.Run())),
            (std::vector<std::string>{"D(Ann Other)P(0)I(00000001)"}));
}

TEST_F(WhoListsTest, RowCountsPassSixteenBits) {
  std::string log;
  // 70000 is 65536 + 4464, so a row count held in 16 bits would come out as 4464.
  for (int i = 0; i < 70000; ++i) log += "Caller " + std::to_string(i) + ",Town,NetWork\r\n";
  home.WriteDayCall(log);
  auto& list = home.Open<CallListObj>("CALLS", "0", "CMD=SETRES");
  home.env.ctx.CellDrv.RunNet();
  const test::ListOutput first = test::ReadList(home.env.link.Drain());
  ASSERT_FALSE(first.files.empty());
  EXPECT_THAT(first.files[0].bytes, HasSubstr("IDXMETRICS=4464,4474\r\n"));  // the low 16 bits
  EXPECT_EQ(list.TotMsgs(), 70000u);
  EXPECT_EQ(list.IndexSize(), 70000);
  // 32767 is the largest signed 16-bit value, well short of row 69999. The remaining rows have to
  // come from the passes below.
  home.Send("CALLS", "CMD=SETPAGE DATA=32767");
  home.env.ctx.CellDrv.RunNet();
  (void)home.env.link.Drain();
  // The last row, reached through the spool's own walk from a high SETPAGE.
  int32_t last = -1;
  std::string text;
  // The walk ends as soon as the last row is seen. The limit on passes makes a list that never
  // gets there fail the checks below instead of looping for ever.
  for (int pass = 0; pass < 4000 && text.empty(); ++pass) {
    home.env.ctx.CellDrv.RunNet();
    const test::ListOutput out = test::ReadList(home.env.link.Drain());
    for (std::size_t i = 0; i < out.rows.size(); ++i) {
      if (out.rows[i] == 69999) {
        last = out.rows[i];
        text = out.lines[i];
      }
    }
  }
  EXPECT_EQ(last, 69999);
  // X() counts rows from zero in decimal and I() counts file lines from one in hex: the last row
  // is 69999 and its line is 70000, or 11170 in hex.
  EXPECT_EQ(text, "X(69999)D(Caller 69999,Town,NetWork)P(0)I(00011170)");
}

// The paging list: NAME=(flag,name), the channel it was opened with, the caller's own name.
class PageWhoTest : public WhoListsTest {
 protected:
  PageWhoTest() {
    home.WriteNodeStat(
        "NODE1,1,Ann Other\r\n\r\nNODE2,0,Ben Caller\r\nNODE3,0,Eve) CHANNEL=00000001\r\n");
  }
  WhoListObj& OpenPage(std::string_view parent = test::WhoHome::kMonitor) {
    WhoListObj& l = home.Open<WhoListObj>("PAGE1", parent, "CMD=SETRES CHANNEL=0000ABCD");
    home.Run();
    // Anything the monitor received while the list opened is dropped, so the tests can compare the
    // log with just what their own clicks cause.
    home.monitor_log.clear();
    return l;
  }
};

TEST_F(PageWhoTest, OpeningANameDisposesOfTheListAndInvitesThroughTheMonitor) {
  WhoListObj& list = OpenPage();
  // The reference is read before the click. Afterwards the net no longer holds the cell, so it
  // must not be used again.
  EXPECT_EQ(list.ChannelNum(), 0xABCDu);
  home.Send("PAGE1", "CMD=DOUBLE_CLICK DATA=00000003");
  const auto sent = home.Run();
  EXPECT_TRUE(Disposed(sent, "PAGE1"));
  EXPECT_EQ(home.env.ctx.CellDrv.FindCell("PAGE1"), nullptr);
  EXPECT_THAT(home.monitor_log,
              ElementsAre("CMD=INVITE CHANNEL=0000ABCD NAME=(0,Ben Caller) TEXT=(Ann Other "
                          "invites you to chat. Do you Accept?)"));
}

TEST_F(PageWhoTest, ANameCannotBringTokensOfItsOwn) {
  OpenPage();
  home.Send("PAGE1", "CMD=DOUBLE_CLICK DATA=4");
  home.Run();
  ASSERT_EQ(home.monitor_log.size(), 1u);
  const std::string& line = home.monitor_log[0];
  EXPECT_EQ(ExtractToken(line, "CHANNEL=", 0), "0000ABCD");
  // The bracket in the name arrives as "]", so the value runs on to the real closing bracket and
  // the false CHANNEL= stays inside it. The message's own channel is still the one found.
  EXPECT_EQ(ExtractToken(line, "NAME=(", 1), "0,Eve] CHANNEL=00000001");
}

TEST_F(PageWhoTest, DoubleClicksNamingNoLineDoNothing) {
  OpenPage();
  // Four lines, line 2 empty.
  for (const char* item : {"00000000", "0", "2", "00000002", "5", "00000005", "FFFFFFFF", "12zz",
                           "", "1x", "000000001", "-1", "$1", "0x1"}) {
    SCOPED_TRACE(std::string("item \"") + item + "\"");
    home.Send("PAGE1", std::string("CMD=DOUBLE_CLICK DATA=") + item);
    const auto sent = home.Run();
    EXPECT_FALSE(Disposed(sent, "PAGE1"));
    EXPECT_THAT(home.monitor_log, IsEmpty());
  }
  // The list is still there and answers SETPAGE.
  ASSERT_NE(home.env.ctx.CellDrv.FindCell("PAGE1"), nullptr);
  home.Send("PAGE1", "CMD=SETPAGE DATA=0");
  home.Run();
  EXPECT_NE(home.env.ctx.CellDrv.FindCell("PAGE1"), nullptr);
  // A refused item is quoted on the console.
  EXPECT_TRUE(home.env.console.Has("12zz"));
}

TEST_F(PageWhoTest, ListsOfTheMasterIgnoreDoubleClicks) {
  home.WriteDayCall("Ann Other,Dover,14400 bps\r\n");
  OpenPage("0");
  home.Open<CallListObj>("CALLS", "0", "CMD=SETRES");
  home.Run();
  for (const char* h : {"PAGE1", "CALLS"}) {
    // Item 1 names a real line in both files, so it is the parent "0", not a bad number, that
    // makes the paging list ignore the click.
    home.Send(h, "CMD=DOUBLE_CLICK DATA=00000001");
    EXPECT_FALSE(Disposed(home.Run(), h));
    EXPECT_NE(home.env.ctx.CellDrv.FindCell(h), nullptr);
  }
  EXPECT_THAT(home.monitor_log, IsEmpty());
}

TEST_F(WhoListsTest, TheSnapshotIsClosedWithTheList) {
  home.WriteNodeStat("NODE1,1,Ann Other\r\n");
  const std::size_t before = home.env.ctx.ram.OpenCount();
  home.Open<WhoListObj>("WHO1", "0", "CMD=SETRES CHANNEL=0");
  home.Run();
  // One more open object than before means that the list holds its snapshot but has not kept
  // NODESTAT.DAT open as well.
  EXPECT_EQ(home.env.ctx.ram.OpenCount(), before + 1);  // the snapshot alone
  home.Send("WHO1", "CMD=CLOSE");
  home.Run();
  EXPECT_EQ(home.env.ctx.ram.OpenCount(), before);
}

}  // namespace
}  // namespace tess
