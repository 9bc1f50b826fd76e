// The statement watch of the SQLite connections: what stops a statement before its end, at
// its limits (a client statement's ClientSqlLimit, the serving limit of its thread) and at
// the server's stop. This file owns:
// - the statement's stop (CallStop), which the server's long functions ask inside a call;
// - the looks of the statement's own thread (SqliteWatch::StopNow): the progress handler's
//   between the steps of a program, the authorizer's while a statement is prepared and the
//   server's long functions' inside a call;
// - the statement watcher, one thread for the process: it looks at every connection's call
//   in flight (a preparation or a step, SqliteWatch::Fly) ten times a second, and at the
//   call's deadline (or at the server's stop, for a call under a limit that the stop ends)
//   interrupts it (sqlite3_interrupt), for what runs between two looks of the progress
//   handler: a preparation, a step that sorts or copies much. It interrupts a call in flight
//   only, so that the interrupt never reaches a statement after the call whose deadline
//   passed: a connection's next statement of another scope (the server's own commit) starts
//   with no interrupt, SQLite clearing it with no other statement of the connection under
//   way; and the connection is open while it is looked at.
// Internal to platform/db.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/db/db.h"

struct sqlite3;

namespace plat::db {

// Whether the statement that calls a function is to stop now (its time limit has run out,
// the server stops). A function whose one call can take long asks it every so many steps of
// its work and then ends the call with SQLITE_INTERRUPT: SQLite's progress handler runs only
// between the steps of a statement, never inside one call.
class CallStop {
 public:
  virtual bool StopNow() = 0;
  // Hears why one of the server's functions refused its call (a JSON function's stand-in),
  // for the statement's failure to name where SQLite's own message would not: the check
  // that ALTER TABLE ADD COLUMN runs over a table's rows says only "SQL logic error".
  virtual void Refused(const char* reason) { (void)reason; }

 protected:
  ~CallStop() = default;
};

class SqliteWatcher;

class SqliteWatch {
 public:
  // Watched by the process's statement watcher from here to Detach.
  explicit SqliteWatch(sqlite3* db);
  ~SqliteWatch();
  SqliteWatch(const SqliteWatch&) = delete;
  SqliteWatch& operator=(const SqliteWatch&) = delete;
  // The watcher looks at the connection no more (it waits for a look that runs): before the
  // connection closes.
  void Detach();

  // Installed once when the connection opens, so that a statement of any scope can stop;
  // `stop` is what the handler asks (the connection's StopNow).
  void InstallProgressHandler(CallStop* stop);

  // A client scope begins with `limit`, its deadline counted from now; and ends.
  void BeginClient(const ClientSqlLimit& limit);
  void EndClient();

  // Whether the statement that runs is to stop now, with the reason kept (stopped()): a
  // client statement (`client`: inside a client scope) at its deadline or when its limit
  // says so (looked at no more than twice a second), and any statement under the thread's
  // serving limit at its deadline or at the server's stop.
  bool StopNow(bool client);
  // Why the statement was stopped; empty when it was not.
  const std::string& stopped() const { return stopped_; }
  std::string TakeStopped() { return std::move(stopped_); }
  void ClearStopped() { stopped_.clear(); }

  // Runs `call` (a preparation or a step of the connection, which returns SQLite's code) as
  // the connection's call in flight, watched when it runs under a limit (`client` as for
  // StopNow) and `watched` says so. A call that the watcher interrupted fails with
  // SQLITE_INTERRUPT, stopped() saying why; the serving limit of a call stopped at it is
  // marked stopped.
  template <class Call>
  int Fly(bool client, bool watch, Call call) {
    const bool watched = watch && TakeOff(client);
    const int rc = call();
    if (watched) Land();
    return rc;
  }

 private:
  friend class SqliteWatcher;
  // A flight: state_ is 0 on the ground, the deadline (steady clock's count) in flight, or
  // kLooking while the watcher interrupts it. kind_ holds the reasons (Reason) at the
  // deadline (low four bits) and at the server's stop (high four bits).
  enum Reason : uint8_t { kNone, kClientTime, kServingTime, kClientStop, kServingStop };
  static constexpr int64_t kLooking = -1;
  bool TakeOff(bool client);
  void Land();
  // The watcher's look (its thread), at `now` (the steady clock's count).
  void Look(int64_t now, bool stopping);
  static const char* Text(uint8_t reason);

  sqlite3* db_;
  std::shared_ptr<SqliteWatcher> watcher_;
  ClientSqlLimit limit_;
  std::chrono::steady_clock::time_point deadline_{};
  std::chrono::steady_clock::time_point next_stop_check_{};
  std::string stopped_;  // why the statement that runs was stopped
  std::atomic<int64_t> state_{0};
  std::atomic<uint8_t> kind_{0};
  std::atomic<uint8_t> interrupted_{kNone};  // why the watcher interrupted the flight
};

}  // namespace plat::db
