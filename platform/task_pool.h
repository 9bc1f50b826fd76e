// A small pool of threads of its own for slow work (password hashing), so that the thread
// that serves every request never waits for it.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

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

  // Runs `task` on one of the pool's threads, in the order submitted as threads free up.
  // A task must not throw.
  void Submit(std::function<void()> task);
  unsigned size() const { return static_cast<unsigned>(threads_.size()); }

  // One thread a core, at least one.
  static unsigned DefaultSize();

 private:
  void Work(Priority priority);

  std::mutex lock_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> tasks_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace plat
