// Runs the account-set tools on a thread of their own, one after another, so that the
// sets' threads go on serving the requests, and the main thread its console, while a tool
// works.
//
// A tool that changes account sets holds them for exactly as long as its work runs: taken
// on the tool thread as the work starts (a tool that waits behind another holds nothing)
// and given back there as it ends, whatever the main thread does meanwhile. While an
// account set is held, none of its requests, logins, ended password checks and logouts is
// served, nor a request of another set whose rules reach it (they wait and are served
// afterwards), and nothing but the tool uses its gateway. The other account sets go on as
// usual. A tool that only reads holds nothing and reads through connections of its own;
// a tool that reads another set before it changes its own reads first (`prepare`),
// holding nothing.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/mutex.h"
#include "tools/progress.h"

class CToolRunner {
 public:
  // Runs a task on the main thread; callable from any thread.
  using MainThreadPost = std::function<void(std::function<void()> task)>;

  struct Job {
    std::string what;        // shown with the progress
    std::vector<int> holds;  // the account sets the tool changes
    // When set, on the tool thread before the holds are taken: the part of the work that
    // only reads; a failure is raised and ends the job there, no set held.
    std::function<void(CToolProgress& progress)> prepare;
    // The tool's work, on the tool thread, holding `holds`; a failure is raised.
    std::function<void(CToolProgress& progress)> work;
    // When set, on the main thread once the job has started: before its `prepare`, or once
    // its holds are taken.
    std::function<void()> started;
    // On the main thread once the holds are given back: the failure's text, or "".
    std::function<void(const std::string& error)> done;
  };

  static constexpr int kAccountSets = 19;

  explicit CToolRunner(MainThreadPost post);
  ~CToolRunner();
  CToolRunner(const CToolRunner&) = delete;
  CToolRunner& operator=(const CToolRunner&) = delete;

  // Main thread: queues the job behind the others; its holds are taken when it starts.
  void Submit(Job job) EXCLUDES(lock_);
  // Whether a tool holds the account set; any thread.
  bool Holds(int account_set) const;
  // Whether a tool runs or waits; main thread.
  bool Busy() const { return pending_ > 0; }

  // Main thread: the running tool's progress (an empty `what` when it ends).
  void SetProgressListener(std::function<void(const std::string& what, long done, long total)> listener) {
    on_progress_ = std::move(listener);
  }
  // Before the first job, on the tool thread: a hold taken (true, before the set guard
  // takes the set) or given back (false, after the set guard has let it go).
  void SetHoldListener(std::function<void(int account_set, bool held)> listener) {
    on_hold_ = std::move(listener);
  }
  // Before the first job: called on the tool thread before a job's work for each set it
  // holds, in ascending order (`take` true), once every one of them is marked held, and
  // after it in the other order (false), before the holds are cleared, so that the set
  // is handed over by whoever serves it otherwise.
  void SetSetGuard(std::function<void(int account_set, bool take)> guard) { guard_ = std::move(guard); }

  // Tells the running tool to stop at its next progress report and drops the waiting ones.
  void RequestStop() EXCLUDES(lock_);
  // RequestStop, then waits for the thread.
  void Stop() EXCLUDES(lock_);
  // Waits until no tool runs or waits and every task of theirs has been posted.
  void WaitIdle() EXCLUDES(lock_);

 private:
  class Progress;

  void Loop() EXCLUDES(lock_);
  // Runs one step of a job, giving its failure's text ("" when it ends well).
  std::string RunStep(const std::string& what, const std::function<void(CToolProgress&)>& step);
  void Finish(const Job& job, const std::string& error);

  MainThreadPost post_;
  std::function<void(const std::string&, long, long)> on_progress_;
  std::function<void(int, bool)> on_hold_;
  std::function<void(int, bool)> guard_;
  std::array<std::atomic<int>, kAccountSets + 1> holds_{};
  int pending_ = 0;  // main thread: submitted and not yet done

  plat::Mutex lock_;
  std::condition_variable changed_;
  std::deque<Job> queue_ GUARDED_BY(lock_);
  bool running_ GUARDED_BY(lock_) = false;
  bool stopping_ GUARDED_BY(lock_) = false;
  std::atomic<bool> stop_job_{false};
  std::thread thread_;
};
