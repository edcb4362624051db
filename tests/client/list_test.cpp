// List windows: the row reader on recorded host lines, the window description, and the session
// and the list script steps against a scripted host on the serial line.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "client/design_text.h"
#include "client/list_window.h"
#include "client/script.h"
#include "client/session.h"
#include "cmdline/cmdline.h"
#include "common/atomic_file.h"
#include "common/text.h"
#include "platform/com_memory.h"
#include "tests/client/scripted_host.h"

namespace tess {
namespace {

using ::testing::ContainsRegex;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

using Columns = std::vector<std::string>;

TEST(ListRowTest, RowsReadByTheirGroupsInAnyOrder) {
  const struct {
    const char* line;
    int32_t row;
    Columns columns;
    const char* icon;
    const char* item;
  } cases[] = {
      // A message row: five columns, the date's comma escaped.
      {"X(0)D(Joe Bloggs,Ann Other,Hello,3:05pm,Jan 2$2C 1995.)P(CDADFDD7)I(1A2B3C4D)",
       0,
       {"Joe Bloggs", "Ann Other", "Hello", "3:05pm", "Jan 2, 1995."},
       "CDADFDD7",
       "1A2B3C4D"},
      // The deleted row, which puts P( first.
      {"X(12)P(0)D(Deleted)I(FFFFFFFF)", 12, {"Deleted"}, "0", "FFFFFFFF"},
      // Escapes: a dollar, byte 255, a comma; a "$" with no hex after it stays.
      {"X(3)D(Costs $24 5,y$FFs,a$2Cb,$ZZ)P(F8F895CB)I(00000003)",
       3,
       {"Costs $ 5", "y\xFFs", "a,b", "$ZZ"},
       "F8F895CB",
       "00000003"},
      // ")" inside columns survives: a column group ends only where the next group starts.
      {"X(4)D(Smiley :),Re: (no subject),x)P(0)I(00000004)",
       4,
       {"Smiley :)", "Re: (no subject)", "x"},
       "0",
       "00000004"},
      // A subject that looks like a group boundary: only the split that reads the whole line.
      {"X(5)D(a)I(b)P(0)I(0000AB05)", 5, {"a)I(b"}, "0", "0000AB05"},
      // Columns last: groups already read do not end them.
      {"X(6)I(00000006)P(0)D(x)P(y)", 6, {"x)P(y"}, "0", "00000006"},
      // A name finder's row has no icon; the who-called row keeps its escapes per column.
      {"X(7)D(Ann Other from Leeds.)P()I(00000002)", 7, {"Ann Other from Leeds."}, "", "00000002"},
      {"X(65535)D()P(0)I(0000FFFF)\r\n", 65535, {}, "0", "0000FFFF"},
  };
  for (const auto& c : cases) {
    const auto r = ParseListRow(c.line);
    ASSERT_TRUE(r) << c.line;
    EXPECT_EQ(r->row, c.row) << c.line;
    EXPECT_EQ(r->data.columns, c.columns) << c.line;
    EXPECT_EQ(r->data.icon, c.icon) << c.line;
    EXPECT_EQ(r->data.item, c.item) << c.line;
  }
}

TEST(ListRowTest, MalformedRowsAreRefused) {
  for (const char* line : {
           "",
           "D(a)P(0)I(1)",                     // no row number
           "X()D(a)P(0)I(1)",                  // empty row number
           "X(-1)D(a)P(0)I(1)",                // not a row number
           "X(1234567890)D(a)P(0)I(1)",        // more digits than a row has
           "X(1)D(a)P(0)",                     // no item
           "X(1)D(a)I(1)",                     // no icon
           "X(1)P(0)I(1)",                     // no columns
           "X(1)P(0)D(a)I(1)P(0)",             // a group twice
           "X(1)D(a)P(0)I(1)junk",             // something after the groups
           "X(1)D(a)P(0)I(1",                  // unclosed
           "X(1)D(a",                          // unclosed columns
           "X(1)Q(1)D(a)P(0)I(1)",             // an unknown group
           "X(1) D(a)P(0)I(1)",                // a blank between groups
           "x(1)D(a)P(0)I(1)",                 // keys are upper case
           "X(1",                              // cut short
           "X(2)D(a)P(0)I(1)\x01\xFF(((()))",  // junk
       }) {
    EXPECT_FALSE(ParseListRow(line)) << line;
  }
}

// The description of a message list, as the host writes it, and a batch with a bad line in it.
TEST(ListWindowTest, DescriptionAndBatchesMakeTheWindow) {
  ListWindow l;
  l.opened_by = "DISPLAY_SHOWLIST";
  ASSERT_TRUE(
      l.Describe("[WINDOW]\r\nTITLE=General - 3 Messages.\r\nMENU=1\r\nSIZE=50,50,620,300\r\n"
                 "HEADER=From, To, Subject, Date,\r\nCOLUMNS=5,30,170,300,420,490\r\n"
                 "IDXMETRICS=3,1000\r\nFLAGICON=00000000\r\n"));
  EXPECT_EQ(l.title, "General - 3 Messages.");
  EXPECT_EQ(l.menu, 1);
  EXPECT_EQ(l.width, 620);
  EXPECT_EQ(l.height, 300);
  EXPECT_THAT(l.headings, ElementsAre("From", "To", "Subject", "Date", ""));
  EXPECT_EQ(l.column_count, 5);
  EXPECT_THAT(l.positions, ElementsAre(30, 170, 300, 420, 490));
  EXPECT_EQ(l.index_size, 3);
  EXPECT_EQ(l.index_max, 1000);
  EXPECT_EQ(l.flag_icon, "00000000");
  EXPECT_FALSE(l.Growing());
  EXPECT_FALSE(l.Describe("TITLE=Not a window\r\n"));
  // A count no line could hold is cut, so a table of the list stays small.
  ListWindow huge;
  ASSERT_TRUE(huge.Describe("[WINDOW]\r\nTITLE=Huge\r\nCOLUMNS=2147483647,5\r\n"));
  EXPECT_EQ(huge.column_count, kMaxListColumns);
  EXPECT_LT(ListTable(huge, 0, 40).size(), 4096u);
  EXPECT_EQ(l.title, "General - 3 Messages.");

  EXPECT_EQ(l.TakeRows("X(2)D(C,D,Two,1:00am,Jan 1$2C 1990.)P(CDADFDD7)I(00000022)\r\n"
                       "X(0)D(A,B,Zero,1:00am,Jan 1$2C 1990.)P(CDADFDD7)I(00000020)\r\n"
                       "X(1)D(broken\r\n",
                       true),
            2);
  EXPECT_EQ(l.refused, 1);
  EXPECT_EQ(l.RowsFromTop(), 1);
  EXPECT_EQ(l.TakeRows("X(1)D(E,F,One,1:00am,Jan 1$2C 1990.)P(CDADFDD7)I(00000021)", true), 1);
  EXPECT_EQ(l.RowsFromTop(), 3);
  l.SetIcon("00000021", "F8F895CB");
  EXPECT_EQ(l.rows[1].icon, "F8F895CB");
  EXPECT_EQ(l.rows[0].icon, "CDADFDD7");
  // A deletion replaces the row in place; it counts as a replacement, not a second batch.
  EXPECT_EQ(l.TakeRows("X(1)P(0)D(Deleted)I(FFFFFFFF)", false), 1);
  EXPECT_THAT(l.rows[1].columns, ElementsAre("Deleted"));
  EXPECT_EQ(l.rows[1].batches, 1);
  EXPECT_EQ(l.rows[1].replaced, 1);
  EXPECT_EQ(l.RowOfItem("00000022"), 2);

  const std::string table = ListTable(l, 0, 4);
  EXPECT_THAT(table, ContainsRegex("^ROW +From +To +Subject +Date +ICON +ITEM\n"));
  EXPECT_THAT(table, HasSubstr("Jan 1, 1990."));
  EXPECT_THAT(table, ContainsRegex("\n1 +Deleted +0 +FFFFFFFF\n"));
  EXPECT_THAT(table, HasSubstr("(2 of rows 0 to 4 not received)"));
}

// The host's side of a list: its description to "*", batches and single rows to the window.
class ListSessionTest : public ::testing::Test {
 protected:
  ListSessionTest() : line(clock, 0) {
    line.host().open(1, 0);
    line.peer().open(1, 0);
    line.setCarrier(true);
    host = std::make_unique<test::ScriptedHost>(clock, line.host());
    session.ConnectLine(line.peer());
    session.SetStepHook([this] { host->Step(); });
    session.RunUntil([this] { return session.Linked() && host->Linked(); }, 2000);
  }

