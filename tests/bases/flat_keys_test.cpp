// FlatKeys against std::unordered_set: the same answers for keys that collide in the low bits,
// repeat, include 0 and outgrow the reserved room.
#include "bases/flat_keys.h"

#include <gtest/gtest.h>

#include <random>
#include <unordered_set>

namespace tess {
namespace {

TEST(FlatKeys, AnswersAsAHashSetDoes) {
  struct Case {
    const char* what;
    std::size_t keys, reserve;
    uint64_t spread;  // keys drawn from [0, spread)
  };
  const Case cases[] = {
      {"empty", 0, 0, 1},
      {"only zero", 5, 0, 1},
      {"dense with repeats", 5000, 100, 3000},
      {"sparse, reserved", 3000, 3000, UINT64_MAX},
      {"same low bits", 2000, 0, 0},  // k << 32: history keys of one message
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::mt19937_64 rnd(7);
    FlatKeys flat;
    flat.reserve(c.reserve);
    std::unordered_set<uint64_t> ref;
    for (std::size_t i = 0; i < c.keys; ++i) {
      const uint64_t k = c.spread == 0 ? (rnd() % 4000) << 32 : rnd() % c.spread;
      flat.insert(k);
      ref.insert(k);
    }
    EXPECT_EQ(flat.size(), ref.size());
    for (uint64_t k : ref) ASSERT_EQ(flat.count(k), 1u) << k;
    for (int i = 0; i < 2000; ++i) {
      const uint64_t k = c.spread == 0 ? (rnd() % 8000) << 32 : rnd() % (c.spread | 1) + 1;
      ASSERT_EQ(flat.count(k), ref.count(k)) << k;
    }
    EXPECT_EQ(flat.count(0), ref.count(0));
    flat.clear();
    EXPECT_TRUE(flat.empty());
    EXPECT_EQ(flat.count(0), 0u);
  }
}

}  // namespace
}  // namespace tess
