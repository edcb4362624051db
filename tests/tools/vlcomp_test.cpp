// vlcomp, the resource compiler, run as the operator runs it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "common/crc.h"
#include "common/lz_decomp.h"
#include "common/text.h"
#include "tests/support/fakes.h"

namespace tess {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// The code stays -1 when the shell could not be started or the program was ended by a signal, a
// value that matches none of the exit codes 0, 1 and 2 the tests expect. The text holds both
// output streams in one string.
struct RunResult {
  int code = -1;
  std::string out;
};

// The command goes through popen and so through the shell, which splits the arguments at spaces; a
// path with a space in it would arrive as two arguments. Output is read to its end before pclose,
// because closing the pipe early would cut off a program that is still writing.
RunResult Vlcomp(const std::string& args) {
  RunResult r;
  const std::string cmd = std::string(VLCOMP_EXE) + " " + args + " 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return r;
  char buf[4096];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  const int status = pclose(p);
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

// Every file of a folder: name -> bytes.
std::map<std::string, std::string> Tree(const test::TempDir& dir, const std::string& sub) {
  // The iterator gives names in no fixed order; the map sorts them, so two folders can be compared
  // with one ==. Subfolders are not entered.
  std::map<std::string, std::string> out;
  for (const auto& e : fs::directory_iterator(dir.path() / sub)) {
    out[e.path().filename().string()] = dir.Read(sub + "/" + e.path().filename().string());
  }
  return out;
}

// The check inside is not fatal: when the bytes do not decode, the test is marked failed but goes
// on with whatever text was produced.
std::string Plain(std::string_view packed) {
  std::string out;
  EXPECT_EQ(LZ_DecodeBytes(packed, out), LzResult::kOk);
  return out;
}

// Each test gets a fresh folder with five sources (two designs, a menu, an icon, an image) and one
// file that is no resource. The names mix upper and lower case, while the compiled names are
// expected in upper case: Main.des becomes MAIN, a1.ico becomes 00A1.ICO.
class VlcompTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir.Write("src/LOGON.DES", kLogon);
    dir.Write("src/Main.des", kMain);
    dir.Write("src/PULL.MNU", "POPUP File\r\nMENUITEM Open 102\r\nEND\r\n");
    dir.Write("src/a1.ico", kIcon);
    dir.Write("src/PHOTO.BMP", kImage);
    dir.Write("src/README.TXT", "not a resource");
  }
  // The path has no slash at its end, so a test that looks for a file's full path in a message
  // adds the slash itself.
  std::string Src() const { return dir.str() + "src"; }
  std::string Out(const std::string& sub = "out") const { return dir.str() + sub; }

  // Designs: records of the design format, each ended by ESC CR LF.
  static constexpr std::string_view kLogon =
      "W'*OCTy\x1b\r\nIB+oB.b|&U_NAME\x1b\r\nIB0Vj3JG&U_PASS\x1b\r\n";
  static constexpr std::string_view kMain = "C m'\x1b\r\nTB6eA:&d\"OK%Close\x1b\r\n";
  static constexpr std::string_view kIcon = "icon-bits-icon-bits";
  // The repeated word lets the image shrink, so its compiled bytes must differ from the source
  // bytes.
  static constexpr std::string_view kImage = "BM image image image image image";
  test::TempDir dir;
};

