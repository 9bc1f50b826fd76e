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

}  // namespace

int64_t RowBytesLimit() { return row_limit.load(std::memory_order_relaxed); }

void RaiseRowTooLarge(int64_t limit) {
  std::string setting;
  {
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
