// The message-base tool, run as the operator runs it, on a home with a public area and the
// private area; what it writes is read back through the message base itself.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "bases/file_base.h"
#include "bases/message_base.h"
#include "common/crc.h"
#include "common/dates.h"
#include "common/list_font.h"
#include "common/text.h"
#include "tests/support/fakes.h"

namespace tess {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

// What one run of the tool left behind. A code of -1 means that no process was started or that it
// did not exit normally.
struct ToolRun {
  int code = -1;
  std::string out;  // standard output and standard error
};

// Runs the real program in a child process with its standard streams on two pipes. The input is
// written in full before any output is read, and the child is reaped only after its output has
// ended.
ToolRun Vlbase(const std::vector<std::string>& args, const std::string& input = {}) {
  int in[2], out[2];
  ToolRun r;
  if (pipe(in) != 0 || pipe(out) != 0) return r;
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    // Errors share the pipe with normal output, so a test can look for either kind of text in
    // r.out.
    dup2(out[1], 2);
    close(in[0]);
    close(in[1]);
    close(out[0]);
    close(out[1]);
    std::vector<char*> argv = {const_cast<char*>(VLBASE_EXE)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(VLBASE_EXE, argv.data());
    // Reached only when execv fails. _exit leaves without running the test program's own exit
    // handlers, and 127 shows up as the exit code in the parent.
    _exit(127);
  }
  // The parent must drop its copy of the output's write end, or the read loop below would never
  // see end of file.
  close(in[0]);
  close(out[1]);
  if (!input.empty() && write(in[1], input.data(), input.size()) < 0) r.out = "(no input)";
  // Closing the write end is what tells the tool that its input is complete. With empty input it
  // sees end of file at once.
  close(in[1]);
  char buf[512];
  for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) r.out.append(buf, std::size_t(n));
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

constexpr const char* kGeneral = "6C00172E";  // StringCRC("GENERAL")

class VlbaseTest : public ::testing::Test {
 protected:
  // Builds the smallest home the tool accepts: VL_DIRS.INI names the index directory, and
  // MSGLIST.DAT lists two areas as handle, path and title. The last part of the path also serves
  // as a name, which is why tests can say MAILBOX for the area titled Private Mail.
  void SetUp() override {
    home = dir.str();
    dir.Write("VL_DIRS.INI", "INDEXDIR=" + home + "INDEX/\r\n");
    dir.Write("INDEX/MSGLIST.DAT", std::string(kGeneral) +
                                       ",C:\\BASES\\GENERAL,General\r\n"
                                       "04B6C36F,C:\\BASES\\MAILBOX,Private Mail\r\n");
    fs::create_directories(home + "BASES");
  }
  ToolRun Run(std::vector<std::string> args, const std::string& input = {}) {
    // The home option goes in front of the command word, so tests write only the command and its
    // own arguments.
    args.insert(args.begin(), {"-c", home});
    return Vlbase(args, input);
  }
  // Every file of the home, by its path.
  std::map<std::string, std::string> Everything() {
    // The map is sorted by path, so two snapshots are equal exactly when the same files hold the
    // same bytes, whatever order the directory is walked in. Empty directories do not count.
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(home)) {
      if (e.is_regular_file())
        out[e.path().string()] = dir.Read(fs::relative(e.path(), home).string());
    }
    return out;
  }
  // A message base on the home, as a node opens it.
  std::unique_ptr<MessageObj> Base() {
    // env holds the addresses of fixture members, so a base made here must not outlive the test.
    // Calling Base() again just sets the same values.
    env.files = &files;
    env.console = &console;
    env.random = &random;
    env.index_dir = home + "INDEX/";
    env.home = home;
    env.drives.Set('C', home);  // as VL_CFG.INI leaves it: C: is the home
    auto base = std::make_unique<MessageObj>(env);
    base->SetGDX(env.index_dir + "GO.GDX");
    base->OpenGDX();
    return base;
  }

  test::TempDir dir;
  std::string home;
  test::ConsoleCapture console;
  // Has to stay below console, which it is constructed from; members are initialised in the order
  // they are declared.
  RamFileTable files{console};
  StdRandom random;
  BaseEnv env;
};

