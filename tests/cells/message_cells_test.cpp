// The reader, the writer and the bulletin reader at command level, over the list fixture's
// message base and user base and the fake link's real hold rules: client chunks go in out of
// order and with and without SEQ=, the writer's commands in the wrong states.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

#include "bases/message_base.h"
#include "cellrt/cellnet.h"
#include "cells/reader.h"
#include "cells/writer.h"
#include "common/dates.h"
#include "common/text.h"
#include "common/user_record.h"
#include "tests/cells/list_fixture.h"

namespace tess {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

constexpr std::string_view kCell = "CELL0200";
constexpr std::string_view kList = "CELL0100";

std::string Hex(uint32_t v) { return Long2Hex(v); }

// One MSGTEXT command as sent: its number, the cell it was addressed to and the bytes of the file
// it names.
struct Chunk {
  int seq = -1;
  std::string dest;
  std::string bytes;
};

// The MSGTEXT chunks among what was sent, each with the bytes of its file.
std::vector<Chunk> ChunksOf(const std::vector<test::SentPacket>& sent) {
  std::vector<Chunk> out;
  // Group 1 is the file name and group 2 the number. regex_match wants the whole command to fit,
  // so a MSGTEXT of any other form is left out and shows up as a wrong chunk count.
  static const std::regex re(
      "CMD=MSGTEXT DATA=([A-Z0-9]+) SEQ=([0-9]+) PEND=([A-Z0-9]+)\\.RES,([0-9]+)");
  for (std::size_t i = 0; i < sent.size(); ++i) {
    std::smatch m;
    if (sent[i].kind != P_ComPkt || !std::regex_match(sent[i].bytes, m, re)) continue;
    Chunk c{std::stoi(m[2]), sent[i].dest, {}};
    // A file follows its command on the link, so the search starts after it. If no file of that
    // name comes, bytes stays empty.
    for (std::size_t j = i + 1; j < sent.size(); ++j) {
      if (sent[j].kind == P_ResPkt && sent[j].dest == m[1].str()) {
        c.bytes = sent[j].bytes;
        break;
      }
    }
    out.push_back(c);
  }
  return out;
}

// Joins in the order sent and ignores seq, so a test that cares about numbering must check it
// separately.
std::string Joined(const std::vector<Chunk>& chunks) {
  std::string s;
  for (const Chunk& c : chunks) s += c.bytes;
  return s;
}

// The file sent under the PEND= name of the first command matching `prefix`.
std::string FileOf(const std::vector<test::SentPacket>& sent, std::string_view prefix) {
  for (std::size_t i = 0; i < sent.size(); ++i) {
    if (sent[i].kind != P_ComPkt || sent[i].bytes.rfind(prefix, 0) != 0) continue;
    const std::string pend = ExtractToken(sent[i].bytes, "PEND=", 0);
    // PEND= holds a name, ".RES," and a size; cutting at the first dot turns "PKT12.RES,300" into
    // "PKT12", the name the file packet carries.
    const std::string name = pend.substr(0, pend.find('.'));
    for (std::size_t j = i + 1; j < sent.size(); ++j) {
      if (sent[j].kind == P_ResPkt && sent[j].dest == name) return sent[j].bytes;
    }
  }
  // Empty also stands for a matching command whose file was not sent, so a comparison with a form
  // fails in both cases.
  return {};
}

// Runs message cells on a ListHome with five users. SETRES is queued straight to the cell by Add,
// while client commands are injected into the link and wait for Step to deliver them, so they meet
// the link's hold rules first.
class MessageCellTest : public ::testing::Test {
 protected:
  MessageCellTest() {
    home.AddUser("Alice Smith", "A");
    home.AddUser("Bob Jones", "B");
    home.AddUser("Carol King", "C");
    home.AddUser("Sys Op", "S");
    // A 35-character user name, there so that tests can address a long name, in lower case, and
    // have it found.
    home.AddUser(std::string(35, 'Q'), "Q");
  }

