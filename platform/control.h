// The local control channel: a Unix stream socket through which a console started
// later reaches a running server. Only the server's own user may connect: the socket
// lives in a folder of mode 0700, has mode 0600 itself, and every accepted peer's user
// id is checked against ours.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace plat {

// One message on the channel: a type letter and its payload bytes.
struct ControlMessage {
  char type = 0;
  std::string payload;
};

// One connected end of the channel. Messages are framed as the type letter, the
// payload length in eight decimal digits and the payload.
class ControlLink {
 public:
  explicit ControlLink(int fd);
  ~ControlLink();
  ControlLink(const ControlLink&) = delete;
  ControlLink& operator=(const ControlLink&) = delete;

  int fd() const { return fd_; }
  // True once the peer has closed its end (or the framing broke).
  bool Closed() const { return closed_; }
  // Sends one message; false when the peer is gone or stopped reading for too long.
  bool Send(char type, const std::string& payload);
  // Takes what has arrived without waiting; false once the peer has closed its end.
  bool ReadAvailable();
  // Moves the next complete message into `out`; false when none is complete yet.
  bool Next(ControlMessage* out);
  // Waits for the next complete message. False when the peer closed, or when
  // `interrupt_fd` (if not -1) became readable first. Meanwhile `background` runs each
  // time `background_fd` (if not -1) becomes readable.
  bool Wait(ControlMessage* out, int interrupt_fd, int background_fd = -1,
            const std::function<void()>& background = {});

 private:
  int fd_;
  bool closed_ = false;
  std::string in_;
};

// The server's listening end.
class ControlListener {
 public:
  ControlListener() = default;
  ~ControlListener();
  ControlListener(const ControlListener&) = delete;
  ControlListener& operator=(const ControlListener&) = delete;

  // Listens on `folder`/`name`; the folder is made private, a stale socket left by an
  // earlier run is replaced. The caller must already hold the directory's instance
  // guard, so no live server owns that socket.
  bool Open(const std::string& folder, const std::string& name);
  int fd() const { return fd_; }
  // Accepts one waiting peer. Null when there was none, or when it runs under another
  // user id (it is disconnected at once).
  std::unique_ptr<ControlLink> Accept();

 private:
  int fd_ = -1;
  std::string path_;
};

// Connects to a server's channel; null when nothing listens at `path`.
std::unique_ptr<ControlLink> ControlConnect(const std::string& path);

}  // namespace plat