// The input mixes \n and \r\n line ends and the subject has a comma, a dollar sign and brackets,
// so the test also shows that line ends are unified and punctuation survives. The date is read
// month first: 01/02/1995 15:05 comes back as 3:05pm on Jan 2.
TEST_F(VlbaseTest, PostWritesThroughTheBaseAndListShowsIt) {
  const ToolRun r = Run({"post", "general", "--from", "Demo Sysop", "--to", "Demo Caller",
                         "--subject", "Costs, $5 (or more)", "--date", "01/02/1995 15:05"},
                        "First line\nsecond line\r\n");
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_THAT(r.out, HasSubstr("in General (6C00172E): Demo Sysop to DEMO CALLER"));

  auto base = Base();
  ASSERT_TRUE(base->SetBaseIndex(kGeneral));
  const int32_t pos = base->IDX_FindFirst();
  ASSERT_GE(pos, 0);
  BASEIDX idx;
  BASEHDR hdr;
  // The index record is the way to the rest: it finds the header, and its TEXT_LOC finds the body.
  ASSERT_TRUE(base->IDX_GetRecord(pos, idx));
  ASSERT_TRUE(base->HDR_GetFor(idx, hdr));
  EXPECT_EQ(hdr.MSG_FROM, "Demo Sysop");
  EXPECT_EQ(hdr.MSG_TO, "DEMO CALLER");  // as the message writer stores it
  EXPECT_EQ(hdr.MSG_SUBJ, "Costs, $5 (or more)");
  EXPECT_EQ(UnixToString(idx.MSG_DT), "3:05pm Jan 2, 1995.");
  EXPECT_EQ(idx.REP_TO, kNoReply);
  RamFileObj* text = base->TXT_GetText(static_cast<int32_t>(idx.TEXT_LOC), "", "", "");
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::string(text->View()), "First line\rsecond line\r");
  // The text came from the base and is handed back to it once its content has been compared.
  base->CloseText(text);
  // GO.GDX and the history know it: the addressee's mail box has it, the sender has read it.
  base->SetUser("demo caller", "");
  // The user was set in lower case while the header holds DEMO CALLER, so the match must not
  // depend on case.
  EXPECT_EQ(base->GDX_FindID(idx.MSG_ID) >= 0, true);
  EXPECT_TRUE(base->HIS_WasRead(idx.MSG_ID, UserNameCRC("Demo Sysop")));

  // Posting named the area by name; listing uses its handle, so both ways of finding it are
  // exercised.
  const ToolRun list = Run({"list", kGeneral});
  ASSERT_EQ(list.code, 0) << list.out;
  EXPECT_THAT(list.out, HasSubstr("3:05pm Jan 2, 1995."));
  EXPECT_THAT(list.out, HasSubstr("Costs, $5 (or more)"));
  EXPECT_THAT(list.out, HasSubstr("1 of 1 messages shown"));
  const ToolRun areas = Run({"areas"});
  ASSERT_EQ(areas.code, 0) << areas.out;
  EXPECT_THAT(areas.out, HasSubstr("6C00172E  GENERAL  General       1"));
  EXPECT_THAT(areas.out, HasSubstr("no files yet"));  // MAILBOX
}

// Two messages go to different people in the private area. Without --user the list is refused with
// code 2; with it, only that person's mail is shown, while the total still counts both, hence "1
// of 2".
TEST_F(VlbaseTest, ThePrivateAreaListsOnlyTheNamedUsersMail) {
  ASSERT_EQ(Run({"post", "MAILBOX", "--from", "Demo Sysop", "--to", "Demo Caller", "--subject",
                 "For the caller"},
                "hello")
                .code,
            0);
  ASSERT_EQ(
      Run({"post", "mailbox", "--from", "Ann", "--to", "Bob", "--subject", "Between us"}, "secret")
          .code,
      0);
  const ToolRun none = Run({"list", "MAILBOX"});
  EXPECT_EQ(none.code, 2);
  EXPECT_THAT(none.out, HasSubstr("give --user NAME"));
  const ToolRun caller = Run({"list", "04B6C36F", "--user", "demo caller"});
  ASSERT_EQ(caller.code, 0) << caller.out;
  EXPECT_THAT(caller.out, HasSubstr("For the caller"));
  EXPECT_THAT(caller.out, Not(HasSubstr("Between us")));
  EXPECT_THAT(caller.out, HasSubstr("1 of 2 messages shown"));
}