  // Each case of a table gets a handle of its own: a disposed handle stays dead on the link.
  void NewHandle() {
    char buf[16];
    // Counts up from CELL0300, then CELL0301, and so keeps clear of kCell and kList.
    std::snprintf(buf, sizeof buf, "CELL%04X", 0x300 + handles_++);
    cell_ = buf;
  }
  template <typename Cell>
  Cell& Add(std::string_view setres, std::string_view handle = {}, std::string_view parent = "0") {
    // An empty handle stands for the current cell_, so a test that calls NewHandle first need not
    // pass it.
    if (handle.empty()) handle = cell_;
    home.env.ctx.CellDrv.AddCell(
        std::make_unique<Cell>(home.env.ctx.CellDrv, handle, parent, home.Ports()));
    // Only queued: the cell has not seen its SETRES when Add returns, and nothing is sent until
    // the net runs.
    if (!setres.empty()) home.env.ctx.CellDrv.AddMsg(handle, setres);
    // The net owns the cell, so the reference must not be used after the cell closes or is
    // disposed; Alive asks by handle for that reason.
    return *dynamic_cast<Cell*>(home.env.ctx.CellDrv.FindCell(handle));
  }
  // A client command through the link (hold rules and all).
  void Client(std::string_view line, std::string_view dest = {}) {
    home.env.link.InjectCommand(dest.empty() ? std::string_view(cell_) : dest, line);
  }
  // The client's chunk: its file, then its command.
  void ClientChunk(std::string_view bytes, int seq, std::string_view dest = {}) {
    // next_pkt_ is shared with ClientForm, so file names run PKT9000, PKT9001 and so on without
    // repeating within a test.
    const std::string p = "PKT" + std::to_string(9000 + next_pkt_++);
    home.env.link.InjectFile(p + ".RES", bytes);
    // A negative seq leaves SEQ= out, which gives the unnumbered form of the command. PENDDATA=
    // carries the size of the file injected just before.
    Client("CMD=MSGTEXT DATA=" + p + (seq >= 0 ? " SEQ=" + std::to_string(seq) : "") +
               " PENDDATA=" + std::to_string(bytes.size()),
           dest);
  }
  void ClientForm(std::string_view to, std::string_view cc, std::string_view subj) {
    const std::string p = "PKT" + std::to_string(9000 + next_pkt_++);
    // The fields go in as they are, with no encoding, so a subject such as "Costs, (a)" puts its
    // own comma and parentheses inside the outer pair.
    const std::string form = "TO=(" + std::string(to) + ")\r\nCC=(" + std::string(cc) +
                             ")\r\nSUBJ=(" + std::string(subj) + ")\r\n";
    home.env.link.InjectFile(p + ".RES", form);
    Client("CMD=SAVEMSG DATA=" + p + " PENDDATA=" + std::to_string(form.size()));
  }
  // Each pass delivers what the client injected, runs the cells, then drains. Deliver has to come
  // before RunNet for a command to be handled in the same pass, and the drain keeps the backlog
  // from pacing the spoolers to a halt.
  std::vector<test::SentPacket> Step(int passes = 8) {
    std::vector<test::SentPacket> all;
    for (int i = 0; i < passes; ++i) {
      home.env.link.Deliver();
      home.env.ctx.CellDrv.RunNet();
      auto s = home.env.link.Drain();
      all.insert(all.end(), s.begin(), s.end());
    }
    return all;
  }
  bool Alive(std::string_view h = {}) const {
    return home.env.ctx.CellDrv.FindCell(h.empty() ? std::string_view(cell_) : h) != nullptr;
  }
  struct Stored {
    BASEHDR hdr;
    std::string text;
  };
  // Reads an area back through a base opened for the given user, so the result is what that user
  // can see; private mail has to be read as its addressee. An area that cannot be selected gives
  // an empty list, just like one without messages.
  std::vector<Stored> StoredIn(uint32_t area, std::string_view as = "Sys Op") {
    auto m = home.Fresh(as);
    std::vector<Stored> out;
    if (!m->SetBaseIndex(Hex(area))) return out;
    for (int32_t p = m->IDX_FindFirst(); p >= 0; p = m->IDX_FindNext()) {
      BASEIDX rec;
      Stored s;
      // A record whose index entry or header cannot be read is skipped, so it shows up as a
      // missing message in the size checks.
      if (!m->IDX_GetRecord(p, rec) || !m->HDR_GetFor(rec, s.hdr)) continue;
      if (RamFileObj* t = m->TXT_GetText(static_cast<int32_t>(rec.TEXT_LOC), "", "", "")) {
        s.text = std::string(t->View());
        // The text file is the caller's to close; left open it would upset the tests that compare
        // OpenCount.
        home.env.ctx.ram.RamCloseFile(t);
      }
      out.push_back(s);
    }
    return out;
  }

