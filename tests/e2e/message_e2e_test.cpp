// Messages end to end: a caller on the TCP node writes, another on the spool node of the same
// home reads and replies, through the real reader and writer; bulletins by name, and names
// outside the text directory refused.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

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

class MessageE2e : public E2eTest {
 protected:
  MessageE2e() {
    PrepareLogonHome(home, {{"Ann Other", "Annie", "Secret7", ""},
                            {"Bob Jones", "Bobby", "Secret8", ""},
                            {"Carol King", "", "Secret9", ""}});
    home.Write("VL_DIRS.INI",
               test::FileBytes(home.str() + "VL_DIRS.INI") + "TEXTDIR=" + home.str() + "TEXT/\r\n");
    home.Write("INDEX/MSGLIST.DAT", "04B6C36F," + home.str() + "MSGS/MAILBOX,Private Mail\r\n" +
                                        General() + "," + home.str() + "MSGS/GENERAL,General\r\n");
    home.Write("MSGS/.keep", "");
    home.Write("TEXT/News.txt", "News of the day\r\n");
  }
  static std::string General() { return Long2Hex(StringCRC("GENERAL")); }
  static std::string Logon() { return "expect ACCESS_FILT 40\n"; }

  struct Stored {
    BASEHDR hdr;
    std::string text;
  };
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
    for (int32_t p = m.IDX_FindFirst(); p >= 0; p = m.IDX_FindNext()) {
      BASEIDX rec;
      Stored s;
      if (!m.IDX_GetRecord(p, rec) || !m.HDR_GetFor(rec, s.hdr)) continue;
      if (RamFileObj* t = m.TXT_GetText(static_cast<int32_t>(rec.TEXT_LOC), "", "", "")) {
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
  for (int i = 0; i < 15; ++i) body += std::string(98, static_cast<char>('a' + i)) + "\r\n";
  const std::string body_file = home.Write("body.txt", body);
  const int port = FreePort();
  const std::string spool = home.str() + "SPOOL/";
  StartTcpNode(1, port, LogonSection());
  StartSpoolNode(2, spool, LogonSection());
  ASSERT_TRUE(WaitReport(1, "2 Waiting for Connection"));
  ASSERT_TRUE(WaitForFile(spool + "NETREADY.2", 10));

  const ClientRun a = RunClient({"--name", "Ann Other", "--password", "Secret7", TcpLine(port)},
                                Logon() + "send @HOST CMD=MSGLIST DATA=" + General() +
                                    "\n"
                                    "list General 20\n"
                                    "send list CMD=NEWMSG\n"
                                    "write \"bob jones\" \"Costs, (a)\" @" +
                                    body_file +
                                    " public\n"
                                    "send @HOST CMD=BULLETIN DATA=news.txt TITLE=(News)\n"
                                    "read \"News of the day\" 20\n"
                                    "send @HOST CMD=BULLETIN DATA=../VL_CFG.INI TITLE=(Bad)\n"
                                    "read 10\n"
                                    "send @HOST CMD=BULLETIN DATA=..\\INDEX\\VL_USER.DAT\n"
                                    "read 10\n"
                                    "hangup\n",
                                60);
  ASSERT_EQ(a.exit_code, 0) << a.out << a.err << a.transcript;
  EXPECT_THAT(a.transcript, Not(HasSubstr("AdminName=")));
  ASSERT_TRUE(WaitReport(1, "2 Saved Message to Public Conference"));
  auto stored = StoredIn(General(), "Sys Op");
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].text, body);
  EXPECT_EQ(stored[0].hdr.MSG_SUBJ, "Costs, (a)");
  EXPECT_EQ(stored[0].hdr.MSG_TO, "BOB JONES");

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
  EXPECT_THAT(b.transcript, HasSubstr(".RES,476"));
  EXPECT_TRUE(WaitReport(2, "2 Read Message (ID# " + Long2Hex(stored[0].hdr.MSG_ID) + ")"));
  stored = StoredIn(General(), "Sys Op");
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[1].hdr.MSG_SUBJ, "Re: Costs, (a)");
  EXPECT_EQ(stored[1].hdr.MSG_FROM, "Bob Jones");
  EXPECT_EQ(stored[1].text, "Thanks");
  EXPECT_NE(stored[0].hdr.MSG_ID, stored[1].hdr.MSG_ID);
}

}  // namespace
}  // namespace tess::e2e
