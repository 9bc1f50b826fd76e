// The threads that do, for the connections of one data source, what libpq does only by
// blocking: sending a cancel request (PQcancel, which waits for the database server's
// answer) and resolving a host name (getaddrinfo). Each data source (each account set names
// its own) has one of each, with a bounded queue, so that a stalled host or name server of
// one set holds none of another set's cancels or connects, and a stalled one of its own holds
// at most one thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "platform/mutex.h"

namespace plat::db::pg {

// One thread that runs the jobs given to it in their order; at most `bound` of them wait
// or run at once. Its thread ends once the worker is gone and its job at hand is done; a job
// that never ends (a host that never answers) holds only that thread, which nobody waits for.
class BoundedWorker {
 public:
  explicit BoundedWorker(size_t bound);
  ~BoundedWorker();
  BoundedWorker(const BoundedWorker&) = delete;
  BoundedWorker& operator=(const BoundedWorker&) = delete;

  // Queues `job`; false, nothing queued, when `bound` jobs wait or run already (or the
  // thread could not start).
  bool Submit(std::function<void()> job) EXCLUDES(state_->lock);

 private:
  struct State {
    Mutex lock;
    std::condition_variable changed;
    std::deque<std::function<void()>> jobs GUARDED_BY(lock);
    size_t running GUARDED_BY(lock) = 0;
    bool ended GUARDED_BY(lock) = false;
  };
  static void Serve(const std::shared_ptr<State>& state);

  const size_t bound_;
  std::shared_ptr<State> state_ = std::make_shared<State>();
  bool started_ GUARDED_BY(state_->lock) = false;
};

// The workers of one data source, and where its connects begin their walk of its hosts.
struct SourceWorkers {
  BoundedWorker cancels{16};
  BoundedWorker resolver{16};
  // The host that the next connect tries first: the one after the last host that completed
  // its startup and then failed the session's set-up (0: the first).
  std::atomic<size_t> first_host{0};
};

// The workers of the data source `key` names (made at its first use, kept for the process).
SourceWorkers& WorkersOf(const std::string& key);

}  // namespace plat::db::pg
