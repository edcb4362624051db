// Messages end to end: a caller on the TCP node writes, another on the spool node of the same
// home reads and replies, through the real reader and writer; bulletins by name, and names
// outside the text directory refused.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "bases/area_store.h"
#include "bases/message_base.h"
#include "cmdline/cmdline.h"
#include "common/crc.h"
#include "common/ramfile.h"
#include "common/text.h"
#include "platform/console.h"
#include "tests/accounts/user_fixture.h"
#include "tests/e2e/harness.h"
#include "tests/e2e/logon_home.h"

namespace tess::e2e {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

// Fixture with four users and two message areas, General and the private mail area 04B6C36F. The
// tests drive nodes through client scripts, while Post and StoredIn open the same message files
// directly from the test process, to seed them beforehand and to check what the nodes saved.
class MessageE2e : public E2eTest {
 protected:
  MessageE2e() {
    // The demo's menu, which offers General, and what the checks open besides: the big
    // bulletin, the private area's list, and two names a careless operator might offer, which
    // the node's resolution must still keep inside TEXTDIR.
    std::string menu = test::FileBytes(std::string(DEMO_DIR) + "/resources/ROOT.MNU");
    for (const char* offer :
         {"FUNC=(BULLETIN) DATA=(big.txt)", "FUNC=(BULLETIN) DATA=(../VL_CFG.INI)",
          "FUNC=(BULLETIN) DATA=(..\\INDEX\\VL_USER.DAT)", "FUNC=(MSGLIST) DATA=(04B6C36F)"}) {
      // ACC=(0) and the empty TAGS put no demand on the caller, so a refused bulletin is refused
      // for its path and not for the caller's access.
      menu += "XY=(20,420) DISP=(Check) ID=(CHECK) " + std::string(offer) + " ACC=(0) TAGS=() \r\n";
    }
    // The extra is named ROOT.MNU, so it takes the place of the demo's root menu, whose text it
    // begins with.
    PrepareLogonHome(home,
                     {{"Ann Other", "Annie", "Secret7", ""},
                      {"Bob Jones", "Bobby", "Secret8", ""},
                      {"Carol King", "", "Secret9", ""},
                      {"Sys Op", "", "Secret0", ""}},
                     {{"ROOT.MNU", menu}});
    // Adds TEXTDIR to the settings by writing the old text back with one more line. It has to
    // follow PrepareLogonHome, which writes VL_DIRS.INI from scratch and would drop the addition.
    home.Write("VL_DIRS.INI",
               test::FileBytes(home.str() + "VL_DIRS.INI") + "TEXTDIR=" + home.str() + "TEXT/\r\n");
    // Each line gives an area's id, the path of its files and its title. The ids must match those
    // used in the MSGLIST commands and in Post and StoredIn.
    home.Write("INDEX/MSGLIST.DAT", "04B6C36F," + home.str() + "MSGS/MAILBOX,Private Mail\r\n" +
                                        General() + "," + home.str() + "MSGS/GENERAL,General\r\n");
    home.Write("MSGS/.keep", "");
    // The mixed case is deliberate for the check: the script asks for news.txt, so the read
    // succeeds only if the lookup ignores case.
    home.Write("TEXT/News.txt", "News of the day\r\n");
  }
  // General's id is derived from the CRC of its name in capitals. The index line, the scripts and
  // the direct checks all take it from here, so they cannot drift apart.
  static std::string General() { return Long2Hex(StringCRC("GENERAL")); }
  // ACCESS_FILT is the last command of the session start, so steps placed after this one run once
  // the caller is fully logged on.
  static std::string Logon() { return "expect ACCESS_FILT 40\n"; }

  // Posts as another node would.
  uint32_t Post(const std::string& area, const std::string& from, const std::string& to,
                const std::string& subj, const std::string& text) {
    // Works on the home's files without a node, using the same GO.GDX as the index directory
    // holds, so the ids come from the same place as the nodes' ids. Returns 0 when the area cannot
    // be opened, which is why callers assert a nonzero id.
    platform::StderrConsole console("e2e post");
    RamFileTable ram(console);
    StdRandom random;
    BaseEnv env;
    env.files = &ram;
    env.console = &console;
    env.random = &random;
    env.index_dir = home.str() + "INDEX/";
    env.home = home.str();
    MessageObj m(env);
    m.SetGDX(env.index_dir + "GO.GDX");
    m.OpenGDX();
    m.SetUser(from, "");
    if (!m.SetBaseIndex(area)) return 0;
    BASEHDR h;
    h.MSG_FROM = from;
    h.MSG_TO = to;
    h.MSG_SUBJ = subj;
    return m.CreateMSG(h, text, 789004800, 0);
  }

