// A counted text: its room is held in its share from its making until its last holder lets
// it go, once for all the holders of the same copy, and a text over its bound is not made.
#include "platform/memory_shares.h"

#include <gtest/gtest.h>

#include <string>

namespace {

constexpr int kShare = 7;

TEST(MemorySharesTest, ACountedTextIsHeldInItsShareUntilItsLastHolderLetsItGo) {
  const int64_t before = plat::memory::Held(kShare);
  std::string text(1000, 'x');
  const int64_t room = static_cast<int64_t>(text.capacity());
  std::shared_ptr<const std::string> first = plat::memory::Counted(std::move(text), kShare);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(*first, std::string(1000, 'x'));
  EXPECT_TRUE(plat::memory::IsCounted(first));
  const int64_t cost = plat::memory::Held(kShare) - before;
  EXPECT_GT(cost, room);
  std::shared_ptr<const std::string> second = first;  // another receiver of the same bytes
  EXPECT_EQ(plat::memory::Held(kShare) - before, cost);
  first.reset();
  EXPECT_EQ(plat::memory::Held(kShare) - before, cost);
  EXPECT_EQ(*second, std::string(1000, 'x'));
  second.reset();
  EXPECT_EQ(plat::memory::Held(kShare), before);
}

TEST(MemorySharesTest, ATextOverItsBoundIsNotMadeAndCountsNothing) {
  const int64_t before = plat::memory::Held(kShare);
  EXPECT_EQ(plat::memory::Counted(std::string(1000, 'x'), kShare, before + 100), nullptr);
  EXPECT_EQ(plat::memory::Held(kShare), before);
  std::shared_ptr<const std::string> made = plat::memory::Counted(std::string(10, 'x'), kShare, before + 100000);
  ASSERT_NE(made, nullptr);
  EXPECT_TRUE(plat::memory::IsCounted(made));
  made.reset();
  EXPECT_EQ(plat::memory::Held(kShare), before);
}

TEST(MemorySharesTest, AnUncountedTextIsToldApart) {
  EXPECT_FALSE(plat::memory::IsCounted(std::make_shared<const std::string>("plain")));
  EXPECT_FALSE(plat::memory::IsCounted(nullptr));
}

}  // namespace