  test::ListHome home;
  std::string cell_{kCell};
  int handles_ = 0;
  int next_pkt_ = 0;
};

// ---------------------------------------------------------------------------------------------
// The chunk spooler

TEST(ChunkSpoolerTest, ChunksOf512NumberedFromZeroNoEmptyChunkAndStopClosesTheText) {
  struct Case {
    std::size_t size;
    std::vector<std::size_t> chunks;
  };
  // The sizes sit on the edges of a chunk: 0 gives no chunk at all, 1024 exactly two with no empty
  // third, and 1025 a last chunk of one byte.
  const Case cases[] = {{0, {}}, {1, {1}}, {512, {512}}, {1024, {512, 512}}, {1025, {512, 512, 1}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    test::LinkedContext env;
    // Counted before the text is opened, so an equal count at the end shows that the spooler
    // closed the text it was given, even when it was empty.
    const std::size_t files = env.ctx.ram.OpenCount();
    ChunkSpooler spool;
    RamFileObj* text = env.ctx.ram.RamOpenFile("TEXT", 128, 1, 4096);
    const std::string bytes(c.size, 'k');
    text->RF_BlockWrite(bytes.data(), static_cast<int32_t>(bytes.size()));
    // From here the spooler owns the text: it closes it after the last chunk or in Stop, and the
    // test does not touch it again.
    spool.Start(env.ctx, text);
    std::vector<test::SentPacket> sent;
    // The longest case has three chunks, so four pumps are enough even at one chunk a pump;
    // draining each time keeps a backlog from holding them back.
    for (int i = 0; i < 4; ++i) {
      spool.Pump(env.ctx, "CELL0001");
      auto s = env.link.Drain();
      sent.insert(sent.end(), s.begin(), s.end());
    }
    const auto chunks = ChunksOf(sent);
    ASSERT_EQ(chunks.size(), c.chunks.size());
    for (std::size_t i = 0; i < chunks.size(); ++i) {
      EXPECT_EQ(chunks[i].seq, static_cast<int>(i));
      EXPECT_EQ(chunks[i].bytes.size(), c.chunks[i]);
    }
    EXPECT_FALSE(spool.Spooling());
    EXPECT_EQ(env.ctx.ram.OpenCount(), files);
  }
  // Stopped in the middle: the text is closed.
  test::LinkedContext env;
  const std::size_t files = env.ctx.ram.OpenCount();
  ChunkSpooler spool;
  RamFileObj* text = env.ctx.ram.RamOpenFile("TEXT", 128, 1, 65536);
  // 50000 bytes make 98 chunks, 97 full ones and one of 336 bytes, so a single Pump leaves the
  // spooler in the middle of the text.
  const std::string bytes(50000, 'm');
  text->RF_BlockWrite(bytes.data(), static_cast<int32_t>(bytes.size()));
  spool.Start(env.ctx, text);
  EXPECT_GT(spool.Pump(env.ctx, "CELL0001"), 0);
  EXPECT_TRUE(spool.Spooling());
  spool.Stop(env.ctx);
  env.link.Drain();
  EXPECT_EQ(env.ctx.ram.OpenCount(), files);
}

// ---------------------------------------------------------------------------------------------
// The reader

TEST_F(MessageCellTest, AReaderOpensItsWindowWithTitleHeaderAndTextInNumberedChunks) {
  // The line that starts with byte 1 is stored with the message but must not be shown, so the
  // joined chunks are compared with the visible part alone.
  std::string text = "\x01HIDDEN LINE\r\n";
  std::string visible;
  // Fifteen lines of 100 bytes make 1500, which split into 512, 512 and 476. The comma and
  // parenthesis in each line check that message text goes out unencoded.
  for (int i = 0; i < 15; ++i)
    visible += std::string(96, static_cast<char>('a' + i)) + ",)\r\n";  // 100 bytes
  text += visible;
  const uint32_t id = home.Post(home.General(), "bob jones", "carol king", "Costs, (a)", text);
  Add<ReaderCell>("CMD=SETRES DATA=" + Hex(id) + " EXTRA=" + Hex(home.General()));
  const auto sent = Step(12);
  const auto cmds = test::CommandTexts(sent);
  ASSERT_GE(cmds.size(), 2u);
  EXPECT_EQ(cmds[0], std::string(kCell) + ": CMD=SETTITLE TITLE=(Public Conference - General)");
  EXPECT_THAT(
      cmds[1],
      ::testing::MatchesRegex(
          "\\*: CMD=MSGREADER DATA=([A-Z0-9]+) DEST=CELL0200  PEND=[A-Z0-9]+\\.RES,[0-9]+"));
  // Names and subject appear as they were posted, and the comma inside the subject is not encoded
  // either.
  EXPECT_EQ(FileOf(sent, "CMD=MSGREADER"),
            "FROM=From,bob jones\r\nTO=To,carol king\r\nSUBJ=Subject,Costs, (a)\r\nDATE=Date," +
                UnixToString(789004800) + "\r\n");
  const auto chunks = ChunksOf(sent);
  ASSERT_EQ(chunks.size(), 3u);
  EXPECT_EQ(chunks[0].seq, 0);
  EXPECT_EQ(chunks[1].seq, 1);
  EXPECT_EQ(chunks[2].seq, 2);
  EXPECT_EQ(chunks[0].bytes.size(), 512u);
  EXPECT_EQ(chunks[1].bytes.size(), 512u);
  EXPECT_EQ(chunks[2].bytes.size(), 476u);
  EXPECT_EQ(chunks[2].dest, kCell);
  EXPECT_EQ(Joined(chunks), visible);
  // Reading is reported to the node even though the reader is not the addressee; the received mark
  // below is a separate matter.
  EXPECT_THAT(home.node.reports, Contains("Read Message (ID# " + Hex(id) + ")"));
  // Not the addressee: the message stays unread.
  auto m = home.Fresh();
  m->SetBaseIndex(Hex(home.General()));
  BASEIDX rec;
  ASSERT_TRUE(m->IDX_GetRecord(m->IDX_FindID(id), rec));
  EXPECT_FALSE(IsRecv(rec.MSG_ATTR));
}

TEST_F(MessageCellTest, AReaderTakingOverAWindowSendsNewResAndMarksOnlyTheAddresseesMail) {
  const uint32_t id = home.Post(home.Private(), "bob jones", "alice smith", "For you");
  // ROUTE= names a window that is already open, so the title, NEWRES and the text chunks all go
  // there, and NEWRES tells that window which cell now serves it.
  Add<ReaderCell>("CMD=SETRES DATA=" + Hex(id) + " EXTRA=" + Hex(home.Private()) +
                  " ROUTE=CELL0999");
  const auto sent = Step(4);
  const auto cmds = test::CommandTexts(sent);
  ASSERT_GE(cmds.size(), 2u);
  EXPECT_EQ(cmds[0], "CELL0999: CMD=SETTITLE TITLE=(Private Mail)");
  EXPECT_THAT(
      cmds[1],
      ::testing::MatchesRegex(
          "CELL0999: CMD=NEWRES DATA=([A-Z0-9]+) ROUTE=CELL0200 PEND=[A-Z0-9]+\\.RES,[0-9]+"));
  const auto chunks = ChunksOf(sent);
  ASSERT_EQ(chunks.size(), 1u);
  EXPECT_EQ(chunks[0].dest, "CELL0999");
  EXPECT_EQ(chunks[0].bytes, "Hello\r\n");
  // Opened as the addressee, who can see this private message; the mark must have reached the
  // stored record and not just the reader's copy.
  auto m = home.Fresh("Alice Smith");
  m->SetBaseIndex(Hex(home.Private()));
  BASEIDX rec;
  ASSERT_TRUE(m->IDX_GetRecord(m->IDX_FindID(id), rec));
  EXPECT_TRUE(IsRecv(rec.MSG_ATTR));

  // A second SETRES is ignored.
  home.Send(kCell, "CMD=SETRES DATA=" + Hex(id) + " EXTRA=" + Hex(home.General()));
  EXPECT_THAT(Step(3), IsEmpty());
}

TEST_F(MessageCellTest, AMessageNotFoundGivesTheNoteWithoutAWindowAndTheTitleWithOne) {
  // Private mail between two other users, so for the user at this node it counts as not found, the
  // same as an ID that does not exist.
  const uint32_t others = home.Post(home.Private(), "bob jones", "carol king", "Not yours");
  struct Case {
    std::string setres;
    bool own_window;
  };
  const Case cases[] = {
      {"CMD=SETRES DATA=DEADBEEF EXTRA=" + Hex(home.General()), true},
      {"CMD=SETRES DATA=" + Hex(others) + " EXTRA=" + Hex(home.Private()), true},
      {"CMD=SETRES DATA=" + Hex(others) + " EXTRA=12345678", true},  // an unlisted area
      {"CMD=SETRES DATA=" + Hex(others) + " EXTRA=" + Hex(home.Private()) + " ROUTE=CELL0999",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setres);
    NewHandle();
    // Taken before the cell is added, so that the failed lookup must leave no text or form file
    // open in either branch.
    const std::size_t files = home.env.ctx.ram.OpenCount();
    Add<ReaderCell>(c.setres);
    const auto cmds = test::CommandTexts(Step(4));
    // Without a window there is nothing to keep, so the reader gives its note and ends. With
    // ROUTE= the window already exists: it gets the title alone, and the reader stays to serve it
    // until it is disposed.
    if (c.own_window) {
      ASSERT_EQ(cmds.size(), 1u);
      EXPECT_THAT(cmds[0], HasSubstr("CMDLINE=(Mail,Message not Available.)"));
      EXPECT_FALSE(Alive());
    } else {
      EXPECT_THAT(cmds, ElementsAre("CELL0999: CMD=SETTITLE TITLE=(Private Mail)"));
      EXPECT_TRUE(Alive());
      home.env.ctx.CellDrv.DisposeCell(cell_);
    }
    EXPECT_EQ(home.env.ctx.ram.OpenCount(), files);
  }
}

TEST_F(MessageCellTest, NextAndPreviousGoToALiveParentAndTheReaderStays) {
  const uint32_t id = home.Post(home.General(), "bob jones", "carol king");
  home.env.ctx.CellDrv.AddCell(
      std::make_unique<test::StubCell>(home.env.ctx.CellDrv, kList, "0", "MSGLIST", &home.net_log));
  // The list is the reader's parent, while ROUTE= makes another cell its window; the two roles are
  // told apart in what is forwarded below.
  Add<ReaderCell>(
      "CMD=SETRES DATA=" + Hex(id) + " EXTRA=" + Hex(home.General()) + " ROUTE=CELL0999", kCell,
      kList);
  Step(3);
  // Drops what opening the reader logged, so the log holds the two forwarded commands and nothing
  // else.
  home.net_log.clear();
  Client("CMD=MSGNEXT");
  Client("CMD=MSGPREV");
  EXPECT_THAT(test::CommandTexts(Step(4)), IsEmpty());
  // EXTRA= carries the window's cell and READER= the reader's own handle, so that the list can
  // bring the next message into the same window.
  EXPECT_THAT(home.net_log, ElementsAre(std::string(kList) + " CMD=MSGNEXT DATA=" + Hex(id) +
                                            " EXTRA=CELL0999 READER=CELL0200",
                                        std::string(kList) + " CMD=MSGPREV DATA=" + Hex(id) +
                                            " EXTRA=CELL0999 READER=CELL0200"));
  EXPECT_TRUE(Alive());

  // With the list gone the reader gives the notes itself, and still answers.
  home.env.ctx.CellDrv.DisposeCell(kList);
  home.net_log.clear();
  Client("CMD=MSGNEXT");
  Client("CMD=MSGPREV");
  Client("CMD=REPLYMSG");
  const auto cmds = test::CommandTexts(Step(6));
  EXPECT_THAT(cmds, Contains(HasSubstr("CMDLINE=(Message Reader,You are at the LAST message.)")));
  EXPECT_THAT(cmds, Contains(HasSubstr("CMDLINE=(Message Reader,You are at the FIRST message.)")));
  // Two entries come from the reply: the writer being created, then its SETRES with the area and
  // the ID of the message answered.
  ASSERT_EQ(home.net_log.size(), 2u);
  EXPECT_THAT(home.net_log[0], ::testing::MatchesRegex("N MSGWRITER, CELL[A-Z0-9]+, 0"));
  EXPECT_THAT(home.net_log[1],
              ::testing::EndsWith("CMD=SETRES EXTRA=" + Hex(home.General()) + " REPLY=" + Hex(id)));
  Client("CMD=CLOSED");
  // The dispose names the window that was taken over, CELL0999, and not the reader's own handle.
  EXPECT_THAT(test::CommandTexts(Step(3)), ElementsAre("*: CMD=APPS_DISPOSE DEST=CELL0999"));
  EXPECT_FALSE(Alive());
}

TEST_F(MessageCellTest, ClosingMidSpoolClosesTheTextAndPacingHoldsChunksBack) {
  // 6000 bytes make 12 chunks, enough to still be spooling after the first run and again after the
  // backlog has cleared.
  const uint32_t id =
      home.Post(home.General(), "bob jones", "carol king", "Long", std::string(6000, 'x'));
  const std::size_t files = home.env.ctx.ram.OpenCount();
  auto& reader = Add<ReaderCell>("CMD=SETRES DATA=" + Hex(id) + " EXTRA=" + Hex(home.General()));
  home.env.ctx.CellDrv.RunNet();  // SETRES: the window and the first chunks
  auto first = home.env.link.Drain();
  const std::size_t before = ChunksOf(first).size();
  EXPECT_GE(before, 1u);
  EXPECT_TRUE(reader.Spooling());
  // A backlog above four: nothing goes out that pass.
  for (int i = 0; i < 5; ++i) home.env.link.SendCMD("*", "CMD=FILLER");
  // Run without draining, so the five fillers stay queued and the backlog lasts for the four
  // passes.
  for (int i = 0; i < 4; ++i) home.env.ctx.CellDrv.RunNet();
  EXPECT_THAT(ChunksOf(home.env.link.Drain()), IsEmpty());
  // Once the link keeps up, several chunks go in one run.
  reader.Run();
  EXPECT_GE(ChunksOf(home.env.link.Drain()).size(), 2u);
  // Guards the rest of the test: closing has a text to close only while the spool is unfinished.
  ASSERT_TRUE(reader.Spooling());
  Client("CMD=CLOSED");
  Step(3);
  EXPECT_FALSE(Alive());
  EXPECT_EQ(home.env.ctx.ram.OpenCount(), files);
}

// ---------------------------------------------------------------------------------------------
// The writer's forms

TEST_F(MessageCellTest, TheWriterSendsTheNewCommentAndReplyForms) {
  // Answering "Lunch" gives "Re: Lunch", while "re: lunch" already carries the prefix in another
  // case and stays as it is.
  const uint32_t plain = home.Post(home.General(), "bob jones", "alice smith", "Lunch", "Hi\r\n");
  const uint32_t re = home.Post(home.General(), "bob jones", "alice smith", "re: lunch");
  const uint32_t others = home.Post(home.Private(), "bob jones", "carol king", "Secret");
  struct Case {
    std::string setres;
    std::string form;
    bool quoted;
  };
  const std::string g = " EXTRA=" + Hex(home.General());
  // A reply fills in the sender's name and quotes the text. A comment takes its name from NAME=
  // and quotes nothing. An unknown ID, or private mail of other users, falls back to the blank
  // form, so the writer gives nothing away about it.
  const Case cases[] = {
      {"CMD=SETRES" + g, "CC=cc,\r\nTO=To,\r\nSUBJ=Subject,\r\n", false},
      {"CMD=SETRES EXTRA=04B6C36F REPLY=COMMENT NAME=(sys op)",
       "CC=cc,\r\nTO=To,Sys Op\r\nSUBJ=Subject,Comment\r\n", false},
      {"CMD=SETRES" + g + " REPLY=" + Hex(plain),
       "CC=cc,\r\nTO=To,Bob Jones\r\nSUBJ=Subject,Re: Lunch\r\n", true},
      {"CMD=SETRES" + g + " REPLY=" + Hex(re),
       "CC=cc,\r\nTO=To,Bob Jones\r\nSUBJ=Subject,re: lunch\r\n", true},
      {"CMD=SETRES" + g + " REPLY=DEADBEEF", "CC=cc,\r\nTO=To,\r\nSUBJ=Subject,\r\n", false},
      {"CMD=SETRES EXTRA=04B6C36F REPLY=" + Hex(others), "CC=cc,\r\nTO=To,\r\nSUBJ=Subject,\r\n",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setres);
    NewHandle();
    const std::size_t files = home.env.ctx.ram.OpenCount();
    Add<WriterCell>(c.setres);
    const auto sent = Step(4);
    const auto cmds = test::CommandTexts(sent);
    ASSERT_FALSE(cmds.empty());
    EXPECT_THAT(cmds[0], ::testing::MatchesRegex("\\*: CMD=MSGWRITER DATA=([A-Z0-9]+) DEST=" +
                                                 cell_ + "  PEND=[A-Z0-9]+\\.RES,[0-9]+"));
    EXPECT_EQ(FileOf(sent, "CMD=MSGWRITER"), c.form);
    const auto chunks = ChunksOf(sent);
    // The quoted text travels as numbered chunks, like a reader's text, so their presence tells a
    // quoting reply from a plain form.
    EXPECT_EQ(chunks.empty(), !c.quoted);
    if (c.quoted) {
      EXPECT_EQ(chunks[0].dest, cell_);
      // Quoted lines are marked with the initials of the sender, BJ for Bob Jones.
      EXPECT_THAT(Joined(chunks), HasSubstr("BJ>"));
    }
    home.env.ctx.CellDrv.DisposeCell(cell_);
    EXPECT_EQ(home.env.ctx.ram.OpenCount(), files);
  }
  EXPECT_THAT(home.node.reports, Contains("Opened Message Writer"));
}

TEST_F(MessageCellTest, ClosingMidQuoteLeavesNoRamFile) {
  const uint32_t id =
      home.Post(home.General(), "bob jones", "alice smith", "Long", std::string(9000, 'y'));
  const std::size_t files = home.env.ctx.ram.OpenCount();
  auto& w = Add<WriterCell>("CMD=SETRES EXTRA=" + Hex(home.General()) + " REPLY=" + Hex(id));
  home.env.ctx.CellDrv.RunNet();
  home.env.link.Drain();
  // Without this the close below could find the quote already sent and prove nothing about
  // cleaning up.
  ASSERT_TRUE(w.Spooling());
  Client("CMD=CLOSED");
  EXPECT_THAT(test::CommandTexts(Step(3)), Contains("*: CMD=APPS_DISPOSE DEST=CELL0200"));
  EXPECT_FALSE(Alive());
  EXPECT_EQ(home.env.ctx.ram.OpenCount(), files);
}

TEST_F(MessageCellTest, AWriterOnAnAreaThatIsNotActiveSaysSoAndEnds) {
  // No line of the fixture's index lists this area, so the writer gives the note in place of its
  // form and ends without waiting for the client.
  Add<WriterCell>("CMD=SETRES EXTRA=12345678");
  const auto cmds = test::CommandTexts(Step(3));
  ASSERT_EQ(cmds.size(), 1u);
  EXPECT_THAT(cmds[0], HasSubstr("CMDLINE=(Message Writer,This message area is not available.)"));
  EXPECT_FALSE(Alive());
}

// ---------------------------------------------------------------------------------------------
// Checking the addressees

TEST_F(MessageCellTest, SaveMsgAndNameCheckGiveTheirNotes) {
  struct Case {
    std::string to, cc, subj;
    std::string note;  // "" for valid
  };
  const std::string q35(35, 'q');
  // A missing subject is noted even with a good addressee. CC= alone does not count as an
  // addressee, nor does a TO= of commas and blanks, but stray commas after a real name are passed
  // over. The unknown name is shown with its words capitalised.
  const Case cases[] = {
      {"Bob Jones", "", "", "Please give this message a Subject."},
      {"bob jones, nobody here", "", "Hi",
       "\"Nobody Here\" is not a user on this System. Please Correct this Name."},
      {"", "carol king", "Hi", "Please address this message to someone."},
      {" , ", "", "Hi", "Please address this message to someone."},
      {"Bob Jones", "", "Hi", ""},
      {"Bob Jones,,", " ", "Hi", ""},
      {q35, "carol king", "Hi", ""},
      {"sysop", "", "Hi", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.to + "|" + c.cc + "|" + c.subj);
    NewHandle();
    Add<WriterCell>("CMD=SETRES EXTRA=" + Hex(home.General()));
    Step(3);
    ClientForm(c.to, c.cc, c.subj);
    const auto cmds = test::CommandTexts(Step(4));
    if (c.note.empty()) {
      // A valid form gets a yes/no box and no note. The box has a handle of its own, which the
      // test cannot know, so only its beginning is matched; ROUTE= must lead the answer back to
      // the writer.
      EXPECT_THAT(cmds, ElementsAre(HasSubstr("CMD=DISPLAY_YESNO DEST=CELL" /* fresh */)));
      EXPECT_THAT(cmds[0], HasSubstr("ROUTE=" + cell_ +
                                     " CMDLINE=(Save Message,Post this message "
                                     "Privately?)"));
    } else {
      EXPECT_THAT(cmds, ElementsAre(HasSubstr("CMDLINE=(Message Writer," + c.note + ")")));
    }
    home.env.ctx.CellDrv.DisposeCell(cell_);
  }

  // NAMECHECK: the last non-empty of NAMES=( and NAME=( is checked; SYSOP passes.
  NewHandle();
  Add<WriterCell>("CMD=SETRES EXTRA=" + Hex(home.General()));
  Step(3);
  // Here NAME= is empty, so NAMES= is checked and "ghost" reported. In the second command NAME= is
  // filled and valid, so the "ghost" in NAMES= goes unnoticed. The third passes "carol king" and
  // ALL, then stops at "zed": two notes from three commands.
  Client("CMD=NAMECHECK NAMES=(bob jones,ghost) NAME=()");
  Client("CMD=NAMECHECK NAMES=(ghost) NAME=(sysop,, " + q35 + ")");
  Client("CMD=NAMECHECK NAME=(carol king,ALL,zed)");
  const auto cmds = test::CommandTexts(Step(6));
  EXPECT_THAT(cmds, ElementsAre(HasSubstr("(Message Writer,\"Ghost\" is not a user on this "
                                          "System.)"),
                                HasSubstr("(Message Writer,\"Zed\" is not a user on this "
                                          "System.)")));
}

// ---------------------------------------------------------------------------------------------
// The privacy answer and the body

TEST_F(MessageCellTest, PrivacyIsAskedOnlyWhenItMatters) {
  struct Case {
    uint32_t area;
    std::string to;
    bool asks;
    bool private_msg;
  };
  // The area or the addressee settles three of the cases: the private area makes a message
  // private, even to ALL, and ALL elsewhere makes it public. Only a named user in a public area
  // leaves the question open.
  const Case cases[] = {
      {home.General(), "ALL", false, false},
      {home.Private(), "ALL", false, true},
      {home.Private(), "Bob Jones", false, true},
      {home.General(), "Bob Jones", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.to);
    NewHandle();
    auto& w = Add<WriterCell>("CMD=SETRES EXTRA=" + Hex(c.area));
    Step(3);
    ClientForm(c.to, "", "Subject");
    auto cmds = test::CommandTexts(Step(4));
    if (c.asks) {
      EXPECT_EQ(w.state(), WriterCell::State::kValidated);
      // No sequence is kept for the cell while the question is open; it starts at 0 with the body,
      // so the client's first chunk is number 0, and goes again with the cell.
      EXPECT_EQ(home.env.ctx.seq.Seq_Get(cell_), -1);
      Client("CMD=QUESTION_NO");
      // Replaces the commands of the form step, so the SENDMSG check below looks at the step that
      // ended the questions in either case.
      cmds = test::CommandTexts(Step(4));
    }
    EXPECT_THAT(cmds, Contains(cell_ + ": CMD=SENDMSG"));
    EXPECT_EQ(w.state(), WriterCell::State::kBody);
    EXPECT_EQ(w.PrivateMsg(), c.private_msg);
    EXPECT_EQ(home.env.ctx.seq.Seq_Get(cell_), 0);
    home.env.ctx.CellDrv.DisposeCell(cell_);
    EXPECT_EQ(home.env.ctx.seq.Seq_Get(cell_), -1);
  }
}

TEST_F(MessageCellTest, TheStateMachineRefusesCommandsOutOfOrder) {
  auto& w = Add<WriterCell>("CMD=SETRES EXTRA=" + Hex(home.General()));
  Step(3);
  // Before a valid SAVEMSG: answers, text and LASTBLOCK do nothing.
  Client("CMD=QUESTION_YES");
  // Sent without SEQ= so that the link has no number to hold it by and the writer's own state has
  // to turn it away.
  ClientChunk("early", -1);
  Client("CMD=LASTBLOCK");
  EXPECT_THAT(test::CommandTexts(Step(4)), IsEmpty());
  EXPECT_EQ(w.state(), WriterCell::State::kForm);
  ClientForm("Bob Jones", "", "Order");
  Step(4);
  // The form is valid now but the privacy question is unanswered, so text and LASTBLOCK still do
  // nothing, and the state stays at kValidated.
  ClientChunk("also early", -1);
  Client("CMD=LASTBLOCK");
  Step(4);
  EXPECT_EQ(w.state(), WriterCell::State::kValidated);
  // One answer only; the second does nothing.
  Client("CMD=QUESTION_YES");
  Client("CMD=QUESTION_YES");
  // Comes after the state has moved to kBody; if it counted, PrivateMsg() would turn false and a
  // second SENDMSG would go out.
  Client("CMD=QUESTION_NO");
  const auto cmds = test::CommandTexts(Step(6));
  EXPECT_THAT(cmds, ElementsAre(cell_ + ": CMD=SENDMSG"));
  EXPECT_TRUE(w.PrivateMsg());
  // Neither early chunk was kept for later, so the body starts empty.
  EXPECT_TRUE(w.Body().empty());
  // Chunks out of order are taken in SEQ= order; LASTBLOCK waits for its own turn.
  ClientChunk("two ", 2);
  Client("CMD=LASTBLOCK SEQ=3");
  ClientChunk("one ", 1);
  ClientChunk("zero ", 0);
  Step(10);
  EXPECT_FALSE(Alive());
  // The first answer was yes, so the copy lies in the private area although the writer was opened
  // on the general one.
  const auto stored = StoredIn(home.Private(), "Bob Jones");
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].text, "zero one two ");
  EXPECT_TRUE(StoredIn(home.General()).empty());
  // A SETRES sent again is ignored (the cell is gone; a live one is checked below).
}

