#include "db/connection_renewal.h"

#include <algorithm>

#include "platform/process.h"

CConnectionRenewal::CConnectionRenewal(std::string connect)
    : connect_(std::move(connect)), thread_([this] { Run(); }) {}

CConnectionRenewal::~CConnectionRenewal() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    stop_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

std::chrono::milliseconds CConnectionRenewal::Delay(int failed) {
  const int doublings = std::clamp(failed, 0, 5);
  return std::min(std::chrono::milliseconds(500) * (1 << doublings), std::chrono::milliseconds(10000));
}

std::unique_ptr<plat::db::Database> CConnectionRenewal::Take() {
  std::lock_guard<std::mutex> hold(lock_);
  return std::move(fresh_);
}

bool CConnectionRenewal::WaitUntil(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock<std::mutex> hold(lock_);
  // In short steps, so that the server's stop is seen.
  while (!fresh_ && !plat::StopRequested() && std::chrono::steady_clock::now() < deadline) {
    made_.wait_until(hold, std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(100)));
  }
  return fresh_ != nullptr;
}

bool CConnectionRenewal::WaitForFirstTry(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock<std::mutex> hold(lock_);
  while (!fresh_ && tries_ == 0 && !plat::StopRequested() && std::chrono::steady_clock::now() < deadline) {
    made_.wait_until(hold, std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(100)));
  }
  return fresh_ != nullptr;
}

int CConnectionRenewal::tries() const {
  std::lock_guard<std::mutex> hold(lock_);
  return tries_;
}

std::string CConnectionRenewal::last_error() const {
  std::lock_guard<std::mutex> hold(lock_);
  return last_error_;
}

void CConnectionRenewal::Run() {
  std::unique_lock<std::mutex> hold(lock_);
  for (int failed = 0; !stop_; ++failed) {
    hold.unlock();
    std::unique_ptr<plat::db::Database> db;
    std::string error;
    try {
      db = plat::db::OpenOdbc(connect_, kLoginTimeoutSeconds);
    } catch (const plat::db::DbError& e) {
      // Not reachable yet: the next try comes after the wait.
      error = e.what();
    }
    hold.lock();
    ++tries_;
    if (!db) last_error_ = error;
    if (db) fresh_ = std::move(db);
    made_.notify_all();
    if (fresh_) return;
    wake_.wait_for(hold, Delay(failed), [this] { return stop_; });
  }
}