  void OpenList(const std::string& window, const std::string& title, int rows, bool grow = false) {
    const std::string desc = "[WINDOW]\r\nTITLE=" + title +
                             "\r\nMENU=1\r\nSIZE=50,50,620,300\r\nHEADER=From, To, Subject, "
                             "Date,\r\nCOLUMNS=5,30,170,300,420,490\r\nIDXMETRICS=" +
                             std::to_string(rows) + ",1000\r\nFLAGICON=00000000\r\n";
    const std::string p = "PKT0" + std::to_string(100 + ++files);
    host->SendData(p, desc);
    host->Send("*", std::string(grow ? "CMD=DISPLAY_GROWLIST" : "CMD=DISPLAY_SHOWLIST") +
                        " DEST=" + window + " DATA=" + p + " PEND=" + p + ".RES," +
                        std::to_string(desc.size()));
  }
  // Rows first..last as one batch file, as the spooler sends them.
  void Batch(const std::string& window, int first, int last, const std::string& name = {}) {
    std::string text;
    for (int r = first; r <= last; ++r) {
      text += "X(" + std::to_string(r) + ")D(From " + std::to_string(r) +
              ",Demo Caller,Subject $24" + std::to_string(r) +
              ",3:05pm,Jan 2$2C 1995.)P(CDADFDD7)I(" + Long2Hex(static_cast<uint32_t>(0xA000 + r)) +
              ")\r\n";
    }
    Data(window, name.empty() ? "LST0" + std::to_string(200 + ++files) : name, text);
  }
  void Data(const std::string& window, const std::string& name, const std::string& text) {
    host->SendData(name, text);
    host->Send(window,
               "CMD=DATA DATA=" + name + " PEND=" + name + ".RES," + std::to_string(text.size()));
  }
  bool Run(const std::string& text) {
    std::string error;
    auto steps = ParseScript(text, &error);
    EXPECT_TRUE(steps) << error;
    return steps && runner.Run(*steps);
  }
  bool Until(const std::function<bool()>& pred) { return session.RunUntil(pred, 3000); }