  struct Stored {
    BASEHDR hdr;
    std::string text;
    uint32_t attr = 0;
  };
  // Returns the messages of an area that the user `as` can get, in index order. The result depends
  // on the reader: the same private area gives different lists to Sys Op and to Carol King. An
  // area that cannot be opened gives an empty list, so tests assert the size before indexing.
  std::vector<Stored> StoredIn(const std::string& area, const std::string& as) {
    platform::StderrConsole console("e2e check");
    RamFileTable ram(console);
    StdRandom random;
    BaseEnv env;
    env.files = &ram;
    env.console = &console;
    env.random = &random;
    env.index_dir = home.str() + "INDEX/";
    env.home = home.str();
    MessageObj m(env);
    m.SetGDX(env.index_dir + "GO.GDX");
    m.OpenGDX();
    m.SetUser(as, "");
    std::vector<Stored> out;
    if (!m.SetBaseIndex(area)) return out;
    // A negative position ends the walk. A record whose header this user cannot get is skipped,
    // and the loop still moves on to the next one.
    for (int32_t p = m.IDX_FindFirst(); p >= 0; p = m.IDX_FindNext()) {
      BASEIDX rec;
      Stored s;
      if (!m.IDX_GetRecord(p, rec) || !m.HDR_GetFor(rec, s.hdr)) continue;
      s.attr = rec.MSG_ATTR;
      if (RamFileObj* t = m.TXT_GetText(static_cast<int32_t>(rec.TEXT_LOC), "", "", "")) {
        // The text is copied into the result before the RAM file is closed, since the view points
        // into that file's contents. If no text is returned, the string stays empty.
        s.text = std::string(t->View());
        ram.RamCloseFile(t);
      }
      out.push_back(s);
    }
    return out;
  }
};

TEST_F(MessageE2e, WrittenOnTheTcpNodeReadAndAnsweredOnTheSpoolNode) {
  std::string body;
  // Fifteen lines of 98 equal letters, 'a' to 'o', each with CR LF: 15 * 100 = 1500 bytes. Each
  // line differs, so finding the row of 'o' later shows that the end of the text arrived.
  for (int i = 0; i < 15; ++i) body += std::string(98, static_cast<char>('a' + i)) + "\r\n";
  const std::string body_file = home.Write("body.txt", body);
  const int port = FreePort();
  const std::string spool = home.str() + "SPOOL/";
  StartTcpNode(1, port, LogonSection());
  StartSpoolNode(2, spool, LogonSection());
  ASSERT_TRUE(WaitReport(1, "2 Waiting for Connection"));
  ASSERT_TRUE(WaitForFile(spool + "NETREADY.2", 10));

  // Ann lists General, posts the body from a file to Bob, then asks for one good bulletin and two
  // whose paths lead out of TEXTDIR. The menu offers all three, so the refusals come from
  // resolving the name.
  const ClientRun a = RunClient({"--name", "Ann Other", "--password", "Secret7", TcpLine(port)},
                                Logon() + "send @HOST CMD=MSGLIST DATA=" + General() +
                                    "\n"
                                    "list General 20\n"
                                    "send list CMD=NEWMSG\n"
                                    "write \"bob jones\" \"Costs, (a)\" @" +
                                    body_file +
                                    " public\n"
                                    // Each bulletin's window first (a read without text
                                    // holds on the newest window, which may be the last one).
                                    "send @HOST CMD=BULLETIN DATA=news.txt TITLE=(News)\n"
                                    "expect BULL_READ 20\n"
                                    "read \"News of the day\" 20\n"
                                    "send @HOST CMD=BULLETIN DATA=../VL_CFG.INI TITLE=(Bad)\n"
                                    "expect BULL_READ 10\n"
                                    "read 10\n"
                                    "send @HOST CMD=BULLETIN DATA=..\\INDEX\\VL_USER.DAT\n"
                                    "expect BULL_READ 10\n"
                                    "read 10\n"
                                    "hangup\n",
                                60);
  ASSERT_EQ(a.exit_code, 0) << a.out << a.err << a.transcript;
  EXPECT_THAT(a.transcript, Not(HasSubstr("AdminName=")));
  const std::string console =
      test::FileBytes(home.str() + "velor-1.log") + test::FileBytes(home.str() + "velor-1.log.err");
  EXPECT_THAT(console, HasSubstr("Bulletin refused: \"../VL_CFG.INI\""));
  EXPECT_THAT(console, HasSubstr("Bulletin refused: \"..\\INDEX\\VL_USER.DAT\""));
  // Waiting for the save report ensures that the node has finished with the message before the
  // test opens the store itself.
  ASSERT_TRUE(WaitReport(1, "2 Saved Message to Public Conference"));
  auto stored = StoredIn(General(), "Sys Op");
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].text, body);
  EXPECT_EQ(stored[0].hdr.MSG_SUBJ, "Costs, (a)");
  // The script typed "bob jones"; the public copy holds the addressee in capitals.
  EXPECT_EQ(stored[0].hdr.MSG_TO, "BOB JONES");

  // Bob reads the message on the other node, which shows that both nodes work on one store. He
  // looks for the last line of the body, then replies, and the reply becomes the second record.
  const ClientRun b = RunClient({"--name", "Bob Jones", "--password", "Secret8", "spool:" + spool},
                                Logon() + "send @HOST CMD=MSGLIST DATA=" + General() +
                                    "\n"
                                    "list General 20\n"
                                    "rows 1 20\n"
                                    "open 0\n"
                                    "read \"" +
                                    std::string(98, 'o') +
                                    "\" 20\n"
                                    "reply\n"
                                    "write \"ann other\" \"Re: Costs, (a)\" \"Thanks\" public\n"
                                    "hangup\n",
                                60);
  ASSERT_EQ(b.exit_code, 0) << b.out << b.err << b.transcript;
  EXPECT_THAT(b.transcript, HasSubstr("SEQ=2"));
  // The body does not fit in one piece: 1500 - 1024 = 476 bytes are left for the second, hence
  // SEQ=2 and a size of 476.
  EXPECT_THAT(b.transcript, HasSubstr(".RES,476"));
  EXPECT_TRUE(WaitReport(2, "2 Read Message (ID# " + Long2Hex(stored[0].hdr.MSG_ID) + ")"));
  // The store is read again because the first list is a copy, taken before Bob's read set the
  // received mark and before his reply was added.
  stored = StoredIn(General(), "Sys Op");
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_TRUE(IsRecv(stored[0].attr));   // read by its addressee
  EXPECT_FALSE(IsRecv(stored[1].attr));  // the reply, not read yet
  EXPECT_EQ(stored[1].hdr.MSG_SUBJ, "Re: Costs, (a)");
  EXPECT_EQ(stored[1].hdr.MSG_FROM, "Bob Jones");
  EXPECT_EQ(stored[1].text, "Thanks");
  EXPECT_NE(stored[0].hdr.MSG_ID, stored[1].hdr.MSG_ID);
}