TEST_F(MessageCellTest, ABodyIsBoundedAndASecondSetResIsIgnored) {
  const std::size_t files = home.env.ctx.ram.OpenCount();
  auto& w = Add<WriterCell>("CMD=SETRES EXTRA=" + Hex(home.General()));
  Step(3);
  // Names the private area; that the message is found in the general one at the end shows the
  // writer kept its first area.
  home.Send(cell_, "CMD=SETRES EXTRA=" + Hex(home.Private()));
  EXPECT_THAT(test::CommandTexts(Step(2)), IsEmpty());
  ClientForm("ALL", "", "Big");
  Step(4);
  ASSERT_EQ(w.state(), WriterCell::State::kBody);
  // 40000 bytes go past kBodyMax in total. The running alphabet makes a cut at a wrong place, or a
  // chunk joined wrongly, visible in the comparison.
  std::string big;
  for (int i = 0; i < 40000; ++i) big += static_cast<char>('a' + i % 26);
  ClientChunk(big.substr(0, 30000), 0);  // one chunk far over 2048 bytes is taken whole
  ClientChunk(big.substr(30000), 1);
  Client("CMD=LASTBLOCK SEQ=2");
  Step(8);
  EXPECT_FALSE(Alive());
  const auto stored = StoredIn(home.General());
  ASSERT_EQ(stored.size(), 1u);
  // The body is cut and still stored; the console line is what tells of the loss.
  EXPECT_EQ(stored[0].text, big.substr(0, WriterCell::kBodyMax));
  EXPECT_TRUE(home.env.console.Has("body cut at"));
  EXPECT_EQ(home.env.ctx.ram.OpenCount(), files);
}

