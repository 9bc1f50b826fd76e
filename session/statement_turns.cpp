#include "session/statement_turns.h"

#include <algorithm>

#include "platform/db/db.h"

bool CStatementTurns::Take(std::chrono::steady_clock::time_point deadline, const std::function<bool()>& stop) {
  plat::MutexLock hold(lock_);
  for (;;) {
    if (free_ > 0) {
      --free_;
      return true;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return false;
    hold.Unlock();
    const bool stopped = stop && stop();
    hold.Lock();
    if (stopped) return false;
    if (free_ > 0) continue;
    freed_.wait_until(hold.native(), std::min(deadline, now + kStopCheck));
  }
}

void CStatementTurns::Give() {
  {
    plat::MutexLock hold(lock_);
    ++free_;
  }
  freed_.notify_one();
}

CStatementTurns::Turn::Turn(CStatementTurns* turns, plat::db::ClientSqlLimit& limit) {
  if (turns == nullptr || !turns->bounded_) return;
  const auto start = std::chrono::steady_clock::now();
  limit.since = start;
  plat::db::ServingLimit* serving = plat::db::ServingLimit::Current();
  const auto serving_deadline = serving != nullptr ? serving->deadline() : std::chrono::steady_clock::time_point::max();
  if (turns->Take(std::min(limit.Deadline(start), serving_deadline), limit.stop)) {
    turns_ = turns;
    return;
  }
  // Refused as the statement would have been stopped, for the same reason.
  const auto now = std::chrono::steady_clock::now();
  if (serving != nullptr) {
    if (const char* why = serving->StopReason(now)) {
      serving->MarkStopped();
      throw plat::db::StatementStopped(why);
    }
  }
  throw plat::db::StatementStopped(now >= limit.Deadline(start) ? plat::db::kClientSqlTimeLimit
                                                                : plat::db::kClientSqlStopped);
}

CStatementTurns::Turn::~Turn() {
  if (turns_ != nullptr) turns_->Give();
}
