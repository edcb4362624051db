// The path module: DOS-style values, case-insensitive look-up, checked client names.
#include "common/paths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/fakes.h"

namespace tess {
namespace {

namespace fs = std::filesystem;

TEST(DriveMapTest, ParsesEntriesAndSkipsMalformedOnes) {
  const DriveMap map = DriveMap::Parse(
      " d:=/mnt/cd ; E=/srv/e;F:=relative/dir;GH:=/x;:=/y;I:/no-equals;J:=", "/home/tess");
  EXPECT_EQ(map.Lookup('C'), "/home/tess/");  // C: defaults to home
  EXPECT_EQ(map.Lookup('D'), "/mnt/cd/");
  EXPECT_EQ(map.Lookup('d'), "/mnt/cd/");
  EXPECT_EQ(map.Lookup('E'), "/srv/e/");
  for (char bad : {'F', 'G', 'H', 'I', 'J', 'Z'}) EXPECT_EQ(map.Lookup(bad), "") << bad;
  EXPECT_EQ(map.Lookup('1'), "");

  // An explicit C: entry replaces the home default.
  EXPECT_EQ(DriveMap::Parse("C:=/srv/tess", "/home/tess").Lookup('C'), "/srv/tess/");
}

TEST(ToLinuxPathTest, ConvertsDosStyleValues) {
  DriveMap map;
  // One directory is set without a trailing "/" and one with it; both must join with exactly one,
  // as "D:\Pics" giving "/mnt/cd/Pics" shows.
  map.Set('C', "/srv/tess");
  map.Set('D', "/mnt/cd/");
  struct Case {
    const char* value;
    const char* want;
  } cases[] = {
      {"C:\\VELOR\\INDEX\\", "/srv/tess/VELOR/INDEX/"},
      {"c:\\Velor\\Index", "/srv/tess/Velor/Index"},  // case kept, no separator added here
      {"C:/a\\b//c\\\\d", "/srv/tess/a/b/c/d"},
      {"C:FOO", "/srv/tess/FOO"},
      {"C:", "/srv/tess/"},
      {"D:\\Pics", "/mnt/cd/Pics"},
      {"E:\\UNMAPPED", ""},
      {"/var/lib/Tess/", "/var/lib/Tess/"},
      {"\\abs\\Dir", "/abs/Dir"},
      {"\\\\SERVER\\SHARE\\X", "/SERVER/SHARE/X"},
      {"rel\\Dir\\", "/home/tess/rel/Dir/"},
      {"  C:\\TRIM\\  ", "/srv/tess/TRIM/"},
      {"", ""},
      {"   ", ""},
  };
  for (const auto& c : cases) {
    // An empty result means no path: a blank value or an unmapped drive must not fall back to
    // home, while a relative value is placed under it.
    EXPECT_EQ(ToLinuxPath(c.value, map, "/home/tess"), c.want) << c.value;
  }
}

TEST(ResolveCaseTest, FindsExistingComponentsInAnyCase) {
  test::TempDir t;
  t.Write("Index/Sub/File.TXT", "x");
  // The string already ends in "/", so names are appended directly.
  const std::string root = t.str();

  EXPECT_EQ(ResolveCase(root + "INDEX/sub/file.txt"), root + "Index/Sub/File.TXT");
  EXPECT_EQ(ResolveCase(root + "index/SUB/"), root + "Index/Sub/");
  // Past the first missing component the rest is kept as written.
  EXPECT_EQ(ResolveCase(root + "INDEX/Missing/Sub/"), root + "Index/Missing/Sub/");
  EXPECT_EQ(ResolveCase(root + "Index/Sub/File.TXT"), root + "Index/Sub/File.TXT");
}

TEST(ResolveCaseTest, ExactNameWinsOverOtherCases) {
  test::TempDir t;
  // Needs a case-sensitive file system, since both names must exist side by side.
  t.Write("abc", "lower");
  t.Write("ABC", "upper");
  EXPECT_EQ(ResolveCase(t.str() + "abc"), t.str() + "abc");
  EXPECT_EQ(ResolveCase(t.str() + "ABC"), t.str() + "ABC");
  // 'A' (0x41) sorts before 'a' (0x61), so the result does not depend on the order in which the
  // directory is listed.
  EXPECT_EQ(ResolveCase(t.str() + "Abc"), t.str() + "ABC");  // first in byte order
}

// Every one of these would leave the directory, name something else, or is not a name.
TEST(SafeJoinTest, RefusesHostileNames) {
  // The NUL entry passes its length, 9, because a plain literal would end at "NUL" and become an
  // acceptable name. The 256-character entry is one past the longest name accepted in the next
  // test.
  const std::string hostile[] = {
      "",
      "   ",
      ".",
      "..",
      "...",
      " .. ",
      "../etc/passwd",
      "..\\..\\VL_USER.DAT",
      "a/b",
      "a\\b",
      "FOO/",
      "./FOO",
      "FOO/..",
      "/etc/passwd",
      "\\etc\\passwd",
      "C:FOO",
      "c:\\windows",
      "C:",
      "D:..",
      "NAME:STREAM",
      "FOO\tBAR",
      "FOO\nBAR",
      "FOO\r",
      "\x01SOH",
      "DEL\x7f",
      std::string("NUL\0AFTER", 9),
      std::string(256, 'A'),
  };
  for (const std::string& name : hostile) {
    EXPECT_EQ(SafeJoin("/srv/tess/files/", name), "") << '"' << name << '"';
    EXPECT_FALSE(IsPlainName(name)) << '"' << name << '"';
  }
}

TEST(SafeJoinTest, KeepsPlainNamesInsideTheDirectory) {
  struct Case {
    std::string name;
    std::string want;
  } cases[] = {
      {"FOO.TXT", "FOO.TXT"},
      {"  FOO.TXT  ", "FOO.TXT"},  // trimmed
      {"MixedCase.Zip", "MixedCase.Zip"},
      {"..hidden", "..hidden"},
      {"a..b", "a..b"},
      {"\xE9T\xC9.TXT", "\xE9T\xC9.TXT"},  // 8-bit text is allowed
      {std::string(255, 'B'), std::string(255, 'B')},
  };
  for (const auto& c : cases) {
    for (const char* dir : {"/srv/tess/files", "/srv/tess/files/"}) {
      const std::string got = SafeJoin(dir, c.name);
      EXPECT_EQ(got, "/srv/tess/files/" + c.want) << c.name;
      // The parent must be the directory itself, so the name added exactly one component.
      EXPECT_EQ(fs::path(got).parent_path(), fs::path("/srv/tess/files")) << c.name;
    }
  }
  // Without a directory there is no result, rather than a path relative to the working directory
  // or the root.
  EXPECT_EQ(SafeJoin("", "FOO.TXT"), "");
}

TEST(FindExistingTest, FindsMixedCaseNamesAndRefusesEscapes) {
  test::TempDir t;
  t.Write("area/ReadMe.Txt", "x");
  // This file really exists beside the area, so the empty results for it below come from refusing
  // the name, not from a failed search.
  t.Write("secret.dat", "s");
  const std::string area = t.str() + "area";

  EXPECT_EQ(FindExisting(area, "README.TXT"), area + "/ReadMe.Txt");
  EXPECT_EQ(FindExisting(area + "/", "ReadMe.Txt"), area + "/ReadMe.Txt");
  EXPECT_EQ(FindExisting(area, "MISSING.TXT"), "");
  EXPECT_EQ(FindExisting(area, "../secret.dat"), "");
  EXPECT_EQ(FindExisting(area, "..\\SECRET.DAT"), "");
}

TEST(CreateNameTest, NewFilesAreUpperCaseExistingOnesKeepTheirName) {
  test::TempDir t;
  t.Write("Upload.Zip", "x");
  EXPECT_EQ(CreateName(t.str(), "new file.txt"), t.str() + "NEW FILE.TXT");
  // Reusing the name on disk keeps an upload from creating a second file that differs only in
  // case.
  EXPECT_EQ(CreateName(t.str(), "UPLOAD.ZIP"), t.str() + "Upload.Zip");
  EXPECT_EQ(CreateName(t.str(), "../x.txt"), "");
}

TEST(CreatePathTest, CreatesNestedDirectoriesAndDropsAFileName) {
  test::TempDir t;
  const std::string root = t.str();

  EXPECT_TRUE(CreatePath(root + "a/b/c/"));
  EXPECT_TRUE(fs::is_directory(root + "a/b/c"));

  // Whatever follows the last "/" counts as a file name, so a directory path must end in "/" to be
  // created in full.
  EXPECT_TRUE(CreatePath(root + "x/y/FILE.DAT"));
  EXPECT_TRUE(fs::is_directory(root + "x/y"));
  EXPECT_FALSE(fs::exists(root + "x/y/FILE.DAT"));

  EXPECT_TRUE(CreatePath(root + "a/b/c/"));  // existing: fine
  EXPECT_TRUE(CreatePath("  " + root + "a/b/"));

  t.Write("plain", "not a directory");
  // A regular file stands where a directory is needed, so creation fails.
  EXPECT_FALSE(CreatePath(root + "plain/sub/"));
  EXPECT_FALSE(CreatePath(""));
}

}  // namespace
}  // namespace tess
