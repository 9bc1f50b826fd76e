#include "tools/tool_runner.h"

#include <algorithm>
#include <exception>
#include <memory>

// Hands the progress to the main thread whenever its whole percentage changes.
class CToolRunner::Progress : public CToolProgress {
 public:
  Progress(CToolRunner& runner, std::string what) : runner_(runner), what_(std::move(what)) {}

  void Report(long done, long total) override {
    if (runner_.stop_job_) throw ToolStopped();
    const long percent = total > 0 ? done * 100 / total : 0;
    if (total == total_ && percent == percent_) return;
    total_ = total;
    percent_ = percent;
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
  for (int n : job.holds) {
    if (n < 1 || n > kAccountSets) continue;
    if (holds_[static_cast<size_t>(n)]++ == 0 && on_hold_) on_hold_(n, true);
  }
  ++pending_;
  {
    std::lock_guard<std::mutex> hold(lock_);
    queue_.push_back(std::move(job));
  }
  changed_.notify_all();
}

void CToolRunner::Loop() {
  for (;;) {
    Job job;
    {
      std::unique_lock<std::mutex> hold(lock_);
      changed_.wait(hold, [this] { return stopping_ || !queue_.empty(); });
      if (stopping_) return;
      job = std::move(queue_.front());
      queue_.pop_front();
      running_ = true;
    }
    std::vector<int> sets;
    for (int n : job.holds) {
      if (n >= 1 && n <= kAccountSets) sets.push_back(n);
    }
    std::sort(sets.begin(), sets.end());
    sets.erase(std::unique(sets.begin(), sets.end()), sets.end());
    if (guard_) {
      for (int n : sets) guard_(n, true);
    }
    std::string error;
    try {
      Progress progress(*this, job.what);
      if (job.work) job.work(progress);
    } catch (const std::exception& e) {
      error = e.what();
      if (error.empty()) error = "failed";
    } catch (...) {
      error = "failed";
    }
    if (guard_) {
      for (auto it = sets.rbegin(); it != sets.rend(); ++it) guard_(*it, false);
    }
    Finish(job, error);
    {
      std::lock_guard<std::mutex> hold(lock_);
      running_ = false;
    }
    changed_.notify_all();
  }
}

void CToolRunner::Finish(const Job& job, const std::string& error) {
  auto finished = std::make_shared<Job>(job);
  CToolRunner* runner = this;
  post_([runner, finished, error] {
    for (int n : finished->holds) {
      if (n < 1 || n > kAccountSets) continue;
      if (--runner->holds_[static_cast<size_t>(n)] == 0 && runner->on_hold_) runner->on_hold_(n, false);
    }
    --runner->pending_;
    if (runner->on_progress_) runner->on_progress_(std::string(), 0, 0);
    if (finished->done) finished->done(error);
  });
}

void CToolRunner::RequestStop() {
  {
    std::lock_guard<std::mutex> hold(lock_);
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
  std::unique_lock<std::mutex> hold(lock_);
  changed_.wait(hold, [this] { return stopping_ || (queue_.empty() && !running_); });
}