TEST_F(MessageE2e, CopiesPerAddresseeCommentsBigBulletinsAndNotes) {
  std::string big;
  // A thousand lines of 100 bytes and the 9 bytes of the closing line make 100009 bytes. "THE END"
  // stands only at the very end, so reading it shows that the whole bulletin came through.
  for (int i = 0; i < 1000; ++i) big += std::string(98, static_cast<char>('A' + i % 26)) + "\r\n";
  big += "THE END\r\n";
  home.Write("TEXT/BIG.TXT", big);
  const int port = FreePort();
  StartTcpNode(1, port, LogonSection());
  ASSERT_TRUE(WaitReport(1, "2 Waiting for Connection"));
  // One message goes to Bob, the operator and Carol, with the operator written as "SySoP" and
  // empty names after Carol's commas. Then come a comment to the operator, the big bulletin and a
  // message to an unknown name. That last write is meant to fail, so the script has no hangup
  // after it.
  const ClientRun a =
      RunClient({"--name", "Ann Other", "--password", "Secret7", TcpLine(port)},
                Logon() + "send @HOST CMD=MSGLIST DATA=" + General() +
                    "\n"
                    "list General 20\n"
                    "send list CMD=NEWMSG\n"
                    "write \"bob jones, SySoP\" Three Body3 cc=\"carol king,,\" public\n"
                    "send @HOST CMD=COMMENT\n"
                    "write \"sys op\" Comment \"Hello sysop\"\n"
                    "send @HOST CMD=BULLETIN DATA=big.txt TITLE=(Big)\n"
                    "read \"THE END\" 40\n"
                    "send list CMD=NEWMSG\n"
                    "write \"nobody at all\" X Y public\n",
                90);
  // The exit status is 1 because of the refused addressee; the note repeats the typed name with
  // capital initials.
  EXPECT_EQ(a.exit_code, 1) << a.out << a.err;
  EXPECT_THAT(a.out + a.err, HasSubstr("\"Nobody At All\" is not a user on this System. Please "
                                       "Correct this Name."));
  // Only the first addressee's copy lands in General, although the message was written as public.
  // The other two copies go to the private area.
  const auto pub = StoredIn(General(), "Sys Op");
  ASSERT_EQ(pub.size(), 1u);
  EXPECT_EQ(pub[0].hdr.MSG_TO, "BOB JONES");
  const auto op = StoredIn("04B6C36F", "Sys Op");
  // The operator has two entries, the copy of "Three" and then the comment. Carol's copy lies in
  // the same area but is not listed for him.
  ASSERT_EQ(op.size(), 2u);
  EXPECT_EQ(op[0].hdr.MSG_TO, "Sys Op");
  EXPECT_EQ(op[0].hdr.MSG_SUBJ, "Three");
  EXPECT_EQ(op[1].hdr.MSG_SUBJ, "Comment");
  EXPECT_EQ(op[1].text, "Hello sysop");
  const auto carol = StoredIn("04B6C36F", "Carol King");
  // Exactly one copy shows that the empty names after "carol king" produced no further messages.
  ASSERT_EQ(carol.size(), 1u);
  EXPECT_EQ(carol[0].hdr.MSG_TO, "CAROL KING");
  EXPECT_NE(carol[0].hdr.MSG_ID, op[0].hdr.MSG_ID);
  EXPECT_NE(pub[0].hdr.MSG_ID, op[0].hdr.MSG_ID);
}