// ---------------------------------------------------------------------------------------------
// Storing

TEST_F(MessageCellTest, LastBlockStoresOneCopyPerAddresseeAfterwardsReported) {
  // Added to the fixture's users before the form is sent, since each addressee must be a known
  // user for the form to be valid.
  home.AddUser("Dave Lee", "D");
  Add<WriterCell>("CMD=SETRES EXTRA=" + Hex(home.General()));
  Step(3);
  // 11 + 70 = 81 characters, stored cut to 60; its comma and parentheses must survive the trip
  // through the form.
  const std::string subj = "Costs, (a) " + std::string(70, 's');
  ClientForm("bob jones, SySoP", "dave lee", subj);
  Step(4);
  Client("CMD=QUESTION_NO");
  Step(4);
  // The answer alone stores nothing; saving waits for LASTBLOCK, when the body is complete.
  EXPECT_THAT(home.node.reports, Not(Contains(HasSubstr("Saved Message"))));
  ClientChunk("Body\r\n", 0);
  Client("CMD=LASTBLOCK SEQ=1");
  const auto cmds = test::CommandTexts(Step(8));
  EXPECT_THAT(cmds, Contains("*: CMD=APPS_DISPOSE DEST=CELL0200"));
  // Three addressees give three copies: the first in the public area, the second TO= name and the
  // CC= name in the private one. Each private copy is read as its own addressee.
  const auto pub = StoredIn(home.General());
  ASSERT_EQ(pub.size(), 1u);
  EXPECT_EQ(pub[0].hdr.MSG_TO, "BOB JONES");
  EXPECT_EQ(pub[0].hdr.MSG_FROM, "Alice Smith");
  EXPECT_EQ(pub[0].hdr.MSG_SUBJ, subj.substr(0, 60));
  EXPECT_EQ(pub[0].text, "Body\r\n");
  const auto to_op = StoredIn(home.Private(), "Sys Op");
  const auto to_dave = StoredIn(home.Private(), "Dave Lee");
  ASSERT_EQ(to_op.size(), 1u);
  ASSERT_EQ(to_dave.size(), 1u);
  // SYSOP is replaced by the operator's user name, while an ordinary name is stored in capitals.
  EXPECT_EQ(to_op[0].hdr.MSG_TO, "Sys Op");
  EXPECT_EQ(to_dave[0].hdr.MSG_TO, "DAVE LEE");
  // Each copy is a message of its own with its own ID, so marking or deleting one does not depend
  // on another.
  EXPECT_NE(to_op[0].hdr.MSG_ID, to_dave[0].hdr.MSG_ID);
  EXPECT_NE(pub[0].hdr.MSG_ID, to_op[0].hdr.MSG_ID);
  EXPECT_THAT(
      home.node.reports,
      ElementsAre("Opened Message Writer", "Saved Message to Public Conference",
                  "Saved Message to Private Mail Box", "Saved Message to Private Mail Box"));
}