TEST_F(VlcompTest, WritesTheLayoutsTheHostReads) {
  const RunResult r = Vlcomp(Src() + " " + Out());
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_THAT(r.out, HasSubstr("skipped README.TXT"));
  EXPECT_THAT(r.out, HasSubstr("vlcomp: 2 designs, 1 menu, 1 icon, 1 image -> "));
  const auto tree = Tree(dir, "out");

  // Each compressed resource is named by the CRC-32 of its own bytes.
  std::map<std::string, std::string> by_source;  // source text -> compiled name
  for (const auto& [name, bytes] : tree) {
    // Twelve characters are eight of number and four of extension. The length test leaves out
    // MENUIDX.RES, which has eleven and is not a compressed resource.
    if (name.size() == 12 && name.substr(8) == ".RES") {
      // The sum is taken over the compressed bytes as they lie on disk, not over the decoded
      // source.
      EXPECT_EQ(name.substr(0, 8), Long2Hex(CrcUpdate(0, bytes.data(), bytes.size())));
      by_source[Plain(bytes)] = name.substr(0, 8);
    }
  }
  // The lookups below use [], which adds an empty name for a text that is not there. Such an empty
  // name would then show up as a mismatch in the index comparison.
  ASSERT_EQ(by_source.size(), 3u);
  const std::string logon = by_source[std::string(kLogon)];
  const std::string main = by_source[std::string(kMain)];
  const std::string pull = by_source["POPUP File\r\nMENUITEM Open 102\r\nEND\r\n"];

  // The image: compressed, under its number and its extension.
  std::string image;
  for (const auto& [name, bytes] : tree) {
    if (name.size() == 12 && name.substr(8) == ".BMP") image = name;
  }
  ASSERT_FALSE(image.empty());
  EXPECT_NE(tree.at(image), kImage);
  EXPECT_EQ(Plain(tree.at(image)), kImage);
  EXPECT_EQ(tree.at("00A1.ICO"), kIcon);

  EXPECT_EQ(tree.at("MENUIDX.RES"),
            "LOGON=" + logon + "\r\nMAIN=" + main + "\r\nPULL=" + pull + "\r\n");
  std::vector<std::string> res = {logon, main, pull};
  // The numbers come from checksums, so their order cannot be written down here. The list is
  // expected in sorted order, while the index above keeps the order of the source names.
  std::sort(res.begin(), res.end());
  std::string want = "ICO=00A1,00A1\r\n";
  for (const auto& n : res) want += "RES=" + n + "\r\n";
  want += "IMG=" + image + "\r\n";
  EXPECT_EQ(tree.at("RESLIST.DAT"), want);
  // Seven files: three compressed resources, the image, the icon, the index and the list.
  // README.TXT adds none.
  EXPECT_EQ(tree.size(), 7u);
}

TEST_F(VlcompTest, OutputIsDeterministicAndFollowsContent) {
  // The same sources go to two empty folders. Equal names and bytes show that neither the time nor
  // the output path finds its way into the result.
  ASSERT_EQ(Vlcomp(Src() + " " + Out("a")).code, 0);
  ASSERT_EQ(Vlcomp(Src() + " " + Out("b")).code, 0);
  const auto first = Tree(dir, "a");
  EXPECT_EQ(first, Tree(dir, "b"));

  // A changed design gets a new number (a cached copy is fetched again); the others keep
  // theirs, and the old file goes.
  dir.Write("src/LOGON.DES", "W'*OCTy\x1b\r\n");
  ASSERT_EQ(Vlcomp(Src() + " " + Out("a")).code, 0);
  const auto second = Tree(dir, "a");
  EXPECT_EQ(second.size(), first.size());
  int kept = 0;
  for (const auto& [name, bytes] : first) {
    if (second.count(name) && second.at(name) == bytes) ++kept;
  }
  // Of 7 files 4 must be unchanged. The design counts as lost because its old name is gone; the
  // index and the list keep their names but hold the new number, so their bytes differ.
  EXPECT_EQ(kept, static_cast<int>(first.size()) - 3);  // the design, the index, the list
  EXPECT_NE(first.at("MENUIDX.RES"), second.at("MENUIDX.RES"));
}

TEST_F(VlcompTest, CheckWarnsOfEntriesTheHostCannotOffer) {
  // The expected messages give line numbers counted from 1: the heading lines are 1 to 3, the
  // comment is 4, the good entry 5, the odd one 6 and the loose one 7. The comment line holds a
  // bad command and a bad number too, and must raise no warning.
  dir.Write("src/ROOT.MNU",
            "[WINDOW]\r\nTYPE=BUTTON\r\n[DATA]\r\n; FUNC=(NOPE) ACC=(x)\r\n"
            "DISP=(Good) FUNC=(MSGLIST) DATA=(6C00172E) ACC=(50)\r\n"
            "DISP=(Odd) FUNC=(FROBNICATE) DATA=() ACC=(0)\r\n"
            "DISP=(Loose) FUNC=(BULLETIN) DATA=(A.TXT) ACC=(ten)\r\n");
  ASSERT_EQ(Vlcomp(Src() + " " + Out()).code, 0);
  const RunResult r = Vlcomp("--check " + Src() + " " + Out());
  EXPECT_EQ(r.code, 0) << r.out;  // warnings only
  EXPECT_THAT(r.out, HasSubstr("ROOT.MNU:6: FUNC=(FROBNICATE) is no host command"));
  EXPECT_THAT(r.out, HasSubstr("ROOT.MNU:7: ACC=(ten) is not a number"));
  EXPECT_THAT(r.out, testing::Not(HasSubstr("NOPE")));
  EXPECT_THAT(r.out, testing::Not(HasSubstr("MSGLIST")));
}

