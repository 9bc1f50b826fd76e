// TCP sockets of the platform layer: a connection that reads and writes without
// blocking, and a listening socket. Stand-ins for the framework's socket classes.
#pragma once

#include <chrono>
#include <string>

#include "platform/mutex.h"

namespace plat {

// The send buffer of an accepted connection (SO_SNDBUF), in bytes: what may be in flight
// to its peer is at most twice this.
inline constexpr int kAcceptedSendBuffer = 128 * 1024;

// One connected TCP socket; owns its descriptor.
class TcpSocket {
 public:
  // Results of Receive and SendSome besides a byte count.
  static constexpr long kWouldBlock = -1;
  static constexpr long kFailed = -2;

  TcpSocket() = default;
  explicit TcpSocket(int fd) : fd_(fd) {}
  ~TcpSocket();
  TcpSocket(TcpSocket&& other) noexcept;
  TcpSocket& operator=(TcpSocket&& other) noexcept;
  TcpSocket(const TcpSocket&) = delete;
  TcpSocket& operator=(const TcpSocket&) = delete;

  bool IsOpen() const { return fd_ >= 0; }
  // The descriptor to poll, or -1 when closed.
  int fd() const { return fd_; }
  void Close();
  // Closes with a reset instead of the orderly end: the peer's next read fails and no
  // side keeps the connection in its closing states.
  void Abort();
  // Makes reads and writes return at once instead of waiting.
  bool SetNonBlocking(bool on);

  // Reads up to `count` bytes: the number read, 0 when the peer has closed, kWouldBlock
  // when nothing is there yet, kFailed on an error (or when closed).
  long Receive(void* buffer, long count);
  // Like Receive, but the bytes stay to be read again.
  long Peek(void* buffer, long count);
  // Writes up to `count` bytes: the number written, kWouldBlock when the socket cannot
  // take any now, kFailed on an error (a vanished peer never raises a signal).
  long SendSome(const void* buffer, long count);
  // Waits until the socket can be written or read, at most `timeout`; false on timeout.
  bool WaitWritable(std::chrono::milliseconds timeout) const;
  bool WaitReadable(std::chrono::milliseconds timeout) const;

  // The peer's IPv4 address as dotted decimal text ("" when unknown).
  std::string PeerAddress() const;

  // The bytes written that the peer has not yet acknowledged, sent or not (the kernel's
  // send queue); -1 when unknown. As the peer reads, it shrinks.
  long Unacknowledged() const;
  // The bytes written that the kernel has not yet sent (the part of its send queue not in
  // flight); -1 when unknown.
  long Unsent() const;
  // Has the socket report itself writable only once fewer than `bytes` written wait
  // unsent; false when the system refuses it.
  bool SetUnsentLowWater(int bytes);
  // The bytes received that have not yet been read (the kernel's receive queue); -1 when
  // unknown.
  long Unread() const;
  // The receive window that the peer last advertised, in bytes: it shrinks by what the
  // peer's program has not yet read of what its system took; -1 when unknown.
  long PeerWindow() const;

 private:
  int fd_ = -1;
};

// A listening TCP socket on every local IPv4 address, with address reuse on.
class TcpListener {
 public:
  TcpListener() = default;
  ~TcpListener();
  TcpListener(const TcpListener&) = delete;
  TcpListener& operator=(const TcpListener&) = delete;

  // Binds `port` (0 picks a free one) and listens with `backlog`. On failure returns
  // false with the reason in `error` and stays closed.
  bool Open(int port, int backlog, std::string* error) EXCLUDES(reserve_lock_);
  void Close() EXCLUDES(reserve_lock_);
  bool IsOpen() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  // The bound port, or 0 when closed.
  int LocalPort() const;
  // From now on hands a connection to Accept only once its first bytes have arrived, or
  // after about `longest` without any: a connection that is reset before it sends a byte
  // never reaches the program. False when the system does not offer it.
  bool DeferAcceptUntilData(std::chrono::seconds longest);
  // Takes one waiting connection without blocking; false when none is waiting or the
  // accept failed. The new socket is non-blocking. When the process has no descriptor
  // (or the system no memory) left for it, the waiting connection is taken with the
  // listener's reserve descriptor and reset at once, so that it neither stays queued,
  // keeping the listener readable, nor waits for room: false then, with `shed` set.
  bool Accept(TcpSocket& out, bool* shed = nullptr) EXCLUDES(reserve_lock_);

 private:
  int fd_ = -1;
  Mutex reserve_lock_;
  // Held open for the accept that finds no descriptor left (see Accept).
  int reserve_fd_ GUARDED_BY(reserve_lock_) = -1;
};

// Opens a blocking connection to `host`:`port` (IPv4 dotted text). False with a reason
// in `error` when it fails.
bool ConnectTcp(const std::string& host, int port, TcpSocket& out, std::string* error);
// The same, giving up after `timeout` (a listener whose queue is full lets a connect
// wait for long).
bool ConnectTcp(const std::string& host, int port, TcpSocket& out, std::string* error,
                std::chrono::milliseconds timeout);

}  // namespace plat
