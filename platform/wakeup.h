// A wake-up that one thread signals and another waits on together with its sockets
// (an eventfd): the stand-in for posting a thread message.
#pragma once

#include <chrono>
#include <vector>

namespace plat {

class Wakeup {
 public:
  Wakeup();
  ~Wakeup();
  Wakeup(const Wakeup&) = delete;
  Wakeup& operator=(const Wakeup&) = delete;

  // Makes the descriptor readable; safe from any thread, never blocks.
  void Signal();
  // Consumes every signal given so far; returns how many there were.
  unsigned long Drain();
  // The descriptor to poll for reading.
  int fd() const { return fd_; }

 private:
  int fd_;
};

// Waits until one of `fds` is readable or `timeout` passes (negative: no limit).
// Returns the indexes of the readable descriptors (hang-ups and errors count as readable).
std::vector<int> WaitReadable(const std::vector<int>& fds, std::chrono::milliseconds timeout);
// The same, watching `watch_end` besides only for its peer's end or an error, not for data
// (a socket whose data is left unread meanwhile): its index is fds.size().
std::vector<int> WaitReadable(const std::vector<int>& fds, std::chrono::milliseconds timeout, int watch_end);

}  // namespace plat
