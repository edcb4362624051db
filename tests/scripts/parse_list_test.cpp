// The script language's ParseList (scripts/parse_list.h; not the host start-up's
// HostInitCell::ParseList): tables of inline scripts over a real variable list, the fake link,
// the purchase queue and a recording printer.
#include "scripts/parse_list.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <clocale>
#include <locale>

#include "tests/scripts/script_fixture.h"

namespace tess::test {
namespace {

using scripts::ParseList;

// Each test feeds short scripts through Run and checks the emitted lines, the variables, the
// queue, the console or the packets sent. Variables and queue live in the fixture and carry over
// from one Run to the next within a test, which is why some tests clear the queue between cases.
class ParseListTest : public ::testing::Test {
 protected:
  struct Result {
    // What ParseList returned: true once a script has reached an ADD_QUEUE, even if the entry
    // itself was refused.
    bool added = false;
    std::vector<std::string> lines;
  };

  // Runs `script` over the answers `answers` ("" for none). Variables named in `vars` are
  // declared first, at slots from 300.
  Result Run(std::string_view script, std::string_view answers = {}) {
    home.RamText("PARSE.TMP", script);
    if (!answers.empty()) home.RamText("ANS.DAT", answers);
    std::string out;
    Result r;
    // ParseList writes its lines to a RAM file and passes the name back through out; closing that
    // file is left to the caller.
    r.added = ParseList(home.Env(), "PARSE.TMP", answers.empty() ? "" : "ANS.DAT", out);
    EXPECT_FALSE(out.empty());
    if (RamFileObj* f = home.env.ctx.ram.GetFileHandle(out)) {
      // The lines are copied before the file is closed, since the views point into it.
      ForEachLine(f->View(), [&](std::string_view l) { r.lines.emplace_back(l); });
      home.env.ctx.ram.RamCloseFile(out);
    }
    // The script and answer names are reused by the next Run, so both are released here.
    home.env.ctx.ram.RamCloseFile("PARSE.TMP");
    home.env.ctx.ram.RamCloseFile("ANS.DAT");
    return r;
  }
  void Var(int slot, std::string_view name, std::string_view value) {
    home.node.caller.vars.SetVarList(slot, name, value);
  }
  std::string Get(std::string_view name) { return home.node.caller.vars.GetVarList(name); }

