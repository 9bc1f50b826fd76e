#include "platform/memory_return.h"

#include <malloc.h>

#include <atomic>

namespace plat {

namespace {

// Bytes noted since the last return was started.
std::atomic<std::size_t> released{0};
// The process's returning thread, while it runs.
std::atomic<MemoryReturn*> active{nullptr};

// Whether what the heaps hold free is worth its return now (mallinfo2 reads every heap's
// figures, each under its lock, once for the return that is due); `more_free`: they hold
// more than kKeepFree free all the same.
bool HeapsWorthReturning(bool* more_free) {
  const struct mallinfo2 heaps = mallinfo2();
  *more_free = heaps.fordblks > kKeepFree;
  return WorthReturning(heaps.fordblks, heaps.uordblks);
}

}  // namespace

bool WorthReturning(std::size_t free_bytes, std::size_t in_use) {
  return free_bytes > kKeepFree && free_bytes > in_use;
}

void NoteReleased(std::size_t bytes) {
  if (bytes == 0) return;
  const std::size_t before = released.fetch_add(bytes, std::memory_order_relaxed);
  // The count starts again when a return starts.
  const std::size_t after = before + bytes;
  if (after < kReturnAfter) return;
  if (MemoryReturn* returner = active.load(std::memory_order_acquire)) {
    returner->Due(before < kReturnAtOnce && after >= kReturnAtOnce);
  }
}

MemoryReturn::MemoryReturn() {
  thread_ = std::thread([this] { Run(); });
  active.store(this, std::memory_order_release);
}

MemoryReturn::~MemoryReturn() {
  MemoryReturn* self = this;
  active.compare_exchange_strong(self, nullptr, std::memory_order_acq_rel);
  {
    MutexLock hold(lock_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void MemoryReturn::Due(bool at_once) {
  // Once until the return starts, the notes that follow meanwhile costing no lock; and once
  // more when the count reaches kReturnAtOnce, which ends the wait.
  if (due_.exchange(true, std::memory_order_acq_rel) && !at_once) return;
  // Under the lock, so that the thread cannot miss it between its look and its wait.
  { MutexLock hold(lock_); }
  wake_.notify_all();
}

uint64_t MemoryReturn::Returns() {
  MutexLock hold(lock_);
  return returns_;
}

void MemoryReturn::Run() {
  MutexLock hold(lock_);
  // Far enough back that the first return may be made at once.
  auto last = std::chrono::steady_clock::now() - kReturnEvery;
  const auto at_once = [] { return released.load(std::memory_order_relaxed) >= kReturnAtOnce; };
  for (;;) {
    wake_.wait(hold.native(), [this]() REQUIRES(lock_) { return due_.load() || stopping_; });
    if (stopping_) return;
    // What follows a release within kReturnEvery joins its return, unless much is released.
    const auto noted = std::chrono::steady_clock::now();
    wake_.wait_until(hold.native(), noted + kReturnEvery, [&]() REQUIRES(lock_) { return stopping_ || at_once(); });
    // At most one return every kReturnEvery.
    if (wake_.wait_until(hold.native(), last + kReturnEvery, [this]() REQUIRES(lock_) { return stopping_; })) return;
    released.store(0, std::memory_order_relaxed);
    due_.store(false, std::memory_order_release);
    hold.Unlock();
    bool more_free = false;
    const bool worth = HeapsWorthReturning(&more_free);
    if (worth) malloc_trim(0);
    hold.Lock();
    // Free memory that the work in use still outweighs is looked at again, once a
    // kReturnEvery, until it is returned: once that work has gone, it goes back.
    if (!worth && more_free) due_.store(true, std::memory_order_release);
    last = std::chrono::steady_clock::now();
    ++returns_;
  }
}

}  // namespace plat
