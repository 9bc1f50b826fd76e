#include "platform/memory_shares.h"

#include <array>
#include <atomic>

namespace plat::memory {

namespace {

std::array<std::atomic<int64_t>, kShares> held{};
std::array<std::atomic<int64_t>, kShares> bounds{};
std::array<std::atomic<int>, kShares> over_part{};
std::atomic<int> account_sets{1};

std::atomic<int64_t>& At(int share) { return held[static_cast<size_t>(share >= 0 && share < kShares ? share : 0)]; }

// What a counted text takes beside its room: the string, the shared block and the
// allocator's headers.
constexpr int64_t kTextOverhead = static_cast<int64_t>(sizeof(std::string)) + 64;

// The deleter of a counted text holds the text itself, so that the text and its shared
// block are one allocation; its call gives the cost back.
struct Uncount {
  int64_t cost;
  int share;
  std::string text;
  void operator()(std::string*) const { Release(share, cost); }
};

std::shared_ptr<const std::string> Hold(std::string text, int64_t cost, int share) {
  std::shared_ptr<std::string> owner(nullptr, Uncount{cost, share, std::move(text)});
  return std::shared_ptr<const std::string>(owner, &std::get_deleter<Uncount>(owner)->text);
}

}  // namespace

void SetAccountSets(int count) { account_sets.store(count < 1 ? 1 : count, std::memory_order_relaxed); }

int ShareOf(int set) {
  if (account_sets.load(std::memory_order_relaxed) <= 1) return 0;
  return set >= 1 && set < kShares ? set : 0;
}

void SetBound(int share, int64_t bytes) {
  bounds[static_cast<size_t>(share >= 0 && share < kShares ? share : 0)].store(bytes, std::memory_order_relaxed);
}

int64_t Bound(int share) {
  return bounds[static_cast<size_t>(share >= 0 && share < kShares ? share : 0)].load(std::memory_order_relaxed);
}

bool Reserve(int share, int64_t bytes, int64_t bound) {
  std::atomic<int64_t>& total = At(share);
  if (bound <= 0) {
    total.fetch_add(bytes, std::memory_order_relaxed);
    return true;
  }
  int64_t now = total.load(std::memory_order_relaxed);
  do {
    if (now + bytes > bound) return false;
  } while (!total.compare_exchange_weak(now, now + bytes, std::memory_order_relaxed));
  return true;
}

void Add(int share, int64_t bytes) { At(share).fetch_add(bytes, std::memory_order_relaxed); }

void Release(int share, int64_t bytes) { At(share).fetch_sub(bytes, std::memory_order_relaxed); }

int64_t Held(int share) { return At(share).load(std::memory_order_relaxed); }

bool Spent(int share) {
  const int64_t bound = Bound(share);
  return bound > 0 && Held(share) > bound;
}

void NoteOverPart(int share, int delta) {
  over_part[static_cast<size_t>(share >= 0 && share < kShares ? share : 0)].fetch_add(delta, std::memory_order_relaxed);
}

bool Holds(int share) {
  return over_part[static_cast<size_t>(share >= 0 && share < kShares ? share : 0)].load(std::memory_order_relaxed) > 0 &&
         Spent(share);
}

int64_t HeldByAll() {
  int64_t all = 0;
  for (const std::atomic<int64_t>& share : held) all += share.load(std::memory_order_relaxed);
  return all;
}

std::shared_ptr<const std::string> Counted(std::string text, int share) {
  const int64_t cost = static_cast<int64_t>(text.capacity()) + kTextOverhead;
  Add(share, cost);
  return Hold(std::move(text), cost, share);
}

std::shared_ptr<const std::string> Counted(std::string text, int share, int64_t bound) {
  const int64_t cost = static_cast<int64_t>(text.capacity()) + kTextOverhead;
  if (!Reserve(share, cost, bound)) return nullptr;
  return Hold(std::move(text), cost, share);
}

bool IsCounted(const std::shared_ptr<const std::string>& text) { return std::get_deleter<Uncount>(text) != nullptr; }

}  // namespace plat::memory
