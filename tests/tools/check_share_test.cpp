// vlman check-share: two sides meeting in one directory (here two threads, which OFD locks
// keep apart as they would two machines), on a working directory and on a stand-in share whose
// locks are dropped.
#include <future>
#include <string>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "tests/support/fakes.h"
#include "tools/vlman_share.h"

namespace tess::vlman {
namespace {

using ::testing::HasSubstr;

// A share that takes every lock and never refuses one, as a mount without working locks does.
class DroppedLocks : public ShareFiles {
 public:
  bool TryLock(int) override { return true; }
  bool Lock(int, uint64_t) override { return true; }
  void Unlock(int) override {}
};

ShareTiming Quick() {
  ShareTiming t;
  t.meet_ms = 20000;
  t.poll_ms = 2;
  t.renames = 10;
  t.mtime_pause_ms = 20;
  return t;
}

std::pair<ShareReport, ShareReport> BothSides(const std::string& dir, ShareFiles& a,
                                              ShareFiles& b) {
  const ShareTiming t = Quick();
  auto first = std::async(std::launch::async, [&] { return CheckShare(dir, a, t); });
  auto second = std::async(std::launch::async, [&] { return CheckShare(dir, b, t); });
  return {first.get(), second.get()};
}

TEST(CheckShare, EveryPropertyHoldsOnALocalDirectoryAndTheMeetingIsRemoved) {
  test::TempDir dir;
  ShareFiles a, b;
  const auto [one, two] = BothSides(dir.str(), a, b);
  for (const ShareReport* r : {&one, &two}) {
    EXPECT_TRUE(r->AllHold()) << r->Text();
    EXPECT_EQ(r->properties.size(), 5u);
    EXPECT_THAT(r->Text(), HasSubstr("every property holds"));
  }
  EXPECT_NE(one.side, two.side);
  EXPECT_FALSE(std::filesystem::exists(dir.str() + "TLSHARE.CHK"));
}

TEST(CheckShare, AShareThatDropsLocksIsNamedAsNotExcluding) {
  test::TempDir dir;
  DroppedLocks a, b;
  const auto [one, two] = BothSides(dir.str(), a, b);
  for (const ShareReport* r : {&one, &two}) {
    EXPECT_FALSE(r->AllHold());
    const std::string text = r->Text();
    EXPECT_THAT(text, HasSubstr("DOES NOT:  an OFD lock held by one side keeps the other out"));
    EXPECT_THAT(text, HasSubstr("holds:     a file replaced by rename is read whole"));
    EXPECT_THAT(text, HasSubstr("do not run nodes over this share"));
  }
}

TEST(CheckShare, AMissingDirectoryOrAnAbsentPartnerIsSaidPlainly) {
  ShareFiles files;
  EXPECT_THAT(CheckShare("/nonexistent/share", files, Quick()).error,
              HasSubstr("is not a directory"));
  test::TempDir dir;
  ShareTiming t = Quick();
  t.meet_ms = 100;
  const ShareReport alone = CheckShare(dir.str(), files, t);
  EXPECT_FALSE(alone.AllHold());
  EXPECT_THAT(alone.Text(), HasSubstr("the other side stopped"));
}

}  // namespace
}  // namespace tess::vlman
