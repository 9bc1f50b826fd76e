#include "db/reader_pool.h"

#include <algorithm>
#include <chrono>

#include "db/gateway.h"
#include "platform/db/db.h"

CReaderPool::CReaderPool(const CDbGateway& gateway, unsigned threads, const std::function<bool()>& may_open)
    : owner_(gateway) {
  threads = std::max(threads, 1u);
  // Every connection first: a pool that cannot have them all starts no thread.
  for (unsigned i = 0; i < threads; ++i) {
    if (may_open && !may_open()) throw plat::db::DbError("the reader connection was refused");
    readers_.push_back(gateway.OpenReadOnly());
  }
  for (auto& reader : readers_) threads_.emplace_back([this, r = reader.get()] { Work(*r); });
}

CReaderPool::~CReaderPool() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    // A job may hold a connection's turn, which only its end gives back.
    stopping_ = true;
  }
  ready_.notify_all();
  for (std::thread& t : threads_) t.join();
}

unsigned CReaderPool::DefaultSize() {
  const unsigned cores = std::thread::hardware_concurrency();
  return std::clamp(cores, 1u, 8u);
}

namespace {

// How long an idle thread watches for the next job before it sleeps. A job that comes
// meanwhile starts without waking a thread; under a steady flow of reads that is most of
// them.
constexpr auto kWatch = std::chrono::microseconds(50);

void Relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#else
  std::this_thread::yield();
#endif
}

}  // namespace

bool CReaderPool::Submit(Job job) {
  bool wake;
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (stopping_) return false;
    jobs_.push_back(std::move(job));
    queued_.store(static_cast<int>(jobs_.size()), std::memory_order_release);
    // A watching thread takes it, a busy one takes it when it is done; otherwise one that
    // sleeps is woken.
    wake = !watching_ && idle_ > 0;
  }
  if (wake) ready_.notify_one();
  return true;
}

bool CReaderPool::Next(std::unique_lock<std::mutex>& hold, Job& job) {
  bool watched = false;
  while (jobs_.empty()) {
    if (stopping_) return false;
    if (!watching_ && !watched) {
      watched = true;
      // At most one thread watches: the others sleep until woken.
      watching_ = true;
      hold.unlock();
      const auto until = std::chrono::steady_clock::now() + kWatch;
      for (int spins = 0; queued_.load(std::memory_order_acquire) == 0; ++spins) {
        Relax();
        if (spins % 64 == 63 && std::chrono::steady_clock::now() >= until) break;
      }
      hold.lock();
      watching_ = false;
      continue;
    }
    ++idle_;
    ready_.wait(hold, [this] { return stopping_ || !jobs_.empty(); });
    --idle_;
  }
  job = std::move(jobs_.front());
  jobs_.pop_front();
  queued_.store(static_cast<int>(jobs_.size()), std::memory_order_release);
  return true;
}

void CReaderPool::Work(CDbGateway& reader) {
  std::unique_lock<std::mutex> hold(lock_);
  Job job;
  unsigned renewals = owner_.renewals();
  while (Next(hold, job)) {
    hold.unlock();
    // After the account set's own connection was lost and opened again, this one is gone
    // too (it belonged to the same database server): a new one before the next read.
    if (reader.is_odbc() && (renewals != owner_.renewals() || reader.database().lost())) {
      try {
        const unsigned seen = owner_.renewals();
        reader.ReopenReadOnly(owner_);
        renewals = seen;
      } catch (const plat::db::DbError&) {
        // The read meets the lost connection and is answered "N"; the next one tries again.
      }
    }
    job(reader);
    job = nullptr;  // what the job holds goes before the next one starts
    hold.lock();
  }
}
