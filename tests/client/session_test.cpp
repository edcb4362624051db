// The client session against a scripted host, over both lines: the serial link on an in-memory
// line (terminal phase included) and the network link on a temporary spool directory.
#include "client/session.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "client/resource_cache.h"
#include "cmdline/cmdline.h"
#include "common/atomic_file.h"
#include "common/lz_encode.h"
#include "platform/com_memory.h"
#include "tests/client/scripted_host.h"
#include "tests/support/fakes.h"

namespace tess {
namespace {

using test::ScriptedHost;
using ::testing::HasSubstr;

bool Exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

std::string ReadAll(const std::string& path) {
  std::string out;
  ReadWholeFile(path, out);
  return out;
}

enum class Line { Serial, Spool };

// Runs each test once per line type. The constructor only fills in paths; a test that needs other
// options or a filled cache prepares them before Connect(), which builds the session from them.
class SessionTest : public ::testing::TestWithParam<Line> {
 protected:
  SessionTest() : line_(clock, 0) {
    cache_dir = dir.str() + "cache/";
    options.cache_dir = cache_dir;
    options.download_dir = dir.str() + "down/";
  }

  // Connects and runs until both sides are linked.
  void Connect() {
    session = std::make_unique<ClientSession>(clock, console, options);
    // Both ends must be open with carrier up before the ScriptedHost is built, since its
    // constructor already writes the greeting and the link request to the line.
    if (GetParam() == Line::Serial) {
      line_.host().open(1, 28800);
      line_.peer().open(1, 28800);
      line_.setCarrier(true);
      host = std::make_unique<ScriptedHost>(clock, line_.host());
      session->ConnectLine(line_.peer(), "memory");
    } else {
      // The host comes first here too: its constructor writes NETREADY.3, and ConnectSpool() fails
      // at once when it finds no waiting node.
      host = std::make_unique<ScriptedHost>(clock, dir.str() + "spool/", 3);
      ASSERT_TRUE(session->ConnectSpool(dir.str() + "spool/"));
    }
    // The host advances only through this hook, so whatever runs the session also runs the host.
    // Tests therefore wait with Run(), Idle() or HostGot() and don't call Step() themselves.
    session->SetStepHook([this] { host->Step(); });
    ASSERT_TRUE(Run([this] { return session->Linked() && host->Linked(); }));
    if (GetParam() == Line::Spool) {
      // The client writes nothing before the host's first block file.
      host->Send("*", "CMD=HELLO_FIRST");
      ASSERT_TRUE(Run([this] { return !session->Received().empty(); }));
    }
  }

  bool Run(const std::function<bool()>& pred, uint32_t ms = 5000) {
    return session->RunUntil(pred, ms);
  }
  // Runs a while, for things that must not happen.
  void Idle(uint32_t ms = 2000) {
    session->RunUntil([] { return false; }, ms);
  }
  // `got` is never cleared and Got() returns the first match, so an old command would satisfy a
  // second wait for the same window and name. That is why the tests give each exchange its own
  // CELL handle.
  bool HostGot(const std::string& dest, const std::string& cmd) {
    return Run([&] { return !host->Got(dest, cmd).empty(); });
  }
  // Used to size test files. On the spool the host copies a file whole, so there the value only
  // makes the file larger.
  int Piece() const { return GetParam() == Line::Serial ? 1024 : 8192; }