TEST_F(VlcompTest, CheckFindsWhatDoesNotDecompressToItsSource) {
  ASSERT_EQ(Vlcomp(Src() + " " + Out()).code, 0);
  const RunResult good = Vlcomp("--check " + Src() + " " + Out());
  EXPECT_EQ(good.code, 0) << good.out;

  // Corrupt the compiled design: --check names it.
  const auto tree = Tree(dir, "out");
  std::string victim;
  for (const auto& [name, bytes] : tree) {
    // The file name is a checksum, so the design is found by decoding each resource and comparing
    // texts. The name and extension are tested first, so the index and the list are never handed
    // to the decoder.
    if (name.size() == 12 && name.substr(8) == ".RES" && Plain(bytes) == kLogon) victim = name;
  }
  ASSERT_FALSE(victim.empty());
  dir.Write("out/" + victim, "\xFF\xFF\xFF");
  const RunResult bad = Vlcomp("--check " + Src() + " " + Out());
  EXPECT_EQ(bad.code, 1);
  EXPECT_THAT(bad.out, HasSubstr("BAD " + victim + " (LOGON.DES)"));
}

TEST_F(VlcompTest, TakesCompiledDirFromTheHome) {
  const std::string compiled = dir.str() + "home/COMPILED/";
  dir.Write("home/VL_DIRS.INI", "COMPILEDDIR=" + compiled + "\r\n");
  // With --cfg there is one plain argument, the source folder; the output folder is read from
  // COMPILEDDIR. The test does not create that folder itself, so the compiler has to.
  const RunResult r = Vlcomp("--cfg=" + dir.str() + "home " + Src());
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_TRUE(fs::exists(compiled + "RESLIST.DAT"));
  EXPECT_TRUE(fs::exists(compiled + "MENUIDX.RES"));
}

TEST_F(VlcompTest, ArgumentsAndSourceErrors) {
  EXPECT_EQ(Vlcomp("--help").code, 0);
  EXPECT_THAT(Vlcomp("--help").out, HasSubstr("usage: vlcomp"));
  // Exit code 2 stands for a command line that cannot be carried out, 1 for sources that were read
  // and refused. The list covers too few and too many folders, an unknown option, a source folder
  // that does not exist, and --cfg given together with an output folder.
  for (const std::string& args :
       {std::string(""), Src(), "--bogus " + Src() + " " + Out(), Src() + " a b",
        dir.str() + "missing " + Out(), "--cfg=" + dir.str() + " " + Src() + " " + Out()}) {
    EXPECT_EQ(Vlcomp(args).code, 2) << args;
  }
  // An icon must be named by its number; nothing is written then.
  dir.Write("src/LOGO.ICO", "x");
  const RunResult r = Vlcomp(Src() + " " + Out());
  EXPECT_EQ(r.code, 1);
  EXPECT_THAT(r.out, HasSubstr("LOGO.ICO"));
  // Some of the refused command lines above named the same output folder, so this also shows that
  // they wrote no list there.
  EXPECT_FALSE(fs::exists(Out() + "/RESLIST.DAT"));
}

// Every file under a folder, by its path: the bytes a refused compile must leave alone.
std::map<std::string, std::string> Everything(const fs::path& root) {
  // The full path is the key and subfolders are included, so comparing two of these maps finds a
  // changed byte, a lost file and a leftover new file alike. Folders themselves are skipped, as
  // they have no bytes to read.
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    std::ifstream in(e.path(), std::ios::binary);
    out[e.path().string()].assign(std::istreambuf_iterator<char>(in), {});
  }
  return out;
}

// The message text begins with the file name, so it can be searched for alone when many files fail
// together, or with the source folder in front when one fails.
struct BadSource {
  std::string file;
  std::string bytes;
  std::string says;  // what the message must hold, after the file's path
};