TEST_F(VlbaseTest, BadInputIsRefusedAndChangesNothing) {
  ASSERT_EQ(Run({"post", "General", "--from", "A", "--to", "B", "--subject", "s"}, "x").code, 0);
  // Taken after one good post, so the snapshot includes real base files that a refused command
  // could damage.
  const auto before = Everything();
  // Exit code 2 stands for a bad command line or bad input, 1 for a well-formed command naming an
  // area that does not exist. The length cases are one over the limit: 37 for 36, 61 for 60, 32001
  // for 32000. The NUL case passes its length explicitly, since a plain literal would end at the
  // NUL.
  const struct {
    std::vector<std::string> args;
    std::string input;
    int code;
    const char* why;
  } cases[] = {
      {{"post", "General", "--to", "B", "--subject", "s"}, "x", 2, "--from is needed"},
      {{"post", "General", "--from", " ", "--to", "B", "--subject", "s"}, "x", 2, "is empty"},
      {{"post", "General", "--from", "A", "--to", std::string(37, 'n'), "--subject", "s"},
       "x",
       2,
       "has 37 characters; at most 36"},
      {{"post", "General", "--from", "A", "--to", "B", "--subject", std::string(61, 's')},
       "x",
       2,
       "at most 60"},
      {{"post", "General", "--from", "A\tB", "--to", "B", "--subject", "s"},
       "x",
       2,
       "no control characters"},
      {{"post", "General", "--from", "A", "--to", "B", "--subject", "s", "--date", "13/01/2020"},
       "x",
       2,
       "neither MM/DD/YYYY"},
      {{"post", "General", "--from", "A", "--to", "B", "--subject", "s", "--date",
        "1/1/2020 25:00"},
       "x",
       2,
       "neither MM/DD/YYYY"},
      {{"post", "General", "--from", "A", "--to", "B", "--subject", "s"},
       std::string("a\0b", 3),
       2,
       "NUL byte"},
      {{"post", "General", "--from", "A", "--to", "B", "--subject", "s"},
       std::string(32001, 'x'),
       2,
       "at most 32000"},
      {{"post", "General", "--from", "A", "--to", "B", "--subject", "s", "--cc", "C"},
       "x",
       2,
       "unknown option --cc"},
      {{"post", "Nowhere", "--from", "A", "--to", "B", "--subject", "s"},
       "x",
       1,
       "no area Nowhere"},
      {{"list"}, "", 2, "list: AREA"},
      {{"list", "General", "--user"}, "", 2, "incomplete option"},
      {{"check", "General", "MAILBOX"}, "", 2, "check: [--repair] AREA"},
      {{"reindex", "ZZZZZZZZ"}, "", 1, "no area ZZZZZZZZ"},
      {{"areas", "x"}, "", 2, "areas takes nothing more"},
      {{"frob"}, "", 2, "unknown command frob"},
  };
  for (const auto& c : cases) {
    const ToolRun r = Run(c.args, c.input);
    EXPECT_EQ(r.code, c.code) << c.why << ": " << r.out;
    EXPECT_THAT(r.out, HasSubstr(c.why));
  }
  // One comparison after the loop covers all the cases above; if it fails, the table has to be
  // narrowed to find the culprit.
  EXPECT_EQ(Everything(), before);
  EXPECT_EQ(Vlbase({"-c", home + "nowhere/", "areas"}).code, 2);  // no VL_DIRS.INI: no INDEXDIR
  EXPECT_THAT(Vlbase({"--help"}).out, HasSubstr("Exit: 0 done"));
}

