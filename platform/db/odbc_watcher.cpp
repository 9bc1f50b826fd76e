#include "platform/db/odbc_watcher.h"

#include <algorithm>
#include <unordered_map>

namespace plat::db::odbc {

std::shared_ptr<SourceWatcher> SourceWatcher::Of(const std::string& connect) {
  static std::mutex lock;
  static std::unordered_map<std::string, std::weak_ptr<SourceWatcher>> known;
  std::lock_guard<std::mutex> hold(lock);
  std::weak_ptr<SourceWatcher>& slot = known[connect];
  std::shared_ptr<SourceWatcher> watcher = slot.lock();
  if (!watcher) {
    watcher = std::make_shared<SourceWatcher>();
    slot = watcher;
  }
  return watcher;
}

SourceWatcher::SourceWatcher() : thread_([this] { Run(); }) {}
// Once every connection has been removed, no look runs: the thread ends at once.
SourceWatcher::~SourceWatcher() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void SourceWatcher::Add(Watched* watched) {
  std::lock_guard<std::mutex> hold(lock_);
  watched_.push_back(watched);
  changed_.notify_all();
}
// Once it returns, `watched` is looked at no more: it waits for a look at it that runs.
void SourceWatcher::Remove(Watched* watched) {
  std::unique_lock<std::mutex> hold(lock_);
  watched_.erase(std::remove(watched_.begin(), watched_.end(), watched), watched_.end());
  looked_.wait(hold, [&] { return looking_ != watched; });
}

void SourceWatcher::Run() {
  std::unique_lock<std::mutex> hold(lock_);
  while (!stopping_) {
    if (watched_.empty()) {
      changed_.wait(hold);
      continue;
    }
    const auto next = std::chrono::steady_clock::now() + kPeriod;
    if (changed_.wait_until(hold, next, [&] { return stopping_ || watched_.empty(); })) continue;
    // Each look without the lock: a cancel waits for the database server, and meanwhile
    // the other connections come and go.
    const auto now = std::chrono::steady_clock::now();
    const std::vector<Watched*> round = watched_;
    for (Watched* watched : round) {
      if (stopping_) break;
      if (std::find(watched_.begin(), watched_.end(), watched) == watched_.end()) continue;
      looking_ = watched;
      hold.unlock();
      watched->Look(now);
      hold.lock();
      looking_ = nullptr;
      looked_.notify_all();
    }
  }
}

}  // namespace plat::db::odbc
