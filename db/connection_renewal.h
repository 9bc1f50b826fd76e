// Opens a lost ODBC connection of an account set again, off the thread that uses it, so
// that no try ever holds up the set's thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/db/db.h"

class CConnectionRenewal {
 public:
  // A connect that takes longer fails (where the driver keeps that limit), so that ending
  // a renewal never waits longer for the try under way.
  static constexpr int kLoginTimeoutSeconds = 5;

  // Starts trying on a thread of its own: at once, then Delay(n) after the n-th failed try
  // (counting from 0), until a try succeeds or the renewal ends.
  explicit CConnectionRenewal(std::string connect);
  // Ends the tries, waiting for one under way.
  ~CConnectionRenewal();
  CConnectionRenewal(const CConnectionRenewal&) = delete;
  CConnectionRenewal& operator=(const CConnectionRenewal&) = delete;

  // The new connection once a try has made one, to the first caller; nullptr before.
  std::unique_ptr<plat::db::Database> Take();
  // Waits until a try has made the new connection (true), or until `deadline` or the
  // server's stop (false).
  bool WaitUntil(std::chrono::steady_clock::time_point deadline);
  // Waits until the first try has ended: true when it made the new connection.
  bool WaitForFirstTry(std::chrono::steady_clock::time_point deadline);
  // The tries made so far.
  int tries() const;
  // What the latest failed try was told; empty before one has failed.
  std::string last_error() const;

  // The wait after the n-th failed try: 0.5 s, doubling up to 10 s.
  static std::chrono::milliseconds Delay(int failed);

 private:
  void Run();

  const std::string connect_;
  mutable std::mutex lock_;
  std::condition_variable wake_;
  std::condition_variable made_;  // a try has ended
  bool stop_ = false;
  int tries_ = 0;
  std::string last_error_;
  std::unique_ptr<plat::db::Database> fresh_;
  std::thread thread_;  // last: starts once everything it uses is in place
};
