#include "tests/support/hold_point.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <future>
#include <thread>

#include "tests/support/test_client.h"

namespace testsupport {

HoldPoint::HoldPoint(const std::string& dir, const std::string& name) : fifo_(dir + "/" + name) {
  ::mkfifo(fifo_.c_str(), 0600);
  ::mkfifo((fifo_ + ".held").c_str(), 0600);
}

HoldPoint::~HoldPoint() {
  Disarm();
  if (held_) {
    Release();
    return;
  }
  // A server that reached the point without the test waiting for it (the test failed
  // first) goes on as well; one that never comes leaves this helper thread waiting.
  std::thread([fifo = fifo_] {
    int held = ::open((fifo + ".held").c_str(), O_RDONLY);
    char byte;
    if (held >= 0 && ::read(held, &byte, 1) == 1) {
      int command = ::open(fifo.c_str(), O_WRONLY);
      if (command >= 0) ::close(command);
    }
    if (held >= 0) ::close(held);
  }).detach();
}

void HoldPoint::Arm() { std::ofstream(fifo_ + ".armed").put('1'); }

void HoldPoint::Disarm() { std::remove((fifo_ + ".armed").c_str()); }

bool HoldPoint::WaitHeld() {
  if (held_) return true;
  // The server writes its byte once it is held at the point, each time anew.
  const std::string path = fifo_ + ".held";
  std::future<bool> read = std::async(std::launch::async, [path] {
    int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) return false;
    char byte;
    const bool got = ::read(fd, &byte, 1) == 1;
    ::close(fd);
    return got;
  });
  if (read.wait_for(TestClient::kSafetyLimit) != std::future_status::ready) {
    // Not held: a writer of our own lets the waiting open return, with nothing to read.
    int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) ::close(fd);
    read.wait();
    return false;
  }
  held_ = read.get();
  return held_;
}

void HoldPoint::Release(bool fail) {
  if (!held_) return;
  held_ = false;
  int fd = ::open(fifo_.c_str(), O_WRONLY);  // the held server opens its end at once
  if (fd < 0) return;
  const char command = fail ? 'f' : 'c';
  [[maybe_unused]] ssize_t written = ::write(fd, &command, 1);
  ::close(fd);
}

}  // namespace testsupport