TEST_F(MessageCellTest, WithoutItsMailBoxLineAPrivateCopyIsNotStoredAnywhere) {
  Add<WriterCell>("CMD=SETRES EXTRA=" + Hex(home.General()));
  Step(3);
  ClientForm("bob jones", "carol king", "Hi");
  Step(4);
  Client("CMD=QUESTION_NO");
  Step(4);
  // Another node's operator drops the MAILBOX line meanwhile.
  const std::string msgs = home.dir.str() + "MSGS/";
  // The index now lists the general area alone. It changes after the form was accepted, so the
  // writer meets the missing area only while storing.
  home.dir.Write("INDEX/MSGLIST.DAT", Hex(home.General()) + "," + msgs + "GENERAL,General\r\n");
  test::CountingRandom random;
  // A new base is built so that the node reads the rewritten index; the writer must go on with
  // whatever base the node has when it stores.
  home.node.base = std::make_unique<MessageObj>([&] {
    BaseEnv e;
    e.random = &random;
    e.files = &home.env.ctx.ram;
    e.console = &home.env.console;
    e.index_dir = home.dir.str() + "INDEX/";
    e.home = home.dir.str();
    return e;
  }());
  // The new base knows no user yet; it needs the same one as before, or it would not act for the
  // sender.
  home.node.base->SetUser("Alice Smith", "");
  ClientChunk("Text\r\n", 0);
  Client("CMD=LASTBLOCK SEQ=1");
  const auto cmds = test::CommandTexts(Step(8));
  EXPECT_THAT(cmds, Contains(HasSubstr("(Message Writer,The message to Carol King was not saved: "
                                       "its message area is not available.)")));
  // The public copy stands although the private one failed: the copies are stored one by one, the
  // note names the addressee who was missed, and no private save is reported.
  EXPECT_EQ(StoredIn(home.General()).size(), 1u);
  EXPECT_THAT(home.node.reports, Contains("Saved Message to Public Conference"));
  EXPECT_THAT(home.node.reports, Not(Contains("Saved Message to Private Mail Box")));
}

