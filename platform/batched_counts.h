// Counters that many threads add to, written once in many counts: each thread adds in a
// batch of its own and settles an entry with its counter once the entry reaches `kBatch`
// either way, when it calls Settle, and when it ends (its later counts go straight to the
// counters). What a thread is told of a counter includes its own batch; the other
// threads' batches are not yet in it, so a counter is exact to within `kBatch` for each
// thread that has counted in it since it last settled. Each counter sits on cache lines of
// its own. `Tag` gives each use counters and batches of its own.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace plat {

template <class Tag, size_t N, int64_t kBatch>
class BatchedCounts {
 public:
  static void Add(size_t i, int64_t n) {
    Batch& b = batch_;
    if (b.gone) {
      counters_[i].value.fetch_add(n, std::memory_order_relaxed);
      return;
    }
    if (!b.joined) {
      b.joined = true;
      static thread_local Leaving leaving;
      (void)leaving;
    }
    int64_t& pending = b.pending[i];
    pending += n;
    b.any = true;
    if (pending >= kBatch || pending <= -kBatch) {
      counters_[i].value.fetch_add(pending, std::memory_order_relaxed);
      pending = 0;
    }
  }

  // Adds `n` and this thread's batch of counter `i` to the counter, unless that would take
  // it past `bound`: then nothing changes, and false.
  static bool AddWithin(size_t i, int64_t n, int64_t bound) {
    Batch& b = batch_;
    const int64_t mine = b.pending[i];
    std::atomic<int64_t>& total = counters_[i].value;
    int64_t now = total.load(std::memory_order_relaxed);
    do {
      if (now + mine + n > bound) return false;
    } while (!total.compare_exchange_weak(now, now + mine + n, std::memory_order_relaxed));
    b.pending[i] = 0;
    return true;
  }

  // Counter `i` with what this thread has counted in it and not yet settled.
  static int64_t Held(size_t i) { return counters_[i].value.load(std::memory_order_relaxed) + batch_.pending[i]; }

  // Settles this thread's batch, every entry.
  static void Settle() {
    Batch& b = batch_;
    if (b.any) SettleAll(b);
  }

 private:
  struct alignas(64) Counter {
    std::atomic<int64_t> value{0};
  };
  // Plain (no destructor), so that a count costs no check of its making; Leaving settles
  // it at the thread's end.
  struct Batch {
    std::array<int64_t, N> pending{};
    bool any = false;     // some entry may be non-zero
    bool joined = false;  // the thread's Leaving is made
    bool gone = false;    // the thread is ending: every count goes to its counter at once
  };
  struct Leaving {
    ~Leaving() {
      SettleAll(batch_);
      batch_.gone = true;
    }
  };

  static void SettleAll(Batch& b) {
    for (size_t i = 0; i < N; ++i) {
      if (b.pending[i] == 0) continue;
      counters_[i].value.fetch_add(b.pending[i], std::memory_order_relaxed);
      b.pending[i] = 0;
    }
    b.any = false;
  }

  static inline std::array<Counter, N> counters_{};
  static inline constinit thread_local Batch batch_{};
};

}  // namespace plat
