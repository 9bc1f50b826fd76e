// The returning of freed memory: notes of released bytes add up, and once they reach the
// threshold the returning thread makes a return; without it they only count, until the next
// note once it runs. A return is worth it only for heaps that hold much free beside what
// they use.
#include "platform/memory_return.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <thread>

namespace {

// Waits until `returner` has made more than `count` returns; false after the safety limit.
bool ReturnedMoreThan(plat::MemoryReturn& returner, uint64_t count) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (returner.Returns() <= count) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

TEST(MemoryReturnTest, NotesThatReachTheThresholdTogetherMakeAReturn) {
  plat::MemoryReturn returner;
  // A first return, whatever earlier notes of the process left counted.
  plat::NoteReleased(plat::kReturnAtOnce);
  ASSERT_TRUE(ReturnedMoreThan(returner, 0));
  const uint64_t first = returner.Returns();
  for (int i = 0; i < 4; ++i) plat::NoteReleased(plat::kReturnAfter / 4);
  EXPECT_TRUE(ReturnedMoreThan(returner, first));
}

TEST(MemoryReturnTest, WhatWasNotedBeforeTheThreadRanIsReturnedAtTheNextNote) {
  // Counted only: no thread runs.
  plat::NoteReleased(plat::kReturnAfter);
  plat::MemoryReturn returner;
  plat::NoteReleased(1);
  EXPECT_TRUE(ReturnedMoreThan(returner, 0));
}

TEST(MemoryReturnTest, OnlyHeapsThatHoldMoreFreeThanTheyUseAreReturned) {
  constexpr std::size_t kMiB = 1u << 20;
  const struct {
    std::size_t free_bytes, in_use;
    bool worth;
  } cases[] = {
      {0, 0, false},
      {plat::kKeepFree, 0, false},           // what steady work may keep for reuse
      {plat::kKeepFree + 1, 0, true},
      {64 * kMiB, 100 * kMiB, false},        // work going on reuses it
      {64 * kMiB, 64 * kMiB, false},
      {400 * kMiB, 40 * kMiB, true},         // what the load left once it has gone
      {plat::kKeepFree + kMiB, 2 * kMiB, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(plat::WorthReturning(c.free_bytes, c.in_use), c.worth) << c.free_bytes << " free, " << c.in_use
                                                                       << " in use";
  }
}

}  // namespace