// ---------------------------------------------------------------------------------------------
// The bulletin reader

class BulletinTest : public MessageCellTest {
 protected:
  // Same order as Add, but the bulletin reader is given the node instead of the ports. SETRES is
  // still waiting in the queue when the reference is returned.
  BullReadCell& Open(std::string_view setres) {
    home.env.ctx.CellDrv.AddCell(
        std::make_unique<BullReadCell>(home.env.ctx.CellDrv, cell_, "0", home.node));
    home.env.ctx.CellDrv.AddMsg(cell_, setres);
    return *dynamic_cast<BullReadCell*>(home.env.ctx.CellDrv.FindCell(cell_));
  }
};

TEST_F(BulletinTest, BullReadThenTitleThenTheWholeText) {
  std::string text;
  // 100 KiB are exactly 200 chunks of 512. The pattern repeats every 23 bytes, which does not
  // divide 512, so neighbouring chunks differ and a swap would show in the joined text.
  for (int i = 0; i < 100 * 1024; ++i) text += static_cast<char>('A' + i % 23);
  const std::string path = home.dir.Write("TEXT/News.txt", text);
  const std::size_t files = home.env.ctx.ram.OpenCount();
  // Asks for NEWS.TXT where the file is TEXT/News.txt, so the name must be found whatever its
  // case.
  Open("CMD=SETRES DATA=" + home.dir.str() + "TEXT/NEWS.TXT TITLE=(The News)");
  const auto sent = Step(200);
  const auto cmds = test::CommandTexts(sent);
  ASSERT_GE(cmds.size(), 3u);
  EXPECT_EQ(cmds[0], "*: CMD=BULL_READ DEST=CELL0200");
  EXPECT_EQ(cmds[1], "CELL0200: CMD=SETTITLE TITLE=(The News)");
  const auto chunks = ChunksOf(sent);
  ASSERT_EQ(chunks.size(), 200u);
  for (std::size_t i = 0; i < chunks.size(); ++i) EXPECT_EQ(chunks[i].seq, static_cast<int>(i));
  EXPECT_EQ(Joined(chunks), text);
  // Points to another file under the home directory; a reader that took it would send a new title
  // and text, so silence is expected.
  home.Send(cell_, "CMD=SETRES DATA=" + home.dir.str() + "VL_CFG.INI TITLE=(x)");
  EXPECT_THAT(Step(2), IsEmpty());
  Client("CMD=CLOSED");
  EXPECT_THAT(test::CommandTexts(Step(3)), ElementsAre("*: CMD=APPS_DISPOSE DEST=CELL0200"));
  EXPECT_EQ(home.env.ctx.ram.OpenCount(), files);
  (void)path;
}

