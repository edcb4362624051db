// vlcomp, the resource compiler, run as the operator runs it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include "common/crc.h"
#include "common/lz_decomp.h"
#include "common/text.h"
#include "tests/support/fakes.h"

namespace tess {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

struct RunResult {
  int code = -1;
  std::string out;
};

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
  std::map<std::string, std::string> out;
  for (const auto& e : fs::directory_iterator(dir.path() / sub)) {
    out[e.path().filename().string()] = dir.Read(sub + "/" + e.path().filename().string());
  }
  return out;
}

std::string Plain(std::string_view packed) {
  std::string out;
  EXPECT_EQ(LZ_DecodeBytes(packed, out), LzResult::kOk);
  return out;
}

class VlcompTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir.Write("src/LOGON.DES", kLogon);
    dir.Write("src/Main.des", "MAIN DESIGN\r\nBUTTON 1,2,3,4\r\n");
    dir.Write("src/PULL.MNU", "POPUP File\r\nMENUITEM Open 102\r\nEND\r\n");
    dir.Write("src/a1.ico", kIcon);
    dir.Write("src/PHOTO.BMP", kImage);
    dir.Write("src/README.TXT", "not a resource");
  }
  std::string Src() const { return dir.str() + "src"; }
  std::string Out(const std::string& sub = "out") const { return dir.str() + sub; }

  static constexpr std::string_view kLogon = "LOGON FORM\r\nINPUT NAME\r\nINPUT NAME\r\n";
  static constexpr std::string_view kIcon = "icon-bits-icon-bits";
  static constexpr std::string_view kImage = "BM image image image image image";
  test::TempDir dir;
};

TEST_F(VlcompTest, WritesTheLayoutsTheHostReads) {
  const RunResult r = Vlcomp(Src() + " " + Out());
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_THAT(r.out, HasSubstr("skipped README.TXT"));
  const auto tree = Tree(dir, "out");

  // Each compressed resource is named by the CRC-32 of its own bytes.
  std::map<std::string, std::string> by_source;  // source text -> compiled name
  for (const auto& [name, bytes] : tree) {
    if (name.size() == 12 && name.substr(8) == ".RES") {
      EXPECT_EQ(name.substr(0, 8), Long2Hex(CrcUpdate(0, bytes.data(), bytes.size())));
      by_source[Plain(bytes)] = name.substr(0, 8);
    }
  }
  ASSERT_EQ(by_source.size(), 3u);
  const std::string logon = by_source[std::string(kLogon)];
  const std::string main = by_source["MAIN DESIGN\r\nBUTTON 1,2,3,4\r\n"];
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
  std::sort(res.begin(), res.end());
  std::string want = "ICO=00A1,00A1\r\n";
  for (const auto& n : res) want += "RES=" + n + "\r\n";
  want += "IMG=" + image + "\r\n";
  EXPECT_EQ(tree.at("RESLIST.DAT"), want);
  EXPECT_EQ(tree.size(), 7u);
}

TEST_F(VlcompTest, OutputIsDeterministicAndFollowsContent) {
  ASSERT_EQ(Vlcomp(Src() + " " + Out("a")).code, 0);
  ASSERT_EQ(Vlcomp(Src() + " " + Out("b")).code, 0);
  const auto first = Tree(dir, "a");
  EXPECT_EQ(first, Tree(dir, "b"));

  // A changed design gets a new number (a cached copy is fetched again); the others keep
  // theirs, and the old file goes.
  dir.Write("src/LOGON.DES", "LOGON FORM, NEW\r\n");
  ASSERT_EQ(Vlcomp(Src() + " " + Out("a")).code, 0);
  const auto second = Tree(dir, "a");
  EXPECT_EQ(second.size(), first.size());
  int kept = 0;
  for (const auto& [name, bytes] : first) {
    if (second.count(name) && second.at(name) == bytes) ++kept;
  }
  EXPECT_EQ(kept, static_cast<int>(first.size()) - 3);  // the design, the index, the list
  EXPECT_NE(first.at("MENUIDX.RES"), second.at("MENUIDX.RES"));
}

TEST_F(VlcompTest, CheckFindsWhatDoesNotDecompressToItsSource) {
  ASSERT_EQ(Vlcomp(Src() + " " + Out()).code, 0);
  const RunResult good = Vlcomp("--check " + Src() + " " + Out());
  EXPECT_EQ(good.code, 0) << good.out;

  // Corrupt the compiled design: --check names it.
  const auto tree = Tree(dir, "out");
  std::string victim;
  for (const auto& [name, bytes] : tree) {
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
  const RunResult r = Vlcomp("--cfg=" + dir.str() + "home " + Src());
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_TRUE(fs::exists(compiled + "RESLIST.DAT"));
  EXPECT_TRUE(fs::exists(compiled + "MENUIDX.RES"));
}

TEST_F(VlcompTest, ArgumentsAndSourceErrors) {
  EXPECT_EQ(Vlcomp("--help").code, 0);
  EXPECT_THAT(Vlcomp("--help").out, HasSubstr("usage: vlcomp"));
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
  EXPECT_FALSE(fs::exists(Out() + "/RESLIST.DAT"));
}

}  // namespace
}  // namespace tess
