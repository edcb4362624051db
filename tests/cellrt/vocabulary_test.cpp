// The shared window commands: their exact texts, the free-text rules, the client's reading,
// and the window protocol between test cells and the fake link (answers by ROUTE=, the kill
// ring after closing, two-sided closing, answers without a question).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "cellrt/commands.h"
#include "cellrt/window_cmds.h"
#include "cmdline/cmdline.h"
#include "cmdline/hold.h"
#include "tests/support/fake_link.h"

namespace tess {
namespace {

using test::Cmd;
using test::LinkedContext;
using test::SentPacket;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The pointer is borrowed from ctx.ram. Callers pass it to a send function and do not close the
// file themselves, since the link does that once the data is out.
RamFileObj* MakeFile(CellContext& ctx, std::string_view name, std::string_view content) {
  RamFileObj* f = ctx.ram.RamOpenFile(name, 128, 1, 100000);
  f->RF_Write(content);
  return f;
}

// ---------------------------------------------------------------------------------------------
// Exact texts, each sent on a fresh link (handles start at 0001).

struct TextCase {
  const char* name;
  // Link and context are passed in rather than captured, because each case runs on a pair of its
  // own.
  std::function<void(PSyncObj&, CellContext&)> send;
  // In sending order: a command comes before the data packet it refers to.
  std::vector<SentPacket> want;
};

TEST(WindowCommandTexts, BuildersSendTheExactLines) {
  const std::string vars = "1=O_NAME,\r\n2=O_STREET,\r\n";  // 24 bytes
  // 37 characters plus CR and LF make the 39 that PEND= must announce.
  const std::string tree = "ID=(1) DISP=(Root) ICON=(0) DEPTH=(0)\r\n";
  const std::vector<TextCase> cases = {
      {"note",
       [](PSyncObj& l, CellContext& c) { SendNote(l, c, "Mail", "No Mail Available."); },
       {Cmd("*", "CMD=DISPLAY_OKNOTE DEST=CELL0001 CMDLINE=(Mail,No Mail Available.)")}},
      {"question",
       [](PSyncObj& l, CellContext& c) {
         // The handle given here is the cell that wants the answer, so it lands in ROUTE=. The
         // question's window takes a fresh handle, CELL0001, as DEST=.
         AskYesNo(l, c, "CELL0007", "Save Message", "Post this message Privately?");
       },
       {Cmd("*",
            "CMD=DISPLAY_YESNO DEST=CELL0001 ROUTE=CELL0007 CMDLINE=(Save Message,Post this "
            "message Privately?)")}},
      {"plate in the cell's own window",
       [](PSyncObj& l, CellContext& c) { ShowPlate(l, c, "CELL0005", "", "LOGON"); },
       {Cmd("*", "CMD=DISPLAY_SHOWPLT DEST=CELL0005 DATA=LOGON")}},
      {"plate answering to a route",
       [](PSyncObj& l, CellContext& c) { ShowPlate(l, c, "CELL0009", "CELL0005", "MSEARCH"); },
       {Cmd("*", "CMD=DISPLAY_SHOWPLT DEST=CELL0009 ROUTE=CELL0005 DATA=MSEARCH")}},
      {"plate with a variables file",
       [&vars](PSyncObj& l, CellContext& c) {
         // The RAM file's own name, ORDERVARS, does not travel: the data goes out as PKT0001, and
         // the command names that packet. PEND= adds the file and the size, 24, that the receiver
         // has to wait for.
         ShowPlate(l, c, "CELL0009", "CELL0005", "ORDERMAN", MakeFile(c, "ORDERVARS", vars));
       },
       {Cmd("*",
            "CMD=DISPLAY_SHOWPLT DEST=CELL0009 ROUTE=CELL0005 DATA=ORDERMAN,PKT0001 "
            "PEND=PKT0001.RES,24"),
        SentPacket{P_ResPkt, "PKT0001", vars}}},
      {"title",
       [](PSyncObj& l, CellContext&) { SetTitle(l, "CELL0005", "Logon"); },
       {Cmd("CELL0005", "CMD=SETTITLE TITLE=(Logon)")}},
      {"preview title, size before the title",
       [](PSyncObj& l, CellContext&) { SetTitle(l, "CELL0005", "REPORT.ZIP", 123456); },
       {Cmd("CELL0005", "CMD=SETTITLE DATA=123456 TITLE=(REPORT.ZIP)")}},
      {"window disposal",
       [](PSyncObj& l, CellContext&) { DisposeWindow(l, "CELL0009"); },
       {Cmd("*", "CMD=APPS_DISPOSE DEST=CELL0009")}},
      {"variables as a resource",
       [&vars](PSyncObj& l, CellContext& c) {
         // Without a packet type the data goes out as a resource packet, and PEND= names a .RES
         // file.
         SendWithData(l, c, "*", LineBuilder().Word(kKeyCmd, kCmdSetVars),
                      MakeFile(c, "VARS", vars));
       },
       {Cmd("*", "CMD=SETVARS DATA=PKT0001 PEND=PKT0001.RES,24"),
        SentPacket{P_ResPkt, "PKT0001", vars}}},
      {"tree data as a data packet",
       [&tree](PSyncObj& l, CellContext& c) {
         // With P_DatPkt both the packet type and the extension in PEND= change, to a data packet
         // and .DAT.
         SendWithData(l, c, "CELL0003", LineBuilder().Word(kKeyCmd, kCmdSetData),
                      MakeFile(c, "TREEDATA.DAT", tree), P_DatPkt);
       },
       {Cmd("CELL0003", "CMD=SET_DATA DATA=PKT0001 PEND=PKT0001.DAT,39"),
        SentPacket{P_DatPkt, "PKT0001", tree}}},
      {"pull-down menu, two blanks",
       [](PSyncObj& l, CellContext&) { SendPullDown(l, "PKT0004", 345); },
       {Cmd("*", "CMD=DISPLAY_PULLDOWN  DATA=PKT0004 PEND=PKT0004.DAT,345")}},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new context for each case restarts the numbering, which is why CELL0001 and PKT0001 can
    // stand in the expected texts of several cases.
    LinkedContext w;
    c.send(w.link, w.ctx);
    EXPECT_EQ(w.link.Drain(), c.want);
    EXPECT_EQ(w.ctx.ram.OpenCount(), 0u) << "the link closes what it has sent";
  }
}

TEST(WindowCommandTexts, DataWithoutAFileSendsNothing) {
  LinkedContext w;
  // The two functions report a null file differently: SendWithData by an empty string,
  // SendWithDataAs by false.
  EXPECT_EQ(SendWithData(w.link, w.ctx, "*", LineBuilder().Word(kKeyCmd, kCmdSetVars), nullptr),
            "");
  EXPECT_FALSE(
      SendWithDataAs(w.link, "*", LineBuilder().Word(kKeyCmd, kCmdSetVars), nullptr, "PKT0001"));
  // The command must not go out either, or the client would hold it for a file that never arrives.
  EXPECT_THAT(w.link.Drain(), IsEmpty());
}

// ---------------------------------------------------------------------------------------------
// Free text: ")" cannot end the group, CR or LF cannot end the line, keys stay in front.

TEST(WindowCommandTexts, FreeTextCannotEndTheGroupOrTheLine) {
  LinkedContext w;
  // Each ")" turns into "]", and CR and LF into one blank each, so "1)\r\nCMD" becomes "1]  CMD".
  // An opening parenthesis may stay, as it cannot end the group.
  SetTitle(w.link, "CELL0005", "Re: (draft) 1)\r\nCMD=APPS_DISPOSEALL");
  SendNote(w.link, w.ctx, "Bad)\rTitle", "text) more\nlines");
  const auto sent = w.link.DrainCommands();
  ASSERT_THAT(
      sent, ElementsAre(Cmd("CELL0005", "CMD=SETTITLE TITLE=(Re: (draft] 1]  CMD=APPS_DISPOSEALL)"),
                        Cmd("*",
                            "CMD=DISPLAY_OKNOTE DEST=CELL0001 CMDLINE=(Bad] Title,text] more "
                            "lines)")));

  // Read back the way every receiver reads a line: through a command stack (which cuts at a
  // CR or LF) and the token look-up.
  for (const SentPacket& p : sent) w.link.InjectCommand("CELL0002", p.bytes);
  const std::string title = w.link.FindCommand("CELL0002");
  // Equal to what was sent, so the stack found no line end to cut at and the planted command
  // stayed part of the title.
  EXPECT_EQ(title, sent[0].bytes);
  EXPECT_EQ(ExtractToken(title, kKeyCmd, 0), "SETTITLE");
  // With 1 as the last argument the value is read from between the parentheses, blanks included;
  // with 0 it ends at a blank.
  EXPECT_EQ(ExtractToken(title, kKeyTitle, 1), "Re: (draft] 1]  CMD=APPS_DISPOSEALL");
  // The first look-up took the title line off the stack, so the same handle now yields the note.
  const std::string note = w.link.FindCommand("CELL0002");
  EXPECT_EQ(note, sent[1].bytes);
  EXPECT_EQ(SplitCmdLine(ExtractToken(note, kKeyCmdLine, 1)).text, "text] more lines");
}

TEST(WindowCommandTexts, KeysStayAheadOfFreeTextAndOnlyTextIsShortened) {
  // A title that plants a key of its own cannot shadow the real one.
  const std::string preview = TitleLine("x DATA=9 y", 123456);
  // The size is written before TITLE=, and the look-up takes the first DATA= it meets, so the 9
  // inside the title is never reached.
  EXPECT_EQ(ExtractToken(preview, kKeyData, 0), "123456");

  const std::string long_text(300, 'x');
  const std::string note = NoteLine("CELL0001", "Mail", long_text);
  // The 300 characters do not fit, so the text is shortened until the line, closing parenthesis
  // included, is exactly kLineWidth long. DEST= and the title keep their full values.
  EXPECT_EQ(note.size(), kLineWidth);
  EXPECT_EQ(note.back(), ')');
  EXPECT_EQ(ExtractToken(note, kKeyDest, 0), "CELL0001");
  EXPECT_EQ(SplitCmdLine(ExtractToken(note, kKeyCmdLine, 1)).title, "Mail");

  const std::string question = YesNoLine("CELL0001", "CELL0002", "Ask", long_text);
  EXPECT_EQ(question.size(), kLineWidth);
  // ROUTE= must survive the shortening whole, or the answer would go to the wrong cell.
  EXPECT_EQ(ExtractToken(question, kKeyRoute, 0), "CELL0002");
}

// ---------------------------------------------------------------------------------------------
// The client's reading

TEST(ClientReading, CmdLineSplitsAtTheFirstCommaOnly) {
  struct Case {
    const char* value;
    const char* title;
    const char* text;
  };
  // Everything after the first comma is text, including further commas and a leading blank.
  // Without a comma the whole value is the title, so "Mail," and "NoComma" both give an empty
  // text.
  const Case cases[] = {
      {"Mail,No Mail Available.", "Mail", "No Mail Available."},
      {"Sorry...,Your password was incorrect, please try again.", "Sorry...",
       "Your password was incorrect, please try again."},
      {"AutoLogon, Account not found.", "AutoLogon", " Account not found."},
      {"Mail,", "Mail", ""},
      {"NoComma", "NoComma", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    const NoteText split = SplitCmdLine(c.value);
    EXPECT_EQ(split.title, c.title);
    EXPECT_EQ(split.text, c.text);
  }
}

TEST(ClientReading, NoteRoundTripKeepsCommasOfTheText) {
  LinkedContext w;
  SendNote(w.link, w.ctx, "Chat Invitation", "Join us, please, on channel 2.");
  SendNote(w.link, w.ctx, "Mail, urgent", "Read it.");  // a comma in a title cannot move the split
  const auto sent = w.link.DrainCommands();
  ASSERT_EQ(sent.size(), 2u);
  const NoteText first = SplitCmdLine(ExtractToken(sent[0].bytes, kKeyCmdLine, 1));
  EXPECT_EQ(first.title, "Chat Invitation");
  EXPECT_EQ(first.text, "Join us, please, on channel 2.");
  const NoteText second = SplitCmdLine(ExtractToken(sent[1].bytes, kKeyCmdLine, 1));
  // The sender turns a comma in the title into a semicolon, because the reader would otherwise
  // split there and give "Mail" with " urgent,Read it." as the text.
  EXPECT_EQ(second.title, "Mail; urgent");
  EXPECT_EQ(second.text, "Read it.");
}

TEST(ClientReading, PullDownWithTwoBlanksReadsAsWithOne) {
  const std::string two = PullDownLine("PKT0004", 345);
  const std::string one = "CMD=DISPLAY_PULLDOWN DATA=PKT0004 PEND=PKT0004.DAT,345";
  ASSERT_EQ(two, "CMD=DISPLAY_PULLDOWN  DATA=PKT0004 PEND=PKT0004.DAT,345");
  // The double blank after the command must not become part of a value or hide the key that
  // follows it.
  for (std::string_view key : {kKeyCmd, kKeyData, kKeyPend}) {
    EXPECT_EQ(ExtractToken(two, key, 0), ExtractToken(one, key, 0)) << key;
  }
  EXPECT_EQ(ExtractToken(two, kKeyCmd, 0), kCmdDisplayPullDown);

  // The hold rules read it the same way: held until PKT0004.DAT holds 345 bytes.
  int32_t have = 344;
  // Reads have at the time of each call, so raising it later acts like more of the file arriving.
  const FileSizeLookup size = [&have](std::string_view name) {
    return name == "PKT0004.DAT" ? have : 0;
  };
  // The line has no part that depends on a sequence number, so this look-up just reports none.
  const SeqLookup no_seq = [](std::string_view) { return -1; };
  std::string stored = two;
  // One byte short, 344 of 345, and the command stays held. The same stored text is tried again
  // below, so a refusal must leave it usable.
  EXPECT_FALSE(ReleaseCommand(stored, "CELL0001", size, no_seq));
  have = 345;
  const auto released = ReleaseCommand(stored, "CELL0001", size, no_seq);
  ASSERT_TRUE(released);
  EXPECT_EQ(ExtractToken(*released, kKeyCmd, 0), kCmdDisplayPullDown);
  EXPECT_EQ(ExtractToken(*released, kKeyData, 0), "PKT0004");
}

TEST(ClientReading, AnswersGoToRouteElseToTheWindow) {
  // A ROUTE= takes precedence over DEST=. The second plate has no route, so its answer goes to the
  // window's own handle.
  EXPECT_EQ(AnswerRoute(ShowPlateLine("CELL0009", "CELL0005", "MSEARCH")), "CELL0005");
  EXPECT_EQ(AnswerRoute(ShowPlateLine("CELL0005", "", "LOGON")), "CELL0005");
  EXPECT_EQ(AnswerRoute(YesNoLine("CELL0003", "CELL0002", "T", "Q?")), "CELL0002");
}

// ---------------------------------------------------------------------------------------------
// Test cells

// Owns a client window under its handle. Closes both halves whichever side starts: "CLOSED"
// from its window, or "CMD=QUIT" from a cell of the node.
class WindowCell : public CellProto {
 public:
  WindowCell(CellNetProt& net, std::string_view handle, PSyncObj& link,
             std::vector<std::string>* log)
      : CellProto(net, handle, "0"), link_(link), log_(log) {}
  void CommandProc() override {
    const std::string cmd = ExtractToken(Inbox(), kKeyCmd, 0);
    // The command was copied out above, so the inbox can be emptied before acting on it.
    SetMsg("");
    log_->push_back(cmd);
    // Either start ends in this one call, so the client is told to drop the window and the node
    // drops the cell no matter which side began.
    if (cmd == kCmdClosed || cmd == "QUIT") CloseWindowAndCell(link_, *this);
  }

 private:
  PSyncObj& link_;
  std::vector<std::string>* log_;
};

// Shows the order form in a separate window that answers to this cell, then reads the answers.
class PlateCell : public CellProto {
 public:
  PlateCell(CellNetProt& net, std::string_view handle, PSyncObj& link)
      : CellProto(net, handle, "0"), link_(link) {}
  // Works in two steps across separate messages: CMD=SETRES draws a handle for the form and sends
  // the form, and the later PLATE_OK brings the answers as a file and the form's handle in EXTRA=.
  // The handle from EXTRA= is then used to dispose of the window.
  void CommandProc() override {
    // A copy, because clearing the inbox comes next and DATA= and EXTRA= are still read from the
    // line afterwards.
    const std::string line = Inbox();
    SetMsg("");
    const std::string cmd = ExtractToken(line, kKeyCmd, 0);
    CellContext& ctx = Ctx();
    if (cmd == kCmdSetRes) {
      // The form is a window apart from the cell's own, so its handle belongs to no cell.
      // ShowPlate therefore also gets Handle() as the route; without it the answers would go to
      // the form's handle, where nobody reads them.
      form = MakeCellHandle(ctx.handles);
      RamFileObj* vars = ctx.ram.RamOpenFile("ORDERVARS", 128, 1, 16000);
      vars->RF_WriteLn("1=O_NAME,");
      ShowPlate(link_, ctx, form, Handle(), "ORDERMAN", vars);
      SetTitle(link_, form, "Ordering & Shipping Information");
    } else if (cmd == kCmdPlateOk) {
      // The command names the packet without its extension: DATA=PKT0100 means the file
      // PKT0100.DAT.
      const std::string file = ExtractToken(line, kKeyData, 0) + std::string(kDatExt);
      // Copied out before the file is closed below, since the view points into the file. Should
      // the file be absent, answers keeps its former value.
      if (RamFileObj* f = ctx.ram.GetFileHandle(file)) answers = std::string(f->View());
      // The receiving cell closes an incoming file itself; the link closes just the files that it
      // sends.
      ctx.ram.RamCloseFile(file);
      extra = ExtractToken(line, kKeyExtra, 0);
      DisposeWindow(link_, extra);
    }
  }

  std::string form;
  std::string answers;
  std::string extra;

 private:
  PSyncObj& link_;
};

// Asks a question on "CMD=ASK" and acts on an answer only while its question is outstanding.
class AskingCell : public CellProto {
 public:
  AskingCell(CellNetProt& net, std::string_view handle, PSyncObj& link)
      : CellProto(net, handle, "0"), link_(link) {}
  void CommandProc() override {
    const std::string cmd = ExtractToken(Inbox(), kKeyCmd, 0);
    SetMsg("");
    if (cmd == "ASK") {
      // The topic "queue" is not shown to the user. It comes back with the answer and tells the
      // cell which question was settled.
      question_.Ask(link_, Ctx(), Handle(), "Receive Queue",
                    "Add REPORT.ZIP to your receive queue?", "queue");
    } else if (auto answer = question_.Take(cmd)) {
      // Take gives a result only for an answer command while a question is open, so a stray
      // QUESTION_YES adds no entry and sends no note.
      answers.push_back(answer->topic + (answer->yes ? ":yes" : ":no"));
      SendNote(link_, Ctx(), "Receive Queue", answer->yes ? "Added." : "Not added.");
    }
  }

  std::vector<std::string> answers;

 private:
  PSyncObj& link_;
  PendingQuestion question_;
};

class WindowProtocolTest : public ::testing::Test {
 protected:
  // Builds a cell of type T with a fresh handle and the shared link, then passes on whatever else
  // its constructor wants, such as the log of a WindowCell.
  template <typename T, typename... Args>
  T* Add(Args&&... args) {
    auto cell = std::make_unique<T>(ctx.CellDrv, MakeCellHandle(ctx.handles), link,
                                    std::forward<Args>(args)...);
    // Valid only until the cell is disposed of, so tests that close a cell copy its handle first.
    T* raw = cell.get();
    EXPECT_TRUE(ctx.CellDrv.AddCell(std::move(cell)));
    return raw;
  }
  // Brings a message from inside the node, without the link, and has it handled before returning.
  void Post(std::string_view dest, std::string_view msg) {
    ctx.CellDrv.AddMsg(dest, msg);
    ctx.CellDrv.ProcessMsgs();
  }

  LinkedContext w;
  // Shorthands into w, which must be declared before them.
  CellContext& ctx = w.ctx;
  test::FakeLink& link = w.link;
};

TEST_F(WindowProtocolTest, PlateOkReachesTheRouteCellWithTheFormInExtra) {
  PlateCell* cell = Add<PlateCell>();
  const std::string me = cell->Handle();
  Post(me, "CMD=SETRES");
  const auto shown = link.Drain();
  // All three packets come from the one CMD=SETRES. The title follows the form, so the window is
  // known to the client by the time it is named.
  ASSERT_EQ(shown.size(), 3u);  // the form, its variables, its title
  const std::string plate = shown[0].bytes;
  EXPECT_EQ(ExtractToken(plate, kKeyCmd, 0), kCmdDisplayShowPlt);
  const std::string form = ExtractToken(plate, kKeyDest, 0);
  EXPECT_EQ(form, cell->form);
  EXPECT_NE(form, me);
  EXPECT_EQ(shown[1].kind, P_ResPkt);
  EXPECT_EQ(shown[1].bytes, "1=O_NAME,\r\n");
  EXPECT_EQ(shown[2], Cmd(form, "CMD=SETTITLE TITLE=(Ordering & Shipping Information)"));

  // The client answers to ROUTE=, names the form in EXTRA=, and holds the command for its file.
  const std::string to = AnswerRoute(plate);
  ASSERT_EQ(to, me);
  // The size after the comma is that of the answers file: "101=ALICE" is nine characters, and CR
  // LF makes eleven.
  link.InjectCommand(to, "CMD=PLATE_OK DATA=PKT0100 EXTRA=" + form + " PEND=PKT0100.DAT,11");
  EXPECT_EQ(link.Deliver(), 0) << "held until the answers are complete";
  ASSERT_TRUE(link.InjectFile("PKT0100.DAT", "101=ALICE\r\n"));
  // The file is complete now, so the command held a moment ago goes through without being sent
  // again.
  EXPECT_EQ(link.Deliver(), 1);
  EXPECT_EQ(cell->extra, form);
  EXPECT_EQ(cell->answers, "101=ALICE\r\n");
  EXPECT_THAT(link.Drain(), ElementsAre(Cmd("*", "CMD=APPS_DISPOSE DEST=" + form)));
  EXPECT_EQ(link.StackUsed(), 0);
}

TEST_F(WindowProtocolTest, ClosedToADisposedCellReachesNothing) {
  std::vector<std::string> log;
  // The handle is copied, as the cell no longer exists once its CMD=CLOSED has been delivered.
  const std::string h = Add<WindowCell>(&log)->Handle();
  link.InjectCommand(h, "CMD=CLOSED");
  EXPECT_EQ(link.Deliver(), 1);
  ASSERT_EQ(ctx.CellDrv.FindCell(h), nullptr);
  EXPECT_TRUE(link.IsKilled(h));
  // Clears away the APPS_DISPOSE from the closing, so that the empty result further down speaks
  // for the late packets alone.
  link.Drain();

  // A late "CLOSED" and a late data file are discarded on arrival.
  link.InjectCommand(h, "CMD=CLOSED");
  // True means that the packet was taken from the client, not that it was kept: the look-up below
  // finds no such file.
  EXPECT_TRUE(link.InjectFile(h + ".RES", "late"));
  EXPECT_EQ(link.StackUsed(), 0);
  EXPECT_EQ(ctx.ram.GetFileHandle(h + ".RES"), nullptr);
  EXPECT_EQ(link.Deliver(), 0);
  EXPECT_THAT(link.Drain(), IsEmpty());
  EXPECT_THAT(log, ElementsAre("CLOSED"));

  // Unlike a handle that never had a cell: that command waits, unread.
  link.InjectCommand("CELL0FFF", "CMD=CLOSED");
  // The handle was never killed, so the link keeps the command, and Deliver reports 0 because no
  // cell is there to take it.
  EXPECT_EQ(link.StackUsed(), 1);
  EXPECT_EQ(link.Deliver(), 0);
}

TEST_F(WindowProtocolTest, ClosingSendsBothHalvesWhicheverSideStarts) {
  struct Starter {
    const char* name;
    // Starts the closing of the given cell in one of two ways: through the link, as the client
    // would, or by a message from within the node.
    std::function<void(const std::string&)> start;
  };
  const Starter starters[] = {
      {"the client",
       [this](const std::string& h) {
         link.InjectCommand(h, "CMD=CLOSED");
         link.Deliver();
       }},
      {"the host", [this](const std::string& h) { Post(h, "CMD=QUIT"); }},
  };
  for (const Starter& s : starters) {
    SCOPED_TRACE(s.name);
    std::vector<std::string> log;
    const std::string h = Add<WindowCell>(&log)->Handle();
    s.start(h);
    // Exactly one disposal, also when the client closed first: its CMD=CLOSED does not replace the
    // host's APPS_DISPOSE.
    EXPECT_THAT(link.Drain(), ElementsAre(Cmd("*", "CMD=APPS_DISPOSE DEST=" + h)));
    EXPECT_EQ(ctx.CellDrv.FindCell(h), nullptr);
    EXPECT_TRUE(link.IsKilled(h));
  }
  EXPECT_EQ(ctx.CellDrv.CellsActive(), 0);
}

TEST_F(WindowProtocolTest, ClosingASeparateWindowDisposesThatWindowAndTheCell) {
  std::vector<std::string> log;
  WindowCell* cell = Add<WindowCell>(&log);
  const std::string h = cell->Handle();
  // The extra handle names the window to dispose of in place of the cell's own. The cell that goes
  // is still the one passed in, so the two halves carry different handles here.
  CloseWindowAndCell(link, *cell, "CELL0042");
  // The closing was called from outside a message round, so one is run before looking whether the
  // cell is gone.
  ctx.CellDrv.ProcessMsgs();
  EXPECT_THAT(link.Drain(), ElementsAre(Cmd("*", "CMD=APPS_DISPOSE DEST=CELL0042")));
  EXPECT_EQ(ctx.CellDrv.FindCell(h), nullptr);
}

TEST_F(WindowProtocolTest, AnAnswerToACellThatAskedNothingHasNoEffect) {
  AskingCell* cell = Add<AskingCell>();
  const std::string me = cell->Handle();
  link.InjectCommand(me, "CMD=QUESTION_YES");
  // Counts as delivered although it has no effect: the link hands the answer over, and the cell is
  // what ignores it.
  EXPECT_EQ(link.Deliver(), 1);
  EXPECT_THAT(cell->answers, IsEmpty());
  EXPECT_THAT(link.Drain(), IsEmpty());

  Post(me, "CMD=ASK");
  const auto asked = link.DrainCommands();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(ExtractToken(asked[0].bytes, kKeyCmd, 0), kCmdDisplayYesNo);
  // The question opens in a window with a handle of its own, so just the ROUTE= brings the answer
  // back to the cell.
  EXPECT_NE(ExtractToken(asked[0].bytes, kKeyDest, 0), me);
  const std::string to = AnswerRoute(asked[0].bytes);
  ASSERT_EQ(to, me);

  link.InjectCommand(to, "CMD=QUESTION_NO");
  link.InjectCommand(to, "CMD=QUESTION_YES");  // a second answer: nothing is outstanding
  EXPECT_EQ(link.DeliverAll(), 2);
  // The first answer settles the question, so the yes that comes after the no can neither add an
  // entry nor send a second note.
  EXPECT_THAT(cell->answers, ElementsAre("queue:no"));
  const auto notes = link.DrainCommands();
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(SplitCmdLine(ExtractToken(notes[0].bytes, kKeyCmdLine, 1)).text, "Not added.");
}

TEST(PendingQuestionTest, OnlyAnswersSettleAnOutstandingQuestion) {
  LinkedContext w;
  PendingQuestion q;
  // A new object has no open question, so even a proper answer is turned down.
  EXPECT_FALSE(q.Take(kCmdQuestionYes));
  q.Ask(w.link, w.ctx, "CELL0009", "Main Folder", "Do you wish to terminate your session?", "halt");
  EXPECT_FALSE(q.Take(kCmdDoubleClick));
  // The whole command must match; beginning with QUESTION_YES is not enough. Neither of these two
  // attempts uses up the question.
  EXPECT_FALSE(q.Take("QUESTION_YESNO"));
  EXPECT_TRUE(q.Outstanding());
  const auto a = q.Take(kCmdQuestionYes);
  ASSERT_TRUE(a);
  EXPECT_TRUE(a->yes);
  EXPECT_EQ(a->topic, "halt");
  EXPECT_FALSE(q.Outstanding());
  // Taking the yes closed the question, so a later no finds nothing to settle.
  EXPECT_FALSE(q.Take(kCmdQuestionNo));
}

}  // namespace
}  // namespace tess
