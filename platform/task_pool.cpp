#include "platform/task_pool.h"

#include <sys/resource.h>
#include <unistd.h>

#include "platform/memory_shares.h"

namespace plat {

namespace {

// The calling thread alone gives way to every other thread: the lowest nice value, which
// Linux keeps for each thread. A thread at it still gets a small share of a busy core, so
// that a login is slow on a machine kept busy by others, never stuck (the idle scheduling
// class would leave it nothing at all there). Where that is refused, the work still runs,
// only not below.
void LowerThisThread() {
  constexpr int kLowest = 19;
  (void)setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), kLowest);
}

}  // namespace

TaskPool::TaskPool(unsigned threads, Priority priority) {
  if (threads == 0) threads = 1;
  for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this, priority] { Work(priority); });
}

TaskPool::~TaskPool() {
  {
    MutexLock hold(lock_);
    stopping_ = true;
    tasks_.clear();
    timed_.clear();
  }
  ready_.notify_all();
  for (std::thread& t : threads_) t.join();
}

unsigned TaskPool::DefaultSize() {
  const unsigned cores = std::thread::hardware_concurrency();
  return cores > 0 ? cores : 1;
}

void TaskPool::Submit(std::function<void()> task, int share) {
  {
    MutexLock hold(lock_);
    if (stopping_) return;
    tasks_[share].push_back(std::move(task));
  }
  ready_.notify_one();
}

void TaskPool::SubmitAt(std::chrono::steady_clock::time_point when, std::function<void()> task) {
  {
    MutexLock hold(lock_);
    if (stopping_) return;
    timed_.emplace(when, std::move(task));
  }
  // A thread that waits for a later time, or for nothing, looks again.
  ready_.notify_one();
}

void TaskPool::Work(Priority priority) {
  if (priority == Priority::Background) LowerThisThread();
  for (;;) {
    std::function<void()> task;
    bool timed_left = false;
    {
      MutexLock hold(lock_);
      for (;;) {
        if (stopping_) return;
        if (!timed_.empty() && timed_.begin()->first <= std::chrono::steady_clock::now()) {
          task = std::move(timed_.begin()->second);
          timed_.erase(timed_.begin());
          break;
        }
        if (!tasks_.empty()) {
          // The next share after the one served last, round the shares that have tasks.
          auto next = tasks_.upper_bound(last_share_);
          if (next == tasks_.end()) next = tasks_.begin();
          last_share_ = next->first;
          task = std::move(next->second.front());
          next->second.pop_front();
          if (next->second.empty()) tasks_.erase(next);
          break;
        }
        // An idle thread keeps no count of its own in the memory shares while it waits.
        plat::memory::Settle();
        if (timed_.empty()) {
          ready_.wait(hold.native());
        } else {
          // A copy: the task's entry may be taken or cleared by another thread meanwhile.
          const std::chrono::steady_clock::time_point until = timed_.begin()->first;
          ready_.wait_until(hold.native(), until);
        }
      }
      timed_left = !timed_.empty();
    }
    // An idle thread that waits for nothing in particular takes over the watch of the
    // timed tasks that this one leaves for its task.
    if (timed_left) ready_.notify_one();
    task();
  }
}

}  // namespace plat
