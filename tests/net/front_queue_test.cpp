#include "net/front_queue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

constexpr std::size_t kKept = 8;
constexpr std::size_t kSpares = 2;
using Queue = FrontQueue<std::shared_ptr<int>, kKept, kSpares>;  // chunks of kKept

void Push(Queue& q, int from, int count) {
  for (int i = from; i < from + count; ++i) q.push_back(std::make_shared<int>(i));
}

// Takes `count` items, checking that they come in order from `from`.
void Take(Queue& q, int from, int count) {
  for (int i = from; i < from + count; ++i) {
    ASSERT_FALSE(q.empty());
    std::shared_ptr<int> item = std::move(q.front());
    ASSERT_TRUE(item);
    ASSERT_EQ(*item, i);
    q.pop_front();
  }
}

TEST(FrontQueue, ItemsComeInOrderAcrossTheMovesOfItsFront) {
  // Rounds of pushes and takes: within the kept room, past it, and shortening from long.
  struct Round {
    int push, take;
  };
  const std::vector<std::vector<Round>> cases = {
      {{3, 3}, {5, 2}, {0, 3}},
      {{100, 70}, {50, 80}},
      {{1000, 999}, {10, 11}},
      {{kKept, 1}, {1, kKept}},
  };
  for (const auto& rounds : cases) {
    Queue q;
    int pushed = 0, taken = 0;
    for (const Round& r : rounds) {
      Push(q, pushed, r.push);
      pushed += r.push;
      Take(q, taken, r.take);
      taken += r.take;
      ASSERT_EQ(q.size(), static_cast<std::size_t>(pushed - taken));
      std::vector<int> left;
      for (const auto& item : q) left.push_back(*item);
      for (std::size_t i = 0; i < left.size(); ++i) ASSERT_EQ(left[i], taken + static_cast<int>(i));
    }
    EXPECT_TRUE(q.empty());
  }
}

TEST(FrontQueue, AnItemTakenFromTheFrontIsLetGoAtOnce) {
  Queue q;
  Push(q, 0, 3);
  std::weak_ptr<int> first = q.front();
  q.pop_front();
  EXPECT_TRUE(first.expired());
  EXPECT_EQ(q.size(), 2u);
}

TEST(FrontQueue, ItsRoomIsUsedAgainAndStaysNearWhatItHolds) {
  // The spares, and the empty parts of the front's and the back's chunks.
  constexpr std::size_t kMostSpare = (kSpares + 2) * kKept;
  Queue q;
  Push(q, 0, kKept);
  Take(q, 0, kKept);
  EXPECT_EQ(q.room(), kKept);
  // Filled and emptied again, within a chunk or across as many as it keeps: it makes nothing,
  // the same chunks serve, and the front's place comes back to the first chunk's start.
  for (int count : {1, static_cast<int>(kKept), static_cast<int>((kSpares + 1) * kKept)}) {
    Push(q, 0, count);
    Take(q, 0, count);
    const std::size_t room = q.room();
    Push(q, 0, count);
    const std::shared_ptr<int>* first = &*q.begin();
    for (int round = 0; round < 5; ++round) {
      Take(q, 0, count);
      EXPECT_EQ(q.room(), room);
      Push(q, 0, count);
      EXPECT_EQ(q.room(), room);
    }
    Take(q, 0, count);
    Push(q, 0, 1);
    EXPECT_TRUE(count > static_cast<int>(kKept) || &*q.begin() == first);
    Take(q, 0, 1);
  }
  // Through pushes and takes of uneven lengths, its front and back mid-chunk, it never holds more.
  int pushed = 0, taken = 0;
  for (int step = 0; step < 300; ++step) {
    const int push = step % 7 + 1, take = step % 5 + 1;
    Push(q, pushed, push);
    pushed += push;
    ASSERT_LE(q.room(), q.size() + kMostSpare);
    const int can = std::min(take, pushed - taken);
    Take(q, taken, can);
    taken += can;
    ASSERT_LE(q.room(), q.size() + kMostSpare);
  }
  Take(q, taken, pushed - taken);
  // The most it holds: its spares full, one item left in its front's chunk and one in its back's.
  const int chunks = static_cast<int>(kSpares + 3);
  Push(q, 0, chunks * static_cast<int>(kKept) + 1);
  Take(q, 0, chunks * static_cast<int>(kKept) - 1);
  EXPECT_EQ(q.size(), 2u);
  EXPECT_EQ(q.room(), kMostSpare);
  Take(q, chunks * static_cast<int>(kKept) - 1, 2);
  // A long queue holds little more than its items, and keeps only its spares as it empties.
  Push(q, 0, 10000);
  EXPECT_LE(q.room(), 10000 + kMostSpare);
  Take(q, 0, 9990);
  EXPECT_LE(q.room(), q.size() + kMostSpare);
  Take(q, 9990, 10);
  EXPECT_LE(q.room(), kMostSpare);
  // And all of it goes with a clear, or with a move.
  Push(q, 0, 1000);
  Queue moved(std::move(q));
  EXPECT_TRUE(q.empty());
  EXPECT_EQ(q.room(), 0u);
  Take(moved, 0, 500);
  moved.clear();
  EXPECT_TRUE(moved.empty());
  EXPECT_EQ(moved.room(), 0u);
}

}  // namespace