TEST_F(MessageE2e, NextWalksTheListToItsEndAndPrivateMailStaysPrivate) {
  // The messages are posted before the node starts, so the list holds exactly M0, M1 and M2 in a
  // known order when Bob opens row 0.
  for (int i = 0; i < 3; ++i) {
    ASSERT_NE(Post(General(), "Ann Other", "Bob Jones", "M" + std::to_string(i),
                   "Text number " + std::to_string(i) + "\r\n"),
              0u);
  }
  // The id is kept so that Bob's script can ask for Carol's message by number, which his own list
  // would not give him.
  const uint32_t secret =
      Post("04B6C36F", "Ann Other", "Carol King", "Secret", "For Carol only\r\n");
  ASSERT_NE(secret, 0u);
  ASSERT_NE(Post("04B6C36F", "Carol King", "Bob Jones", "Hi Bob", "For Bob\r\n"), 0u);
  const int port = FreePort();
  StartTcpNode(1, port, LogonSection());
  ASSERT_TRUE(WaitReport(1, "2 Waiting for Connection"));
  // After the third message another "next" brings the note instead of a message, and the reader
  // stays usable: "reply" still opens the writer. Bob then requests Carol's message directly, and
  // the host must answer with a note. Both notes are expected steps, so the run still exits with
  // 0.
  const ClientRun b = RunClient({"--name", "Bob Jones", "--password", "Secret8", TcpLine(port)},
                                Logon() + "send @HOST CMD=MSGLIST DATA=" + General() +
                                    "\n"
                                    "list General 20\n"
                                    "rows 3 20\n"
                                    "open 0\n"
                                    "read \"Text number 0\" 20\n"
                                    "next\n"
                                    "read \"Text number 1\" 20\n"
                                    "next\n"
                                    "read \"Text number 2\" 20\n"
                                    "next\n"
                                    "expect DISPLAY_OKNOTE 20 \"You are at the LAST message.\"\n"
                                    "reply\n"
                                    "expect MSGWRITER 20\n"
                                    "send @HOST CMD=MSGLIST DATA=04B6C36F\n"
                                    "list Private 20\n"
                                    "send list CMD=DOUBLE_CLICK DATA=" +
                                    Long2Hex(secret) +
                                    "\n"
                                    "expect DISPLAY_OKNOTE 20 \"Message not Available.\"\n"
                                    "hangup\n",
                                90);
  EXPECT_EQ(b.exit_code, 0) << b.out << b.err << b.transcript;
  EXPECT_THAT(b.transcript, Not(HasSubstr("For Carol only")));
}

