// The template cell (MENU_PLATE) and the order cell (ORDER_MAN) over the fake link, a real
// variable list, a temporary SCRIPTDIR and the cell net's own factory.
#include "scripts/order_cells.h"

#include <gtest/gtest.h>

#include "cellrt/cellnet.h"
#include "common/user_record.h"
#include "tests/scripts/script_fixture.h"

namespace tess::test {
namespace {

using scripts::Ord_CellObj;
using scripts::Plt_CellObj;

// Declares QTY at slot 10 and queues mugs if the quantity is above zero. Answering 0 therefore
// leaves the queue empty, and answering 2 adds one entry of two mugs.
constexpr std::string_view kMugs =
    "[VAR\r\n10=QTY\r\n[SCR\r\nIF QTY > 0\r\nADD_QUEUE \"Tessaline mug\", QTY, "
    "\"4.95\"\r\nENDIF\r\n";
// Needs no answers: confirming it always adds two queue entries, which the tests count.
constexpr std::string_view kTwoAdds =
    "[SCR\r\nADD_QUEUE \"Cap\", \"1\", \"10\"\r\nADD_QUEUE \"Pen\", \"3\", \"1.5\"\r\n";
constexpr std::string_view kOrderList = "[SCR\r\nOUTPUT_QUEUE\r\nQUEUE_SUM O_TOTAL\r\n";
// The script that files the finished order. It names ORDERS.TXT, writes the buyer and the queue
// rows, and puts the sum into O_TOTAL before printing it, so the QUEUE_SUM line must come ahead of
// the total line.
constexpr std::string_view kOrderOut =
    "[VAR\r\n262=O_TOTAL\r\n[SCR\r\n*FILE ORDERS.TXT\r\nOUTPUT [O_NAME]\r\nOUTPUT_QUEUE\r\n"
    "QUEUE_SUM O_TOTAL\r\nOUTPUT Total|[O_TOTAL]\r\n";

// A filled-in details form, one "NAME, value" per line and a blank line at the end. O_COMPANY and
// O_SHIP are left empty on purpose, because a form without them is still complete.
std::string Answers(std::string_view card = "4111111111111111",
                    std::string_view name = "Ann Buyer") {
  return "O_NAME, " + std::string(name) +
         "\r\nO_COMPANY, \r\nO_STREET, 1 Main St\r\nO_CITYSTATE, Town\r\nO_COUNTRY, Land\r\n"
         "O_POSTAL, 12345\r\nO_PHONE, 555\r\nO_CARDHOLD, Ann Buyer\r\nO_METHOD, VISA\r\n"
         "O_CARDNUM, " +
         std::string(card) + "\r\nO_CARDEXP, 12/29\r\nO_SHIP, \r\n\r\n";
}

class OrderCellsTest : public ::testing::Test {
 protected:
  // Registers both cell types so that the net can create them by name, as happens when a confirmed
  // template asks for an order cell. The cells share the fixture's node, which holds the queue,
  // the order cell's handle and the caller.
  OrderCellsTest() {
    CellFactory& factory = home.env.ctx.factory;
    factory.Register("MENU_PLATE",
                     [this](CellNetProt& net, std::string_view h, std::string_view p) {
                       return std::make_unique<Plt_CellObj>(net, h, p, home.node);
                     });
    factory.Register("ORDER_MAN", [this](CellNetProt& net, std::string_view h, std::string_view p) {
      return std::make_unique<Ord_CellObj>(net, h, p, home.node);
    });
    UserType& user = home.node.caller.user.User_ActiveData;
    // Oddly cased on purpose: the details form is expected to show it as "Ann O'Buyer".
    SetFieldText(user.Name, "ANN o'BUYER");
    SetFieldText(user.Street, "1 Main St");
    SetFieldText(user.City, "Town");
    SetFieldText(user.Country, "Land");
    SetFieldText(user.Postal, "12345");
    SetFieldText(user.HomePhone, "555-1234");
    home.Script("MUGS.SCR", kMugs);
    home.Script("TWO.SCR", kTwoAdds);
    home.Script("orderlst.scr", kOrderList);
    home.Script("ORDEROUT.SCR", kOrderOut);
  }

