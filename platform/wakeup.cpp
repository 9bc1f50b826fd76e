/*
 * Lets a thread sleep in poll on its sockets and an eventfd together, so another thread can wake
 * it by adding to the eventfd's counter. The counter stays readable until drained, so a signal
 * given before the wait still ends it.
 */
#include "platform/wakeup.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

namespace plat {

Wakeup::Wakeup() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
}

Wakeup::~Wakeup() { close(fd_); }

void Wakeup::Signal() {
  uint64_t one = 1;
  // A full counter (2^64-2 pending signals) is still readable, so a failed write loses nothing.
  ssize_t n = write(fd_, &one, sizeof one);
  (void)n;
}

unsigned long Wakeup::Drain() {
  uint64_t count = 0;
  // One read takes the whole sum and resets it: three signals give 3, and a second call fails at
  // once (non-blocking) and gives 0.
  if (read(fd_, &count, sizeof count) != sizeof count) return 0;
  return static_cast<unsigned long>(count);
}

std::vector<int> WaitReadable(const std::vector<int>& fds, std::chrono::milliseconds timeout) {
  return WaitReadable(fds, timeout, -1);
}

std::vector<int> WaitReadable(const std::vector<int>& fds, std::chrono::milliseconds timeout, int watch_end) {
  std::vector<pollfd> p(fds.size());
  for (size_t i = 0; i < fds.size(); ++i) p[i] = pollfd{fds[i], POLLIN, 0};
  // Without POLLIN, unread data here cannot end the wait.
  if (watch_end >= 0) p.push_back(pollfd{watch_end, POLLRDHUP, 0});
  int rc;
  do {
    rc = poll(p.data(), p.size(), timeout.count() < 0 ? -1 : static_cast<int>(timeout.count()));
  } while (rc < 0 && errno == EINTR);
  std::vector<int> ready;
  // Empty on a timeout and on a poll failure other than EINTR alike.
  if (rc <= 0) return ready;
  for (size_t i = 0; i < p.size(); ++i) {
    // poll reports POLLHUP, POLLERR and POLLNVAL unasked.
    if (p[i].revents & (POLLIN | POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) ready.push_back(static_cast<int>(i));
  }
  return ready;
}

}  // namespace plat