  test::ManualClock clock;
  test::ConsoleCapture console;
  test::TempDir dir;
  std::string cache_dir;
  ClientOptions options;
  // Members are destroyed in reverse order: the session, then the host, then the line whose ports
  // both of them use, and the temporary directory after that. Keep new members that the session or
  // host depends on above them.
  platform::MemoryLine line_;
  std::unique_ptr<ScriptedHost> host;
  std::unique_ptr<ClientSession> session;
};

TEST_P(SessionTest, InitialisationSendsTheInventoryStoresResourcesAndAnswersDone) {
  {
    // The cache is filled before the session starts, so that the inventory has one entry of each
    // sort to report. The scope ends this ResourceCache before the session opens the same
    // directory.
    ResourceCache held(cache_dir);
    ASSERT_TRUE(held.StoreIcon(5, "icon5"));
    ASSERT_TRUE(held.StoreResource(0x10, "res10"));
    // An image's number is its file name read as hex: 0000000A comes back as 0xA in the decoded
    // inventory.
    ASSERT_TRUE(held.StoreImage("0000000A.BMP", "img"));
  }
  options.name = "joe user";
  options.password = "secret";
  Connect();
  host->Send("*", "CMD=TERMINIT DEST=CELL0001");
  // DATA= sets the piece size, checked below through PieceSize(). The host sends its own files in
  // pieces of 512 to match.
  host->Send("CELL0001", "CMD=INITSESSION DATA=512");
  host->Send("*", "CMD=ACCESS_FILT DATA=0 EXTRA=");
  ASSERT_TRUE(HostGot("CELL0001", "RESLIST"));
  EXPECT_EQ(session->InitWindow(), "CELL0001");
  EXPECT_EQ(session->PieceSize(), 512);

  // AUTO_LOGON goes first, and RESLIST is delivered only with its inventory complete.
  ASSERT_EQ(host->got.size(), 2u);
  EXPECT_EQ(host->got[0].second, "CMD=AUTO_LOGON NAME=(joe user) PASS=(secret)");
  const std::string reslist = host->Got("CELL0001", "RESLIST");
  // RESLIST carries only a packet name; the inventory itself is the RAM file of that name with
  // .RES added.
  const std::string p = ExtractToken(reslist, "DATA=", 0);
  const auto inv = ResourceCache::DecodeInventory(host->TakeFile(p + ".RES"));
  ASSERT_TRUE(inv);
  EXPECT_EQ(inv->icons, std::vector<uint16_t>{5});
  EXPECT_EQ(inv->resources, std::vector<uint32_t>{0x10});
  EXPECT_EQ(inv->images, std::vector<uint32_t>{0xA});

  // The resource packet, then an image, each answered by COMPLETE to its window.
  const std::string packet = ResourceCache::EncodePacket(
      {{'I', 7, "icon7"}, {'R', 0x20, std::string(3000, 'r')}, {'R', 1, "MENU=00000020\r\n"}});
  host->OpenTransfer("RECV_RES", "CELL0002",
                     "SOURCENAME=RESOURCE.TMP\r\nSOURCEDIR=C:\\VELOR\\TEMP3\\\r\n"
                     "FILEPROMPT=Receiving :\r\nFILETEXT=Resources\r\nFILESIZE=*" +
                         std::to_string(packet.size()) + "\r\n\r\n");
  host->SendFile("CELL0002", "RESOURCE.TMP", packet, 512);
  ASSERT_TRUE(HostGot("CELL0002", "COMPLETE"));
  ResourceCache cache(cache_dir);
  EXPECT_EQ(ReadAll(cache.ResourcePath(0x20)), std::string(3000, 'r'));
  EXPECT_TRUE(Exists(cache.IconPath(7)));
  EXPECT_TRUE(Exists(cache.ResourcePath(1)));

  host->OpenTransfer("RECV_RES", "CELL0003",
                     "SOURCENAME=0000000B.PCX\r\nSOURCEDIR=C:\\VELOR\\COMPILED\\\r\n"
                     "FILEPROMPT=Receiving :\r\nFILETEXT=Image\r\nFILESIZE=*4\r\n\r\n");
  // Four bytes are fewer than one piece, so on the serial line the whole image goes as a single
  // LASTBLOCK, with no NEWBLOCK before it.
  host->SendFile("CELL0003", "0000000B.PCX", "pcx!", 512);
  ASSERT_TRUE(HostGot("CELL0003", "COMPLETE"));
  EXPECT_THAT(cache.ImagePath(0xB), HasSubstr("0000000B.PCX"));

  host->Send("CELL0001", "CMD=DECOMP DATA=0000000B.PCX");
  host->Send("CELL0001", "CMD=UNPACK");
  ASSERT_TRUE(HostGot("CELL0001", "DONE"));
  EXPECT_TRUE(session->InitDone());
  EXPECT_EQ(session->Decompressed(), std::vector<std::string>{"0000000B.PCX"});
  // The holdings are what was stored before the call plus what the host sent: icon 5 and then 7,
  // resource 0x10 and then 0x20 and 1, image 0xA and then 0xB. They come back in ascending order,
  // whatever the order of arrival.
  const Inventory now = cache.Holdings();
  EXPECT_EQ(now.icons, (std::vector<uint16_t>{5, 7}));
  EXPECT_EQ(now.resources, (std::vector<uint32_t>{1, 0x10, 0x20}));
  EXPECT_EQ(now.images, (std::vector<uint32_t>{0xA, 0xB}));
}

TEST_P(SessionTest, ACommandWaitsForItsDataAndNumberedCommandsForTheirTurn) {
  Connect();
  // The data announced by PEND= comes only later: the note must wait for it.
  host->Send("*", "CMD=SETVARS DATA=PKT0100 PEND=PKT0100.RES,15");
  Idle();
  EXPECT_EQ(session->Vars().GetVarList("COLOR"), "");
  host->SendData("PKT0100", "250=COLOR,red,g");
  ASSERT_TRUE(Run([this] { return session->Vars().GetVarList("COLOR") == "red,g"; }));

  // A preview: its chunks arrive out of order and are taken in order of SEQ=.
  host->Send("*", "CMD=PREV_RECEIVE DEST=CELL0004");
  ASSERT_TRUE(HostGot("CELL0004", "START"));
  // Chunk 1 and its data are sent ahead of chunk 0, so handling them on arrival would give
  // "secondfirst|". LASTBLOCK takes number 2 and brings no data; it only ends the transfer once
  // both chunks are in.
  host->SendData("PKT0102", "second");
  host->Send("CELL0004", "CMD=NEWDATA DATA=PKT0102 SEQ=1 PEND=PKT0102.RES,6");
  host->SendData("PKT0101", "first|");
  host->Send("CELL0004", "CMD=NEWDATA DATA=PKT0101 SEQ=0 PEND=PKT0101.RES,6");
  host->Send("CELL0004", "CMD=LASTBLOCK SEQ=2");
  ASSERT_TRUE(
      Run([this] { return !session->Transfers().empty() && session->Transfers().back().done; }));
  EXPECT_EQ(session->Transfers().back().data, "first|second");
}

// A chat invitation's answer gives back the channel, the inviter and the invited caller as the
// question sent them, whichever way the caller answers.
TEST_P(SessionTest, AnswersToAnInvitationGiveBackItsChannelAndNames) {
  Connect();
  struct Case {
    bool yes;
    std::string dest, route, answer;
  };
  const Case cases[] = {
      {true, "CELL0011", "CELL0021", "QUESTION_YES"},
      {false, "CELL0012", "CELL0022", "QUESTION_NO"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    host->Send("*", "CMD=CHAT_YESNO DEST=" + c.dest + " ROUTE=" + c.route +
                        " DATA=00000007 FROM=(Ann Other) NAME=(Joe User)"
                        " CMDLINE=(Chat Invitation,Ann Other invites you to chat. Do you Accept?)");
    // Each round answers its question before the next is sent, so the last entry of Questions() is
    // the one this round asked.
    ASSERT_TRUE(Run([this] { return session->HasOpenQuestion(); }));
    EXPECT_EQ(session->Questions().back().title, "Chat Invitation");
    ASSERT_TRUE(session->AnswerQuestion(c.yes));
    // The answer goes to the handle in ROUTE=, not to the question's own DEST=.
    ASSERT_TRUE(HostGot(c.route, c.answer));
    const std::string got = host->Got(c.route, c.answer);
    EXPECT_EQ(ExtractToken(got, "DATA=", 0), "00000007");
    // A bracketed value is read with the bracket in the key and 1 as the last argument, which
    // keeps the space in the name. Plain values such as DATA= use 0.
    EXPECT_EQ(ExtractToken(got, "FROM=(", 1), "Ann Other");
    EXPECT_EQ(ExtractToken(got, "NAME=(", 1), "Joe User");
    EXPECT_EQ(got.find("CMDLINE="), std::string::npos);
  }
}

TEST_P(SessionTest, NotesQuestionsAndTemplatesAreShownAndAnswered) {
  Connect();
  // Only the first comma of CMDLINE= separates title from text, so the second stays in the text:
  // "Mail" and "No Mail, sorry."
  host->Send("*", "CMD=DISPLAY_OKNOTE DEST=CELL0005 CMDLINE=(Mail,No Mail, sorry.)");
  host->Send("*", "CMD=DISPLAY_YESNO DEST=CELL0006 ROUTE=CELL0002 CMDLINE=(Logoff,Are you sure?)");
  host->SendData("PKT0200", "0=U_NAME,Old Name\r\n");
  // DATA= names the template and then the packet with its starting values. The size in PEND=
  // counts the line end: "0=U_NAME,Old Name" is 17 bytes, and CR LF makes 19.
  host->Send("*",
             "CMD=DISPLAY_SHOWPLT DEST=CELL0007 ROUTE=CELL0003 DATA=LOGON,PKT0200 "
             "PEND=PKT0200.RES,19");
  ASSERT_TRUE(Run([this] { return session->HasOpenPlate() && session->HasOpenQuestion(); }));
  ASSERT_EQ(session->Notes().size(), 1u);
  EXPECT_EQ(session->Notes()[0].title, "Mail");
  EXPECT_EQ(session->Notes()[0].text, "No Mail, sorry.");
  EXPECT_EQ(session->Vars().GetVarList("U_NAME"), "Old Name");
  EXPECT_EQ(session->Plates()[0].name, "LOGON");

  ASSERT_TRUE(session->AnswerQuestion(true));
  EXPECT_FALSE(session->AnswerQuestion(false));  // nothing left to answer
  ASSERT_TRUE(HostGot("CELL0002", "QUESTION_YES"));
  EXPECT_EQ(host->Got("CELL0002", "QUESTION_YES"), "CMD=QUESTION_YES");  // nothing to give back

  // The field name is given in lower case on purpose: it must reach the host as U_NAME.
  ASSERT_TRUE(session->AnswerPlate({{"u_name", "New Name"}, {"U_PASS", "pw"}}));
  ASSERT_TRUE(HostGot("CELL0003", "PLATE_OK"));
  const std::string ok = host->Got("CELL0003", "PLATE_OK");
  // The answer is routed to CELL0003, so EXTRA= has to tell the host which form it belongs to.
  EXPECT_EQ(ExtractToken(ok, "EXTRA=", 0), "CELL0007");
  EXPECT_EQ(ok.find("PEND="), std::string::npos);  // released only with its answers complete
  // The answers travel as a .DAT file, one "NAME, value" line for each field, closed by an empty
  // line.
  EXPECT_EQ(host->TakeFile(ExtractToken(ok, "DATA=", 0) + ".DAT"),
            "U_NAME, New Name\r\nU_PASS, pw\r\n\r\n");

  // Without ROUTE= the answer goes to the form itself; cancelling sends PLATE_CANCEL.
  host->Send("*", "CMD=DISPLAY_SHOWPLT DEST=CELL0008 DATA=FSEARCH");
  ASSERT_TRUE(Run([this] { return session->HasOpenPlate(); }));
  ASSERT_TRUE(session->CancelPlate());
  EXPECT_TRUE(HostGot("CELL0008", "PLATE_CANCEL"));
}

// A design record: its code, three characters for each number or pair, each string as its
// length character and its characters, then ESC CR LF.
std::string Record(const std::string& code, int numbers, const std::vector<std::string>& strings) {
  std::string r = code + std::string(static_cast<std::size_t>(numbers) * 3, ' ');
  for (const std::string& s : strings) r += static_cast<char>(32 + s.size()) + s;
  return r + "\x1B\r\n";
}

// At the prompt, a menu reads as its entries, a template as its texts, fields and buttons (the
// password never shown), a note as a note, the pull-down bar as its items; with raw printing
// the lines as they came.
TEST_P(SessionTest, TheHostsWindowsArePrintedReadably) {
  {
    ResourceCache held(cache_dir);
    // Resource 1 is the index from names to numbers: the host asks for ROOT, and the client looks
    // up 0x20. It is stored as plain text, while the menu and the template it points to are
    // LZ-encoded.
    ASSERT_TRUE(held.StoreResource(1, "ROOT=00000020\r\nLOGON=00000021\r\n"));
    ASSERT_TRUE(held.StoreResource(
        0x20,
        LZ_Encode("[WINDOW]\r\nTYPE=BUTTON\r\nTITLE=Demo\r\n[DATA]\r\n; a comment\r\n"
                  "XY=(20,20) DISP=(Messages) ID=(M) FUNC=(MSGLIST) DATA=() ACC=(0)\r\n"
                  "XY=(20,80) DISP=(Sysop) ID=(S) FUNC=(FILELIST) DATA=(ADMIN) ACC=(90)\r\n")));
    // Only some records reach the printout. C, W and GI print nothing, TF shows its second string
    // and not the font, and $2C turns into a comma. IB and BC become fields, and TB prints its
    // caption before its name, as "<Logon> (OK)".
    const std::string design = Record("C", 1, {}) + Record("W", 2, {}) +
                               Record("TF", 5, {"Arial", "Welcome$2C caller"}) +
                               Record("TR", 2, {"Name:"}) + Record("IB", 2, {"U_NAME"}) +
                               Record("IB", 2, {"U_PASS"}) + Record("BC", 2, {"REMEMBER"}) +
                               Record("GI", 1, {"F8F895CB"}) + Record("TB", 2, {"OK", "Logon"});
    ASSERT_TRUE(held.StoreResource(0x21, LZ_Encode(design)));
  }
  Connect();
  std::vector<std::string> shown;
  session->SetPrinter([&](const std::string& text) { shown.push_back(text); });
  host->Send("*", "CMD=OPENBUTTONMENU DATA=ROOT DEST=CELL0010");
  // The password's six letters must print as five stars, so the output gives away neither the
  // value nor its length.
  const std::string vars = "0=U_NAME,Ann Other\r\n1=U_PASS,hidden\r\n";
  host->SendData("PKT0300", vars);
  host->Send("*", "CMD=DISPLAY_SHOWPLT DEST=CELL0011 DATA=LOGON,PKT0300 PEND=PKT0300.RES," +
                      std::to_string(vars.size()));
  host->Send("*", "CMD=DISPLAY_OKNOTE DEST=CELL0012 CMDLINE=(Mail,No Mail, sorry.)");
  const std::string pull =
      "POPUP \"&Session\"\r\nMENUITEM \"Who is &On\", 102\r\nMENUITEM SEPARATOR\r\n"
      "MENUITEM \"&Log Off\", 199\r\nEND\r\n";
  // Sent as kind 3, this packet arrives as PKT0301.DAT, and PEND= must name it so. With .RES the
  // command would go on waiting for a file that doesn't come.
  host->SendData("PKT0301", pull, P_DatPkt3);
  host->Send("*",
             "CMD=DISPLAY_PULLDOWN  DATA=PKT0301 PEND=PKT0301.DAT," + std::to_string(pull.size()));
  host->Send("*", "CMD=OPENMENU DATA=NOSUCH DEST=CELL0013");
  // The menu sent last serves as the marker: once its window exists, the output of the commands
  // before it has been printed as well.
  ASSERT_TRUE(Run([&] { return session->Windows().count("CELL0013") > 0; }));
  const std::string all = ::testing::PrintToString(shown);
  ASSERT_GE(shown.size(), 5u) << all;
  // The checks count back from the end, so anything printed earlier doesn't shift them. In the
  // menu, an empty DATA= is left out of the command, and ACC= shows as a level for 90 but not for
  // 0.
  EXPECT_EQ(shown[shown.size() - 5],
            "menu ROOT (BUTTON): Demo\n"
            "  [Messages]  send @HOST CMD=MSGLIST\n"
            "  [Sysop]  send @HOST CMD=FILELIST DATA=ADMIN  (level 90)");
  EXPECT_EQ(shown[shown.size() - 4],
            "template LOGON [CELL0011]\n"
            "  Welcome, caller\n"
            "  Name:\n"
            "  U_NAME = Ann Other\n"
            "  U_PASS = *****\n"
            "  REMEMBER = ...\n"
            "  <Logon> (OK)\n"
            "  (answer U_NAME=... U_PASS=... REMEMBER=... | answer cancel | logon NAME PASSWORD)");
  EXPECT_EQ(shown[shown.size() - 3], "note: Mail: No Mail, sorry.");
  // The & marks are dropped from the captions and a separator prints as dashes. The popup counts
  // as the one top-level item; its entries lie beneath it.
  EXPECT_EQ(shown[shown.size() - 2],
            "pull-down menu\n  Session\n    Who is On  102\n    ----\n    Log Off  199");
  ASSERT_TRUE(session->PullDown());
  EXPECT_EQ(session->PullDown()->items.size(), 1u);
  // ROOT's index has no entry for NOSUCH, and the window must still open and be reported.
  EXPECT_EQ(shown.back(), "menu NOSUCH [CELL0013] (not in the cache)");

  std::vector<std::string> raw;
  // With the second argument true, the text is the command as received, with its destination
  // padded in front.
  session->SetPrinter([&](const std::string& text) { raw.push_back(text); }, true);
  host->Send("*", "CMD=DISPLAY_OKNOTE DEST=CELL0014 CMDLINE=(Raw,As it came)");
  ASSERT_TRUE(Run([&] { return !raw.empty(); }));
  EXPECT_EQ(raw[0], "*        CMD=DISPLAY_OKNOTE DEST=CELL0014 CMDLINE=(Raw,As it came)");
}

TEST_P(SessionTest, DownloadsAreWrittenUnderTheirPlainNameOnly) {
  Connect();
  // Two full pieces and a short one: 2500 bytes on the serial line (1024, 1024, 452) and 16836 on
  // the spool, where they are copied as one file.
  const std::string file(Piece() * 2 + 452, 'd');
  host->OpenTransfer("HOST_SEND", "CELL0009",
                     "SOURCENAME=GAME.ZIP\r\nSOURCEDIR=C:\\TEMP\\\r\nFILEPROMPT=File Name :\r\n"
                     "FILETEXT=GAME.ZIP\r\nFILESIZE=" +
                         std::to_string(file.size()) + "\r\n\r\n");
  host->SendFile("CELL0009", "GAME.ZIP", file, Piece());
  ASSERT_TRUE(HostGot("CELL0009", "COMPLETE"));
  EXPECT_EQ(ReadAll(options.download_dir + "GAME.ZIP"), file);
  ASSERT_EQ(session->Transfers().size(), 1u);
  EXPECT_EQ(session->Transfers()[0].size, static_cast<int64_t>(file.size()));

  // A name that would leave the download directory is refused.
  host->OpenTransfer("HOST_SEND", "CELL000A", "SOURCENAME=../EVIL\r\nFILESIZE=4\r\n\r\n");
  host->SendFile("CELL000A", "EVIL", "evil", Piece());
  ASSERT_TRUE(
      Run([this] { return session->Transfers().size() == 2 && session->Transfers()[1].done; }));
  EXPECT_THAT(session->Transfers()[1].error, HasSubstr("cannot write"));
  EXPECT_FALSE(Exists(dir.str() + "EVIL"));
}

TEST_P(SessionTest, UploadsAreAnnouncedAndSentWhenTheHostAsks) {
  Connect();
  // The different ending shows whether the short last block arrived, and arrived last: 5000 + 3 =
  // 5003 bytes.
  const std::string path = dir.Write("UP.BIN", std::string(5000, 'u') + "end");
  ASSERT_EQ(session->QueueUpload(path, "A test file", 3), 0);
  ASSERT_TRUE(HostGot("@HOST", "RECV_QUEUE"));
  const std::string q = host->Got("@HOST", "RECV_QUEUE");
  EXPECT_EQ(ExtractToken(q, "FILE=", 0), path);
  EXPECT_EQ(ExtractToken(q, "EXTRA=", 0), "5003");
  // The packet holds the third argument of QueueUpload() on a line of its own and then the
  // description.
  EXPECT_EQ(host->TakeFile(ExtractToken(q, "DATA=", 0) + ".RES"), "3\r\nA test file");

  host->OpenTransfer("HOST_RECEIVE", "CELL000B",
                     "SOURCENAME=UP.BIN\r\nSOURCEDIR=" + dir.str() +
                         "\r\nFILEPROMPT=File Name :\r\nFILETEXT=UP.BIN\r\nFILESIZE=5003\r\n\r\n");
  if (GetParam() == Line::Serial) {
    ASSERT_TRUE(HostGot("CELL000B", "LASTBLOCK"));
    std::string all;
    int newblocks = 0;
    // `got` keeps the order of arrival, so joining the blocks in that order rebuilds the file. No
    // INITSESSION was sent in this test, so 1024 is the piece size the client starts with.
    for (const auto& [dest, line] : host->got) {
      if (dest != "CELL000B") continue;
      newblocks += ExtractToken(line, "CMD=", 0) == "NEWBLOCK";
      all += host->TakeFile(ExtractToken(line, "DATA=", 0) + ".RES");
    }
    EXPECT_EQ(newblocks, 4);  // 4 x 1024 and a last block of 907
    EXPECT_EQ(all, std::string(5000, 'u') + "end");
  } else {
    ASSERT_TRUE(HostGot("CELL000B", "NETFILE"));
    // On the spool the client first places the whole file in the call directory, then names it
    // with its size in a single NETFILE.
    EXPECT_EQ(host->Got("CELL000B", "NETFILE"), "CMD=NETFILE DATA=UP.BIN EXTRA=5003");
    EXPECT_EQ(ReadAll(host->CallDir() + "UP.BIN"), std::string(5000, 'u') + "end");
  }
  EXPECT_TRUE(Run([this] { return session->Transfers()[0].done && session->Flushed(); }));

  // The host asking for a file nobody announced gets the window closed.
  host->OpenTransfer("HOST_RECEIVE", "CELL000C", "SOURCENAME=NONE.BIN\r\nFILESIZE=1\r\n\r\n");
  EXPECT_TRUE(HostGot("CELL000C", "CLOSED"));
}

TEST_P(SessionTest, TheHostEndingTheCallClosesTheSession) {
  Connect();
  host->HangUp();
  ASSERT_TRUE(Run([this] { return session->Over(); }));
  EXPECT_EQ(session->state(), ClientSession::State::Closed);
  // The reason names the sign by which the client noticed: the lost carrier on the serial line,
  // the host's H_CLOSE file on the spool.
  EXPECT_THAT(session->Reason(), HasSubstr(GetParam() == Line::Serial ? "carrier" : "H_CLOSE"));
}

TEST_P(SessionTest, SystemHaltFromTheHostHangsUp) {
  Connect();
  host->Send("*", "CMD=SYSTEM_HALT");
  ASSERT_TRUE(Run([this] { return session->Over(); }));
  EXPECT_THAT(session->Reason(), HasSubstr("SYSTEM_HALT"));
  // Here the client does the hanging up, so the trace is looked for on the host's side: its
  // carrier is gone, or the client has left C_CLOSE in the call directory.
  if (GetParam() == Line::Serial) {
    EXPECT_FALSE(line_.host().carrier());
  } else {
    EXPECT_TRUE(Exists(host->CallDir() + "C_CLOSE"));
  }
}

// An end-of-call request (a full command stack, a corrupt stream) hangs up once: the flush
// that a hang-up runs sees the same request and must not start another hang-up inside it.
TEST_P(SessionTest, AnEndRequestHangsUpOnceWithItsReason) {
  Connect();
  session->context().EndCall("Stack Full: the call ends");
  ASSERT_TRUE(Run([this] { return session->Over(); }));
  EXPECT_EQ(session->Reason(), "Stack Full: the call ends");
  session->HangUp("again");  // a second hang-up is a no-op
  EXPECT_EQ(session->Reason(), "Stack Full: the call ends");
}

INSTANTIATE_TEST_SUITE_P(BothLines, SessionTest, ::testing::Values(Line::Serial, Line::Spool),
                         [](const ::testing::TestParamInfo<Line>& p) {
                           // These names end the test names, as in "/Serial", and must be unique
                           // and free of spaces and punctuation.
                           return p.param == Line::Serial ? "Serial" : "Spool";
                         });

// ---------------------------------------------------------------------------------------------
// Line-specific behaviour

class SpoolPickTest : public ::testing::Test {
 protected:
  test::ManualClock clock;
  test::ConsoleCapture console;
  test::TempDir dir;
};

TEST_F(SpoolPickTest, ABusyNodeIsLeftAfterFifteenSecondsForTheNext) {
  const std::string root = dir.str() + "spool/";
  ScriptedHost node2(clock, root, 2);
  // Nothing runs behind this file, so NETINIT.1 is never taken. Node 1 is tried before node 2,
  // which is the one with a host.
  dir.Write("spool/NETREADY.1", "Waiting Net for Net Connect on 1\r\n");  // busy: never takes
  ClientSession session(clock, console, {});
  ASSERT_TRUE(session.ConnectSpool(root));
  session.SetStepHook([&] { node2.Step(); });
  EXPECT_EQ(session.Node(), 1);
  EXPECT_TRUE(Exists(root + "NETINIT.1"));
  // 14 seconds stay under the limit of 15, so the client must still be on node 1. The next wait
  // reaches 16 seconds, enough to move on and link with node 2, and NETINIT.1 must be gone by
  // then.
  session.RunUntil([] { return false; }, 14000);
  EXPECT_EQ(session.state(), ClientSession::State::Picking);
  ASSERT_TRUE(session.RunUntil([&] { return session.Linked(); }, 2000));
  EXPECT_EQ(session.Node(), 2);
  EXPECT_FALSE(Exists(root + "NETINIT.1"));
  EXPECT_TRUE(node2.Linked());

  // Until the host's first block file the client writes none.
  ASSERT_TRUE(session.Send("@HOST", "CMD=EARLY"));
  session.RunUntil([] { return false; }, 1000);
  EXPECT_FALSE(Exists(node2.CallDir() + "00000000.CLI"));
  EXPECT_TRUE(node2.got.empty());
  node2.Send("*", "CMD=TERMINIT DEST=CELL0001");
  ASSERT_TRUE(session.RunUntil([&] { return !node2.got.empty(); }, 2000));
  EXPECT_EQ(node2.got[0].second, "CMD=EARLY");
}

TEST_F(SpoolPickTest, NoWaitingNodeFailsAtOnceAndNoTakerFailsAfterTheLast) {
  ClientSession none(clock, console, {});
  EXPECT_FALSE(none.ConnectSpool(dir.str() + "empty/"));
  EXPECT_EQ(none.state(), ClientSession::State::Failed);
  EXPECT_THAT(none.Reason(), HasSubstr("no node is waiting"));

  dir.Write("spool/NETREADY.7", "x");
  dir.Write("spool/netready.9", "x");  // any letter case
  dir.Write("spool/NETREADY.X", "x");  // not a node
  ClientSession busy(clock, console, {});
  ASSERT_TRUE(busy.ConnectSpool(dir.str() + "spool/"));
  // Node 7 is given up after 15 seconds and node 9 would be after 30, so at 20 seconds the client
  // is on 9 and not finished. The second wait runs up to 40 seconds and must see the failure.
  EXPECT_FALSE(busy.RunUntil([&] { return busy.Over(); }, 20000));
  EXPECT_EQ(busy.Node(), 9);
  ASSERT_TRUE(busy.RunUntil([&] { return busy.Over(); }, 20000));
  EXPECT_THAT(busy.Reason(), HasSubstr("no node"));
  // Both requests have to be withdrawn, or a host coming back later would take a call that nobody
  // is making.
  EXPECT_FALSE(Exists(dir.str() + "spool/NETINIT.7"));
  EXPECT_FALSE(Exists(dir.str() + "spool/NETINIT.9"));
}

// Works on the bare line without a ScriptedHost: the test writes the host's text itself and looks
// at the raw bytes the client sent back.
class TerminalTest : public ::testing::Test {
 protected:
  TerminalTest() : line(clock, 0) {
    line.host().open(1, 0);
    line.peer().open(1, 0);
    line.setCarrier(true);
  }
  test::ManualClock clock;
  test::ConsoleCapture console;
  platform::MemoryLine line;
};

TEST_F(TerminalTest, TheLinkRequestIsAnsweredOnceAndWhatFollowsIsTheLinks) {
  std::vector<std::string> lines;  // first: the session's last note goes here as it ends
  ClientSession session(clock, console, {});
  session.transcript().SetSink([&](const std::string& l) { lines.push_back(l); });
  session.ConnectLine(line.peer());
  line.host().writeText("Tessaline <TM> v1.00a\r\n\r\n\x1B[7<\rTRY 1");
  ASSERT_TRUE(session.RunUntil([&] { return session.Linked(); }, 1000));
  line.advance();
  // peek() leaves the bytes in place, so the same check after the second request would read
  // "QZOKQZOK" had the client answered again.
  EXPECT_EQ(line.host().peek(), "QZOK");
  EXPECT_THAT(lines, ::testing::Contains(HasSubstr("host~ Tessaline <TM> v1.00a")));
  // Control characters are spelled out in the transcript, so the escape byte of the request
  // appears as <ESC>.
  EXPECT_THAT(lines, ::testing::Contains(HasSubstr("host~ <ESC>[7<")));
  // A second request after the hand-over is line noise for the link, not another "QZOK".
  line.host().writeText("\r\n\x1B[7<\rTRY 2");
  session.RunUntil([] { return false; }, 500);
  line.advance();
  EXPECT_EQ(line.host().peek(), "QZOK");
}

TEST_F(TerminalTest, TheClientOfferIsDeclinedAndSilenceTimesOut) {
  ClientSession offered(clock, console, {});
  offered.ConnectLine(line.peer());
  line.host().writeText("\r\nInitiation Failed\r\n\x0C");
  ASSERT_TRUE(offered.RunUntil([&] { return offered.Over(); }, 1000));
  EXPECT_EQ(offered.state(), ClientSession::State::Failed);
  line.advance();
  // The client turns the offer down with a single G and then counts the call as failed, without
  // waiting for the time limit.
  EXPECT_EQ(line.host().peek(), "G");

  // A second line is used, as the first still holds the bytes of the declined call.
  platform::MemoryLine quiet_line(clock, 0);
  quiet_line.host().open(1, 0);
  quiet_line.peer().open(1, 0);
  quiet_line.setCarrier(true);
  ClientOptions o;
  o.terminal_wait_ms = 3000;
  ClientSession quiet(clock, console, o);
  quiet.ConnectLine(quiet_line.peer());
  // With a limit of 3000 ms the session must still be waiting after 2500, and the further 1000
  // takes it past the limit. The time the first session used on the shared clock doesn't count.
  EXPECT_FALSE(quiet.RunUntil([&] { return quiet.Over(); }, 2500));
  ASSERT_TRUE(quiet.RunUntil([&] { return quiet.Over(); }, 1000));
  EXPECT_THAT(quiet.Reason(), HasSubstr("no link request"));
}

}  // namespace
}  // namespace tess
