// The turns of one account set's client statements ("Select", "ExecuteSQL", "Delete"): at
// most so many run at once, so that one set's statements, however many clients send them,
// keep at most that many cores busy (on SQLite in the server's threads, on PostgreSQL in the
// database server's processes) and the other sets' work, their password checks among it,
// finds the rest. A statement beyond them waits for its turn within its own limits.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>

#include "platform/mutex.h"

namespace plat::db {
struct ClientSqlLimit;
}

class CStatementTurns {
 public:
  // `at_once` 0: no bound.
  explicit CStatementTurns(unsigned at_once) : free_(at_once), bounded_(at_once > 0) {}
  CStatementTurns(const CStatementTurns&) = delete;
  CStatementTurns& operator=(const CStatementTurns&) = delete;

  // A turn, held from its making to its end. Waits for it until the statement's limits
  // pass: the time limit of `limit` (which then counts from the start of the wait, so
  // that waiting and running together keep within it), its stop, and the thread's
  // serving limit; raises plat::db::StatementStopped as the statement itself would have
  // been stopped. `turns` null: no wait.
  class Turn {
   public:
    Turn(CStatementTurns* turns, plat::db::ClientSqlLimit& limit);
    ~Turn();
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;

   private:
    CStatementTurns* turns_ = nullptr;
  };

  // How often a waiting statement looks at its stop.
  static constexpr std::chrono::milliseconds kStopCheck{500};

 private:
  // Waits for a free turn until `deadline` or `stop` says so; true when one is taken.
  bool Take(std::chrono::steady_clock::time_point deadline, const std::function<bool()>& stop) EXCLUDES(lock_);
  void Give() EXCLUDES(lock_);

  plat::Mutex lock_;
  std::condition_variable freed_;
  unsigned free_ GUARDED_BY(lock_);
  const bool bounded_;
};
