#include "platform/memory_shares.h"

#include <array>
#include <atomic>
#include <utility>

namespace plat::memory {

namespace {

// One share's figures, each share on cache lines of its own: the threads of one set never
// write where those of another read.
struct alignas(64) Share {
  std::atomic<int64_t> held{0};
  std::atomic<int64_t> bound{0};
  std::atomic<int> over_part{0};
};
std::array<Share, kShares> shares{};
std::atomic<int> account_sets{1};

size_t Index(int share) { return static_cast<size_t>(share >= 0 && share < kShares ? share : 0); }

// What this thread has counted and not yet settled, by share. Plain (no destructor), so
// that a count costs no check of its making; `Leaving` settles it at the thread's end.
struct Batch {
  std::array<int64_t, kShares> pending{};
  bool any = false;     // some entry of `pending` may be non-zero
  bool joined = false;  // the thread's Leaving is made
  bool gone = false;    // the thread is ending: every count goes to its share at once
};
thread_local Batch batch;

void SettleAll(Batch& b) {
  for (size_t i = 0; i < b.pending.size(); ++i) {
    if (b.pending[i] == 0) continue;
    shares[i].held.fetch_add(b.pending[i], std::memory_order_relaxed);
    b.pending[i] = 0;
  }
  b.any = false;
}

struct Leaving {
  ~Leaving() {
    SettleAll(batch);
    batch.gone = true;
  }
};

void Count(size_t share, int64_t bytes) {
  Batch& b = batch;
  if (b.gone) {
    shares[share].held.fetch_add(bytes, std::memory_order_relaxed);
    return;
  }
  if (!b.joined) {
    b.joined = true;
    static thread_local Leaving leaving;
    (void)leaving;
  }
  int64_t& pending = b.pending[share];
  pending += bytes;
  b.any = true;
  if (pending >= kBatchBytes || pending <= -kBatchBytes) {
    shares[share].held.fetch_add(pending, std::memory_order_relaxed);
    pending = 0;
  }
}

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
  const size_t i = Index(share);
  if (bound <= 0) {
    Count(i, bytes);
    return true;
  }
  // Against the settled count, this thread's own batch settled with it: a bound is kept as
  // exactly as the other threads' batches allow.
  Batch& b = batch;
  const int64_t mine = b.gone ? 0 : b.pending[i];
  std::atomic<int64_t>& total = shares[i].held;
  int64_t now = total.load(std::memory_order_relaxed);
  do {
    if (now + mine + bytes > bound) return false;
  } while (!total.compare_exchange_weak(now, now + mine + bytes, std::memory_order_relaxed));
  if (!b.gone) b.pending[i] = 0;
  return true;
}

void Add(int share, int64_t bytes) { Count(Index(share), bytes); }

void Release(int share, int64_t bytes) { Count(Index(share), -bytes); }

void Settle() {
  Batch& b = batch;
  if (b.any && !b.gone) SettleAll(b);
}

int64_t Held(int share) {
  const size_t i = Index(share);
  const Batch& b = batch;
  return shares[i].held.load(std::memory_order_relaxed) + (b.gone ? 0 : b.pending[i]);
}

bool Spent(int share) {
  const int64_t bound = Bound(share);
  return bound > 0 && Held(share) > bound;
}

void NoteOverPart(int share, int delta) {
  shares[Index(share)].over_part.fetch_add(delta, std::memory_order_relaxed);
}

bool Holds(int share) { return shares[Index(share)].over_part.load(std::memory_order_relaxed) > 0 && Spent(share); }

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
