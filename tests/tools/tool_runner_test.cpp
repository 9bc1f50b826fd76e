// The tool thread: jobs in turn, the holds on account sets from hand-over to the end, the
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

TEST(ToolRunner, HoldsFromHandOverToTheEndAndReportsOnTheMainThread) {
  MainThread main;
  CToolRunner runner(main.Post());
  std::vector<std::string> events;
  runner.SetHoldListener([&](int n, bool held) { events.push_back((held ? "hold " : "free ") + std::to_string(n)); });
  std::vector<std::pair<long, long>> progress;
  runner.SetProgressListener([&](const std::string& what, long done, long total) {
    if (what.empty()) {
      events.push_back("progress ends");
    } else {
      progress.emplace_back(done, total);
    }
  });
  std::promise<void> go;
  std::shared_future<void> started = go.get_future().share();
  CToolRunner::Job job;
  job.what = "restore";
  job.holds = {3, 5};
  job.work = [started](CToolProgress& p) {
    started.wait();
    for (long i = 0; i <= 1000; ++i) p.Report(i, 1000);
  };
  job.done = [&](const std::string& error) {
    events.push_back("done '" + error + "' held " + std::to_string(runner.Holds(3)));
  };
  runner.Submit(job);
  EXPECT_TRUE(runner.Holds(3));
  EXPECT_TRUE(runner.Holds(5));
  EXPECT_FALSE(runner.Holds(4));
  EXPECT_TRUE(runner.Busy());
  go.set_value();
  runner.WaitIdle();
  EXPECT_TRUE(runner.Holds(3));  // given back only on the main thread
  main.RunAll();
  EXPECT_FALSE(runner.Holds(3));
  EXPECT_FALSE(runner.Busy());
  EXPECT_EQ(events, (std::vector<std::string>{"hold 3", "hold 5", "free 3", "free 5", "progress ends", "done '' held 0"}));
  // One report per whole percent, the last one complete.
  EXPECT_EQ(progress.size(), 101u);
  EXPECT_EQ(progress.back(), std::make_pair(1000L, 1000L));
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