  ScriptHome home;
};

// A value takes the width of its bracketed name: [NAME] is six characters, so "Jo" gets four
// blanks after it. A longer value runs on over the text behind it: "Elizabeth" is three longer
// than [LONG] and swallows "xyz". An undeclared name leaves blanks of its own width.
TEST_F(ParseListTest, OutputLinesAndTheirSubstitution) {
  Var(300, "NAME", "Jo");
  Var(301, "SELF", "[SELF]");
  Var(302, "OPEN", "a[b");
  Var(303, "LONG", "Elizabeth");
  struct Case {
    std::string statement;
    std::string emitted;
  } cases[] = {
      {"OUTPUT Hello", " Hello"},
      {"OUTPUT [NAME]!", " Jo    !"},
      {"OUTPUT [NAME]|x", " Jo    |x"},
      {"OUTPUT [LONG]xyzw", " Elizabethw"},  // a longer value overwrites what follows
      {"OUTPUT [NOBODY].", "         ."},
      {"OUTPUT a[b", " a[b"},      // no "]": the rest as written
      {"OUTPUT a]b[C", " a]b[C"},  // the "]" stands before the "["
      {"OUTPUT [NAME] [x", " Jo     [x"},
      {"OUTPUT [SELF]!", " [SELF]!"},  // inserted once, not rescanned
      {"OUTPUT [OPEN] [NAME]", " a[b    Jo    "},
      {"output Hello", ""},  // lower case: ignored
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.statement);
    const Result r = Run("[SCR\r\n" + c.statement + "\r\n");
    if (c.emitted.empty()) {
      EXPECT_TRUE(r.lines.empty());
    } else {
      ASSERT_EQ(r.lines.size(), 1u);
      EXPECT_EQ(r.lines[0], c.emitted);
    }
  }
}

TEST_F(ParseListTest, OutputLinesAreCutAt255AndLongLinesAreOneStatement) {
  Var(300, "NAME", "abcdefghij");
  std::string many;
  // Thirty blocks of sixteen characters make 480, well past the limit; each ten-character value
  // uses up four of the blanks behind it.
  for (int i = 0; i < 30; ++i) many += "[NAME]          ";
  Result r = Run("[SCR\r\nOUTPUT " + many + "\r\n");
  ASSERT_EQ(r.lines.size(), 1u);
  EXPECT_EQ(r.lines[0].size(), 255u);
  // A line past 200 characters whose 201st starts "GOTO" is still one OUTPUT line.
  const std::string wrapped = "OUTPUT " + std::string(193, 'x') + "GOTO END";
  // If the long line were split, its tail would run as GOTO END and jump over "OUTPUT after".
  r = Run("[SCR\r\n" + wrapped + "\r\nOUTPUT after\r\n:END\r\n");
  ASSERT_EQ(r.lines.size(), 2u);
  EXPECT_EQ(r.lines[1], " after");
}

// Results are stored with two decimals. Text that is not wholly a number, such as "2x" or "inf",
// counts as 0, and so does an unknown variable. Dividing by zero gives 0, an unknown operator
// leaves the left operand, and a negative zero loses its sign.
TEST_F(ParseListTest, Arithmetic) {
  Var(300, "TOTAL", "");
  Var(301, "PRICE", "2.5");
  Var(302, "WORD", "abc");
  struct Case {
    std::string statement;
    std::string total;
  } cases[] = {
      {"# TOTAL = PRICE * 3", "7.50"},  {"# TOTAL = 4", "4.00"},
      {"#TOTAL = 10 / 4", "2.50"},      {"# TOTAL   =   1.5   +   PRICE", "4.00"},
      {"# TOTAL = 7 - 9", "-2.00"},     {"# TOTAL = 5 / 0", "0.00"},
      {"# TOTAL = 5 % 2", "5.00"},      {"# TOTAL = WORD + 1", "1.00"},
      {"# TOTAL = 1e3 + 0", "1000.00"}, {"# TOTAL = 2x + 1", "1.00"},
      {"# TOTAL = inf + 1", "1.00"},    {"# TOTAL = NOSUCH * 2", "0.00"},
      {"# TOTAL = -0 * 1", "0.00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.statement);
    Run("[SCR\r\n" + c.statement + "\r\n");
    EXPECT_EQ(Get("TOTAL"), c.total);
  }
  Run("[SCR\r\n# MISSING = 1 + 1\r\n");
  // Assigning to an undeclared variable does not create it.
  EXPECT_EQ(home.node.caller.vars.GetVarIndex("MISSING"), -1);
}

// A comma-decimal locale, for the streams (the system may have no such C locale installed).
struct CommaDecimal : std::numpunct<char> {
  char do_decimal_point() const override { return ','; }
};

TEST_F(ParseListTest, NumbersIgnoreTheProcessLocale) {
  const char* old = std::setlocale(LC_ALL, nullptr);
  // Copied, because the setlocale calls below may overwrite the returned string.
  const std::string saved = old ? old : "C";
  const bool have = std::setlocale(LC_ALL, "de_DE.UTF-8") || std::setlocale(LC_ALL, "fr_FR.UTF-8");
  // The new locale owns the facet and deletes it, so there is no delete here.
  const std::locale previous =
      std::locale::global(std::locale(std::locale::classic(), new CommaDecimal));
  Var(300, "TOTAL", "");
  Var(301, "PRICE", "1.5");
  // A parser that followed the locale would stop at the point and read 1.5 as 1; the right product
  // is 4.95.
  Run("[SCR\r\n# TOTAL = PRICE * 3.3\r\nADD_QUEUE \"Mug\", \"2\", \"4.95\"\r\n");
  const Result r = Run("[SCR\r\nOUTPUT_QUEUE\r\n");
  // Both locales are put back before the checks, so later tests do not run with a decimal comma.
  std::locale::global(previous);
  std::setlocale(LC_ALL, saved.c_str());
  EXPECT_EQ(Get("TOTAL"), "4.95");
  EXPECT_EQ(r.lines, (std::vector<std::string>{"Mug|2 x|4.95"}));
  if (!have) GTEST_LOG_(INFO) << "no comma-decimal C locale installed; the streams' was set";
}

// Two numbers compare by value: 9 is not above 10, although it would be as text. Text compares
// without regard to case. After IN, an unquoted word is not taken as literal text. ATHENA contains
// the letters THEN, which must not be cut off as the keyword.
TEST_F(ParseListTest, Conditions) {
  Var(300, "COLOR", "red");
  Var(301, "COUNT", "9");
  Var(302, "NAME", "JOHN SMITHSON");
  Var(303, "CITY", "ATHENA");
  struct Case {
    std::string condition;
    bool taken;
  } cases[] = {
      {"IF COLOR = \"RED\" THEN", true},
      {"IF COLOR = \"BLUE\"", false},
      {"IF COUNT > 10", false},
      {"IF COUNT < 10", true},
      {"IF COUNT >= 9", true},
      {"IF COUNT <> 9", false},
      {"IF COUNT = \"9\"", true},
      {"IF NAME IN \"SMITH\"", true},
      {"IF NAME IN SMITH", false},
      {"IF NAME IN \"JONES\"", false},
      {"IF CITY = \"ATHENA\" THEN", true},
      {"IF CITY = \"ATHENA\"", true},
      {"IF COUNT ~ 9", false},
      {"if count = 9 then", true},
      {"IF NOSUCH = 0", true},
      {"IF COLOR > \"QUEEN\"", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.condition);
    // The line after ENDIF shows that the script carries on whether or not the block was taken.
    const Result r = Run("[SCR\r\n" + c.condition + "\r\nOUTPUT in\r\nENDIF\r\nOUTPUT out\r\n");
    const std::vector<std::string> want =
        c.taken ? std::vector<std::string>{" in", " out"} : std::vector<std::string>{" out"};
    EXPECT_EQ(r.lines, want);
  }
}

TEST_F(ParseListTest, BlocksAreSkippedWhole) {
  Var(301, "COUNT", "9");
  // A false outer IF skips the nested block with it.
  Result r = Run(
      "[SCR\r\nIF COUNT > 10\r\nIF COUNT < 10\r\nOUTPUT inner\r\nENDIF\r\nOUTPUT outer\r\nENDIF\r\n"
      "OUTPUT after\r\n");
  // The inner condition is true by itself, as 9 is below 10. The skip has to count nested blocks,
  // or the inner ENDIF would end it early and " outer" would appear.
  EXPECT_EQ(r.lines, (std::vector<std::string>{" after"}));
  // Comments nest; the block ends only at a line beginning with "}".
  r = Run("[SCR\r\n{\r\nOUTPUT a\r\n{ inner\r\nOUTPUT b\r\n}\r\nOUTPUT c\r\n} end\r\nOUTPUT d\r\n");
  EXPECT_EQ(r.lines, (std::vector<std::string>{" d"}));
  // The one-line "{ x }" comments out the rest of the script: the literal rule.
  r = Run("[SCR\r\n{ note }\r\nOUTPUT lost\r\nOUTPUT lost too\r\n");
  EXPECT_TRUE(r.lines.empty());
}

TEST_F(ParseListTest, DeclarationsAndAnswers) {
  Var(10, "KEEP", "kept");
  Var(20, "QTY", "stale");
  // Declares the name in lower case while the answer and the output use upper case, so matching
  // must ignore case. The answer replaces the stale value, and KEEP, which is not declared here,
  // keeps its own.
  const Result r =
      Run("[VAR\r\n20=qty\r\n21=COLOR\r\n22=\r\n=ORPHAN\r\n\r\n[SCR\r\nOUTPUT "
          "[QTY]/[COLOR]/[KEEP]/[EXTRA]\r\n",
          "QTY, 2\r\nCOLOR, Blue\r\nEXTRA, x\r\n\r\n");
  ASSERT_EQ(r.lines.size(), 1u);
  // Each value is padded to its bracketed name, so QTY takes five characters. The blanks for EXTRA
  // stood at the end, where String_Clean trims them.
  EXPECT_EQ(String_Clean(r.lines[0]), "2    /Blue   /kept  /");
  // An empty declared name takes no slot; answers only reach listed variables.
  EXPECT_EQ(home.node.caller.vars.GetVarIndex(""), -1);
  // A handle of 0 marks a slot that is not in use.
  EXPECT_EQ(home.node.caller.vars.Slot(22).Handle, 0u);
  EXPECT_EQ(home.node.caller.vars.GetVarIndex("EXTRA"), -1);
  // The declaration empties a slot before the answers apply.
  Run("[VAR\r\n20=QTY\r\n[SCR\r\n");
  EXPECT_EQ(Get("QTY"), "");
  // Without [SCR nothing runs; without [VAR nothing is declared.
  EXPECT_TRUE(Run("OUTPUT x\r\n").lines.empty());
}

TEST_F(ParseListTest, TheQueueStatements) {
  Var(300, "QTY", "2");
  Var(301, "SUM", "");
  Result r =
      Run("[SCR\r\nADD_QUEUE \"Mug\", QTY, \"4.95\"\r\nadd_queue "
          "\"Cap\",\"1\",\"10\"\r\nOUTPUT_QUEUE\r\n"
          "QUEUE_SUM SUM\r\nQUEUE_SUM\r\nQUEUE_SUM NOSUCH\r\nOUTPUT [SUM]\r\n");
  EXPECT_TRUE(r.added);
  // The sum is 2 x 4.95 + 1 x 10.00 = 19.90. QUEUE_SUM with no name or an undeclared one changes
  // nothing.
  EXPECT_EQ(r.lines, (std::vector<std::string>{"Mug|2 x|4.95", "Cap|1 x|10.00", " 19.90"}));
  EXPECT_EQ(home.node.caller.vars.GetVarIndex("NOSUCH"), -1);
  EXPECT_EQ(scripts::PaperLine("Mug|2 x|4.95"), " Mug" + std::string(33, ' ') + "     2 x    4.95");
  // The name is cut at 35 characters, and whatever follows the second bar belongs to the price, a
  // further bar included.
  EXPECT_EQ(scripts::PaperLine(std::string(40, 'n') + "|1|2|3"),
            " " + std::string(35, 'n') + "        1     2|3");
  EXPECT_EQ(scripts::PaperLine("no bars"), "no bars");
  // An empty name still counts as a queue change; OUTPUT_QUEUE is not taken for OUTPUT.
  home.node.queue.CleanProdQueue();
  r = Run("[SCR\r\nADD_QUEUE \"\", \"1\", \"1\"\r\nOUTPUT_QUEUE\r\n");
  EXPECT_TRUE(r.added);
  EXPECT_TRUE(r.lines.empty());
  // Listing the queue is not a change, so the result stays false.
  EXPECT_FALSE(Run("[SCR\r\nOUTPUT_QUEUE\r\n").added);
}

// The range ends at 65535, and 40000 is in the table because a signed 16-bit quantity would turn
// it negative. A refused entry leaves a console note and an unchanged queue.
TEST_F(ParseListTest, QuantitiesOutOfRangeAndTheFullQueueAreRefused) {
  struct Case {
    std::string quantity;
    bool kept;
  } cases[] = {{"-5", false}, {"70000", false}, {"65535", true},
               {"0", true},   {"40000", true},  {"99999999999999999999", false},
               {"abc", true}};  // not a number: 0, as any text that is not one
  for (const Case& c : cases) {
    SCOPED_TRACE(c.quantity);
    home.node.queue.CleanProdQueue();
    home.env.console.Clear();
    EXPECT_TRUE(Run("[SCR\r\nADD_QUEUE \"Mug\", \"" + c.quantity + "\", \"1\"\r\n").added);
    EXPECT_EQ(home.node.queue.ProdQueueIDX(), c.kept ? 1 : 0);
    EXPECT_EQ(home.env.console.Has("outside 0-65535"), !c.kept);
  }
  home.node.queue.CleanProdQueue();
  // N is raised after each add and the loop runs on while it is below 130, so 130 adds are tried.
  // The queue takes 129; the last one is refused and gives the single note.
  std::string script =
      "[SCR\r\n:AGAIN\r\nADD_QUEUE \"Pen\", \"1\", \"1\"\r\n# N = N + 1\r\n"
      "IF N < 130\r\nGOTO AGAIN\r\nENDIF\r\n";
  Var(300, "N", "0");
  home.env.console.Clear();
  EXPECT_TRUE(Run(script).added);
  EXPECT_EQ(home.node.queue.ProdQueueIDX(), 129);
  EXPECT_EQ(home.env.console.Count("Purchase queue full"), 1u);
  EXPECT_DOUBLE_EQ(home.node.queue.TotalProdQueue(), 129);
}

TEST_F(ParseListTest, GotoStopAndTheStatementCap) {
  // Labels match without regard to case, and STOP ends the run before the last OUTPUT.
  Result r = Run("[SCR\r\nGOTO skip\r\nOUTPUT no\r\n:SKIP\r\nOUTPUT yes\r\nSTOP\r\nOUTPUT no\r\n");
  EXPECT_EQ(r.lines, (std::vector<std::string>{" yes"}));
  // Jumping to a label that does not exist ends the run but keeps the lines already written.
  r = Run("[SCR\r\nOUTPUT one\r\nGOTO NOWHERE\r\nOUTPUT no\r\n");
  EXPECT_EQ(r.lines, (std::vector<std::string>{" one"}));
  // A runaway loop ends at the cap, with a note; the copies are still written.
  Var(300, "N", "0");
  home.env.console.Clear();
  r = Run("[SCR\r\n*PRINT\r\nOUTPUT start\r\n:LOOP\r\n# N = N + 1\r\nGOTO LOOP\r\n");
  EXPECT_TRUE(home.env.console.Has("TEST.SCR: stopped after 20000 statements"));
  // The two opening statements and 9999 rounds of a sum and a GOTO make 20000, so the label line
  // itself is not counted.
  EXPECT_EQ(Get("N"), "9999.00");
  ASSERT_EQ(home.node.printer.jobs.size(), 1u);
  EXPECT_EQ(home.node.printer.jobs[0], (std::vector<std::string>{" start"}));
}

TEST_F(ParseListTest, PopOkBoxSendsTheNote) {
  home.env.link.Drain();
  Run("[SCR\r\nPOP_OK_BOX  Thanks , Your order is in.\r\n");
  const std::vector<SentPacket> sent = home.env.link.DrainCommands();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].dest, "*");
  EXPECT_TRUE(sent[0].bytes.starts_with("CMD=DISPLAY_OKNOTE DEST="));
  // The text is split at the comma and the blanks around both parts are trimmed.
  EXPECT_TRUE(sent[0].bytes.ends_with(" CMDLINE=(Thanks,Your order is in.)")) << sent[0].bytes;
}