// A writer killed just after its .IDX record leaves a message GO.GDX does not know: check
// finds it without writing anything, check --repair mends it as a node's open would.
TEST_F(VlbaseTest, CheckFindsWhatAKilledWriterLeftAndRepairMendsIt) {
  // A complete message comes first, so the check must count two messages and report just one as
  // missing.
  ASSERT_EQ(Run({"post", "General", "--from", "A", "--to", "B", "--subject", "one"}, "x").code, 0);
  const pid_t pid = fork();
  if (pid == 0) {
    auto base = Base();
    base->SetBaseIndex(kGeneral);
    base->SetWriteHook([](MessageObj::WriteStage s) {
      // _exit skips destructors and any flushing they would do, which is as close to a kill as the
      // child can get at this exact stage.
      if (s == MessageObj::WriteStage::kIndexed) _exit(0);
    });
    BASEHDR h;
    h.MSG_FROM = "Ann";
    h.MSG_TO = "DEMO CALLER";
    h.MSG_SUBJ = "cut short";
    base->CreateMSG(h, "body", 1000, 0);
    // Reached only if the hook never saw kIndexed. The parent requires 0, so a write that ran to
    // its end cannot pass for an interrupted one.
    _exit(3);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  const auto before = Everything();
  const ToolRun found = Run({"check", "General"});
  // Check exits with 1 when there is something to mend; the repair, and a check after it, exit
  // with 0.
  EXPECT_EQ(found.code, 1) << found.out;
  EXPECT_THAT(found.out, HasSubstr("General (6C00172E): 2 message(s)"));
  EXPECT_THAT(found.out, HasSubstr("to mend (check --repair): 1 message(s) missing from GO.GDX"));
  EXPECT_THAT(found.out, HasSubstr("without a creation record"));
  EXPECT_EQ(Everything(), before);

  const ToolRun mended = Run({"check", "--repair", "General"});
  EXPECT_EQ(mended.code, 0) << mended.out;
  EXPECT_THAT(mended.out, HasSubstr("1 message missing from GO.GDX added to it"));
  EXPECT_THAT(mended.out, HasSubstr("  ok"));
  auto base = Base();
  base->SetUser("Demo Caller", "");
  // Only GO.GDX is opened here, without SetBaseIndex, so the message is looked up by its addressee
  // and not through its area.
  EXPECT_GE(base->GDX_FindFirst(), 0);  // the addressee's mail box now has it
  EXPECT_EQ(Run({"check", "General"}).code, 0);
  // An area with no files yet has nothing to check.
  EXPECT_THAT(Run({"check", "MAILBOX"}).out, HasSubstr("no files yet"));
  // The search side file is rebuilt from the record files, which stay as they were.
  const std::string idx = dir.Read("BASES/GENERAL.IDX");
  const ToolRun reindex = Run({"reindex", "general"});
  EXPECT_EQ(reindex.code, 0) << reindex.out;
  EXPECT_THAT(reindex.out, HasSubstr("search index rebuilt"));
  EXPECT_TRUE(fs::exists(home + "BASES/GENERAL.TRI"));
  EXPECT_EQ(dir.Read("BASES/GENERAL.IDX"), idx);
}

// ---- the file commands ----------------------------------------------------------------------

class VlbaseFilesTest : public VlbaseTest {
 protected:
  void SetUp() override {
    VlbaseTest::SetUp();
    // A file area's record has four fields: handle, directory of the stored files, path of the
    // base, and title. The handle is computed from the short name, and the paths are given in full
    // under the home instead of on C:.
    dir.Write("INDEX/FILELIST.DAT", Long2Hex(StringCRC("DEMOFILES")) + "," + home + "DL/," + home +
                                        "FBASE/DEMOFILES,Demo Files\r\n");
  }
  std::unique_ptr<GoFObj> Files() {
    // The returned base is destroyed at once; only the filled env is wanted.
    Base();  // fills env
    auto f = std::make_unique<GoFObj>(env, 1, ListFontWidth);
    // Takes the first area of the list, so it relies on FILELIST.DAT having one; at() throws if
    // the list is empty.
    f->SetBaseIndex(Long2Hex(f->Areas().at(0).Handle));
    return f;
  }
};

// Adds one file with every option and one with none, then reads both records back. Stored names
// are upper case, a newline in --desc starts a new description line, and a file without a preview
// gets kNoPreview.
TEST_F(VlbaseFilesTest, AddfileStoresTheFileItsDescriptionAndItsPreview) {
  dir.Write("in/pic.gif", "GIF89a-image-bytes");
  dir.Write("in/pic.prv", "preview bytes");
  dir.Write("in/notes.txt", "notes");
  ASSERT_EQ(Run({"addfile", "Demo Files", home + "in/pic.gif", "--desc", "An image\nof a cat",
                 "--class", "5", "--preview", home + "in/pic.prv"})
                .code,
            0);
  ASSERT_EQ(Run({"addfile", "DEMOFILES", home + "in/notes.txt"}).code, 0);
  EXPECT_EQ(dir.Read("DL/PIC.GIF"), "GIF89a-image-bytes");
  auto f = Files();
  const int32_t first = f->IDX_FindFirst();
  FBASEIDX rec;
  std::string name, date, size;
  std::vector<std::string> lines;
  ASSERT_TRUE(f->GetFormatAt(first, rec, name, date, size, lines));
  EXPECT_EQ(name, "PIC.GIF");
  EXPECT_EQ(rec.FIL_SIZE, 18u);
  EXPECT_EQ(rec.FIL_CLASS, 5);
  EXPECT_THAT(lines, ::testing::ElementsAre("An image", "of a cat"));
  RamFileObj* p = f->ExtractPreview(rec.PREV_LOC, rec.PREV_LEN);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->View(), "preview bytes");
  files.RamCloseFile(p);
  // IDX_FindNext goes on from where IDX_FindFirst stood, so the two calls must stay in this order
  // on the same object.
  ASSERT_TRUE(f->GetFormatAt(f->IDX_FindNext(), rec, name, date, size, lines));
  EXPECT_EQ(name, "NOTES.TXT");
  EXPECT_EQ(rec.PREV_LOC, kNoPreview);
  EXPECT_TRUE(lines.empty());

  // Refusals change nothing.
  const auto before = Everything();
  // Written after the snapshot, so it must be removed again before the homes are compared. Its
  // 70000 bytes are more than the tool takes as a preview.
  dir.Write("in/big.prv", std::string(70000, 'x'));
  // Each command has a single fault: a missing file, an unknown area, a class that is no number,
  // an oversized preview, an unknown option.
  for (const std::vector<std::string>& bad :
       {std::vector<std::string>{"addfile", "Demo Files", home + "in/missing"},
        {"addfile", "NOAREA", home + "in/notes.txt"},
        {"addfile", "Demo Files", home + "in/notes.txt", "--class", "x"},
        {"addfile", "Demo Files", home + "in/notes.txt", "--preview", home + "in/big.prv"},
        {"addfile", "Demo Files", home + "in/notes.txt", "--bogus", "1"}}) {
    SCOPED_TRACE(bad[2]);
    EXPECT_NE(Run(bad).code, 0);
  }
  fs::remove(home + "in/big.prv");
  EXPECT_EQ(Everything(), before);
}

