// Reader, writer and bulletin windows: the form reader, the session against a scripted host on
// the serial line (chunks sent out of order come together in SEQ= order, NEWRES starts again
// and moves the answers), the writer's save (form, privacy answer, numbered body and
// LASTBLOCK), and the script steps.
#include "client/text_window.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "client/script.h"
#include "client/session.h"
#include "cmdline/cmdline.h"
#include "platform/com_memory.h"
#include "tests/client/scripted_host.h"

namespace tess {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

TEST(TextWindowTest, FormsChunksAndTheBody) {
  TextWindow w;
  w.TakeForm("FROM=From,bob, jones\r\nTO=To,Ann\r\nSUBJ=Subject,\r\nDATE=Date,3:05pm Jan 2\r\n");
  ASSERT_EQ(w.fields.size(), 4u);
  // Blanks and further commas after the first one belong to the value, so "From,bob, jones" splits
  // into the label "From" and "bob, jones".
  EXPECT_EQ(w.Field("FROM"), "bob, jones");  // the value is all after the label's comma
  EXPECT_EQ(w.fields[0].label, "From");
  EXPECT_EQ(w.Field("SUBJ"), "");
  // 512 bytes is a full chunk and says nothing about the end; the 3 bytes that follow are fewer,
  // which marks the text as finished.
  w.TakeChunk(std::string(512, 'a'), 5);
  EXPECT_FALSE(w.short_chunk);
  w.TakeChunk("end", 6);
  EXPECT_TRUE(w.short_chunk);
  EXPECT_TRUE(w.Holds("bob, jones"));
  // "aend" spans the border between the two chunks, so the search has to run over the joined text.
  EXPECT_TRUE(w.Holds("aend"));
  EXPECT_THAT(ShowText(w), HasSubstr("From: bob, jones\nTo: Ann\n"));
  w.Restart();
  EXPECT_TRUE(w.text.empty());
  EXPECT_FALSE(w.short_chunk);

  // The subject's own parentheses go out unchanged, and an empty CC still gets its line.
  EXPECT_EQ(WriterForm("a, b", "", "Re: (x), y)"), "TO=(a, b)\r\nCC=()\r\nSUBJ=(Re: (x), y))\r\n");
  const auto chunks = BodyChunks(std::string(1500, 'z'));
  // 1500 bytes split into 512, 512 and 476.
  ASSERT_EQ(chunks.size(), 3u);
  EXPECT_EQ(chunks[2].size(), 476u);
  EXPECT_TRUE(BodyChunks("").empty());
  // An exact multiple of 512 gets no empty chunk at its end: 1024 bytes make two.
  EXPECT_EQ(BodyChunks(std::string(1024, 'q')).size(), 2u);
}

// Puts a client session and a scripted host at the two ends of an in-memory serial line. Both are
// driven from one thread by the session's step hook, so a test sends from the host and then runs
// script steps or waits with Until.
class TextSessionTest : public ::testing::Test {
 protected:
  // Both ends are open and carrier is up before the host and session are attached. The hook must
  // be set before RunUntil, because the host moves on only when the hook steps it, and without
  // that the link would not come up.
  TextSessionTest() : line(clock, 0) {
    line.host().open(1, 0);
    line.peer().open(1, 0);
    line.setCarrier(true);
    host = std::make_unique<test::ScriptedHost>(clock, line.host());
    session.ConnectLine(line.peer());
    session.SetStepHook([this] {
      host->Step();
      // The index outlives the hook call, so a line is handled once however many steps follow.
      for (; seen < host->got.size(); ++seen) {
        const auto& [dest, l] = host->got[seen];
        // The host's count for the window goes up with the numbered line just received, so that
        // the next number is the one expected. This comes before react, whose answers may depend
        // on it.
        if (l.find("SEQ=") != std::string::npos) host->ctx.seq.Seq_Inc(dest);
        if (react) react(dest, l);
      }
    });
    session.RunUntil([this] { return session.Linked() && host->Linked(); }, 2000);
  }