// Sources that must be refused, each with the place and the reason it is refused for.
std::vector<BadSource> BadSources() {
  using namespace std::string_literals;
  // Literals with a zero byte inside carry the s suffix, because a plain literal would end at that
  // byte. The control character case is split in two, as a and b are hexadecimal digits and would
  // be taken into the \x01 escape. Columns count from 1: in XY=(1,1) DISP=(Oops the second bracket
  // is the 15th character.
  return {
      {"CRLF.DES", "W'*OCTy\r\n", "CRLF.DES:1: the record is not ended by ESC CR LF"},
      {"CODE.DES", "W'*OCTy\x1b\r\nXY 1 2\x1b\r\n",
       "CODE.DES:2: \"XY\" is not a design record code"},
      {"CTRL.DES",
       "TR')l){Xq\x01"
       "ab\x1b\r\n",
       "CTRL.DES:1: a control byte \\x01 inside the record"},
      {"LAST.DES", "W'*OCTy\x1b\r\nC m'", "LAST.DES:2: the record is not ended by ESC CR LF"},
      {"BLANK.DES", "W'*OCTy\x1b\r\n\r\n", "BLANK.DES:2: an empty line"},
      {"NONE.DES", "", "NONE.DES:1: holds no design record"},
      {"OPEN.MNU", "[DATA]\r\nXY=(1,1) DISP=(Oops\r\n",
       "OPEN.MNU:2: the \"(\" (column 15) is not closed by \")\""},
      {"CLOSE.MNU", "[WINDOW]\r\nTITLE=Demo)\r\n", "CLOSE.MNU:2: a \")\" that closes nothing"},
      {"NEST.MNU", "[DATA]\r\nDISP=(a(b)) ID=(X)\r\n", "NEST.MNU:2: a \"(\" inside the value"},
      {"HEAD.MNU", "[WINDOW\r\nTYPE=BUTTON\r\n", "HEAD.MNU:1: the \"[\" (column 1) is not closed"},
      {"QUOTE.MNU", "POPUP \"&File\r\nEND\r\n", "QUOTE.MNU:1: the \"\"\" (column 7) is not closed"},
      {"P.BMP", "MB....", "P.BMP:1: not a BMP picture"},
      {"P.GIF", "GIF88a....", "P.GIF:1: not a GIF picture"},
      {"P.PCX", "\x0B....", "P.PCX:1: not a PCX picture"},
      {"P.JPG", "\xFF\xD8\x00....", "P.JPG:1: not a JPEG picture"},
      {"P.JPEG", "", "P.JPEG:1: not a JPEG picture"},
      {"P.TIF", "II\0*...."s, "P.TIF:1: not a TIFF picture"},
      {"P.TIFF", "MM*\0...."s, "P.TIFF:1: not a TIFF picture"},
      {"P.PNG", "\x89PNG\r\n\x1a\x0B", "P.PNG:1: not a PNG picture"},
      {"P.CMP", "LEAX....", "P.CMP:1: not a CMP picture"},
  };
}

TEST_F(VlcompTest, EveryBadSourceIsNamedAndNothingIsWritten) {
  dir.Write("home/VL_DIRS.INI", "COMPILEDDIR=" + dir.str() + "home/COMPILED/\r\n");
  const std::string cfg = "--cfg=" + dir.str() + "home " + Src();
  // A good compile comes first, so each refusal below is measured against a folder with real
  // content and not an empty one.
  ASSERT_EQ(Vlcomp(cfg).code, 0);
  const auto before = Everything(dir.path() / "home");
  ASSERT_EQ(before.size(), 8u);  // VL_DIRS.INI and the 7 compiled files

  // One at a time: each refused, with its file and line.
  for (const BadSource& bad : BadSources()) {
    const std::string path = dir.Write("src/" + bad.file, bad.bytes);
    const RunResult r = Vlcomp(cfg);
    EXPECT_EQ(r.code, 1) << bad.file << "\n" << r.out;
    EXPECT_THAT(r.out, HasSubstr(Src() + "/" + bad.says)) << r.out;
    EXPECT_THAT(r.out, HasSubstr("nothing written"));
    EXPECT_EQ(Everything(dir.path() / "home"), before) << bad.file;
    // The bad file has to go before the next one is written, or the next run would report both and
    // the test could not tell which message belongs to which.
    fs::remove(path);
  }

  // All together: every one reported, not only the first.
  for (const BadSource& bad : BadSources()) dir.Write("src/" + bad.file, bad.bytes);
  // Twenty bad files must give 22 problems, because two designs are reported twice. A new entry in
  // the table changes the total by itself, unless the design reader refuses it as well; then the
  // fixed 2 has to grow.
  const RunResult all = Vlcomp(cfg);
  EXPECT_EQ(all.code, 1);
  for (const BadSource& bad : BadSources()) EXPECT_THAT(all.out, HasSubstr(bad.says));
  // Two of the designs are also refused by the design reader, by byte offset.
  EXPECT_THAT(all.out, HasSubstr(std::to_string(BadSources().size() + 2) + " problems"));
  EXPECT_EQ(Everything(dir.path() / "home"), before);
}

