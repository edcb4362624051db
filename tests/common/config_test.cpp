// Configuration: home directory, the two INI files, look-ups, sections, CreatePath.
#include "common/config.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/process.h"
#include "tests/support/fakes.h"

namespace tess {
namespace {

namespace fs = std::filesystem;

// A home directory with its INI files, a RAM-file table and the configuration over them.
class ConfigTest : public ::testing::Test {
 protected:
  // Initialisers run in the order the members are declared below, so console_ and files_ exist
  // before cfg_ takes them, and on the way out cfg_ is destroyed before either. Keep that order
  // when adding members.
  ConfigTest() : files_(console_), cfg_(files_, console_) { cfg_.SetHome(home_.str()); }

  void Dirs(std::string_view text) { home_.Write("VL_DIRS.INI", text); }
  void Cfg(std::string_view text) { home_.Write("VL_CFG.INI", text); }

  // The lines of a RAM file, each of which must end in CR LF.
  static std::vector<std::string> ReadAll(const ScopedRamFile& f) {
    std::vector<std::string> lines;
    std::string_view text = f->View();
    while (!text.empty()) {
      const std::size_t end = text.find("\r\n");
      // Stopping is needed here: npos + 2 wraps round to 1, so going on would add the rest of the
      // text again and again, one character shorter each time.
      if (end == std::string_view::npos) {
        ADD_FAILURE() << "unterminated line: " << text;
        break;
      }
      lines.emplace_back(text.substr(0, end));
      text.remove_prefix(end + 2);
    }
    return lines;
  }