  CellNetProt& Net() { return home.env.ctx.CellDrv; }
  // A template cell with SETRES sent; its handle.
  std::string Template(std::string_view name, std::string_view title = "Mugs") {
    // The counter is shared with Confirm and gives each cell its own handle, so one test can have
    // several templates.
    const std::string h = "PLT" + std::to_string(++made_);
    Net().AddCell(std::make_unique<Plt_CellObj>(Net(), h, "0", home.node));
    Net().AddMsg(h, "CMD=SETRES DATA=" + std::string(name) + " TITLE=(" + std::string(title) + ")");
    return h;
  }
  // Starts with what is already on the link, then runs the net and collects after each pass, so
  // packets come back in sending order. Several passes are needed because a message handled in one
  // can create a cell that speaks in a later one.
  std::vector<SentPacket> Pass(int passes = 3) {
    std::vector<SentPacket> all = home.env.link.Drain();
    for (int i = 0; i < passes; ++i) {
      Net().RunNet();
      auto s = home.env.link.Drain();
      all.insert(all.end(), s.begin(), s.end());
    }
    return all;
  }
  // Keeps command packets as "destination bytes" and drops data packets, so a test can compare the
  // command flow alone.
  std::vector<std::string> Commands(const std::vector<SentPacket>& sent) {
    std::vector<std::string> out;
    for (const SentPacket& p : sent) {
      if (p.kind == P_ComPkt) out.push_back(p.dest + " " + p.bytes);
    }
    return out;
  }
  // Confirms a template with answers; returns what was sent.
  std::vector<SentPacket> Confirm(const std::string& cell, std::string_view answers,
                                  std::string_view extra = {}) {
    // A fresh name for each confirmation, so that a file left open by an earlier one cannot be
    // mistaken for this one.
    const std::string name = "ANS" + std::to_string(++made_);
    home.RamText(name + ".DAT", answers);
    std::string line = "CMD=PLATE_OK DATA=" + name;
    // EXTRA carries the handle of the form being confirmed, which lets the order cell tell its
    // current form from an old one.
    if (!extra.empty()) line += " EXTRA=" + std::string(extra);
    Net().AddMsg(cell, line);
    last_answers_ = name + ".DAT";
    return Pass();
  }
  // Null while no order cell exists under the node's recorded handle.
  Ord_CellObj* Order() { return dynamic_cast<Ord_CellObj*>(Net().FindCell(home.node.order_man)); }
  bool Open(std::string_view ram) { return home.env.ctx.ram.GetFileHandle(ram) != nullptr; }
  // A template confirmed with QTY=2: the order cell is up; the details form's handle.
  Ord_CellObj& Ordering() {
    const std::string t = Template("MUGS");
    Pass();
    Confirm(t, "QTY, 2\r\n\r\n");
    Ord_CellObj* order = Order();
    EXPECT_NE(order, nullptr);
    return *order;
  }