TEST_F(VlcompTest, ALinkOutOfTheSourceFolderIsRefused) {
  ASSERT_EQ(Vlcomp(Src() + " " + Out()).code, 0);
  const auto before = Everything(dir.path() / "out");
  const std::string secret = dir.Write("secret.txt", "W'*OCTy\x1b\r\n");  // even a valid design
  fs::create_symlink(secret, dir.path() / "src/LEAK.DES");
  // This link is relative, so it is resolved from the source folder and reaches the same file as
  // the one above. The message must show the resolved path, not the text of the link.
  fs::create_symlink("../secret.txt", dir.path() / "src/ALSO.MNU");
  fs::create_symlink("gone.des", dir.path() / "src/GONE.DES");
  const RunResult r = Vlcomp(Src() + " " + Out());
  EXPECT_EQ(r.code, 1);
  EXPECT_THAT(r.out, HasSubstr("LEAK.DES: a symbolic link to " + secret +
                               ", outside the source folder: refused"));
  EXPECT_THAT(r.out, HasSubstr("ALSO.MNU: a symbolic link to " + secret));
  EXPECT_THAT(r.out, HasSubstr("GONE.DES: a symbolic link to nothing"));
  EXPECT_EQ(Everything(dir.path() / "out"), before);

  // A link to another source in the folder is that source under a second name.
  for (const char* name : {"LEAK.DES", "ALSO.MNU", "GONE.DES"})
    fs::remove(dir.path() / "src" / name);
  // The compiled name comes from the link, not from the file behind it: the index must hold
  // SIGNON.
  fs::create_symlink("LOGON.DES", dir.path() / "src/SIGNON.DES");
  const RunResult ok = Vlcomp(Src() + " " + Out());
  ASSERT_EQ(ok.code, 0) << ok.out;
  EXPECT_THAT(dir.Read("out/MENUIDX.RES"), HasSubstr("SIGNON="));
}

TEST_F(VlcompTest, EveryPictureKindWithItsSignatureCompiles) {
  using namespace std::string_literals;
  // These are the accepted counterparts of the pictures refused in BadSources: a few leading bytes
  // decide, and the rest may be anything. GIF and CMP each have two accepted openings.
  const std::vector<std::pair<std::string, std::string>> pictures = {
      {"A.BMP", "BM.."},       {"B.GIF", "GIF87a.."},     {"C.GIF", "GIF89a.."},
      {"D.PCX", "\x0A\x05.."}, {"E.JPG", "\xFF\xD8\xFF"}, {"F.JPEG", "\xFF\xD8\xFF\xE0"},
      {"G.TIF", "II*\0.."s},   {"H.TIFF", "MM\0*.."s},    {"I.PNG", "\x89PNG\r\n\x1a\n.."},
      {"J.CMP", "LEAD.."},     {"K.CMP", "LTRI.."},
  };
  for (const auto& [name, bytes] : pictures) dir.Write("src/" + name, bytes);
  const RunResult r = Vlcomp(Src() + " " + Out());
  ASSERT_EQ(r.code, 0) << r.out;
  // Eleven pictures from the table and PHOTO.BMP of the fixture make twelve.
  EXPECT_THAT(r.out, HasSubstr("1 icon, 12 images"));
}

