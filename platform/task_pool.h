// A small pool of threads of its own for slow work (password hashing), so that the thread
// that serves every request never waits for it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <thread>
#include <vector>

#include "platform/mutex.h"

namespace plat {

class TaskPool {
 public:
  // Background: the pool's threads run below every other thread (the lowest nice value,
  // set on each of them alone), so that they use the time that the others leave free and
  // do not hold up the threads that serve requests.
  enum class Priority { Normal, Background };

  // `threads` at least 1.
  explicit TaskPool(unsigned threads, Priority priority = Priority::Normal);
  // Drops the tasks not yet started and waits for the running ones.
  ~TaskPool();
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  // Runs `task` on one of the pool's threads. The tasks are queued by `share`: a thread that
  // frees up takes the oldest task of the next share in turn that has one, so that one
  // share's many tasks leave another's few their turn; within a share, in the order
  // submitted. A task must not throw.
  void Submit(std::function<void()> task, int share = 0) EXCLUDES(lock_);
  // Runs `task`, a short one, on one of the pool's threads once `when` has come, before the
  // queued tasks (at the end of the task that runs, when every thread is busy then).
  void SubmitAt(std::chrono::steady_clock::time_point when, std::function<void()> task) EXCLUDES(lock_);
  unsigned size() const { return static_cast<unsigned>(threads_.size()); }

  // One thread a core, at least one.
  static unsigned DefaultSize();

 private:
  void Work(Priority priority) EXCLUDES(lock_);

  Mutex lock_;
  std::condition_variable ready_;
  // The queued tasks by share, each share listed while it has some.
  std::map<int, std::deque<std::function<void()>>> tasks_ GUARDED_BY(lock_);
  int last_share_ GUARDED_BY(lock_) = 0;  // the share whose task was taken last
  std::multimap<std::chrono::steady_clock::time_point, std::function<void()>> timed_ GUARDED_BY(lock_);
  bool stopping_ GUARDED_BY(lock_) = false;
  std::vector<std::thread> threads_;  // made by the constructor, joined by the destructor
};

}  // namespace plat
