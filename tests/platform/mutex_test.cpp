// The locks that the thread-safety analysis follows: a try that finds the lock held takes
// nothing, a scoped lock that takes over a lock held gives it back at its end, and the
// re-entrant lock lets its own thread in again.
#include "platform/mutex.h"

#include <gtest/gtest.h>

#include <future>

namespace {

// Whether another thread's TryLock takes `mutex` now (given back at once if so).
template <class M>
bool OtherThreadTakes(M& mutex) {
  return std::async(std::launch::async, [&mutex] {
           if (!mutex.TryLock()) return false;
           mutex.Unlock();
           return true;
         })
      .get();
}

TEST(Mutex, ATryTakesOnlyAFreeLockAndAnAdoptingScopeGivesItBack) {
  plat::Mutex mutex;
  ASSERT_TRUE(mutex.TryLock());
  EXPECT_FALSE(OtherThreadTakes(mutex));
  {
    plat::MutexLock hold(mutex, std::adopt_lock);
    EXPECT_FALSE(OtherThreadTakes(mutex));
  }
  ASSERT_TRUE(OtherThreadTakes(mutex));  // else taking it again below would wait for ever
  {
    plat::MutexLock hold(mutex);
    hold.Unlock();
    EXPECT_TRUE(OtherThreadTakes(mutex));
    hold.Lock();
    EXPECT_FALSE(OtherThreadTakes(mutex));
  }
  EXPECT_TRUE(OtherThreadTakes(mutex));
}

TEST(Mutex, TheRecursiveLockLetsItsOwnThreadInAgainAndNoOther) {
  plat::RecursiveMutex mutex;
  {
    plat::RecursiveLock outer(mutex);
    ASSERT_TRUE(mutex.TryLock());  // the holding thread, again
    {
      plat::RecursiveLock inner(mutex, std::adopt_lock);
      EXPECT_FALSE(OtherThreadTakes(mutex));
    }
    EXPECT_FALSE(OtherThreadTakes(mutex));  // the outer hold stays
    outer.Unlock();
    EXPECT_TRUE(OtherThreadTakes(mutex));
  }
  EXPECT_TRUE(OtherThreadTakes(mutex));
}

}  // namespace