  ScriptHome home;
  int made_ = 0;
  std::string last_answers_;
};

TEST_F(OrderCellsTest, SetresShowsTheTemplateAndItsTitle) {
  const std::string h = Template("MUGS", "Mugs");
  // The title is addressed to the form itself, so it has to follow the command that shows the
  // form.
  EXPECT_EQ(Commands(Pass()), (std::vector<std::string>{
                                  "* CMD=DISPLAY_SHOWPLT DEST=" + h + " ROUTE=" + h + " DATA=MUGS",
                                  h + " CMD=SETTITLE TITLE=(Mugs)"}));
}

TEST_F(OrderCellsTest, ConfirmingClosesTheAnswerFileAndTheCell) {
  // NOSCRIPT has no script among the fixture's files: a template with nothing to run must still
  // close its answer file and its cell.
  for (std::string_view name : {"MUGS", "NOSCRIPT"}) {
    SCOPED_TRACE(name);
    const std::string h = Template(name);
    Pass();
    const std::vector<std::string> sent = Commands(Confirm(h, "QTY, 0\r\n\r\n"));
    EXPECT_EQ(sent, (std::vector<std::string>{"* CMD=APPS_DISPOSE DEST=" + h}));
    EXPECT_FALSE(Open(last_answers_));
    EXPECT_EQ(Net().FindCell(h), nullptr);
    // A quantity of 0 queues nothing, so no order cell was asked for.
    EXPECT_TRUE(home.node.order_man.empty());
  }
  // Compares the number of open RAM files with the one at the start, which also catches a script
  // or output file left behind.
  EXPECT_EQ(home.env.ctx.ram.OpenCount(), home.baseline);
}

TEST_F(OrderCellsTest, HostileTemplateNamesShowAndRunNothing) {
  home.dir.Write("EVIL.SCR", "[SCR\r\nADD_QUEUE \"x\", \"1\", \"1\"\r\n");
  // Names with either kind of separator, an absolute path, the order cell's own two scripts in
  // either case, an empty name and one of 33 characters.
  for (std::string_view name : {"..\\ORDEROUT", "..\\EVIL", "/abs/x", "ORDEROUT", "orderlst",
                                "../EVIL", "", "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456"}) {
    SCOPED_TRACE(name);
    home.env.console.Clear();
    const std::string h = Template(name);
    const std::vector<std::string> sent = Commands(Pass());
    // The dispose command alone: no form was shown, and the cell has gone, so there is nothing
    // left to confirm.
    EXPECT_EQ(sent, (std::vector<std::string>{"* CMD=APPS_DISPOSE DEST=" + h}));
    EXPECT_TRUE(home.env.console.Has("Template refused"));
    EXPECT_EQ(Net().FindCell(h), nullptr);
  }
  EXPECT_EQ(home.node.queue.ProdQueueIDX(), 0);
  EXPECT_TRUE(scripts::ValidTemplateName("Mugs_2-b"));
  EXPECT_FALSE(scripts::ValidTemplateName("a b"));
  // A dot is refused because a template is named without its extension: MUGS stands for MUGS.SCR.
  EXPECT_FALSE(scripts::ValidTemplateName("MUGS.SCR"));
}

TEST_F(OrderCellsTest, TheOrderCellStartsOnceAndShowsTheDetailsForm) {
  const std::string t = Template("TWO");
  Pass();
  home.env.link.Drain();
  const std::string answers = "ANSX.DAT";
  home.RamText(answers, "\r\n");
  Net().AddMsg(t, "CMD=PLATE_OK DATA=ANSX");
  // A single pass, so the order cell's handle can be read from the node before the cell has
  // spoken.
  Net().RunNet();  // the template runs its script and asks for the order cell
  const std::string order = home.node.order_man;
  ASSERT_FALSE(order.empty());
  const std::vector<SentPacket> sent = Pass();
  Ord_CellObj* cell = Order();
  ASSERT_NE(cell, nullptr);
  EXPECT_EQ(cell->ParentHandle(), t);
  const std::string p = cell->PlateHand();
  // SHOWPLT with the variables file, the file itself, then the title.
  ASSERT_GE(sent.size(), 4u);
  // One "slot=NAME,value" line for each form field, filled from the caller's record. The payment
  // method starts as VISA, and fields the record cannot supply stay empty.
  const std::string lines =
      "250=O_NAME,Ann O'Buyer\r\n251=O_COMPANY,\r\n252=O_STREET,1 Main "
      "St\r\n253=O_CITYSTATE,Town\r\n"
      "254=O_COUNTRY,Land\r\n255=O_POSTAL,12345\r\n256=O_PHONE,555-1234\r\n"
      "257=O_CARDHOLD,Ann O'Buyer\r\n258=O_METHOD,VISA\r\n259=O_CARDNUM,\r\n260=O_CARDEXP,\r\n"
      "261=O_SHIP,\r\n";
  // First in the list because Pass drains what the single RunNet above had already sent.
  EXPECT_EQ(sent[0], Cmd("*", "CMD=APPS_DISPOSE DEST=" + t));
  const std::string& show = sent[1].bytes;
  // The data name is generated at run time, so it is taken from the packet and the whole command
  // is rebuilt around it.
  const std::string a = ExtractToken(show, "DATA=ORDERMAN,", 0);
  // The command announces the file's size in bytes ahead of the packet that carries it, so the
  // count must match the lines exactly.
  EXPECT_EQ(show, "CMD=DISPLAY_SHOWPLT DEST=" + p + " ROUTE=" + order + " DATA=ORDERMAN," + a +
                      " PEND=" + a + ".RES," + std::to_string(lines.size()));
  EXPECT_EQ(sent[2], (SentPacket{P_ResPkt, a, lines}));
  EXPECT_EQ(sent[3], Cmd(p, "CMD=SETTITLE TITLE=(Ordering & Shipping Information)"));
  EXPECT_EQ(home.node.caller.vars.GetVarList("O_METHOD"), "VISA");
  // A second such template reaches the same cell with PROCLIST.
  const std::string t2 = Template("TWO");
  Pass();
  Confirm(t2, "\r\n");
  EXPECT_EQ(home.node.order_man, order);
  // Two entries from each of the two templates; the existing order cell is reused and keeps its
  // handle.
  EXPECT_EQ(home.node.queue.ProdQueueIDX(), 4);
}

TEST_F(OrderCellsTest, TwoTemplatesInOnePassMakeOneOrderCell) {
  const std::string t1 = Template("TWO");
  const std::string t2 = Template("MUGS");
  Pass();
  home.RamText("A1.DAT", "\r\n");
  home.RamText("A2.DAT", "QTY, 1\r\n\r\n");
  // Both confirmations are queued before the net runs, so the second template may be handled
  // before the first one's order cell is up.
  Net().AddMsg(t1, "CMD=PLATE_OK DATA=A1");
  Net().AddMsg(t2, "CMD=PLATE_OK DATA=A2");
  Pass(4);
  int orders = 0;
  // Scans the slots of the net, because the node's handle names one order cell and would not
  // reveal a second.
  for (std::size_t i = 0; i < CellNetProt::NetSize; ++i) {
    if (dynamic_cast<Ord_CellObj*>(Net().CellAt(i))) ++orders;
  }
  EXPECT_EQ(orders, 1);
  // Two entries from TWO and one from MUGS with a quantity of 1.
  EXPECT_EQ(home.node.queue.ProdQueueIDX(), 3);
}

TEST_F(OrderCellsTest, TheDetailsFormMustBeComplete) {
  Ord_CellObj& order = Ordering();
  const std::string form = order.PlateHand();
  struct Case {
    std::string label;
    std::string answers;
  } refused[] = {
      {"card number empty", Answers("")},
      {"card number missing",
       [] {
         std::string s = Answers();
         // Cuts the whole line, so the field is absent and not merely empty. The length counted
         // relies on the default card number.
         s.erase(s.find("O_CARDNUM"), std::string("O_CARDNUM, 4111111111111111\r\n").size());
         return s;
       }()},
      {"blank name", Answers("4111", "   ")},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.label);
    const std::vector<std::string> sent = Commands(Confirm(order.Handle(), c.answers));
    ASSERT_EQ(sent.size(), 1u);
    // The note's handle is generated, so the text before and after it is compared separately.
    EXPECT_TRUE(sent[0].starts_with("* CMD=DISPLAY_OKNOTE DEST="));
    EXPECT_TRUE(sent[0].ends_with(
        " CMDLINE=(Purchase Information,Please complete the Information Template.)"));
    EXPECT_TRUE(order.InfoMode());
    EXPECT_FALSE(Open(last_answers_));
    // The same form stays up after a refusal, so the buyer can correct it.
    EXPECT_EQ(order.PlateHand(), form);
  }
  EXPECT_FALSE(order.PlateVerify("NOSUCH.DAT"));
  // Filled in (O_COMPANY still empty) under a data name that was refused before: the new file
  // is checked.
  home.RamText("SAME.DAT", Answers(""));
  Net().AddMsg(order.Handle(), "CMD=PLATE_OK DATA=SAME");
  Pass();
  EXPECT_TRUE(order.InfoMode());
  // The name is free for reuse because the refused file was closed; the new contents decide this
  // time.
  home.RamText("SAME.DAT", Answers());
  Net().AddMsg(order.Handle(), "CMD=PLATE_OK DATA=SAME");
  const std::vector<std::string> sent = Commands(Pass());
  EXPECT_FALSE(order.InfoMode());
  const std::string list = order.PlateHand();
  ASSERT_GE(sent.size(), 3u);
  // The details form is taken down before the purchase list is shown in its place.
  EXPECT_EQ(sent[0], "* CMD=APPS_DISPOSE DEST=" + form);
  EXPECT_EQ(sent[1],
            "* CMD=DISPLAY_SHOWPLT DEST=" + list + " ROUTE=" + order.Handle() + " DATA=ORDERLST");
  EXPECT_EQ(sent[2], list + " CMD=SETTITLE TITLE=(Purchase Queue)");
  // The order cell stacks a PROCLIST to itself through the node, which is how the new form comes
  // to receive its rows.
  EXPECT_EQ(home.node.stacked, (std::vector<std::string>{order.Handle() + " CMD=PROCLIST"}));
  // Accepted answers go into the caller's variables, from where the order script prints them.
  EXPECT_EQ(home.node.caller.vars.GetVarList("O_CARDNUM"), "4111111111111111");
}

TEST_F(OrderCellsTest, ProclistSendsTheListToTheFormThatShows) {
  Ord_CellObj& order = Ordering();
  const std::string form = order.PlateHand();
  Net().AddMsg(order.Handle(), "CMD=PROCLIST");
  const std::vector<SentPacket> sent = Pass();
  ASSERT_EQ(sent.size(), 2u);
  const std::string h = ExtractToken(sent[0].bytes, "DATA=", 0);
  // The price column holds the unit price, 4.95, and not the 9.90 for two.
  const std::string rows = "Tessaline mug|2 x|4.95\r\n";
  EXPECT_EQ(sent[0], Cmd(form, "CMD=LISTDATA DATA=" + h + " PEND=" + h + ".RES," +
                                   std::to_string(rows.size())));
  EXPECT_EQ(sent[1], (SentPacket{P_ResPkt, h, rows}));
}

TEST_F(OrderCellsTest, AWholeOrderFilesItAndLeavesNothingOpen) {
  Ord_CellObj& order = Ordering();
  // Copied now, because the order cell is destroyed before the test ends and the reference dies
  // with it.
  const std::string handle = order.Handle();
  Confirm(handle, Answers());
  Net().AddMsg(handle, "CMD=PROCLIST");
  Pass();
  const std::string list = order.PlateHand();
  // A stale confirmation from the details form is no order.
  home.env.console.Clear();
  // The handle given is not that of the form now showing, so nothing is filed. The answer file is
  // closed all the same and the cell lives on.
  Confirm(handle, Answers(), "OLDFORM");
  EXPECT_FALSE(Open(last_answers_));
  EXPECT_NE(Net().FindCell(handle), nullptr);
  EXPECT_FALSE(std::filesystem::exists(home.dir.str() + "ORDERS.TXT"));
  // Names the list that is showing, which makes this the real confirmation.
  const std::vector<std::string> sent = Commands(Confirm(handle, "\r\n", list));
  EXPECT_EQ(sent, (std::vector<std::string>{"* CMD=APPS_DISPOSE DEST=" + list}));
  EXPECT_EQ(Net().FindCell(handle), nullptr);
  // Names fill a 36-character column and the quantity and price eight each, aligned right. The
  // total row has just two fields, so 9.90 (2 x 4.95) sits in the quantity column and the empty
  // price leaves eight blanks.
  EXPECT_EQ(home.dir.Read("ORDERS.TXT"), " Ann Buyer\r\n Tessaline mug" + std::string(23, ' ') +
                                             "     2 x    4.95\r\n"
                                             " Total" +
                                             std::string(31, ' ') + "    9.90        \r\n");
  EXPECT_EQ(home.node.queue.ProdQueueIDX(), 0);
  EXPECT_TRUE(home.node.order_man.empty());
  EXPECT_EQ(home.env.ctx.ram.OpenCount(), home.baseline);
}

TEST_F(OrderCellsTest, CancellingEmptiesTheQueue) {
  Ord_CellObj& order = Ordering();
  const std::string handle = order.Handle();
  ASSERT_EQ(home.node.queue.ProdQueueIDX(), 1);
  // Cancelling ends the cell and empties the queue without running the order script, so no order
  // file appears.
  Net().AddMsg(handle, "CMD=PLATE_CANCEL");
  Pass();
  EXPECT_EQ(Net().FindCell(handle), nullptr);
  EXPECT_EQ(home.node.queue.ProdQueueIDX(), 0);
  EXPECT_FALSE(std::filesystem::exists(home.dir.str() + "ORDERS.TXT"));
  EXPECT_EQ(home.env.ctx.ram.OpenCount(), home.baseline);
}

TEST_F(OrderCellsTest, ASecondOrderCellsEndLeavesTheQueueAlone) {
  Ord_CellObj& first = Ordering();
  const std::string own = first.Handle();
  // An extension's order cell, made while the first is the queue's.
  Net().AddCell(std::make_unique<Ord_CellObj>(Net(), "SECOND", "0", home.node));
  Pass();
  // The second cell does not take over the node's handle while the first one holds it.
  EXPECT_EQ(home.node.order_man, own);
  Net().AddMsg("SECOND", "CMD=CLOSED");
  Pass();
  EXPECT_EQ(Net().FindCell("SECOND"), nullptr);
  EXPECT_EQ(home.node.order_man, own);
  // The queue is emptied by the end of the cell the node names, so the first buyer's entry
  // survives this one.
  EXPECT_EQ(home.node.queue.ProdQueueIDX(), 1);
}

}  // namespace
}  // namespace tess::test
