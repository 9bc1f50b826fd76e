// Memory that the server's clients made it hold goes back to the system once it is freed.
//
// glibc keeps a freed block under the mapping threshold (256 KiB, app/main.cpp) in the heap
// it came from, for reuse, and gives back to the system only the free top of a heap. After
// many such blocks are freed at once (the replies queued for a client that took none of them,
// a result slot's rows), the pages between the blocks still in use stay resident: the server
// would go on holding what its peak took. So the places that let go of much at once note it
// here, and once the notes add up to kReturnAfter a thread of its own hands the free pages of
// every heap back (malloc_trim), at most once every kReturnEvery: steady traffic, whose
// blocks are reused at once, never waits for it, and a release is back within about a second.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>

namespace plat {

// The released bytes that make a return due, and the least time between two returns.
inline constexpr std::size_t kReturnAfter = 16u << 20;
inline constexpr std::chrono::milliseconds kReturnEvery{1000};
// What was released while a return ran or in the kReturnEvery after it is returned too once
// it reaches this: the last of a large release is not left behind.
inline constexpr std::size_t kSettleAfter = 1u << 20;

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

  // Wakes the thread for a return (NoteReleased).
  void Due();
  // How many returns were made so far.
  uint64_t Returns();

 private:
  void Run();

  std::mutex lock_;
  std::condition_variable wake_;
  std::atomic<bool> due_{false};
  bool stopping_ = false;
  uint64_t returns_ = 0;
  std::thread thread_;
};

}  // namespace plat
