#include "platform/task_pool.h"

#include <sys/resource.h>
#include <unistd.h>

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
    std::lock_guard<std::mutex> hold(lock_);
    stopping_ = true;
    tasks_.clear();
  }
  ready_.notify_all();
  for (std::thread& t : threads_) t.join();
}

unsigned TaskPool::DefaultSize() {
  const unsigned cores = std::thread::hardware_concurrency();
  return cores > 0 ? cores : 1;
}

void TaskPool::Submit(std::function<void()> task) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (stopping_) return;
    tasks_.push_back(std::move(task));
  }
  ready_.notify_one();
}

void TaskPool::Work(Priority priority) {
  if (priority == Priority::Background) LowerThisThread();
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock<std::mutex> hold(lock_);
      ready_.wait(hold, [this] { return stopping_ || !tasks_.empty(); });
      if (stopping_) return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    task();
  }
}

}  // namespace plat