TEST_F(VlcompTest, AFolderAddsToWhatIsCompiledAndPruneReplacesIt) {
  // Four runs go into one output folder, and each result is compared with the one before, so their
  // order matters.
  ASSERT_EQ(Vlcomp(Src() + " " + Out()).code, 0);
  const auto first = Tree(dir, "out");

  // A second folder: one new menu, a new version of icon A1, and an image the first also has.
  dir.Write("more/NEWS.MNU",
            "[WINDOW]\r\nTYPE=BUTTON\r\n[DATA]\r\n"
            "XY=(20,20) DISP=(News) FUNC=(MSGLIST) DATA=(NEWS) ACC=(0) TAGS=()\r\n");
  dir.Write("more/A1.ICO", "another icon");
  // The image has the same bytes as PHOTO.BMP under another name. It must end in the same compiled
  // file, which is why the folder grows by one file, the menu, and not by two.
  dir.Write("more/SAME.BMP", kImage);
  const std::string more = dir.str() + "more";
  const RunResult r = Vlcomp(more + " " + Out());
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_THAT(r.out, HasSubstr("vlcomp: 1 menu, 1 icon, 1 image -> "));
  const auto second = Tree(dir, "out");
  const std::string index = second.at("MENUIDX.RES");
  for (const char* name : {"LOGON=", "MAIN=", "PULL=", "NEWS="}) {
    EXPECT_THAT(index, HasSubstr(name));
  }
  EXPECT_EQ(second.at("00A1.ICO"), "another icon");
  for (const auto& [name, bytes] : first) {  // every earlier resource is still there
    if (name != "MENUIDX.RES" && name != "RESLIST.DAT" && name != "00A1.ICO") {
      EXPECT_EQ(second.count(name), 1u) << name;
    }
  }
  EXPECT_EQ(second.size(), first.size() + 1);  // the new menu
  std::string list = second.at("RESLIST.DAT");
  EXPECT_EQ(std::count(list.begin(), list.end(), '\n'), 6);  // 1 icon, 4 RES, 1 IMG
  // The second folder checks out against the merged result; the first differs in its icon.
  EXPECT_EQ(Vlcomp("--check " + more + " " + Out()).code, 0);
  // Both folders hold an icon A1, and the second run replaced it. Checking the first folder must
  // now fail on that file, and the message names the source as it is spelled there, a1.ico.
  const RunResult check = Vlcomp("--check " + Src() + " " + Out());
  EXPECT_EQ(check.code, 1);
  EXPECT_THAT(check.out, HasSubstr("BAD 00A1.ICO (a1.ico): differs from its source"));

  // Changing the menu replaces its entry and removes only its old file.
  dir.Write("more/NEWS.MNU",
            "[WINDOW]\r\nTYPE=BUTTON\r\n[DATA]\r\n; a comment (\r\n"
            "XY=(20,120) DISP=([New] mail, \"urgent\") FUNC=(MAILBOX)\r\n");
  // The new text has an open bracket in a comment line, and square brackets and quotes inside a
  // value; none of these may be refused. An equal file count afterwards means that the old menu
  // file was removed.
  ASSERT_EQ(Vlcomp(more + " " + Out()).code, 0);
  const auto third = Tree(dir, "out");
  EXPECT_EQ(third.size(), second.size());
  EXPECT_NE(third.at("MENUIDX.RES"), second.at("MENUIDX.RES"));

  // --prune: only what the folder holds.
  const RunResult pruned = Vlcomp("--prune " + more + " " + Out());
  ASSERT_EQ(pruned.code, 0) << pruned.out;
  const auto fourth = Tree(dir, "out");
  EXPECT_EQ(fourth.size(), 5u);  // the menu, the icon, the image, the index and the list
  EXPECT_THAT(fourth.at("MENUIDX.RES"), ::testing::StartsWith("NEWS="));
  EXPECT_EQ(Vlcomp("--check --prune " + more + " " + Out()).code, 0);
}

