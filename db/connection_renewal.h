// Opens an ODBC account set not reached yet, or renews a lost ODBC connection, off the thread
// that uses it, so that no try ever holds up the set's thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "platform/db/db.h"
#include "platform/mutex.h"

class CConnectionRenewal {
 public:
  // A connect that takes longer fails (where the driver keeps that limit), so that ending
  // a renewal never waits longer for the try under way.
  static constexpr int kLoginTimeoutSeconds = 5;

  // Starts trying on a thread of its own: at once, then Delay(n) after the n-th failed try
  // (counting from 0), until a try succeeds or the renewal ends. Each try opens `connect`
  // (OpenOdbc); the database it opened is handed over by Take.
  explicit CConnectionRenewal(std::string connect);
  // The same, each try running the reconnector of a database whose connection is lost
  // (plat::db::Database::Reconnector), which leaves the connection it made with that
  // database: Renew puts it in place once made() tells that a try made it.
  explicit CConnectionRenewal(plat::db::Database::Reconnect reconnect);
  // Ends the tries, waiting for one under way.
  ~CConnectionRenewal();
  CConnectionRenewal(const CConnectionRenewal&) = delete;
  CConnectionRenewal& operator=(const CConnectionRenewal&) = delete;

  // Whether a try has succeeded.
  bool made() const EXCLUDES(lock_);
  // The database that a try has opened, to the first caller; nullptr before (and for a
  // renewal, whose connection its database keeps).
  std::unique_ptr<plat::db::Database> Take() EXCLUDES(lock_);
  // Waits until a try has made the new connection (true), or until `deadline` or the
  // server's stop (false).
  bool WaitUntil(std::chrono::steady_clock::time_point deadline) EXCLUDES(lock_);
  // Waits until the first try has ended: true when it made the new connection.
  bool WaitForFirstTry(std::chrono::steady_clock::time_point deadline) EXCLUDES(lock_);
  // The tries made so far.
  int tries() const EXCLUDES(lock_);
  // What the latest failed try was told; empty before one has failed.
  std::string last_error() const EXCLUDES(lock_);

  // The wait after the n-th failed try: 0.5 s, doubling up to 10 s.
  static std::chrono::milliseconds Delay(int failed);

 private:
  // One try: the database opened, or null for a renewal; DbError when not reached.
  using Try = std::function<std::unique_ptr<plat::db::Database>()>;
  struct Tries {};
  CConnectionRenewal(Tries, Try attempt);
  void Run() EXCLUDES(lock_);

  const Try try_;
  mutable plat::Mutex lock_;
  std::condition_variable wake_;
  std::condition_variable ended_;  // a try has ended
  bool stop_ GUARDED_BY(lock_) = false;
  int tries_ GUARDED_BY(lock_) = 0;
  std::string last_error_ GUARDED_BY(lock_);
  bool made_ GUARDED_BY(lock_) = false;
  std::unique_ptr<plat::db::Database> fresh_ GUARDED_BY(lock_);
  std::thread thread_;  // last: starts once everything it uses is in place
};
