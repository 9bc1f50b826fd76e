// The tool thread: jobs in turn, the holds on account sets for as long as a job's work, the
// progress and the end told to the main thread, and a stop that ends the running tool.
#include "tools/tool_runner.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace {

// The main thread's queue of tasks, run by the test.
class MainThread {
 public:
  CToolRunner::MainThreadPost Post() {
    return [this](std::function<void()> task) {
      std::lock_guard<std::mutex> hold(lock_);
      tasks_.push_back(std::move(task));
    };
  }
  void RunAll() {
    std::vector<std::function<void()>> tasks;
    {
      std::lock_guard<std::mutex> hold(lock_);
      tasks.swap(tasks_);
    }
    for (auto& t : tasks) t();
  }

 private:
  std::mutex lock_;
  std::vector<std::function<void()>> tasks_;
};

TEST(ToolRunner, HoldsForTheWorkAndReportsOnTheMainThread) {
  MainThread main;
  CToolRunner runner(main.Post());
  // The hold listener and the set guard run on the tool thread, the rest on the "main
  // thread" once the job has ended.
  std::vector<std::string> events;
  runner.SetHoldListener([&](int n, bool held) { events.push_back((held ? "hold " : "free ") + std::to_string(n)); });
  runner.SetSetGuard([&](int n, bool take) {
    events.push_back((take ? "take " : "give ") + std::to_string(n) + " held " + std::to_string(runner.Holds(n)));
  });
  std::vector<std::pair<long, long>> progress;
  runner.SetProgressListener([&](const std::string& what, long done, long total) {
    if (what.empty()) {
      events.push_back("progress ends");
    } else {
      progress.emplace_back(done, total);
    }
  });
  CToolRunner::Job job;
  job.what = "restore";
  job.holds = {5, 3};
  job.work = [&](CToolProgress& p) {
    events.push_back("work held " + std::to_string(runner.Holds(3)) + std::to_string(runner.Holds(5)) +
                     std::to_string(runner.Holds(4)));
    for (long i = 0; i <= 1000; ++i) p.Report(i, 1000);
  };
  job.started = [&] { events.push_back("started"); };
  job.done = [&](const std::string& error) {
    events.push_back("done '" + error + "' held " + std::to_string(runner.Holds(3)));
  };
  runner.Submit(job);
  EXPECT_TRUE(runner.Busy());
  runner.WaitIdle();
  EXPECT_FALSE(runner.Holds(3));  // given back on the tool thread, as the work ended
  EXPECT_FALSE(runner.Holds(5));
  EXPECT_TRUE(runner.Busy());  // until the main thread has run the end
  main.RunAll();
  EXPECT_FALSE(runner.Busy());
  EXPECT_EQ(events, (std::vector<std::string>{"hold 3", "hold 5", "take 3 held 1", "take 5 held 1", "work held 110",
                                              "give 5 held 1", "give 3 held 1", "free 5", "free 3", "started",
                                              "progress ends", "done '' held 0"}));
  // One report per whole percent, the last one complete.
  EXPECT_EQ(progress.size(), 101u);
  EXPECT_EQ(progress.back(), std::make_pair(1000L, 1000L));
}

// A job queued behind another holds nothing until it starts; its preparation holds nothing
// either, and a failed one ends the job before its work, its sets never held.
TEST(ToolRunner, AJobHoldsNothingBeforeItsWork) {
  MainThread main;
  CToolRunner runner(main.Post());
  std::promise<void> go;
  std::shared_future<void> released = go.get_future().share();
  std::promise<void> running;
  CToolRunner::Job first;
  first.holds = {1};
  first.work = [&](CToolProgress&) {
    running.set_value();
    released.wait();
  };
  runner.Submit(first);
  std::vector<std::string> order;
  for (bool fails : {false, true}) {
    CToolRunner::Job job;
    job.holds = {2};
    job.prepare = [&, fails](CToolProgress&) {
      order.push_back("prepare held " + std::to_string(runner.Holds(1)) + std::to_string(runner.Holds(2)));
      if (fails) throw std::runtime_error("source stands still");
    };
    job.work = [&](CToolProgress&) { order.push_back("work held " + std::to_string(runner.Holds(2))); };
    job.started = [&] { order.push_back("started"); };
    job.done = [&](const std::string& error) { order.push_back("done " + error); };
    runner.Submit(job);
  }
  running.get_future().wait();
  EXPECT_TRUE(runner.Holds(1));
  EXPECT_FALSE(runner.Holds(2));  // queued
  go.set_value();
  runner.WaitIdle();
  main.RunAll();
  EXPECT_EQ(order, (std::vector<std::string>{"prepare held 00", "work held 1", "prepare held 00", "started", "done ",
                                             "started", "done source stands still"}));
  EXPECT_FALSE(runner.Holds(2));
}

TEST(ToolRunner, JobsRunInTurnAndAFailureIsTold) {
  MainThread main;
  CToolRunner runner(main.Post());
  std::vector<std::string> order;
  for (int i = 0; i < 3; ++i) {
    CToolRunner::Job job;
    job.holds = {1};
    job.work = [i, &order](CToolProgress&) {
      order.push_back("work " + std::to_string(i));
      if (i == 1) throw std::runtime_error("disk full");
    };
    job.done = [i, &order](const std::string& error) { order.push_back("done " + std::to_string(i) + " " + error); };
    runner.Submit(job);
  }
  runner.WaitIdle();
  main.RunAll();
  EXPECT_EQ(order, (std::vector<std::string>{"work 0", "work 1", "work 2", "done 0 ", "done 1 disk full", "done 2 "}));
  EXPECT_FALSE(runner.Holds(1));
}

TEST(ToolRunner, StopEndsTheRunningToolAtItsNextReport) {
  MainThread main;
  auto runner = std::make_unique<CToolRunner>(main.Post());
  std::promise<void> running;
  std::promise<void> go;
  std::shared_future<void> released = go.get_future().share();
  std::promise<bool> stopped;
  CToolRunner::Job job;
  job.work = [&](CToolProgress& p) {
    running.set_value();
    released.wait();
    try {
      p.Report(1, 2);
    } catch (const ToolStopped&) {
      stopped.set_value(true);
      throw;
    }
    stopped.set_value(false);
  };
  runner->Submit(job);
  running.get_future().wait();
  runner->RequestStop();
  go.set_value();
  runner->Stop();
  EXPECT_TRUE(stopped.get_future().get());
}

}  // namespace