  // The bytes travel under a fresh packet name, and PEND= with that name and the size holds the
  // command back until they have arrived. The file counter is shared with Window, so names do not
  // clash: the first is PKT0301.
  void Chunk(const std::string& window, const std::string& bytes, int seq) {
    const std::string p = "PKT0" + std::to_string(300 + ++files);
    host->SendData(p, bytes);
    host->Send(window, "CMD=MSGTEXT DATA=" + p + " SEQ=" + std::to_string(seq) + " PEND=" + p +
                           ".RES," + std::to_string(bytes.size()));
  }
  // A window that does not exist yet cannot be addressed, so the command goes to "*" and names the
  // new window in DEST=.
  void Window(const std::string& cmd, const std::string& window, const std::string& form) {
    const std::string p = "PKT0" + std::to_string(300 + ++files);
    host->SendData(p, form);
    host->Send("*", "CMD=" + cmd + " DATA=" + p + " DEST=" + window + "  PEND=" + p + ".RES," +
                        std::to_string(form.size()));
  }
  // False means either that the script did not parse, which also fails the test, or that a step
  // did not hold. In the second case the reason is added to failures.
  bool Run(const std::string& text) {
    std::string error;
    auto steps = ParseScript(text, &error);
    EXPECT_TRUE(steps) << error;
    return steps && runner.Run(*steps);
  }
  bool Until(const std::function<bool()>& pred) { return session.RunUntil(pred, 3000); }

  // Declaration order matters here: the line and session are built on the clock, the session on
  // the console, and the runner on the session. Destruction runs the other way round.
  test::ManualClock clock;
  test::ConsoleCapture console;
  platform::MemoryLine line;
  std::unique_ptr<test::ScriptedHost> host;
  ClientSession session{clock, console, {}};
  std::size_t seen = 0;
  std::function<void(const std::string&, const std::string&)> react;
  int files = 0;
  std::vector<std::string> failures;
  ScriptRunner runner{session, [this](bool held, const std::string& what) {
                        if (!held) failures.push_back(what);
                      }};
};

TEST_F(TextSessionTest, AReaderJoinsItsChunksInOrderAndFollowsNewRes) {
  ASSERT_TRUE(session.Linked());
  // Taken before any window opens and compared after the window is disposed of, to show that the
  // files behind forms and chunks were let go.
  const std::size_t ram_before = session.context().ram.OpenCount();
  // The title arrives before the window it belongs to, so it has to be kept until MSGREADER says
  // what kind of window this is.
  host->Send("CELL0040", "CMD=SETTITLE TITLE=(Public Conference - General)");
  Window("MSGREADER", "CELL0040", "FROM=From,bob\r\nTO=To,ann\r\nSUBJ=Subject,Hi, (x)\r\n");
  // Number 1 is sent ahead of 0, so the b block must wait. The expected text starts with the a
  // block.
  Chunk("CELL0040", std::string(512, 'b'), 1);
  Chunk("CELL0040", std::string(512, 'a'), 0);
  Chunk("CELL0040", "the end", 2);
  // "read the end 3" waits up to 3 seconds for the text "the end", while "read 3" names no text
  // and waits for the message to finish.
  EXPECT_TRUE(Run("read the end 3\nread 3\nnext\n")) << ::testing::PrintToString(failures);
  const TextWindow* w = session.Text("CELL0040");
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->text, std::string(512, 'a') + std::string(512, 'b') + "the end");
  EXPECT_EQ(w->title, "Public Conference - General");
  EXPECT_EQ(w->Field("SUBJ"), "Hi, (x)");
  EXPECT_EQ(session.List("CELL0040"), nullptr);  // its early title made no list
  EXPECT_EQ(runner.CurrentReader(), "CELL0040");
  ASSERT_TRUE(Until([this] { return !host->Got("CELL0040", "MSGNEXT").empty(); }));

