// Memory that the server's clients made it hold goes back to the system once it is freed.
//
// glibc keeps a freed block under the mapping threshold (256 KiB, app/main.cpp) in the heap
// it came from, for reuse, and gives back to the system only the free top of a heap. After
// many such blocks are freed at once (the replies queued for a client that took none of them,
// a result slot's rows), the pages between the blocks still in use stay resident: the server
// would go on holding what its peak took. So the places that let go of much at once note it
// here, and a thread of its own hands the free pages of every heap back (malloc_trim): once
// the notes add up to kReturnAtOnce as soon as it may, once they add up to kReturnAfter
// kReturnEvery later (so that what follows a release joins it), and at most once every
// kReturnEvery. A release is back within about two seconds.
//
// A return hands back every free page of the heaps, and the pages that steady work frees
// and takes again are then faulted in anew by the next requests. So a return that is due
// is made only when the heaps hold more free than kKeepFree and more free than in use
// (WorthReturning): what the load left once it has gone, not what the work going on reuses.
// Heaps that hold more than kKeepFree free are looked at again every kReturnEvery until
// their return is made, so that a release is back within about two seconds of the work
// that outweighed it going.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <thread>

#include "platform/mutex.h"

namespace plat {

// The released bytes that make a return due, those that make it due at once, and the least
// time between two returns (also the wait of a return that is not due at once).
inline constexpr std::size_t kReturnAfter = 1u << 20;
inline constexpr std::size_t kReturnAtOnce = 16u << 20;
inline constexpr std::chrono::milliseconds kReturnEvery{1000};
// What the heaps may keep free for reuse without a return.
inline constexpr std::size_t kKeepFree = 8u << 20;

// Whether heaps that hold `free_bytes` free and `in_use` in use are worth a return.
bool WorthReturning(std::size_t free_bytes, std::size_t in_use);

// Notes `bytes` just freed. Any thread; one atomic addition, and a wake-up of the returning
// thread when a return becomes due. Without a MemoryReturn it only counts: the first note
// once one runs wakes it for what the count holds.
void NoteReleased(std::size_t bytes);

// The thread that gives freed memory back, one in the process (the server's runtime makes
// it); from its making to its end the notes wake it.
class MemoryReturn {
 public:
  MemoryReturn();
  ~MemoryReturn();
  MemoryReturn(const MemoryReturn&) = delete;
  MemoryReturn& operator=(const MemoryReturn&) = delete;

  // Wakes the thread for a return (NoteReleased); `at_once`: kReturnAtOnce is reached.
  void Due(bool at_once) EXCLUDES(lock_);
  // How many returns that were due were looked at so far (made, or not worth it).
  uint64_t Returns() EXCLUDES(lock_);

 private:
  void Run() EXCLUDES(lock_);

  Mutex lock_;
  std::condition_variable wake_;
  std::atomic<bool> due_{false};
  bool stopping_ GUARDED_BY(lock_) = false;
  uint64_t returns_ GUARDED_BY(lock_) = 0;
  std::thread thread_;
};

}  // namespace plat
