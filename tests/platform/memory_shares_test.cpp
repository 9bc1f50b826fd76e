// A counted text: its room is held in its share from its making until its last holder lets
// it go, once for all the holders of the same copy, and a text over its bound is not made.
// A thread's counts: in its own batch until the batch reaches its threshold, the thread
// settles it or ends; always in what the thread itself is told.
#include "platform/memory_shares.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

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

// A batch's texts: each counted as it is added, handed over in order as counted texts that
// share one block, whose count goes back when the last of them goes, not before; a batch
// let go before it was handed over gives its count back at once.
TEST(MemorySharesTest, ABatchCountsItsTextsAsAddedAndGivesThemBackWithTheLast) {
  const int64_t before = plat::memory::Held(kShare);
  std::vector<std::shared_ptr<const std::string>> out;
  int64_t cost = 0;
  {
    plat::memory::CountedBatch batch(kShare);
    batch.Add(std::string(1000, 'a'));
    const int64_t one = plat::memory::Held(kShare) - before;
    EXPECT_GT(one, 1000);
    batch.Add(std::string(2000, 'b'));
    batch.Add(std::string(3000, 'c'));
    EXPECT_EQ(batch.size(), 3u);
    EXPECT_EQ(batch.bytes(), 6000u);
    cost = plat::memory::Held(kShare) - before;
    EXPECT_GT(cost, 6000);
    out.push_back(plat::memory::Counted(std::string(10, 'z'), kShare));
    batch.Take(out);
    EXPECT_TRUE(batch.empty());
    EXPECT_EQ(batch.bytes(), 0u);
    // Added again after a hand-over, then let go with the batch.
    batch.Add(std::string(500, 'd'));
  }
  ASSERT_EQ(out.size(), 4u);
  const char letters[] = {'a', 'b', 'c'};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(*out[i + 1], std::string(1000 * (i + 1), letters[i]));
    EXPECT_TRUE(plat::memory::IsCounted(out[i + 1]));
  }
  out[0].reset();
  const int64_t held = plat::memory::Held(kShare) - before;
  EXPECT_EQ(held, cost);
  out[1].reset();
  out[3].reset();
  EXPECT_EQ(plat::memory::Held(kShare) - before, cost);
  EXPECT_EQ(*out[2], std::string(2000, 'b'));
  out[2].reset();
  EXPECT_EQ(plat::memory::Held(kShare), before);
}

// What another thread counts, as this thread sees it: each step of a table on one thread,
// then the share's count read here.
TEST(MemorySharesTest, AThreadsBatchReachesItsShareAtItsThresholdWhenSettledAndAtItsEnd) {
  constexpr int kOther = 9;
  constexpr int64_t kSmall = plat::memory::kBatchBytes / 4;
  struct Case {
    const char* what;
    std::function<void()> counts;  // run on a thread of its own, which then ends
    int64_t seen_before_end;       // what this thread sees of it before that thread ends
    int64_t seen_after_end;
  };
  const Case cases[] = {
      {"under the threshold: in the batch until the thread ends", [] { plat::memory::Add(kOther, kSmall); }, 0,
       kSmall},
      {"at the threshold: settled at once", [] { plat::memory::Add(kOther, plat::memory::kBatchBytes); },
       plat::memory::kBatchBytes, plat::memory::kBatchBytes},
      {"releases count the other way", [] { plat::memory::Release(kOther, plat::memory::kBatchBytes); },
       -plat::memory::kBatchBytes, -plat::memory::kBatchBytes},
      {"settled by the thread",
       [] {
         plat::memory::Add(kOther, kSmall);
         plat::memory::Settle();
       },
       kSmall, kSmall},
      {"a bounded reserve settles the batch with it",
       [] {
         plat::memory::Add(kOther, kSmall);
         ASSERT_TRUE(plat::memory::Reserve(kOther, 10, int64_t{1} << 40));
       },
       kSmall + 10, kSmall + 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int64_t before = plat::memory::Held(kOther);
    std::mutex lock;
    std::condition_variable changed;
    bool counted = false;
    bool may_end = false;
    std::thread other([&] {
      c.counts();
      std::unique_lock<std::mutex> hold(lock);
      counted = true;
      changed.notify_all();
      changed.wait(hold, [&] { return may_end; });
    });
    {
      std::unique_lock<std::mutex> hold(lock);
      changed.wait(hold, [&] { return counted; });
      EXPECT_EQ(plat::memory::Held(kOther) - before, c.seen_before_end);
      may_end = true;
      changed.notify_all();
    }
    other.join();
    EXPECT_EQ(plat::memory::Held(kOther) - before, c.seen_after_end);
    plat::memory::Release(kOther, c.seen_after_end);
    plat::memory::Settle();
  }
}

TEST(MemorySharesTest, AThreadSeesItsOwnBatchAndABoundCountsIt) {
  constexpr int kOwn = 11;
  const int64_t before = plat::memory::Held(kOwn);
  const int64_t all_before = plat::memory::HeldByAll();
  plat::memory::Add(kOwn, 100);
  EXPECT_EQ(plat::memory::Held(kOwn) - before, 100);
  EXPECT_EQ(plat::memory::HeldByAll() - all_before, 100);
  // The batch counts against a bound as the settled count does.
  EXPECT_FALSE(plat::memory::Reserve(kOwn, 50, before + 149));
  EXPECT_TRUE(plat::memory::Reserve(kOwn, 49, before + 149));
  EXPECT_EQ(plat::memory::Held(kOwn) - before, 149);
  plat::memory::Release(kOwn, 149);
  EXPECT_EQ(plat::memory::Held(kOwn), before);
}

}  // namespace