TEST_F(VlbaseFilesTest, ExportAndImportRoundTripAndABrokenListChangesNothing) {
  dir.Write("in/a.txt", "a");
  dir.Write("in/b.txt", "bb");
  ASSERT_EQ(Run({"addfile", "Demo Files", home + "in/a.txt", "--desc", "first"}).code, 0);
  ASSERT_EQ(Run({"addfile", "Demo Files", home + "in/b.txt", "--desc", "second"}).code, 0);
  const ToolRun exported = Run({"export", "Demo Files"});
  ASSERT_EQ(exported.code, 0) << exported.out;
  EXPECT_THAT(exported.out, HasSubstr("A.TXT"));
  EXPECT_THAT(exported.out, HasSubstr("second"));
  EXPECT_THAT(exported.out, HasSubstr("EOF"));
  // exported.out also holds anything sent to standard error, so this round trip needs a successful
  // export to print the list and nothing else.
  dir.Write("list.txt", exported.out);
  const ToolRun imported = Run({"import", "Demo Files", home + "list.txt"});
  EXPECT_EQ(imported.code, 0) << imported.out;
  // The import gives the files new ids; everything else comes back as it was.
  auto without_ids = [](const std::string& list) {
    std::string out;
    std::size_t line = 0;
    for (std::size_t at = 0; at < list.size(); ++line) {
      // Takes the line with its newline. For a last line without one, find gives npos and min
      // brings it back to the end: in "ab\ncd" the ends are 3 and then 5.
      const std::size_t end = std::min(list.find('\n', at), list.size() - 1) + 1;
      if (line % 10 != 0) out += list.substr(at, end - at);
      at = end;
    }
    return out;
  };
  EXPECT_EQ(without_ids(Run({"export", "Demo Files"}).out), without_ids(exported.out));

  const auto before = Everything();
  // Half of the list lacks its closing EOF line, so the import must fail as a whole and not keep
  // the entries it could read.
  dir.Write("broken.txt", exported.out.substr(0, exported.out.size() / 2));
  EXPECT_EQ(Run({"import", "Demo Files", home + "broken.txt"}).code, 1);
  fs::remove(home + "broken.txt");
  EXPECT_EQ(Everything(), before);
}

}  // namespace
}  // namespace tess
