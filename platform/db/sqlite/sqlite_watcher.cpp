// The statement watch of the SQLite connections (sqlite_watcher.h).
#include "platform/db/sqlite/sqlite_watcher.h"

#include <sqlite3.h>

#include <algorithm>
#include <condition_variable>
#include <thread>
#include <vector>

#include "platform/mutex.h"
#include "platform/process.h"

namespace plat::db {

namespace {

// Virtual-machine steps between two calls of the progress handler: few, as one step may be
// a call of a function over a text of up to SqliteLimits::kMostValueBytes.
constexpr int kProgressSteps = 100;
constexpr std::chrono::milliseconds kStopCheckPeriod{500};

int64_t Count(std::chrono::steady_clock::time_point t) { return t.time_since_epoch().count(); }

int Progress(void* stop) { return static_cast<CallStop*>(stop)->StopNow() ? 1 : 0; }

}  // namespace

// The thread that looks at the watched connections, made with the first of them and ended
// with the last. A look takes no time of its own (sqlite3_interrupt sets a flag), so that
// one thread serves every connection, and it holds the list's lock throughout: a connection
// that detaches waits for a look at it to end.
class SqliteWatcher {
 public:
  static std::shared_ptr<SqliteWatcher> Get() {
    static Mutex lock;
    static std::weak_ptr<SqliteWatcher> current GUARDED_BY(lock);
    MutexLock hold(lock);
    std::shared_ptr<SqliteWatcher> watcher = current.lock();
    if (!watcher) {
      watcher = std::make_shared<SqliteWatcher>();
      current = watcher;
    }
    return watcher;
  }

  SqliteWatcher() : thread_([this] { Run(); }) {}
  ~SqliteWatcher() {
    {
      MutexLock hold(lock_);
      ending_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  SqliteWatcher(const SqliteWatcher&) = delete;
  SqliteWatcher& operator=(const SqliteWatcher&) = delete;

  void Add(SqliteWatch* watch) EXCLUDES(lock_) {
    MutexLock hold(lock_);
    watched_.push_back(watch);
  }
  void Remove(SqliteWatch* watch) EXCLUDES(lock_) {
    MutexLock hold(lock_);
    watched_.erase(std::remove(watched_.begin(), watched_.end(), watch), watched_.end());
  }

 private:
  void Run() EXCLUDES(lock_) {
    MutexLock hold(lock_);
    while (!changed_.wait_for(hold.native(), kPeriod, [&]() REQUIRES(lock_) { return ending_; })) {
      const int64_t now = Count(std::chrono::steady_clock::now());
      const bool stopping = plat::StopRequested();
      for (SqliteWatch* watch : watched_) watch->Look(now, stopping);
    }
  }

  static constexpr std::chrono::milliseconds kPeriod{100};
  Mutex lock_;
  std::condition_variable changed_;
  std::vector<SqliteWatch*> watched_ GUARDED_BY(lock_);
  bool ending_ GUARDED_BY(lock_) = false;
  std::thread thread_;                 // last: starts once everything it uses is in place
};

SqliteWatch::SqliteWatch(sqlite3* db) : db_(db), watcher_(SqliteWatcher::Get()) { watcher_->Add(this); }

SqliteWatch::~SqliteWatch() { Detach(); }

void SqliteWatch::Detach() {
  if (!watcher_) return;
  watcher_->Remove(this);
  watcher_.reset();
}

void SqliteWatch::InstallProgressHandler(CallStop* stop) { sqlite3_progress_handler(db_, kProgressSteps, &Progress, stop); }

void SqliteWatch::BeginClient(const ClientSqlLimit& limit) {
  stopped_.clear();
  limit_ = limit;
  const auto now = std::chrono::steady_clock::now();
  deadline_ = limit.Deadline(now);
  next_stop_check_ = now + kStopCheckPeriod;
}

void SqliteWatch::EndClient() { limit_ = ClientSqlLimit(); }

bool SqliteWatch::StopNow(bool client) {
  const bool limited = client && limit_.any();
  ServingLimit* serving = ServingLimit::Current();
  if (!limited && serving == nullptr) return false;
  const auto now = std::chrono::steady_clock::now();
  if (limited) {
    if (now >= deadline_) {
      stopped_ = kClientSqlTimeLimit;
      return true;
    }
    if (limit_.stop && now >= next_stop_check_) {
      next_stop_check_ = now + kStopCheckPeriod;
      if (limit_.stop()) {
        stopped_ = kClientSqlStopped;
        return true;
      }
    }
  }
  if (serving != nullptr) {
    if (const char* why = serving->StopReason(now)) {
      serving->MarkStopped();
      stopped_ = why;
      return true;
    }
  }
  return false;
}

bool SqliteWatch::TakeOff(bool client) {
  const bool limited = client && limit_.any();
  ServingLimit* serving = ServingLimit::Current();
  if (!limited && serving == nullptr) return false;
  auto deadline = std::chrono::steady_clock::time_point::max();
  uint8_t at_deadline = kNone, at_stop = kNone;
  if (limited) {
    deadline = deadline_;
    at_deadline = kClientTime;
    if (limit_.stop) at_stop = kClientStop;
  }
  if (serving != nullptr) {
    if (serving->deadline() < deadline) {
      deadline = serving->deadline();
      at_deadline = kServingTime;
    }
    if (at_stop == kNone) at_stop = kServingStop;
  }
  kind_.store(static_cast<uint8_t>(at_deadline | at_stop << 4), std::memory_order_relaxed);
  state_.store(Count(deadline), std::memory_order_release);
  return true;
}

void SqliteWatch::Land() {
  int64_t state = state_.load(std::memory_order_relaxed);
  // The watcher interrupts a flight with the flight's state kLooking, for as long as
  // sqlite3_interrupt takes.
  while (state == kLooking || !state_.compare_exchange_weak(state, 0, std::memory_order_acq_rel)) {
    if (state == kLooking) {
      std::this_thread::yield();
      state = state_.load(std::memory_order_relaxed);
    }
  }
  if (interrupted_.load(std::memory_order_relaxed) == kNone) return;
  const uint8_t why = interrupted_.exchange(kNone, std::memory_order_relaxed);
  if (stopped_.empty()) stopped_ = Text(why);
  if (why == kServingTime || why == kServingStop) {
    if (ServingLimit* serving = ServingLimit::Current()) serving->MarkStopped();
  }
}

void SqliteWatch::Look(int64_t now, bool stopping) {
  int64_t state = state_.load(std::memory_order_acquire);
  if (state <= 0) return;
  const uint8_t kind = kind_.load(std::memory_order_relaxed);
  uint8_t why = kNone;
  if (now >= state) {
    why = kind & 0x0f;
  } else if (stopping) {
    why = static_cast<uint8_t>(kind >> 4);
  }
  if (why == kNone) return;
  // Only the flight that is due: one that has landed (or a new one of another deadline)
  // changed the state.
  if (!state_.compare_exchange_strong(state, kLooking, std::memory_order_acq_rel)) return;
  sqlite3_interrupt(db_);
  interrupted_.store(why, std::memory_order_relaxed);
  state_.store(state, std::memory_order_release);
}

const char* SqliteWatch::Text(uint8_t reason) {
  switch (reason) {
    case kClientTime: return kClientSqlTimeLimit;
    case kClientStop: return kClientSqlStopped;
    case kServingTime: return kServingTimeLimit;
    default: return kServingStopped;
  }
}

}  // namespace plat::db
