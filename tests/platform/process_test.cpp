// The termination signals reach the pipe the main loop polls, whichever thread the kernel
// would have picked, and a child program starts with no signal blocked.
#include "platform/process.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "tests/app/test_dir.h"

namespace {

bool Blocked(int signal_number) {
  sigset_t mask;
  pthread_sigmask(SIG_BLOCK, nullptr, &mask);
  return sigismember(&mask, signal_number) == 1;
}

TEST(TerminationSignals, ASignalReachesThePipeWhileOtherThreadsSleep) {
  plat::ClearStopRequest();
  for (int signal_number : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal_number);
    const bool blocked_before = Blocked(signal_number);
    {
      plat::TerminationSignals signals;
      std::mutex m;
      std::condition_variable cv;
      bool done = false;
      bool sleeper_blocks = false;
      // A thread started now has both signals blocked and sleeps until the end.
      std::thread sleeper([&] {
        std::unique_lock<std::mutex> lock(m);
        sleeper_blocks = Blocked(SIGTERM) && Blocked(SIGINT);
        cv.wait(lock, [&] { return done; });
      });
      kill(getpid(), signal_number);
      pollfd p{signals.fd(), POLLIN, 0};
      EXPECT_EQ(poll(&p, 1, -1), 1);
      EXPECT_TRUE(signals.Arrived());
      EXPECT_TRUE(plat::StopRequested());
      {
        std::lock_guard<std::mutex> lock(m);
        done = true;
      }
      cv.notify_one();
      sleeper.join();
      EXPECT_TRUE(sleeper_blocks);
      // A second signal before the end is taken too, not left to end the process.
      kill(getpid(), signal_number);
    }
    plat::ClearStopRequest();
    EXPECT_EQ(Blocked(signal_number), blocked_before);
  }
}

TEST(ChildProcess, StartsWithNoSignalBlocked) {
  TestDir dir;
  plat::TerminationSignals signals;  // this thread blocks the termination signals now
  ASSERT_TRUE(Blocked(SIGTERM));
  plat::ChildProcess child;
  ASSERT_TRUE(child.Start({"grep", "^SigBlk:", "/proc/self/status"}, dir.Path(), dir / "out", dir / "err"));
  ASSERT_EQ(child.Wait(), 0);
  EXPECT_EQ(dir.Read("out"), "SigBlk:\t0000000000000000\n");
}

}  // namespace