TEST_F(ParseListTest, TheFileCopyIsAppendedInPaperFormat) {
  Var(300, "WHO", "Demo Caller");
  const std::string script =
      "[SCR\r\n*FILE orders.txt\r\nOUTPUT [WHO]\r\nOUTPUT Mug|2 x|4.95\r\nOUTPUT [WHO]\r\n";
  Run(script);
  // The second run must add to the file and not replace it.
  Run(script);
  // The script gives the name in lower case; the file is created in upper case.
  const std::string path = home.dir.str() + "ORDERS.TXT";
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The owner alone can read or write the copy.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string one =
      " Demo Caller\r\n Mug" + std::string(33, ' ') + "     2 x    4.95\r\n" + " Demo Caller\r\n";
  EXPECT_EQ(home.dir.Read("ORDERS.TXT"), one + one);
  // The last *FILE names the file; lines before it are in the copy too.
  Run("[SCR\r\n*FILE FIRST.TXT\r\nOUTPUT a\r\n*FILE SECOND.TXT\r\nOUTPUT b\r\n");
  EXPECT_FALSE(std::filesystem::exists(home.dir.str() + "FIRST.TXT"));
  EXPECT_EQ(home.dir.Read("SECOND.TXT"), " a\r\n b\r\n");
  // A target that cannot be written: a console line, and the run stands.
  home.env.console.Clear();
  // The directory does not exist, so opening the target fails.
  const Result r = Run("[SCR\r\n*FILE NODIR/X.TXT\r\nOUTPUT still\r\n");
  EXPECT_EQ(r.lines, (std::vector<std::string>{" still"}));
  EXPECT_TRUE(home.env.console.Has("cannot append to"));
}

