// The client's resource cache: its inventory bytes, what counts as an item, and packets.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "client/resource_cache.h"
#include "tests/support/fakes.h"

namespace tess {
namespace {

// Checks the cache from three sides: the inventory it encodes, the files it accepts and lists, and
// the folder it lives in. Stored items become files named by their hex number under ICONS, RES and
// IMAGES, and Holdings builds the inventory back from those names. The tests therefore either
// plant files and read Holdings, or store items and look at both the files and Holdings. The
// storage tests work in temporary directories, while the folder tests only compare strings.
TEST(InventoryTest, BytesAreTheThreeListsEachEndedByZero) {
  Inventory inv;
  inv.icons = {0x0102};
  inv.resources = {0x0A0B0C0D};
  inv.images = {};
  const std::string bytes = ResourceCache::EncodeInventory(inv);
  // Icon numbers take two bytes and the others four, low byte first, and each terminator is as
  // wide as its list's items: 2+2, 4+4 and 4 make 16. The length is passed because the text holds
  // zero bytes.
  EXPECT_EQ(bytes, std::string("\x02\x01\x00\x00"
                               "\x0D\x0C\x0B\x0A\x00\x00\x00\x00"
                               "\x00\x00\x00\x00",
                               16));
  const auto back = ResourceCache::DecodeInventory(bytes);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->icons, inv.icons);
  EXPECT_EQ(back->resources, inv.resources);
  EXPECT_TRUE(back->images.empty());
  // An empty cache still sends the three terminators.
  EXPECT_EQ(ResourceCache::EncodeInventory({}).size(), 10u);
  // A list that is not ended is refused.
  EXPECT_FALSE(ResourceCache::DecodeInventory(bytes.substr(0, 15)));
}

TEST(ResourceCacheTest, HoldingsCountOnlyWellNamedItems) {
  test::TempDir dir;
  dir.Write("c/ICONS/0007.ICO", "i");
  // Zero cannot be listed, because a reader of the inventory would take it for the end of the
  // icons.
  dir.Write("c/ICONS/0000.ICO", "zero is the terminator");
  dir.Write("c/ICONS/12.ICO", "short name");
  dir.Write("c/RES/0000ABCD.RES", "r");
  dir.Write("c/RES/0000ABCD.TXT", "wrong extension");
  dir.Write("c/IMAGES/0000001F.BMP", "b");
  dir.Write("c/IMAGES/LOGO.BMP", "no number");
  ResourceCache cache(dir.str() + "c");
  const Inventory inv = cache.Holdings();
  // Names are read as hex and must have full width: four digits for an icon, eight for a resource
  // or image. That is why 12.ICO is left out.
  EXPECT_EQ(inv.icons, std::vector<uint16_t>{7});
  EXPECT_EQ(inv.resources, std::vector<uint32_t>{0xABCD});
  EXPECT_EQ(inv.images, std::vector<uint32_t>{0x1F});
  EXPECT_EQ(cache.ImagePath(0x1F), cache.Dir() + "IMAGES/0000001F.BMP");
  EXPECT_EQ(cache.ImagePath(0x20), "");
}

TEST(ResourceCacheTest, PacketsAreStoredWholeOrNotAtAll) {
  test::TempDir dir;
  ResourceCache cache(dir.str() + "c");
  const std::string good =
      ResourceCache::EncodePacket({{'I', 3, "icon"}, {'R', 0x55, ""}, {'R', 1, "MENU"}});
  ASSERT_TRUE(cache.StorePacket(good));
  EXPECT_EQ(dir.Read("c/ICONS/0003.ICO"), "icon");
  EXPECT_EQ(dir.Read("c/RES/00000001.RES"), "MENU");
  // The numbers come back in ascending order, although 0x55 was stored before 1.
  EXPECT_EQ(cache.Holdings().resources, (std::vector<uint32_t>{1, 0x55}));  // size 0 is kept

  // In the first case two whole items come before the damaged one and still must not be stored, so
  // the packet has to be checked to its end before anything is written. The other strings carry
  // explicit lengths because they hold zero bytes.
  for (const std::string& bad : {good.substr(0, good.size() - 1),        // runs past the end
                                 std::string("X\x01\0\0\0\0\0\0\0", 9),  // unknown kind
                                 std::string("R\x09\0\0", 4)}) {         // short header
    ResourceCache other(dir.str() + "d");
    EXPECT_FALSE(other.StorePacket(bad));
    EXPECT_TRUE(other.Holdings().icons.empty());
    EXPECT_TRUE(other.Holdings().resources.empty());
  }
}

TEST(ResourceCacheTest, ImageNamesMustBePlainAndNumbered) {
  test::TempDir dir;
  ResourceCache cache(dir.str() + "c");
  EXPECT_TRUE(cache.StoreImage("0000000A.PCX", "x"));
  // The file name itself is well formed, so it is the path in front that has it refused.
  EXPECT_FALSE(cache.StoreImage("../0000000B.PCX", "x"));
  EXPECT_FALSE(cache.StoreImage("0000000C/../X", "x"));
  EXPECT_FALSE(cache.StoreImage("PICTURE.PCX", "x"));
  EXPECT_FALSE(cache.StoreIcon(0, "x"));
  EXPECT_EQ(cache.Holdings().images, std::vector<uint32_t>{0xA});
}

// Each system called has its own folder under the user's cache directory, never the working one.
TEST(DefaultCacheDirTest, OneFolderPerLineUnderTheUsersCacheDirectory) {
  struct Case {
    const char* line;
    const char* xdg;
    const char* home;
    const char* want;
  } cases[] = {
      {"tcp:127.0.0.1:2323", "/x/cache", "/home/ann", "/x/cache/tessaline/tcp_127.0.0.1_2323"},
      {"tcp:127.0.0.1:24600", "/x/cache/", "/home/ann", "/x/cache/tessaline/tcp_127.0.0.1_24600"},
      {"tcp:127.0.0.1:2323", nullptr, "/home/ann", "/home/ann/.cache/tessaline/tcp_127.0.0.1_2323"},
      // A relative XDG_CACHE_HOME is not one.
      {"tcp:[::1]:23", "cache", "/home/ann", "/home/ann/.cache/tessaline/tcp____1__23"},
      {"spool:/srv/tess/SPOOL/", "", "/home/ann",
       "/home/ann/.cache/tessaline/spool__srv_tess_SPOOL"},
      {"spool:/srv/tess/SPOOL", "/c", nullptr, "/c/tessaline/spool__srv_tess_SPOOL"},
      {"spool:../..", "/c", nullptr, "/c/tessaline/spool_.._.."},
  };
  // Colons, slashes and square brackets become underscores, and a final slash is dropped, so both
  // spellings of the SPOOL line share a folder. An XDG path that is null, empty or relative gives
  // way to .cache under the home directory.
  for (const Case& c : cases) {
    EXPECT_EQ(DefaultCacheDir(c.line, c.xdg, c.home), c.want) << c.line;
  }
  EXPECT_THAT(DefaultCacheDir("tcp:h:1", nullptr, nullptr),
              ::testing::MatchesRegex("/tmp/tessaline-cache-[0-9]+/tessaline/tcp_h_1"));
  // Never a name that walks out of the folder, and long lines stay apart.
  EXPECT_EQ(CacheFolderName(".."), "_..");
  const std::string a = CacheFolderName("spool:/" + std::string(300, 'a') + "/A");
  const std::string b = CacheFolderName("spool:/" + std::string(300, 'a') + "/B");
  // The two lines differ only in their last character, far beyond 120, so shortening by a plain
  // cut would give both the same folder.
  EXPECT_LE(a.size(), 120u);
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace tess
