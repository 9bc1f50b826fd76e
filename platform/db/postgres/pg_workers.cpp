// The cancel and resolving workers of the PostgreSQL data sources (pg_workers.h).
#include "platform/db/postgres/pg_workers.h"

#include <map>
#include <thread>

namespace plat::db::pg {

BoundedWorker::BoundedWorker(size_t bound) : bound_(bound) {}

BoundedWorker::~BoundedWorker() {
  MutexLock hold(state_->lock);
  state_->ended = true;
  state_->jobs.clear();
  state_->changed.notify_all();
}

bool BoundedWorker::Submit(std::function<void()> job) {
  MutexLock hold(state_->lock);
  if (state_->jobs.size() + state_->running >= bound_) return false;
  try {
    if (!started_) {
      // Detached: a job that never ends holds this thread, never the process's end.
      std::thread([state = state_] { Serve(state); }).detach();
      started_ = true;
    }
    state_->jobs.push_back(std::move(job));
  } catch (const std::exception&) {
    return false;  // no thread or no room: the job is not taken
  }
  state_->changed.notify_one();
  return true;
}

void BoundedWorker::Serve(const std::shared_ptr<State>& state) {
  MutexLock hold(state->lock);
  for (;;) {
    state->changed.wait(hold.native(), [&]() REQUIRES(state->lock) { return state->ended || !state->jobs.empty(); });
    if (state->ended) return;
    std::function<void()> job = std::move(state->jobs.front());
    state->jobs.pop_front();
    ++state->running;
    hold.Unlock();
    job();
    job = nullptr;
    hold.Lock();
    --state->running;
  }
}

SourceWorkers& WorkersOf(const std::string& key) {
  // Kept for the process: a worker's thread may be held by a host that never answers.
  static Mutex lock;
  static auto* sources PT_GUARDED_BY(lock) = new std::map<std::string, std::unique_ptr<SourceWorkers>>();
  MutexLock hold(lock);
  std::unique_ptr<SourceWorkers>& workers = (*sources)[key];
  if (!workers) workers = std::make_unique<SourceWorkers>();
  return *workers;
}

}  // namespace plat::db::pg