// Both nodes at once: each caller saves 20 messages with three addressees into General.
TEST_F(MessageE2e, TwoNodesSavingAtOnceGiveEveryCopyItsOwnIdAndIndexRecord) {
  const int port = FreePort();
  const std::string spool = home.str() + "SPOOL/";
  StartTcpNode(1, port, LogonSection());
  StartSpoolNode(2, spool, LogonSection());
  ASSERT_TRUE(WaitReport(1, "2 Waiting for Connection"));
  ASSERT_TRUE(WaitForFile(spool + "NETREADY.2", 10));
  // Builds one caller's script. The wait at the gate comes after the list is open, so both callers
  // start saving together. Subject and text share the same words, as in "Ann 7" and "Text of Ann
  // 7", which lets the check below detect a text stored under the wrong header.
  auto script = [&](const std::string& who, const std::string& to, const std::string& cc) {
    std::string s = Logon() + "send @HOST CMD=MSGLIST DATA=" + General() +
                    "\nlist General 20\nwaitfile " + Gate("go") + " 60\n";
    for (int i = 0; i < 20; ++i) {
      s += "send list CMD=NEWMSG\nwrite \"" + to + "\" \"" + who + " " + std::to_string(i) +
           "\" \"Text of " + who + " " + std::to_string(i) + "\" cc=\"" + cc + "\" public\n";
    }
    return s + "hangup\n";
  };
  const int a = StartClient({"--name", "Ann Other", "--password", "Secret7", TcpLine(port)},
                            script("Ann", "bob jones, carol king", "sys op"));
  const int b = StartClient({"--name", "Bob Jones", "--password", "Secret8", "spool:" + spool},
                            script("Bob", "ann other, carol king", "sys op"));
  // The gate opens only when both callers are logged on; otherwise one could finish its saves
  // before the other began, and the nodes would not compete.
  ASSERT_TRUE(WaitReport(1, "2 User Logged on as \"Ann Other\"", 40));
  ASSERT_TRUE(WaitReport(2, "2 User Logged on as \"Bob Jones\"", 40));
  OpenGate("go");
  const std::vector<ClientRun> runs = WaitClients({a, b}, 120);
  for (const ClientRun& r : runs) EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  // The private copies are to Carol King and the operator, from neither of them.
  std::set<uint32_t> ids;
  std::size_t total = 0;
  // Each view covers one addressee's copies: 2 callers * 20 messages = 40 in General, 40 for Carol
  // and 40 for the operator, 120 in all.
  for (const auto& [area, as] : std::vector<std::pair<std::string, std::string>>{
           {General(), "Sys Op"}, {"04B6C36F", "Carol King"}, {"04B6C36F", "Sys Op"}}) {
    for (const Stored& m : StoredIn(area, as)) {
      ++total;
      ids.insert(m.hdr.MSG_ID);
      const std::string subj = m.hdr.MSG_SUBJ;
      EXPECT_EQ(m.text, "Text of " + subj) << subj;
    }
  }
  EXPECT_EQ(total, 120u);
  // The set drops duplicates, so a size equal to the total means that no two copies share an id,
  // even across the areas.
  EXPECT_EQ(ids.size(), 120u);
  // GO.GDX holds one 20-byte record for each copy, 2400 bytes here. A record lost or written over
  // by the other node would leave the file shorter.
  EXPECT_EQ(fs::file_size(home.path() / "INDEX" / "GO.GDX"), 120u * 20u);
}

}  // namespace
}  // namespace tess::e2e