  // The next message takes the window over: numbering starts again, answers go to the new cell.
  const std::string p = "PKT0999";
  const std::string form = "FROM=From,carol\r\nTO=To,ann\r\nSUBJ=Subject,Second\r\n";
  host->SendData(p, form);
  // The client still knows the window as CELL0040, and the host goes on addressing it so, but
  // ROUTE= sends the user's answers to CELL0041. The chunk that follows is numbered 0 again and
  // would be out of turn if the count had not restarted.
  host->Send("CELL0040", "CMD=NEWRES DATA=" + p + " ROUTE=CELL0041 PEND=" + p + ".RES," +
                             std::to_string(form.size()));
  Chunk("CELL0040", "second text", 0);
  EXPECT_TRUE(Run("read second text 3\nreply\nhistory\nnewmsg\nprev\n"))
      << ::testing::PrintToString(failures);
  EXPECT_EQ(session.Text("CELL0040")->text, "second text");
  EXPECT_EQ(session.Text("CELL0040")->Field("FROM"), "carol");
  ASSERT_TRUE(Until([this] { return !host->Got("CELL0041", "MSGPREV").empty(); }));
  EXPECT_EQ(host->Got("CELL0041", "REPLYMSG"), "CMD=REPLYMSG");
  EXPECT_FALSE(host->Got("CELL0041", "MSGHISTORY").empty());
  EXPECT_FALSE(host->Got("CELL0041", "NEWMSG").empty());

  host->Send("*", "CMD=APPS_DISPOSE DEST=CELL0040");
  ASSERT_TRUE(Until([this] { return session.Text("CELL0040")->closed; }));
  // The closed window can still be looked up, but a step that needs an open reader fails.
  EXPECT_FALSE(Run("next\n"));
  EXPECT_EQ(session.context().ram.OpenCount(), ram_before);

  // A bulletin: title and text; "read" without text holds once no chunk came for 2 s.
  host->Send("*", "CMD=BULL_READ DEST=CELL0050");
  host->Send("CELL0050", "CMD=SETTITLE TITLE=(News)");
  // A block of exactly 512 bytes does not mark the end of the text, so the plain "read" has to
  // finish on the quiet period instead.
  Chunk("CELL0050", std::string(512, 'n'), 0);
  EXPECT_TRUE(Run("read 3\n")) << ::testing::PrintToString(failures);
  EXPECT_EQ(session.Text("CELL0050")->kind, TextWindow::Kind::kBulletin);
  EXPECT_EQ(session.Text("CELL0050")->text, std::string(512, 'n'));
}

