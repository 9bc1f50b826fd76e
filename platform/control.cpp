#include "platform/control.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/files.h"

namespace plat {
namespace {

constexpr size_t kHeader = 9;                   // type letter and eight digits
constexpr size_t kMaxPayload = 16 * 1024 * 1024;  // far above any view or form

bool FillAddress(const std::string& path, sockaddr_un* addr) {
  std::memset(addr, 0, sizeof *addr);
  addr->sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof addr->sun_path) return false;
  std::memcpy(addr->sun_path, path.data(), path.size());
  return true;
}

}  // namespace

ControlLink::ControlLink(int fd) : fd_(fd) {
  // A console that stops reading must not hold the server's main thread for long.
  timeval tv{5, 0};
  setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

ControlLink::~ControlLink() { close(fd_); }

bool ControlLink::Send(char type, const std::string& payload) {
  if (payload.size() > kMaxPayload) return false;
  char head[kHeader + 1];
  std::snprintf(head, sizeof head, "%c%08zu", type, payload.size());
  std::string frame(head, kHeader);
  frame += payload;
  size_t done = 0;
  while (done < frame.size()) {
    ssize_t n = send(fd_, frame.data() + done, frame.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

bool ControlLink::ReadAvailable() {
  char buf[4096];
  for (;;) {
    ssize_t n = recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
    if (n > 0) {
      in_.append(buf, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return !closed_;
    closed_ = true;
    return false;
  }
}

bool ControlLink::Next(ControlMessage* out) {
  if (in_.size() < kHeader) return false;
  size_t length = 0;
  for (size_t i = 1; i < kHeader; ++i) {
    char c = in_[i];
    if (c < '0' || c > '9') {  // not our framing: treat the link as broken
      in_.clear();
      closed_ = true;
      return false;
    }
    length = length * 10 + static_cast<size_t>(c - '0');
  }
  if (length > kMaxPayload) {
    in_.clear();
    closed_ = true;
    return false;
  }
  if (in_.size() < kHeader + length) return false;
  out->type = in_[0];
  out->payload = in_.substr(kHeader, length);
  in_.erase(0, kHeader + length);
  return true;
}

bool ControlLink::Wait(ControlMessage* out, int interrupt_fd, int background_fd,
                       const std::function<void()>& background) {
  if (!background) background_fd = -1;
  for (;;) {
    if (Next(out)) return true;
    if (closed_) return false;
    // A descriptor of -1 is passed over by poll.
    pollfd p[3] = {{fd_, POLLIN, 0}, {interrupt_fd, POLLIN, 0}, {background_fd, POLLIN, 0}};
    int rc = poll(p, 3, -1);
    if (rc < 0 && errno == EINTR) continue;
    if (rc < 0) return false;
    if (interrupt_fd >= 0 && p[1].revents) return false;
    if (background_fd >= 0 && p[2].revents) background();
    if (p[0].revents) ReadAvailable();  // a close is seen on the next round, after what came before it
  }
}

ControlListener::~ControlListener() {
  if (fd_ >= 0) {
    close(fd_);
    unlink(path_.c_str());
  }
}

bool ControlListener::Open(const std::string& folder, const std::string& name) {
  if (!MakePrivateFolder(folder)) return false;
  std::string path = folder + "/" + name;
  // Bound and listening under a temporary name first, then renamed: a console that finds
  // the socket's name can always connect to it.
  const std::string pending = path + ".new";
  sockaddr_un addr;
  if (!FillAddress(pending, &addr)) return false;
  struct stat st;
  for (const std::string& p : {path, pending}) {
    if (lstat(p.c_str(), &st) == 0) {
      if (!S_ISSOCK(st.st_mode) || unlink(p.c_str()) != 0) return false;
    }
  }
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      chmod(pending.c_str(), 0600) != 0 || listen(fd, 4) != 0 ||
      rename(pending.c_str(), path.c_str()) != 0) {
    close(fd);
    unlink(pending.c_str());
    return false;
  }
  fd_ = fd;
  path_ = path;
  return true;
}

std::unique_ptr<ControlLink> ControlListener::Accept() {
  int fd = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return nullptr;
  ucred cred{};
  socklen_t len = sizeof cred;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != geteuid()) {
    close(fd);
    return nullptr;
  }
  return std::make_unique<ControlLink>(fd);
}

std::unique_ptr<ControlLink> ControlConnect(const std::string& path) {
  sockaddr_un addr;
  if (!FillAddress(path, &addr)) return nullptr;
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return nullptr;
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return nullptr;
  }
  return std::make_unique<ControlLink>(fd);
}

}  // namespace plat
