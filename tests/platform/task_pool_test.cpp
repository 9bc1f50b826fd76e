// The pool's work runs on its own threads: in the background below every other thread of
// the process, or at their level; the submitting thread keeps its own.
#include "platform/task_pool.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <future>

namespace {

int NiceOfThisThread() { return getpriority(PRIO_PROCESS, static_cast<id_t>(gettid())); }

TEST(TaskPool, BackgroundWorkRunsBelowTheOtherThreads) {
  const int caller = NiceOfThisThread();
  struct Case {
    plat::TaskPool::Priority priority;
    int nice;
  } cases[] = {{plat::TaskPool::Priority::Normal, caller}, {plat::TaskPool::Priority::Background, 19}};
  for (const Case& c : cases) {
    plat::TaskPool pool(2, c.priority);
    std::promise<int> seen;
    pool.Submit([&seen] { seen.set_value(NiceOfThisThread()); });
    EXPECT_EQ(seen.get_future().get(), c.nice);
    EXPECT_EQ(NiceOfThisThread(), caller);
  }
}

}  // namespace