TEST_F(TextSessionTest, WriteSavesTheFormAnswersAndSendsTheNumberedBody) {
  test::TempDir dir;
  const std::string body(1500, 'w');
  const std::string path = dir.Write("body.txt", body);
  std::string form;
  // Plays the host's half of a save: it takes the form and asks about privacy, answers the reply
  // with SENDMSG, and disposes of the window at LASTBLOCK. Each answer is set off by the client's
  // previous command, so a missing step stalls the script.
  react = [&](const std::string& dest, const std::string& l) {
    const std::string cmd = ExtractToken(l, "CMD=", 0);
    if (dest != "CELL0060") return;
    if (cmd == "SAVEMSG") {
      form = host->TakeFile(ExtractToken(l, "DATA=", 0) + ".RES");
      host->Send("*",
                 "CMD=DISPLAY_YESNO DEST=CELL0061 ROUTE=CELL0060 CMDLINE=(Save "
                 "Message,Post this message Privately?)");
    } else if (cmd == "QUESTION_NO" || cmd == "QUESTION_YES") {
      // The window needs a sequence count before the body comes, since a numbered command for a
      // handle without one is held.
      host->ctx.seq.Seq_Add("CELL0060");
      host->Send("CELL0060", "CMD=SENDMSG");
    } else if (cmd == "LASTBLOCK") {
      host->Send("*", "CMD=APPS_DISPOSE DEST=CELL0060");
    }
  };
  Window("MSGWRITER", "CELL0060", "CC=cc,\r\nTO=To,Bob\r\nSUBJ=Subject,Re: x\r\n");
  EXPECT_TRUE(Run("write \"bob jones\" \"Costs, (a)\" @" + path + " cc=carol\n"))
      << ::testing::PrintToString(failures);
  EXPECT_EQ(form, "TO=(bob jones)\r\nCC=(carol)\r\nSUBJ=(Costs, (a))\r\n");
  std::vector<std::string> order;
  std::string got_body;
  // Replays the received lines, noting command and number and joining the body pieces in order of
  // arrival.
  for (const auto& [dest, l] : host->got) {
    if (dest != "CELL0060") continue;
    const std::string cmd = ExtractToken(l, "CMD=", 0);
    order.push_back(cmd + (l.find("SEQ=") != std::string::npos ? " " + ExtractToken(l, "SEQ=", 0)
                                                               : std::string()));
    if (cmd == "MSGTEXT") got_body += host->TakeFile(ExtractToken(l, "DATA=", 0) + ".RES");
  }
  // The script has no "private" word, so the answer is QUESTION_NO. LASTBLOCK carries on the
  // body's numbering, here 3 after chunks 0 to 2, which keeps it from overtaking a chunk.
  EXPECT_THAT(order, ElementsAre("SAVEMSG", "QUESTION_NO", "MSGTEXT 0", "MSGTEXT 1", "MSGTEXT 2",
                                 "LASTBLOCK 3"));
  EXPECT_EQ(got_body, body);

  // A note instead of the window's end fails the step with its text.
  react = [&](const std::string& dest, const std::string& l) {
    if (dest == "CELL0070" && ExtractToken(l, "CMD=", 0) == "SAVEMSG") {
      host->Send("*",
                 "CMD=DISPLAY_OKNOTE DEST=CELL0071 CMDLINE=(Message Writer,Please give "
                 "this message a Subject.)");
    }
    if (dest == "CELL0070" && ExtractToken(l, "CMD=", 0) == "NAMECHECK") {
      host->Send("*",
                 "CMD=DISPLAY_OKNOTE DEST=CELL0072 CMDLINE=(Message Writer,\"Zed\" is not "
                 "a user on this System.)");
    }
  };
  Window("MSGWRITER", "CELL0070", "CC=cc,\r\nTO=To,\r\nSUBJ=Subject,\r\n");
  // The empty subject is sent to the host rather than stopped by the script, and the host's note
  // ends the step.
  EXPECT_FALSE(Run("write bob \"\" \"text\" private\n"));
  EXPECT_FALSE(Run("namecheck bob,zed\n"));
  // The list is shared by all runs of this test, so a count of 2 also proves that the first write
  // added nothing.
  ASSERT_EQ(failures.size(), 2u);
  EXPECT_THAT(failures[0], HasSubstr("Message Writer: Please give this message a Subject."));
  EXPECT_THAT(failures[1], HasSubstr("\"Zed\" is not a user"));
  EXPECT_EQ(host->Got("CELL0070", "NAMECHECK"), "CMD=NAMECHECK NAME=(bob,zed)");
}

// A trailing number on "read" becomes the time limit and leaves the text: "Hello there 5" gives
// "Hello there" and 5 seconds. The write step splits its quoted arguments, while namecheck keeps
// its names as one text, comma included.
TEST(TextScriptParseTest, StepsAndTheirMistakes) {
  std::string error;
  const auto steps = ParseScript(
      "read\nread Hello there 5\nnext\nprev\nreply\nhistory\nnewmsg\n"
      "write bob \"Hi there\" \"body text\" cc=ann,carol private\nnamecheck ann, bob\n",
      &error);
  ASSERT_TRUE(steps) << error;
  ASSERT_EQ(steps->size(), 9u);
  EXPECT_EQ((*steps)[0].text, "");
  EXPECT_EQ((*steps)[1].text, "Hello there");
  EXPECT_DOUBLE_EQ((*steps)[1].seconds, 5);
  EXPECT_THAT((*steps)[7].args,
              ElementsAre("bob", "Hi there", "body text", "cc=ann,carol", "private"));
  EXPECT_EQ((*steps)[8].text, "ann, bob");
  // In turn: an argument where none is taken, a write without a body, an unknown option, and a
  // check without names.
  for (const char* bad : {"next 1", "write a b", "write a b c loudly", "namecheck"}) {
    EXPECT_FALSE(ParseScript(bad, &error)) << bad;
  }
}

}  // namespace
}  // namespace tess