TEST_F(BulletinTest, AMissingOrEmptyNameGivesAnEmptyTextAndALargeFileIsCut) {
  // An empty name and a name without a file are treated alike: the window and its title still go
  // out, with no chunk after them and no note.
  for (const std::string& name : {std::string(), home.dir.str() + "TEXT/NONE.TXT"}) {
    NewHandle();
    Open("CMD=SETRES DATA=" + name + " TITLE=(Empty)");
    const auto sent = Step(4);
    EXPECT_THAT(test::CommandTexts(sent), ElementsAre("*: CMD=BULL_READ DEST=" + cell_,
                                                      cell_ + ": CMD=SETTITLE TITLE=(Empty)"));
    home.env.ctx.CellDrv.DisposeCell(cell_);
  }
  // Ten bytes over the limit are enough to force the cut, which is then reported on the console.
  home.dir.Write("TEXT/HUGE.TXT", std::string(BullReadCell::kMaxText + 10, 'h'));
  NewHandle();
  const std::size_t files = home.env.ctx.ram.OpenCount();
  auto& b = Open("CMD=SETRES DATA=" + home.dir.str() + "TEXT/HUGE.TXT TITLE=(Huge)");
  // The text kept is 1048576 bytes, or 2048 chunks, so after two passes the spool is well short of
  // its end and the disposal below happens in the middle of it.
  Step(2);
  EXPECT_TRUE(b.Spooling());
  EXPECT_TRUE(home.env.console.Has("cut at 1048576 bytes"));
  home.env.ctx.CellDrv.DisposeCell(cell_);
  EXPECT_EQ(home.env.ctx.ram.OpenCount(), files);
}

}  // namespace
}  // namespace tess
