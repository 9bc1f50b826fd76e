// What the server holds for the clients of each account set, in bytes: the rows of their
// result slots, the messages queued for them, their connections' output. Each account set
// has a share of its own (with one set configured, every connection counts in share 0) and
// a bound for it; bytes are counted before they are made and given back when freed, on
// whatever thread. Process-wide, set at start-up.
//
// A thread counts in a batch of its own and settles it with the share once the batch
// reaches kBatchBytes either way, when the thread ends, and when it calls Settle (a
// connection's worker does before it waits for its client): so that the threads of a busy
// share write its count once in many replies, not for each. What a thread is told of a
// share includes its own batch; what the other threads' batches hold is not yet in it, so
// a share's count is exact to within kBatchBytes for each thread that has counted since it
// last settled. A bounded Reserve settles its own thread's batch with what it counts.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace plat::memory {

inline constexpr int kShares = 20;
// The most a thread holds of a share's count before it settles it.
inline constexpr int64_t kBatchBytes = 16 * 1024;

// How many account sets are configured: with more than one, set n counts in share n.
void SetAccountSets(int count);
// The share of account set `set` (0 for none, or with one set configured).
int ShareOf(int set);
// The bound of a share in bytes (0: none).
void SetBound(int share, int64_t bytes);
int64_t Bound(int share);

// Counts `bytes` in the share unless that would pass `bound` (0: no bound); false: not
// counted.
bool Reserve(int share, int64_t bytes, int64_t bound);
// Counts `bytes` in the share whatever it holds.
void Add(int share, int64_t bytes);
void Release(int share, int64_t bytes);
// Settles what this thread has counted and not yet settled, in every share.
void Settle();
// What the share holds now, and whether that passes its bound.
int64_t Held(int share);
bool Spent(int share);
// A connection of the share has come over its part of it (+1), or back under it (-1).
void NoteOverPart(int share, int delta);
// What every share holds together.
int64_t HeldByAll();

// A text counted in a share for as long as it lives: its room and what its holder takes
// beside it (the shared block). One copy for every receiver of the same bytes.
std::shared_ptr<const std::string> Counted(std::string text, int share);
// The same unless its cost would pass `bound` (0: none): then null, and nothing counted.
std::shared_ptr<const std::string> Counted(std::string text, int share, int64_t bound);
// Whether a text was made by Counted or taken from a CountedBatch.
bool IsCounted(const std::shared_ptr<const std::string>& text);
// The share such a text counts in; -1 for a text that counts in none.
int CountedShare(const std::shared_ptr<const std::string>& text);

// Texts counted in a share one by one as they are added, then held together in one shared
// block for as long as any of them lives, and given back when the last goes: a batch of
// replies queued at once (a synchronisation's rows) pays for one block, not one a text.
// Not thread-safe: one caller's.
class CountedBatch {
 public:
  explicit CountedBatch(int share) : share_(share) {}
  ~CountedBatch() { Clear(); }
  CountedBatch(const CountedBatch&) = delete;
  CountedBatch& operator=(const CountedBatch&) = delete;

  // Counts `text` and keeps it.
  void Add(std::string text);
  size_t size() const { return texts_.size(); }
  bool empty() const { return texts_.empty(); }
  // The bytes of the texts kept.
  size_t bytes() const { return bytes_; }
  // Hands the texts over, in their order, appended to `out`: counted (IsCounted), sharing
  // one block that gives their count back when the last of them goes. Empties the batch.
  void Take(std::vector<std::shared_ptr<const std::string>>& out);
  // Lets the texts go and gives their count back.
  void Clear();

 private:
  int share_;
  std::vector<std::string> texts_;
  size_t bytes_ = 0;
  int64_t cost_ = 0;  // what is counted for them
};

}  // namespace plat::memory