TEST_F(VlcompTest, AListItCannotReadIsRefusedUnlessPruned) {
  ASSERT_EQ(Vlcomp(Src() + " " + Out()).code, 0);
  dir.Write("out/RESLIST.DAT", "RES=0000ABCD\r\nWHAT=1\r\n");
  const auto before = Everything(dir.path() / "out");
  // A plain compile has to read the old list in order to add to it, so it stops at the second
  // line, which it does not know. With --prune the old content is not kept, and the same damaged
  // list is no obstacle.
  const RunResult r = Vlcomp(Src() + " " + Out());
  EXPECT_EQ(r.code, 1);
  EXPECT_THAT(r.out, HasSubstr("RESLIST.DAT:2: not an ICO=, RES= or IMG= line"));
  EXPECT_EQ(Everything(dir.path() / "out"), before);
  EXPECT_EQ(Vlcomp("--prune " + Src() + " " + Out()).code, 0);
}

TEST(VlcompDemo, TheDemoSourcesCompileCleanly) {
  test::TempDir dir;
  const RunResult r = Vlcomp(std::string(DEMO_DIR) + "/resources " + dir.str() + "out");
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_THAT(r.out, HasSubstr("vlcomp: 9 designs, 5 menus -> "));
  // Every entry of the demo's menus is one the host can offer.
  const RunResult check =
      Vlcomp("--check " + std::string(DEMO_DIR) + "/resources " + dir.str() + "out");
  EXPECT_EQ(check.code, 0) << check.out;
  // Warnings leave the exit code at 0, so the output has to be searched for them. The counts of 9
  // and 5 above must follow any design or menu added to the demo.
  EXPECT_THAT(check.out, ::testing::Not(HasSubstr("WARN")));
}

}  // namespace
}  // namespace tess

