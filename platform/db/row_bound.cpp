// The bound of one row of a result and the refusal of a row past it (row_bound.h).
#include "platform/db/row_bound.h"

#include <atomic>
#include <string>

#include "platform/db/db.h"
#include "platform/mutex.h"

namespace plat::db {

namespace {

// SetRowBytesLimit's bound: the bytes, and the setting's name.
std::atomic<int64_t> row_limit{0};
Mutex row_limit_lock;
std::string row_limit_setting GUARDED_BY(row_limit_lock);

std::string InMiB(int64_t bytes) {
  if (bytes % (1024 * 1024) == 0) return std::to_string(bytes / (1024 * 1024)) + " MiB";
  return std::to_string(bytes) + " bytes";
}

// ThreadRowBound's bound on this thread (negative: none), and its setting's name.
thread_local int64_t thread_limit = -1;
thread_local const char* thread_setting = nullptr;

}  // namespace

int64_t RowBytesLimit() {
  if (thread_limit >= 0) return thread_limit;
  return row_limit.load(std::memory_order_relaxed);
}

ThreadRowBound::ThreadRowBound(int64_t bytes, const char* setting)
    : previous_(thread_limit), previous_setting_(thread_setting) {
  thread_limit = bytes > 0 ? bytes : 0;
  thread_setting = setting;
}

ThreadRowBound::~ThreadRowBound() {
  thread_limit = previous_;
  thread_setting = previous_setting_;
}

void RaiseRowTooLarge(int64_t limit) {
  std::string setting;
  if (thread_limit >= 0) {
    setting = thread_setting != nullptr ? thread_setting : "";
  } else {
    MutexLock hold(row_limit_lock);
    setting = row_limit_setting;
  }
  throw ResultTooLarge("a row of the result is longer than the " + InMiB(limit) + " that one row may take" +
                       (setting.empty() ? std::string() : " (" + setting + ")") + ": it was read no further");
}

void SetRowBytesLimit(int64_t bytes, const std::string& setting) {
  MutexLock hold(row_limit_lock);
  row_limit_setting = setting;
  row_limit.store(bytes, std::memory_order_relaxed);
}

}  // namespace plat::db