  test::ManualClock clock;
  test::ConsoleCapture console;
  platform::MemoryLine line;
  std::unique_ptr<test::ScriptedHost> host;
  ClientSession session{clock, console, {}};
  int files = 0;
  std::vector<std::string> failures;
  ScriptRunner runner{session, [this](bool held, const std::string& what) {
                        if (!held) failures.push_back(what);
                      }};
};

TEST_F(ListSessionTest, RowsOfEveryBatchAreKeptAndTheirFilesClosed) {
  ASSERT_TRUE(session.Linked());
  const std::size_t ram_before = session.context().ram.OpenCount();
  std::vector<std::string> printed;
  session.SetPrinter([&](const std::string& text) { printed.push_back(text); });
  OpenList("CELL0007", "General - 40 Messages.", 40);
  Batch("CELL0007", 20, 39);
  Batch("CELL0007", 0, 19);
  ASSERT_TRUE(Until([this] {
    const ListWindow* l = session.List("CELL0007");
    return l && l->rows.size() == 40;
  }));
  const ListWindow& l = *session.List("CELL0007");
  EXPECT_EQ(l.title, "General - 40 Messages.");
  EXPECT_EQ(l.RowsFromTop(), 40);
  EXPECT_THAT(l.rows.at(5).columns,
              ElementsAre("From 5", "Demo Caller", "Subject $5", "3:05pm", "Jan 2, 1995."));
  for (const auto& [n, row] : l.rows) EXPECT_EQ(row.batches, 1) << n;
  // The prompt is told of the window, its first batch and the list made whole.
  EXPECT_THAT(printed, ::testing::Contains(::testing::StartsWith(
                           "list [CELL0007] (fixed): General - 40 Messages.")));
  EXPECT_THAT(printed, ::testing::Contains("  list [CELL0007]: 20 rows of 40"));
  EXPECT_THAT(printed, ::testing::Contains("  list [CELL0007]: 40 rows of 40"));

  // A name finder's rows go to a window the host never described; its title comes alone.
  host->Send("CELL0030", "CMD=SETTITLE TITLE=(Name Finder - 50% Complete.)");
  Data("CELL0030", "LST0900", "X(0)D(Ann Other from Leeds.)P()I(00000002)\r\n");
  host->Send("CELL0030", "CMD=SETTITLE TITLE=(Name Finder - Search Complete.)");
  ASSERT_TRUE(Until([this] {
    const ListWindow* f = session.List("CELL0030");
    return f && f->title == "Name Finder - Search Complete.";
  }));
  EXPECT_FALSE(session.List("CELL0030")->Described());
  EXPECT_THAT(session.List("CELL0030")->rows.at(0).columns, ElementsAre("Ann Other from Leeds."));
  // A writer window the name finder fills keeps its kind; its rows come with the title it got.
  host->Send("*", "CMD=MSGWRITER DEST=CELL0031");
  host->Send("CELL0031", "CMD=SETTITLE TITLE=(Name Finder - 10% Complete.)");
  Data("CELL0031", "LST0901", "X(0)D(Bob from York.)P()I(00000003)\r\n");
  ASSERT_TRUE(Until([this] { return session.List("CELL0031") != nullptr; }));
  EXPECT_EQ(session.List("CELL0031")->title, "Name Finder - 10% Complete.");
  EXPECT_EQ(session.Windows().at("CELL0031"), "MSGWRITER");

  // Icons, selection and a replaced row; then the window goes.
  host->Send("CELL0007", "CMD=SETICON DATA=0000A003 EXTRA=F8F895CB");
  host->Send("CELL0007", "CMD=SETSELECT DATA=0000A004");
  Data("CELL0007", "PKT0950", "X(6)P(0)D(Deleted)I(FFFFFFFF)");
  ASSERT_TRUE(Until([this] { return session.List("CELL0007")->rows.at(6).item == "FFFFFFFF"; }));
  EXPECT_EQ(session.List("CELL0007")->rows.at(3).icon, "F8F895CB");
  EXPECT_EQ(session.List("CELL0007")->selected, "0000A004");
  EXPECT_EQ(session.List("CELL0007")->rows.at(6).replaced, 1);
  host->Send("*", "CMD=APPS_DISPOSE DEST=CELL0007");
  Batch("CELL0007", 40, 41);  // already on its way: it goes nowhere
  host->Send("CELL0007", "CMD=SETTITLE TITLE=(General - 42 Messages.)");
  ASSERT_TRUE(Until([this] { return session.Received().back().cmd == "SETTITLE"; }));
  EXPECT_TRUE(session.List("CELL0007")->closed);
  EXPECT_EQ(session.List("CELL0007")->rows.count(40), 0u);
  EXPECT_EQ(session.FindList("General"), nullptr);
  EXPECT_EQ(session.context().ram.OpenCount(), ram_before);
}

TEST_F(ListSessionTest, ListStepsDriveTheCurrentList) {
  OpenList("CELL0010", "General - 30 Messages.", 30);
  Batch("CELL0010", 0, 9);
  EXPECT_TRUE(
      Run("list General 2\n"
          "rows 10 2\n"
          "page 20\n"
          "row 3 CDADFDD7 \"Subject $3\" \"Jan 2, 1995.\"\n"
          "open 3\n"
          "delete 4\n"
          "send list CMD=MSGSEARCH\n"))
      << ::testing::PrintToString(failures);
  EXPECT_EQ(runner.CurrentList(), "CELL0010");
  ASSERT_TRUE(Until([this] { return !host->Got("CELL0010", "DELETE").empty(); }));
  EXPECT_EQ(host->Got("CELL0010", "SETPAGE"), "CMD=SETPAGE DATA=20");
  EXPECT_EQ(host->Got("CELL0010", "DOUBLE_CLICK"), "CMD=DOUBLE_CLICK DATA=0000A003");
  EXPECT_EQ(host->Got("CELL0010", "DELETE"), "CMD=DELETE DATA=0000A004 EXTRA=00000004");
  ASSERT_TRUE(Until([this] { return !host->Got("CELL0010", "MSGSEARCH").empty(); }));

  // "rows all" waits for every row of a fixed list; a title change is seen by "title".
  Batch("CELL0010", 10, 29);
  host->Send("CELL0010", "CMD=SETTITLE TITLE=(General - 31 Messages.)");
  EXPECT_TRUE(Run("rows all 3\ntitle 31 Messages 2\nclose\n"))
      << ::testing::PrintToString(failures);
  ASSERT_TRUE(Until([this] { return !host->Got("CELL0010", "CLOSE").empty(); }));
  EXPECT_TRUE(session.List("CELL0010")->closed);
  EXPECT_EQ(runner.CurrentList(), "");

  // Without a current list, or when what is asked does not come, the steps fail and say why.
  failures.clear();
  EXPECT_FALSE(Run("page 1\n"));
  EXPECT_FALSE(Run("send list CMD=MSGSEARCH\n"));
  EXPECT_FALSE(Run("list Nowhere 1\n"));
  OpenList("CELL0011", "Message Search", 0, true);
  Batch("CELL0011", 0, 1);
  EXPECT_TRUE(Run("list Search 2\nrows all 3\n")) << ::testing::PrintToString(failures);
  EXPECT_FALSE(Run("row 1 Nobody\n"));
  EXPECT_FALSE(Run("row 1 \"Caller Subject\"\n"));  // a phrase must lie in one column
  EXPECT_FALSE(Run("open 7\n"));
  ASSERT_EQ(failures.size(), 6u);
  EXPECT_THAT(failures[0], HasSubstr("no current list"));
  EXPECT_THAT(failures[1], HasSubstr("line 1: send: no current list"));
  EXPECT_THAT(failures[2], HasSubstr("no list window titled \"Nowhere\" is open"));
  EXPECT_THAT(failures[3], HasSubstr("does not hold \"Nobody\""));
  EXPECT_THAT(failures[4], HasSubstr("does not hold \"Caller Subject\""));
  EXPECT_THAT(failures[5], HasSubstr("row 7 has not arrived"));
}

TEST(ListScriptParseTest, ListStepsAndTheirMistakes) {
  std::string error;
  const auto steps = ParseScript(
      "list General - 1500 Messages. 5\nrows all\nrows 1500 40\nrow 0 F8F895CB \"Demo Caller\"\n"
      "title Search Complete. 60\npage 1200\nopen 0\ndelete 5\nclose\n",
      &error);
  ASSERT_TRUE(steps) << error;
  ASSERT_EQ(steps->size(), 9u);
  const auto& s = *steps;
  EXPECT_EQ(s[0].text, "General - 1500 Messages.");
  EXPECT_DOUBLE_EQ(s[0].seconds, 5);
  EXPECT_EQ(s[1].number, -1);
  EXPECT_EQ(s[2].number, 1500);
  EXPECT_DOUBLE_EQ(s[2].seconds, 40);
  EXPECT_EQ(s[3].number, 0);
  EXPECT_EQ(s[3].text, "F8F895CB Demo Caller");
  EXPECT_EQ(s[4].text, "Search Complete.");
  EXPECT_EQ(s[5].number, 1200);
  EXPECT_EQ(s[7].number, 5);
  const struct {
    const char* line;
    const char* why;
  } bad[] = {
      {"list", "list needs the text of a title"},
      {"rows", "rows needs"},
      {"rows some", "neither a number of rows nor all"},
      {"rows 5 6 7", "rows takes N|all [SECONDS]"},
      {"row 3", "row needs a row number and the text"},
      {"row x text", "is not a row number"},
      {"page -5", "is not a row number"},
      {"open", "open takes a row number"},
      {"delete 1 2", "delete takes a row number"},
      {"close now please", "close takes [WIN]"},
  };
  for (const auto& c : bad) {
    EXPECT_FALSE(ParseScript(c.line, &error)) << c.line;
    EXPECT_THAT(error, HasSubstr(c.why)) << c.line;
  }
}

// The demo's message search form, as the prompt shows it: its one field is SRCHSTR, the
// variable the message list's PLATE_OK passes on to the search.
TEST(DemoSearchForm, AsksForTheSearchText) {
  std::string design;
  ASSERT_TRUE(ReadWholeFile(std::string(DEMO_DIR) + "/resources/MSEARCH.DES", design));
  std::vector<std::string> seen;
  for (const DesignItem& item : ReadDesignItems(design)) {
    seen.push_back(std::to_string(item.kind) + ":" + item.name + ":" + item.text);
  }
  EXPECT_THAT(seen, ElementsAre("0::Message Search",
                                "0::Find the messages whose sender, addressee, subject or text "
                                "holds:",
                                "0::Find:", "1:SRCHSTR:", "2:OK:Search", "2:CANCEL:Cancel"));
}

// A purchase list (LISTDATA to a form window) keeps its rows; the prompt prints them, and the
// purchase step waits for a row holding its text.
TEST_F(ListSessionTest, APurchaseListKeepsItsRows) {
  std::vector<std::string> printed;
  session.SetPrinter([&](const std::string& text) { printed.push_back(text); });
  const std::size_t ram_before = session.context().ram.OpenCount();
  const std::string rows = "Tessaline mug|2 x|4.95\r\n Total||9.90\r\n";
  host->SendData("PKT0301", rows);
  host->Send("CELL0040",
             "CMD=LISTDATA DATA=PKT0301 PEND=PKT0301.RES," + std::to_string(rows.size()));
  EXPECT_TRUE(Run("purchase \"mug|2 x\" 2\npurchase \"Total||9.90\"\n"))
      << ::testing::PrintToString(failures);
  ASSERT_EQ(session.PurchaseLists().size(), 1u);
  EXPECT_EQ(session.PurchaseLists()[0].window, "CELL0040");
  EXPECT_THAT(session.PurchaseLists()[0].rows,
              ElementsAre("Tessaline mug|2 x|4.95", " Total||9.90"));
  EXPECT_THAT(printed, ::testing::Contains(
                           "purchase list [CELL0040]\n  Tessaline mug|2 x|4.95\n   Total||9.90"));
  EXPECT_EQ(session.context().ram.OpenCount(), ram_before);
  EXPECT_FALSE(Run("purchase \"3 x\" 1\n"));
}

}  // namespace
}  // namespace tess