  test::TempDir home_;
  test::ConsoleCapture console_;
  RamFileTable files_;
  VlConfig cfg_;
};

using Lines = std::vector<std::string>;

// Each case lists the arguments after the program name. The word CFG matches in any case and may
// have blanks round it, while the directory keeps its case, since names on disk may differ by case
// alone.
TEST(HomeDirTest, CfgArgumentKeepsItsCaseAndLastOneWins) {
  const std::string prog = "/opt/tess/bin/";
  struct Case {
    std::vector<std::string> args;
    std::string want;
  } cases[] = {
      {{}, prog},
      {{"1", "3F2"}, prog},
      {{"cfg=/srv/node"}, "/srv/node/"},  // case kept, separator appended
      {{"CFG=/srv/Node1/"}, "/srv/Node1/"},
      {{"CFG=/a/", "1", "Cfg=/b/Mixed"}, "/b/Mixed/"},
      {{"  cFg=/trimmed/Dir  "}, "/trimmed/Dir/"},
      {{"CFG=node2"}, prog + "node2/"},  // relative to the program's directory
      {{"CFG=/a/", "CFG="}, "/a/"},      // an empty value names nothing
  };
  for (const auto& c : cases) {
    EXPECT_EQ(VlConfig::HomeFromArgs(c.args, "/opt/tess/bin"), c.want)
        << (c.args.empty() ? "" : c.args.back());
  }
}

TEST(HomeDirTest, InitHomeReadsArgvAndEntersTheProgramDirectory) {
  // InitHome changes the working directory of the whole process, so the old one is kept and put
  // back at the end; otherwise later tests would run from the program's directory.
  const fs::path before = fs::current_path();
  platform::NullConsole console;
  RamFileTable files(console);
  VlConfig cfg(files, console);
  const char* argv[] = {"velor", "1", "cfg=/srv/Tess/Node1"};
  EXPECT_EQ(cfg.InitHome(3, argv), "/srv/Tess/Node1/");
  EXPECT_EQ(WithSlash(fs::current_path().string()), platform::ProgramDir());
  const char* bare[] = {"velor"};
  EXPECT_EQ(cfg.InitHome(1, bare), platform::ProgramDir());
  fs::current_path(before);
}

// Loading with neither INI file on disk still gives two open, empty ones, so look-ups answer with
// their empty value: "", 0, false or an extract of size 0.
TEST_F(ConfigTest, MissingFilesReadAsEmpty) {
  cfg_.Load_VL_INI();
  ASSERT_NE(cfg_.DirFile(), nullptr);
  ASSERT_NE(cfg_.CfgFile(), nullptr);
  EXPECT_EQ(cfg_.VL_GetDir("INDEXDIR"), "");
  EXPECT_EQ(cfg_.VL_GetVarString("SYSTEMNAME"), "");
  EXPECT_EQ(cfg_.VL_GetVarLong("CREDSPERSEC"), 0);
  EXPECT_FALSE(cfg_.VL_GetVarBool("USECREDITS"));
  EXPECT_EQ(cfg_.INI_ExtractSection(cfg_.CfgFile(), "ADMIN_LIST")->ActiveSize(), 0);
  const auto stats = cfg_.ReadCallStats();
  EXPECT_EQ(stats.calls_today, "");
  EXPECT_EQ(stats.total_calls, "");
  EXPECT_TRUE(console_.Has("VL_CFG.INI not found"));
  // Nothing was created in the home directory.
  EXPECT_TRUE(fs::is_empty(home_.path()));
}

// PORT= turns up in the comment, in a disabled line, at the end of COMPORT= and inside the value
// of MODEMINIT, so a plain search for the text could give 8, 9, 3 or 7. The right answer, 2, needs
// a line whose whole key is port.
constexpr std::string_view kSettings =
    "; operator's notes: PORT=8\r\n"
    ";PORT=9\r\n"
    "COMPORT=3\r\n"
    "SPEED = 19200\r\n"
    "SystemName=  Velor Host  \r\n"
    "URL=http://x/?a=b\r\n"
    "[NODE1]\r\n"
    "port=2\r\n"
    "MODEMINIT=AT&F PORT=7\r\n"
    "[NODE2]\r\n"
    "PORT=4\r\n"
    "Empty=\r\n";

// The same table through the cached settings file and through a plain RAM file.
TEST_F(ConfigTest, GetStringMatchesTheLinesOwnKey) {
  Cfg(kSettings);
  cfg_.Load_VL_INI();
  ScopedRamFile plain = cfg_.INI_Load(home_.str() + "VL_CFG.INI");
  struct Case {
    const char* key;
    const char* want;
  } cases[] = {
      {"PORT", "2"},  // not COMPORT=, not ;PORT=, not the comment; first across sections
      {"PORT=", "2"},
      {"port", "2"},
      {" Port = ", "2"},
      {"COMPORT=", "3"},
      {"SPEED", "19200"},
      {"SYSTEMNAME", "Velor Host"},
      {"URL", "http://x/?a=b"},  // everything after the first "="
      {"MODEMINIT", "AT&F PORT=7"},
      {"COM", ""},
      {"EMPTY", ""},
      {"MISSING", ""},
      {"", ""},
      {"=", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cfg_.INI_GetString(cfg_.CfgFile(), c.key), c.want) << c.key;
    EXPECT_EQ(cfg_.INI_GetString(plain.get(), c.key), c.want) << c.key;
  }
  EXPECT_EQ(cfg_.VL_GetVarString("SystemName"), "Velor Host");
  EXPECT_EQ(cfg_.INI_GetString(nullptr, "PORT"), "");
}

TEST_F(ConfigTest, LongValuesAreCutTo255) {
  Cfg("LONG=" + std::string(300, 'v') + "\r\n");
  cfg_.Load_VL_INI();
  EXPECT_EQ(cfg_.VL_GetVarString("LONG"), std::string(255, 'v'));
}

// Numbers are taken whole or not at all: 12abc gives 0, not 12, so 0 can mean missing, zero or
// malformed. A leading $ marks hexadecimal, so $1F is 1 * 16 + 15 = 31. For flags, a lone t with
// blanks round it counts as true and an empty value as false.
TEST_F(ConfigTest, BoolAndLongSettings) {
  Cfg("B1=yes\r\nB2=True\r\nB3=1\r\nB4=no\r\nB5=0\r\nB6=\r\nB7= t \r\nB8=Nope\r\n"
      "L1=19200\r\nL2=fast\r\nL3=$1F\r\nL4=-5\r\nL5=12abc\r\n");
  cfg_.Load_VL_INI();
  struct BoolCase {
    const char* key;
    bool want;
  } bools[] = {{"B1", true},  {"B2", true}, {"B3", true},  {"B4", false},     {"B5", false},
               {"B6", false}, {"B7", true}, {"B8", false}, {"MISSING", false}};
  for (const auto& c : bools) EXPECT_EQ(cfg_.VL_GetVarBool(c.key), c.want) << c.key;
  struct LongCase {
    const char* key;
    int32_t want;
  } longs[] = {{"L1", 19200}, {"L2", 0}, {"L3", 31}, {"L4", -5}, {"L5", 0}, {"MISSING", 0}};
  for (const auto& c : longs) EXPECT_EQ(cfg_.VL_GetVarLong(c.key), c.want) << c.key;
}

TEST_F(ConfigTest, GetDirAppendsASeparatorAndCreatesTheDirectory) {
  const std::string root = home_.str();
  Dirs("INDEXDIR=" + root + "data/index\r\nTEMPDIR=" + root + "tmp/\r\n");
  cfg_.Load_VL_INI();
  // The look-up itself makes the directory: nothing has created data before, and both levels
  // appear.
  EXPECT_EQ(cfg_.VL_GetDir("INDEXDIR"), root + "data/index/");
  EXPECT_TRUE(fs::is_directory(root + "data/index"));
  EXPECT_EQ(cfg_.VL_GetDir("tempdir"), root + "tmp/");
  EXPECT_TRUE(fs::is_directory(root + "tmp"));
}

TEST_F(ConfigTest, GetDirOfAMissingKeyCreatesNothing) {
  Dirs("INDEXDIR=" + home_.str() + "index\r\n");
  cfg_.Load_VL_INI();
  const auto before = std::distance(fs::directory_iterator(home_.path()), {});
  EXPECT_EQ(cfg_.VL_GetDir("CHATDIR"), "");
  EXPECT_EQ(cfg_.VL_GetDir("INDEX"), "");  // a prefix of a key is not the key
  EXPECT_EQ(std::distance(fs::directory_iterator(home_.path()), {}), before);
}

TEST_F(ConfigTest, GetDirResolvesDosStyleValuesThroughTheDriveMap) {
  const std::string root = home_.str();
  fs::create_directories(root + "srv/Files");  // exists on disk in mixed case
  fs::create_directories(root + "cd");
  // The map is a list parted by semicolons, each entry a drive, an equals sign and a directory.
  // The lower-case d: has to serve D:\Designs below. The value holds equals signs of its own, so
  // it survives only if the line is split at the first one.
  Cfg("DRIVEMAP=C:=" + root + "srv;d:=" + root + "cd\r\n");
  Dirs(
      "INDEXDIR=C:\\VELOR\\INDEX\r\n"
      "NewFilesDIR=c:\\FILES\\NEW\\\r\n"
      "DesignsDir=D:\\Designs\r\n"
      "TEXTDIR=Text\r\n"
      "CHATDIR=E:\\CHAT\r\n");
  cfg_.Load_VL_INI();

  EXPECT_EQ(cfg_.VL_GetDir("INDEXDIR"), root + "srv/VELOR/INDEX/");
  EXPECT_TRUE(fs::is_directory(root + "srv/VELOR/INDEX"));
  // The existing "Files" is used, not a second "FILES" beside it.
  EXPECT_EQ(cfg_.VL_GetDir("NEWFILESDIR"), root + "srv/Files/NEW/");
  EXPECT_FALSE(fs::exists(root + "srv/FILES"));
  EXPECT_EQ(cfg_.VL_GetDir("DesignsDir"), root + "cd/Designs/");
  EXPECT_EQ(cfg_.VL_GetDir("TEXTDIR"), root + "Text/");  // relative to home
  EXPECT_EQ(cfg_.VL_GetDir("CHATDIR"), "");              // E: is not mapped
  // An unmapped drive gives an empty path and a console note naming the key. Taken as a relative
  // name instead, it would create a directory called E: under home.
  EXPECT_TRUE(console_.Has("CHATDIR"));
  EXPECT_FALSE(fs::exists(root + "E:"));
}

TEST_F(ConfigTest, DriveCDefaultsToHome) {
  Dirs("INDEXDIR=C:\\INDEX\\\r\n");
  cfg_.Load_VL_INI();
  EXPECT_EQ(cfg_.VL_GetDir("INDEXDIR"), home_.str() + "INDEX/");
}

TEST_F(ConfigTest, GetDirThatCannotBeCreatedStillGivesThePath) {
  // A plain file in the way makes creation fail whatever rights the test runs with. The path still
  // comes back, so a non-empty answer from VL_GetDir does not prove that the directory exists.
  home_.Write("blocker", "a file where a directory should be");
  Dirs("INDEXDIR=" + home_.str() + "blocker/index\r\n");
  cfg_.Load_VL_INI();
  EXPECT_EQ(cfg_.VL_GetDir("INDEXDIR"), home_.str() + "blocker/index/");
}

TEST_F(ConfigTest, MixedCaseFileNamesAndLfOnlyLinesAreAccepted) {
  home_.Write("vl_dirs.ini", "INDEXDIR=" + home_.str() + "idx\n");
  // These lines end in LF alone, yet ReadAll below insists on CR LF, so the endings have to be
  // converted by the time a section is extracted.
  home_.Write("Vl_Cfg.Ini", "SYSTEMNAME=Unix Lines\n[ADMIN_LIST]\nSysop\nCo Sysop\n");
  cfg_.Load_VL_INI();
  EXPECT_EQ(cfg_.VL_GetDir("INDEXDIR"), home_.str() + "idx/");
  EXPECT_EQ(cfg_.VL_GetVarString("SYSTEMNAME"), "Unix Lines");
  EXPECT_EQ(ReadAll(cfg_.INI_ExtractSection(cfg_.CfgFile(), "ADMIN_LIST")),
            (Lines{"Sysop", "Co Sysop"}));
  // Readers that go line by line through the RAM file itself see the lines too.
  RamFileObj* f = cfg_.CfgFile();
  f->RF_Seek(0);
  EXPECT_EQ(f->RF_ReadLn(), "SYSTEMNAME=Unix Lines");
  EXPECT_EQ(f->RF_ReadLn(), "[ADMIN_LIST]");
}

// Edge cases for the section reader: a section name inside a value, a blank line, an indented
// header, and a last line without CR LF. ReadAll accepts "two" only because the extract supplies
// the ending.
constexpr std::string_view kSections =
    "TOP=1\r\n"
    "NOTE=[ADMIN_LIST] is below\r\n"
    "[INTRO_SEQUENCE]\r\n"
    "A.DES\r\n"
    "\r\n"
    "  B.DES\r\n"
    "[Admin_List]\r\n"
    "Sysop\r\n"
    "  [Indented]\r\n"
    "after indented\r\n"
    "[LAST]\r\n"
    "one\r\n"
    "two";

TEST_F(ConfigTest, ExtractSection) {
  Cfg(kSections);
  cfg_.Load_VL_INI();
  struct Case {
    const char* section;
    bool found;
    Lines want;
  } cases[] = {
      {"intro_sequence", true, {"A.DES", "", "  B.DES"}},  // any case, blank lines kept
      {"ADMIN_LIST", true, {"Sysop"}},  // stops at a "[" line; the value mentioning it is no header
      {"Indented", true, {"after indented"}},
      {"LAST", true, {"one", "two"}},  // runs to the end of the file
      {"MISSING", false, {}},
      {"ADMIN", false, {}},  // a header's beginning is not the header
  };
  for (const auto& c : cases) {
    // A missing section gives an open, empty file rather than null, so the extract alone cannot
    // tell a missing section from one without lines; INI_HasSection can.
    ScopedRamFile f = cfg_.INI_ExtractSection(cfg_.CfgFile(), c.section);
    ASSERT_TRUE(f);
    EXPECT_TRUE(f->Name().starts_with("EXTRACT.")) << f->Name();
    EXPECT_EQ(ReadAll(f), c.want) << c.section;
    EXPECT_EQ(VlConfig::INI_HasSection(cfg_.CfgFile(), c.section), c.found) << c.section;
  }
  EXPECT_FALSE(VlConfig::INI_HasSection(nullptr, "LAST"));
}

TEST_F(ConfigTest, RepeatedExtractsDoNotGrowTheTable) {
  Cfg(kSections);
  cfg_.Load_VL_INI();
  const std::size_t open = files_.OpenCount();
  // Two extracts of one section are open at once and need different names, or the table could not
  // find each by its own. Both close at the end of the round; one file left open per round would
  // raise the count by 1000.
  for (int i = 0; i < 1000; ++i) {
    ScopedRamFile a = cfg_.INI_ExtractSection(cfg_.CfgFile(), "ADMIN_LIST");
    ScopedRamFile b = cfg_.INI_ExtractSection(cfg_.CfgFile(), "ADMIN_LIST");
    ASSERT_NE(a->Name(), b->Name());
    ASSERT_EQ(files_.GetFileHandle(a->Name()), a.get());
  }
  EXPECT_EQ(files_.OpenCount(), open);
  EXPECT_FALSE(console_.Has("FILE ALREADY LOADED"));
}

TEST_F(ConfigTest, ReloadSeesEditsAndLookupsBetweenCloseAndReloadAreEmpty) {
  Cfg("SYSTEMNAME=First\r\n");
  Dirs("INDEXDIR=" + home_.str() + "index/\r\n");
  cfg_.Load_VL_INI();
  EXPECT_EQ(cfg_.VL_GetVarString("SYSTEMNAME"), "First");
  EXPECT_NE(cfg_.VL_GetDir("INDEXDIR"), "");

  Cfg("SYSTEMNAME=Second\r\n");
  EXPECT_EQ(cfg_.VL_GetVarString("SYSTEMNAME"), "First");  // until the next load

  // Closing the whole table also takes the configuration's own files, so cfg_ must give null
  // instead of a stale handle. Look-ups then read as empty until Load_VL_INI runs again.
  files_.RamCloseAll();  // the end of a call
  EXPECT_EQ(cfg_.CfgFile(), nullptr);
  EXPECT_EQ(cfg_.VL_GetVarString("SYSTEMNAME"), "");
  EXPECT_EQ(cfg_.VL_GetDir("INDEXDIR"), "");
  EXPECT_EQ(cfg_.INI_ExtractSection(cfg_.CfgFile(), "NODE1")->ActiveSize(), 0);

  cfg_.Load_VL_INI();
  EXPECT_EQ(cfg_.VL_GetVarString("SYSTEMNAME"), "Second");
  EXPECT_EQ(cfg_.VL_GetDir("INDEXDIR"), home_.str() + "index/");
}

TEST_F(ConfigTest, ReloadWhileOpenReplacesTheFiles) {
  Cfg("SYSTEMNAME=First\r\n");
  cfg_.Load_VL_INI();
  const std::size_t open = files_.OpenCount();
  Cfg("SYSTEMNAME=Second\r\n");
  // No close comes before this second load, so loading has to release the old files itself: the
  // count stays the same and the name CFG.INI leads to the new file.
  cfg_.Load_VL_INI();
  EXPECT_EQ(files_.OpenCount(), open);
  EXPECT_FALSE(console_.Has("FILE ALREADY LOADED"));
  EXPECT_EQ(files_.GetFileHandle("CFG.INI"), cfg_.CfgFile());
  EXPECT_EQ(cfg_.VL_GetVarString("SYSTEMNAME"), "Second");
}

TEST_F(ConfigTest, OversizedFileIsClippedWithANote) {
  std::string big = "FIRST=here\r\n";
  while (big.size() < 70000) big += "FILLER=" + std::string(60, 'x') + "\r\n";
  big += "LAST=gone\r\n";
  Cfg(big);
  cfg_.Load_VL_INI();
  EXPECT_EQ(cfg_.VL_GetVarString("FIRST"), "here");
  EXPECT_EQ(cfg_.VL_GetVarString("LAST"), "");
  EXPECT_FALSE(console_.lines.empty());
}

TEST_F(ConfigTest, IniLoadAndCallStats) {
  const std::string launch = home_.str() + "Launch/";
  Dirs("VLLAUNCHDIR=C:\\LAUNCH\r\n");
  home_.Write("Launch/CallStat.ini", "CALLSTODAY=5\nTOTALCALLS= 1234\n");
  cfg_.Load_VL_INI();
  const auto stats = cfg_.ReadCallStats();
  EXPECT_EQ(stats.calls_today, "5");
  EXPECT_EQ(stats.total_calls, "1234");
  EXPECT_EQ(files_.GetFileHandle("INI.TEMP.0"), nullptr);  // closed again

  {
    ScopedRamFile f = cfg_.INI_Load("C:\\launch\\CALLSTAT.INI");
    ASSERT_TRUE(f);
    EXPECT_EQ(f->Name(), "INI.TEMP.0");
    EXPECT_EQ(cfg_.INI_GetString(f.get(), "TOTALCALLS"), "1234");
  }
  EXPECT_EQ(files_.GetFileHandle("INI.TEMP.0"), nullptr);

  // With the file gone the counts are empty at once, without a reload, so ReadCallStats does not
  // answer from what it read before.
  fs::remove(launch + "CallStat.ini");
  const auto none = cfg_.ReadCallStats();
  EXPECT_EQ(none.calls_today, "");
  EXPECT_EQ(none.total_calls, "");
}

TEST_F(ConfigTest, CreatePathTakesDosStyleAndDropsTheFileName) {
  cfg_.Load_VL_INI();
  // Whatever follows the last separator counts as a file name: FILE.DAT is dropped and NEW/SUB is
  // made. A path ending in a slash has nothing to drop, so a/b/c is created in full.
  cfg_.CreatePath("C:\\NEW\\SUB\\FILE.DAT");
  EXPECT_TRUE(fs::is_directory(home_.str() + "NEW/SUB"));
  EXPECT_FALSE(fs::exists(home_.str() + "NEW/SUB/FILE.DAT"));
  cfg_.CreatePath(home_.str() + "a/b/c/");
  cfg_.CreatePath(home_.str() + "a/b/c/");  // existing
  EXPECT_TRUE(fs::is_directory(home_.str() + "a/b/c"));
}

}  // namespace
}  // namespace tess