namespace tess {
namespace {

// A text region whose 80 characters of "$" and "," escape to 240: what a writer without the cut
// made (its length character wrapped below 32), and the same element as written now.
TEST(VlcompDesigns, AWrappedLengthCharacterFailsByOffsetAndOurWriterPasses) {
  test::TempDir dir;
  std::string escaped;
  for (int i = 0; i < 40; ++i) escaped += "$24";
  for (int i = 0; i < 40; ++i) escaped += "$2C";
  // TR, (0,0) twice, then the length character (32 + 240) & 255.
  dir.Write("old/OLD.DES",
            "TR      " + std::string(1, static_cast<char>(16)) + escaped + "\x1b\r\n");
  // Nothing was compiled into the output folder, yet the check must already fail on the source. TR
  // and six coordinate characters fill bytes 0 to 7, so the length character stands at offset 8.
  const RunResult old = Vlcomp("--check " + dir.str() + "old " + dir.str() + "out");
  EXPECT_EQ(old.code, 1);
  EXPECT_THAT(old.out, HasSubstr("OLD.DES: byte offset 8: a length character below 32"));
  // 74 "$" fit: 222 escaped characters.
  dir.Write(
      "new/NEW.DES", "TR      " + std::string(1, static_cast<char>(32 + 222)) + [] {
        // Each escaped character takes three, so 74 give 222 and a length character of 254. One
        // more would give 225, and 32 + 225 = 257 no longer fits in a byte.
        std::string s;
        for (int i = 0; i < 74; ++i) s += "$24";
        return s;
      }() + "\x1b\r\n");
  const RunResult ours = Vlcomp(dir.str() + "new " + dir.str() + "out");
  EXPECT_EQ(ours.code, 0) << ours.out;
  EXPECT_EQ(Vlcomp("--check " + dir.str() + "new " + dir.str() + "out").code, 0);
}

TEST(VlcompDesigns, ACharacterBelow32InANumberOrABadByteBetweenRecordsIsNamed) {
  test::TempDir dir;
  dir.Write("a/NUM.DES", std::string("L  ") + "\x1f" + "   \x1b\r\n");
  dir.Write("b/GAP.DES", "L      \x1b\r\nL      \x1b\r\n");
  RunResult r = Vlcomp(dir.str() + "a " + dir.str() + "out");
  EXPECT_EQ(r.code, 1);
  EXPECT_THAT(r.out, HasSubstr("NUM.DES"));
  // A sound record of this kind is L and six characters, bytes 0 to 6, as in GAP.DES. The seventh
  // blank stands at offset 7, where the end of the record or a new one is expected.
  dir.Write("c/JUNK.DES", "L       \x1b\r\n");  // one byte too many inside the line
  r = Vlcomp(dir.str() + "c " + dir.str() + "out");
  EXPECT_EQ(r.code, 1);
  EXPECT_THAT(r.out, HasSubstr("JUNK.DES: byte offset 7: bytes that open no record"));
  EXPECT_EQ(Vlcomp(dir.str() + "b " + dir.str() + "out").code, 0);
}

std::string Artwork(const std::string& key, char fill, int rows = 32, int cols = 32) {
  std::string s = "key " + key + "\n";
  for (int y = 0; y < rows; ++y)
    s += std::string(static_cast<size_t>(cols), y == 0 ? '.' : fill) + "\n";
  return s;
}

TEST(VlcompIcons, BuildsOneLibraryPerFolderInFileNameOrder) {
  test::TempDir dir;
  // The files are written in the order B, A, while the index is expected to start with A.
  dir.Write("art/ICONSYS/0000000B.txt", Artwork("#=0", '#'));
  dir.Write("art/ICONSYS/0000000A.txt", Artwork("w=15 g=7", 'g'));
  dir.Write("art/iconbase/C6ABB230.txt", Artwork("y=14", 'y'));
  const RunResult r = Vlcomp("--icons " + dir.str() + "art " + dir.str() + "lib");
  ASSERT_EQ(r.code, 0) << r.out;
  const std::string ndx = dir.Read("lib/ICONSYS.NDX"), dat = dir.Read("lib/ICONSYS.DAT");
  // The index holds 8 bytes an icon, starting with the identifier, lowest byte first; byte 6 is 0
  // for the first icon and 1 for the second. The data holds 2048 bytes an icon, which is 32 x 32 =
  // 1024 twice.
  ASSERT_EQ(ndx.size(), 16u);
  ASSERT_EQ(dat.size(), 2u * 2048u);
  EXPECT_EQ(ndx.substr(0, 8), std::string("\x0A\0\0\0\0\0\0\0", 8));
  EXPECT_EQ(ndx.substr(8, 8), std::string("\x0B\0\0\0\0\0\x01\0", 8));
  EXPECT_EQ(static_cast<unsigned char>(dat[0]), 255);  // the transparent first row
  EXPECT_EQ(static_cast<unsigned char>(dat[32]), 7);
  EXPECT_EQ(dat.substr(0, 1024), dat.substr(1024, 1024));  // both halves hold the picture
  EXPECT_EQ(dir.Read("lib/ICONBASE.NDX").size(), 8u);
}

TEST(VlcompIcons, EveryFaultIsNamedAndNothingWritten) {
  test::TempDir dir;
  dir.Write("art/LIB/00000000.txt", Artwork("#=0", '#'));
  dir.Write("art/LIB/NOTHEX!!.txt", Artwork("#=0", '#'));
  dir.Write("art/LIB/00000001.txt", Artwork("#=0", '#', 31));
  dir.Write("art/LIB/00000002.txt", Artwork("#=0", '#', 32, 33));
  dir.Write("art/LIB/00000003.txt", Artwork("#=0", 'x'));
  dir.Write("art/LIB/00000004.txt", Artwork("#=300", '#'));
  dir.Write("art/MORE/00000005.txt", Artwork("#=0", '#'));
  dir.Write("art/OTHER/00000005.txt", Artwork("#=0", '#'));
  const RunResult r = Vlcomp("--icons " + dir.str() + "art " + dir.str() + "lib");
  EXPECT_EQ(r.code, 1);
  for (const char* says :
       {"00000000.txt: the identifier 00000000 names no icon",
        "NOTHEX!!.txt: the name is not an identifier of 8 hexadecimal digits",
        "00000001.txt: 31 rows; a picture is 32 rows of 32",
        "00000002.txt:2: 33 characters; a row is 32",
        "00000003.txt:3: the character \"x\" (column 1) is not in the key",
        "00000004.txt:1: \"#=300\" is not a character and a colour number from 0 to 254",
        "OTHER/00000005.txt: the identifier 00000005 is taken by"}) {
    EXPECT_THAT(r.out, HasSubstr(says));
  }
  EXPECT_FALSE(fs::exists(dir.path() / "lib"));
}

TEST(VlcompIcons, TheShippedArtworkBuilds) {
  test::TempDir dir;
  const RunResult r = Vlcomp("--icons " + std::string(DATA_DIR) + "/icons " + dir.str() + "lib");
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_THAT(r.out, HasSubstr("ICONSYS: 4 icons"));
}

}  // namespace
}  // namespace tess
