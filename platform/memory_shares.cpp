#include "platform/memory_shares.h"

#include <array>
#include <atomic>
#include <utility>

#include "platform/batched_counts.h"

namespace plat::memory {

namespace {

// One share's bound and over-part count, each share on cache lines of its own: the threads
// of one set never write where those of another read. Its count is in `Counts`.
struct alignas(64) Share {
  std::atomic<int64_t> bound{0};
  std::atomic<int> over_part{0};
};
std::array<Share, kShares> shares{};
std::atomic<int> account_sets{1};

struct SharesTag {};
using Counts = BatchedCounts<SharesTag, kShares, kBatchBytes>;

size_t Index(int share) { return static_cast<size_t>(share >= 0 && share < kShares ? share : 0); }

// What a counted text takes beside its room: the string, the shared block and the
// allocator's headers.
constexpr int64_t kTextOverhead = static_cast<int64_t>(sizeof(std::string)) + 64;

// The deleter of a counted text holds the text itself, so that the text and its shared
// block are one allocation; its call frees the text's room, then gives the cost back.
struct Uncount {
  int64_t cost;
  int share;
  std::string text;
  void operator()(std::string*) {
    std::string().swap(text);
    Release(share, cost);
  }
};

std::shared_ptr<const std::string> Hold(std::string text, int64_t cost, int share) {
  std::shared_ptr<std::string> owner(nullptr, Uncount{cost, share, std::move(text)});
  const std::string* held = &std::get_deleter<Uncount>(owner)->text;
  // The owner's count moves to the text: no count goes up and down again for it.
  return std::shared_ptr<const std::string>(std::move(owner), held);
}

}  // namespace

void SetAccountSets(int count) { account_sets.store(count < 1 ? 1 : count, std::memory_order_relaxed); }

int ShareOf(int set) {
  if (account_sets.load(std::memory_order_relaxed) <= 1) return 0;
  return set >= 1 && set < kShares ? set : 0;
}

void SetBound(int share, int64_t bytes) { shares[Index(share)].bound.store(bytes, std::memory_order_relaxed); }

int64_t Bound(int share) { return shares[Index(share)].bound.load(std::memory_order_relaxed); }

bool Reserve(int share, int64_t bytes, int64_t bound) {
  if (bound <= 0) {
    Counts::Add(Index(share), bytes);
    return true;
  }
  // Against the settled count, this thread's own batch settled with it: a bound is kept as
  // exactly as the other threads' batches allow.
  return Counts::AddWithin(Index(share), bytes, bound);
}

void Add(int share, int64_t bytes) { Counts::Add(Index(share), bytes); }

void Release(int share, int64_t bytes) { Counts::Add(Index(share), -bytes); }

void Settle() { Counts::Settle(); }

int64_t Held(int share) { return Counts::Held(Index(share)); }

bool Spent(int share) {
  const int64_t bound = Bound(share);
  return bound > 0 && Held(share) > bound;
}

void NoteOverPart(int share, int delta) {
  shares[Index(share)].over_part.fetch_add(delta, std::memory_order_relaxed);
}

int64_t HeldByAll() {
  int64_t all = 0;
  for (int share = 0; share < kShares; ++share) all += Held(share);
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

namespace {

// The deleter of a batch's texts, which holds them all: its call frees them, then gives
// their cost back.
struct UncountAll {
  int64_t cost;
  int share;
  std::vector<std::string> texts;
  void operator()(std::string*) {
    std::vector<std::string>().swap(texts);
    Release(share, cost);
  }
};

}  // namespace

bool IsCounted(const std::shared_ptr<const std::string>& text) {
  return std::get_deleter<Uncount>(text) != nullptr || std::get_deleter<UncountAll>(text) != nullptr;
}

int CountedShare(const std::shared_ptr<const std::string>& text) {
  if (const Uncount* one = std::get_deleter<Uncount>(text)) return one->share;
  if (const UncountAll* all = std::get_deleter<UncountAll>(text)) return all->share;
  return -1;
}

void CountedBatch::Add(std::string text) {
  // Counted as Counted counts a text, the shared block's part included.
  const int64_t cost = static_cast<int64_t>(text.capacity()) + kTextOverhead;
  plat::memory::Add(share_, cost);
  cost_ += cost;
  bytes_ += text.size();
  texts_.push_back(std::move(text));
}

void CountedBatch::Take(std::vector<std::shared_ptr<const std::string>>& out) {
  if (texts_.empty()) return;
  const size_t room = texts_.capacity();
  // The count goes with the texts before the block is made: a block that cannot be made
  // gives it back itself (its deleter runs), and the batch then holds none.
  const int64_t cost = std::exchange(cost_, 0);
  bytes_ = 0;
  std::shared_ptr<std::string> owner(nullptr, UncountAll{cost, share_, std::move(texts_)});
  texts_ = std::vector<std::string>();
  texts_.reserve(room);
  out.reserve(out.size() + std::get_deleter<UncountAll>(owner)->texts.size());
  for (std::string& text : std::get_deleter<UncountAll>(owner)->texts) out.emplace_back(owner, &text);
}

void CountedBatch::Clear() {
  texts_.clear();
  bytes_ = 0;
  if (cost_ != 0) Release(share_, cost_);
  cost_ = 0;
}

}  // namespace plat::memory
