// The pool's work runs on its own threads: in the background below every other thread, or
// at their level; the submitting thread keeps its own.
#include "platform/task_pool.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <future>

namespace {

// The scheduling of the calling thread: its class, and its nice value.
struct Scheduling {
  int policy = 0;
  int nice = 0;
  bool operator==(const Scheduling& o) const { return policy == o.policy && nice == o.nice; }
};

Scheduling OfThisThread() {
  Scheduling s;
  sched_param param{};
  pthread_getschedparam(pthread_self(), &s.policy, &param);
  s.nice = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
  return s;
}

TEST(TaskPool, BackgroundWorkRunsBelowTheOtherThreads) {
  const Scheduling caller = OfThisThread();
  ASSERT_EQ(caller.policy, SCHED_OTHER);
  for (auto priority : {plat::TaskPool::Priority::Normal, plat::TaskPool::Priority::Background}) {
    plat::TaskPool pool(2, priority);
    std::promise<Scheduling> seen;
    pool.Submit([&seen] { seen.set_value(OfThisThread()); });
    const Scheduling worker = seen.get_future().get();
    if (priority == plat::TaskPool::Priority::Normal) {
      EXPECT_EQ(worker, caller);
    } else {
      EXPECT_EQ(worker.policy, SCHED_OTHER);
      EXPECT_EQ(worker.nice, 19);
    }
    EXPECT_EQ(OfThisThread(), caller);
  }
}

}  // namespace
