/*
 * Connects to a database on a thread of its own, which the constructor starts, and tries again
 * after growing waits until one try succeeds or the object is destroyed. The thread records each
 * result under lock_ and signals ended_ to waiting callers; wake_ cuts its own wait short at
 * destruction.
 */
#include "db/connection_renewal.h"

#include <algorithm>

#include "platform/process.h"

CConnectionRenewal::CConnectionRenewal(std::string connect)
    : CConnectionRenewal(Tries{},
                         [connect = std::move(connect)] { return plat::db::OpenOdbc(connect, kLoginTimeoutSeconds); }) {}

CConnectionRenewal::CConnectionRenewal(plat::db::Database::Reconnect reconnect)
    : CConnectionRenewal(Tries{}, [reconnect = std::move(reconnect)]() -> std::unique_ptr<plat::db::Database> {
        // An empty function counts as a failed try, so the tries go on and last_error() gives this
        // text.
        if (!reconnect) throw plat::db::DbError("the database cannot be connected again");
        reconnect(kLoginTimeoutSeconds);
        // The database is connected again in place: made() turns true, yet Take() returns null.
        return nullptr;
      }) {}

CConnectionRenewal::CConnectionRenewal(Tries, Try attempt) : try_(std::move(attempt)), thread_([this] { Run(); }) {}

CConnectionRenewal::~CConnectionRenewal() {
  {
    plat::MutexLock hold(lock_);
    stop_ = true;
  }
  wake_.notify_all();
  // A try under way is not interrupted; the join waits for it to return.
  thread_.join();
}

std::chrono::milliseconds CConnectionRenewal::Delay(int failed) {
  // No failure before gives 500 ms, three give 4000; from five on, 16000 is cut to 10000.
  const int doublings = std::clamp(failed, 0, 5);
  return std::min(std::chrono::milliseconds(500) * (1 << doublings), std::chrono::milliseconds(10000));
}

bool CConnectionRenewal::made() const {
  plat::MutexLock hold(lock_);
  return made_;
}

std::unique_ptr<plat::db::Database> CConnectionRenewal::Take() {
  plat::MutexLock hold(lock_);
  return std::move(fresh_);
}

bool CConnectionRenewal::WaitUntil(std::chrono::steady_clock::time_point deadline) {
  plat::MutexLock hold(lock_);
  // In short steps, so that the server's stop is seen.
  while (!made_ && !plat::StopRequested() && std::chrono::steady_clock::now() < deadline) {
    ended_.wait_until(hold.native(), std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(100)));
  }
  return made_;
}

bool CConnectionRenewal::WaitForFirstTry(std::chrono::steady_clock::time_point deadline) {
  plat::MutexLock hold(lock_);
  // A failed first try ends the wait too, so false does not by itself mean that the deadline
  // passed.
  while (!made_ && tries_ == 0 && !plat::StopRequested() && std::chrono::steady_clock::now() < deadline) {
    ended_.wait_until(hold.native(), std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(100)));
  }
  return made_;
}

int CConnectionRenewal::tries() const {
  plat::MutexLock hold(lock_);
  return tries_;
}

std::string CConnectionRenewal::last_error() const {
  plat::MutexLock hold(lock_);
  return last_error_;
}

void CConnectionRenewal::Run() {
  plat::MutexLock hold(lock_);
  for (int failed = 0; !stop_; ++failed) {
    // Unlocked during the try, which may last a whole login, so that callers of made() or tries()
    // are not held up.
    hold.Unlock();
    std::unique_ptr<plat::db::Database> db;
    std::string error;
    bool made = false;
    try {
      db = try_();
      made = true;
    } catch (const plat::db::DbError& e) {
      // Not reachable yet: the next try comes after the wait.
      error = e.what();
    }
    hold.Lock();
    ++tries_;
    if (!made) last_error_ = error;
    if (made) {
      made_ = true;
      fresh_ = std::move(db);
    }
    ended_.notify_all();
    if (made_) return;
    wake_.wait_for(hold.native(), Delay(failed), [this]() REQUIRES(lock_) { return stop_; });
  }
}