TEST_F(ParseListTest, ThePrintCopyGoesToThePrinter) {
  Run("[SCR\r\n*PRINT\r\nOUTPUT Mug|2 x|4.95\r\nOUTPUT plain\r\n");
  ASSERT_EQ(home.node.printer.jobs.size(), 1u);
  EXPECT_EQ(
      home.node.printer.jobs[0],
      (std::vector<std::string>{" Mug" + std::string(33, ' ') + "     2 x    4.95", " plain"}));
  // From here on the printer reports failure; the script must still return its line and leave a
  // note on the console.
  home.node.printer.ok = false;
  home.env.console.Clear();
  const Result r = Run("[SCR\r\n*PRINT\r\nOUTPUT x\r\n");
  EXPECT_EQ(r.lines.size(), 1u);
  EXPECT_TRUE(home.env.console.Has("not printed"));
}

TEST_F(ParseListTest, AMissingScriptRunsNothing) {
  // Starts with text in it to show that a failed run clears the name, so a caller cannot open an
  // old file by mistake.
  std::string out = "stale";
  EXPECT_FALSE(ParseList(home.Env(), "PARSE.TMP", "", out));
  EXPECT_EQ(out, "");
  EXPECT_EQ(home.env.ctx.ram.OpenCount(), home.baseline);
}

}  // namespace
}  // namespace tess::test
