/*
 * Jobs pass from the main thread through a locked queue to one worker thread, which runs each
 * job's steps, turns exceptions into error text and posts progress and completion back as
 * main-thread tasks. The queue and its two flags are guarded by the lock, the hold counts and the
 * stop request are atomics, and the pending count is touched on the main thread alone.
 */
#include "tools/tool_runner.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <utility>

#include "platform/db/db.h"

// Hands the progress to the main thread whenever its whole percentage changes.
class CToolRunner::Progress : public CToolProgress {
 public:
  Progress(CToolRunner& runner, std::string what) : runner_(runner), what_(std::move(what)) {}

  void Report(long done, long total) override {
    // Checked before the percentage filter, so a stop takes effect even on a report that would
    // post nothing.
    if (runner_.stop_job_) throw ToolStopped();
    const long percent = total > 0 ? done * 100 / total : 0;
    // With a total of 400, done 3 gives 0 and done 4 gives 1, so only the latter posts anew.
    if (total == total_ && percent == percent_) return;
    total_ = total;
    percent_ = percent;
    // The task may run after this object is gone, so it captures the runner and copies, not
    // `this`.
    CToolRunner* runner = &runner_;
    std::string what = what_;
    runner_.post_([runner, what, done, total] {
      if (runner->on_progress_) runner->on_progress_(what, done, total);
    });
  }

 private:
  CToolRunner& runner_;
  std::string what_;
  long total_ = -1;
  long percent_ = -1;
};

CToolRunner::CToolRunner(MainThreadPost post) : post_(std::move(post)) {
  thread_ = std::thread([this] { Loop(); });
}

CToolRunner::~CToolRunner() { Stop(); }

bool CToolRunner::Holds(int account_set) const {
  if (account_set < 1 || account_set > kAccountSets) return false;
  return holds_[static_cast<size_t>(account_set)].load() > 0;
}

void CToolRunner::Submit(Job job) {
  ++pending_;
  {
    plat::MutexLock hold(lock_);
    queue_.push_back(std::move(job));
  }
  changed_.notify_all();
}

std::string CToolRunner::RunStep(const std::string& what, const std::function<void(CToolProgress&)>& step) {
  if (!step) return std::string();
  try {
    Progress progress(*this, what);
    step(progress);
  } catch (const std::exception& e) {
    // An empty text would read as success, so it is replaced.
    return *e.what() != '\0' ? e.what() : "failed";
  } catch (...) {
    return "failed";
  }
  return std::string();
}

void CToolRunner::Loop() {
  for (;;) {
    Job job;
    {
      plat::MutexLock hold(lock_);
      changed_.wait(hold.native(), [this]() REQUIRES(lock_) { return stopping_ || !queue_.empty(); });
      if (stopping_) return;
      job = std::move(queue_.front());
      queue_.pop_front();
      // Set under the same lock as the pop, so WaitIdle can't see an empty queue and no running
      // job in between.
      running_ = true;
    }
    std::vector<int> sets;
    for (int n : job.holds) {
      if (n >= 1 && n <= kAccountSets) sets.push_back(n);
    }
    std::sort(sets.begin(), sets.end());
    // Holds of {3, 1, 3, 25} become {1, 3}, so no set is guarded twice.
    sets.erase(std::unique(sets.begin(), sets.end()), sets.end());
    auto started = [this, &job] {
      // The exchange empties `started`, so the call after the holds does nothing if `prepare`
      // already caused one.
      if (job.started) post_(std::exchange(job.started, nullptr));
    };
    if (job.prepare) started();
    std::string error = RunStep(job.what, job.prepare);
    if (error.empty()) {
      // Every set marked held first, so that no pass of any of them begins to serve while
      // the tool waits for another's running pass; then each set's lock.
      for (int n : sets) {
        ++holds_[static_cast<size_t>(n)];
        if (on_hold_) on_hold_(n, true);
      }
      if (guard_) {
        for (int n : sets) guard_(n, true);
      }
      started();
      {
        // What SQLite takes for a tool of one set is that set's; for several, no one set's.
        const plat::db::SqliteMemoryOwner memory(sets.size() == 1 ? sets.front() : 0);
        error = RunStep(job.what, job.work);
      }
      if (guard_) {
        for (auto it = sets.rbegin(); it != sets.rend(); ++it) guard_(*it, false);
      }
      for (auto it = sets.rbegin(); it != sets.rend(); ++it) {
        --holds_[static_cast<size_t>(*it)];
        if (on_hold_) on_hold_(*it, false);
      }
    }
    // Posted before `running_` clears, so WaitIdle returns with the completion already posted.
    Finish(job, error);
    {
      plat::MutexLock hold(lock_);
      running_ = false;
    }
    changed_.notify_all();
  }
}

void CToolRunner::Finish(const Job& job, const std::string& error) {
  auto done = job.done;
  CToolRunner* runner = this;
  post_([runner, done, error] {
    // Lowered before `done` runs, so Busy() there no longer counts this job.
    --runner->pending_;
    if (runner->on_progress_) runner->on_progress_(std::string(), 0, 0);
    if (done) done(error);
  });
}

void CToolRunner::RequestStop() {
  {
    plat::MutexLock hold(lock_);
    stopping_ = true;
    queue_.clear();
  }
  stop_job_ = true;
  changed_.notify_all();
}

void CToolRunner::Stop() {
  RequestStop();
  if (thread_.joinable()) thread_.join();
}

void CToolRunner::WaitIdle() {
  plat::MutexLock hold(lock_);
  // A requested stop also ends this wait, even with a job still running; Stop joins the thread.
  changed_.wait(hold.native(), [this]() REQUIRES(lock_) { return stopping_ || (queue_.empty() && !running_); });
}
