/*
 * Wraps IPv4 TCP descriptors so that each has one owner, which closes it. A listener is opened,
 * then polled, and its accept step hands out non-blocking connections; the connect functions hand
 * out blocking ones. Reads and writes retry when a signal interrupts them and fold errno into two
 * negative results, so callers need not look at errno. The listener also keeps a spare descriptor,
 * guarded by a lock, which it gives up briefly to shed a connection when descriptors run out.
 */
#include "platform/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

namespace plat {

namespace {

// True means that poll reported something, which includes an error or a hang-up as well as the
// requested event, so the next call on the socket may still fail. A negative timeout waits without
// limit.
bool WaitFor(int fd, short events, std::chrono::milliseconds timeout) {
  // poll skips a negative descriptor and would just sleep out the timeout, so a closed socket is
  // answered here.
  if (fd < 0) return false;
  pollfd p{fd, events, 0};
  int rc;
  do {
    rc = poll(&p, 1, static_cast<int>(timeout.count()));
  } while (rc < 0 && errno == EINTR);
  return rc > 0;
}

// Reads errno, so it must run before any other call that may change it, such as the close on a
// failure path.
std::string ErrorText(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

}  // namespace

TcpSocket::~TcpSocket() { Close(); }

// The source is left at -1, so its destructor does not close the descriptor that now belongs to
// this object.
TcpSocket::TcpSocket(TcpSocket&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

TcpSocket& TcpSocket::operator=(TcpSocket&& other) noexcept {
  // Without this test a self-move would close the descriptor and then lose it.
  if (this != &other) {
    Close();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

void TcpSocket::Close() {
  // Cleared first: the number may belong to a new connection as soon as it is closed.
  const int fd = fd_;
  fd_ = -1;
  if (fd >= 0) ::close(fd);
}

void TcpSocket::Abort() {
  if (fd_ < 0) return;
  // Lingering switched on with a time of zero makes close drop unsent data and send a reset, so
  // this must be set before Close.
  linger reset{1, 0};
  setsockopt(fd_, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  Close();
}

bool TcpSocket::SetNonBlocking(bool on) {
  if (fd_ < 0) return false;
  int flags = fcntl(fd_, F_GETFL, 0);
  if (flags < 0) return false;
  flags = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
  return fcntl(fd_, F_SETFL, flags) == 0;
}

long TcpSocket::Receive(void* buffer, long count) {
  if (fd_ < 0) return kFailed;
  ssize_t n;
  do {
    n = ::recv(fd_, buffer, static_cast<size_t>(count), 0);
  } while (n < 0 && errno == EINTR);
  // Zero passes through as a count and means the peer's orderly end; it must not be taken for
  // kWouldBlock.
  if (n >= 0) return static_cast<long>(n);
  return (errno == EAGAIN || errno == EWOULDBLOCK) ? kWouldBlock : kFailed;
}

long TcpSocket::Peek(void* buffer, long count) {
  if (fd_ < 0) return kFailed;
  ssize_t n;
  do {
    // MSG_DONTWAIT keeps this call from waiting even on a blocking socket, where Receive would
    // wait.
    n = ::recv(fd_, buffer, static_cast<size_t>(count), MSG_PEEK | MSG_DONTWAIT);
  } while (n < 0 && errno == EINTR);
  if (n >= 0) return static_cast<long>(n);
  return (errno == EAGAIN || errno == EWOULDBLOCK) ? kWouldBlock : kFailed;
}

long TcpSocket::SendSome(const void* buffer, long count) {
  if (fd_ < 0) return kFailed;
  ssize_t n;
  do {
    // With MSG_NOSIGNAL a vanished peer gives EPIPE, hence kFailed, instead of SIGPIPE. The count
    // may be less than asked for, and the caller must then send the rest itself.
    n = ::send(fd_, buffer, static_cast<size_t>(count), MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  if (n >= 0) return static_cast<long>(n);
  return (errno == EAGAIN || errno == EWOULDBLOCK) ? kWouldBlock : kFailed;
}

bool TcpSocket::WaitWritable(std::chrono::milliseconds timeout) const {
  return WaitFor(fd_, POLLOUT, timeout);
}

bool TcpSocket::WaitReadable(std::chrono::milliseconds timeout) const {
  return WaitFor(fd_, POLLIN, timeout);
}

std::string TcpSocket::PeerAddress() const {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  if (fd_ < 0 || getpeername(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return "";
  char text[INET_ADDRSTRLEN] = {};
  if (inet_ntop(AF_INET, &addr.sin_addr, text, sizeof text) == nullptr) return "";
  return text;
}

long TcpSocket::Unacknowledged() const {
  int queued = 0;
  // Counts both unsent and unacknowledged bytes. With 10000 written, 6000 sent and 2000 of those
  // acknowledged, this gives 8000, while Unsent gives 4000.
  if (fd_ < 0 || ::ioctl(fd_, SIOCOUTQ, &queued) != 0) return -1;
  return queued;
}

long TcpSocket::Unsent() const {
  int queued = 0;
  if (fd_ < 0 || ::ioctl(fd_, SIOCOUTQNSD, &queued) != 0) return -1;
  return queued;
}

bool TcpSocket::SetUnsentLowWater(int bytes) {
  return fd_ >= 0 && setsockopt(fd_, IPPROTO_TCP, TCP_NOTSENT_LOWAT, &bytes, sizeof bytes) == 0;
}

long TcpSocket::Unread() const {
  int queued = 0;
  if (fd_ < 0 || ::ioctl(fd_, SIOCINQ, &queued) != 0) return -1;
  return queued;
}

TcpListener::~TcpListener() { Close(); }

bool TcpListener::Open(int port, int backlog, std::string* error) {
  // Opening again first drops the earlier socket and reserve, so every failure below leaves the
  // listener closed.
  Close();
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    if (error) *error = ErrorText("socket");
    return false;
  }
  int one = 1;
  // Lets a restarted server bind its port while old connections on it are still in TIME_WAIT.
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    if (error) *error = ErrorText("bind");
    ::close(fd);
    return false;
  }
  if (listen(fd, backlog) != 0) {
    if (error) *error = ErrorText("listen");
    ::close(fd);
    return false;
  }
  // Stored only once the socket listens, so IsOpen is never true for a half-made one.
  fd_ = fd;
  MutexLock hold(reserve_lock_);
  // If this fails the listener still works; Accept tries to open the reserve again after it has
  // had to shed.
  if (reserve_fd_ < 0) reserve_fd_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  return true;
}

void TcpListener::Close() {
  const int fd = fd_;
  fd_ = -1;
  if (fd >= 0) ::close(fd);
  MutexLock hold(reserve_lock_);
  if (reserve_fd_ >= 0) ::close(reserve_fd_);
  reserve_fd_ = -1;
}

int TcpListener::LocalPort() const {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  // Asks the kernel rather than remembering Open's argument, because port 0 there lets the system
  // choose.
  if (fd_ < 0 || getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return 0;
  return ntohs(addr.sin_port);
}

bool TcpListener::DeferAcceptUntilData(std::chrono::seconds longest) {
  if (fd_ < 0) return false;
  int seconds = static_cast<int>(longest.count());
  return setsockopt(fd_, IPPROTO_TCP, TCP_DEFER_ACCEPT, &seconds, sizeof seconds) == 0;
}

namespace {

int AcceptOne(int listener) {
  int fd;
  do {
    // On Linux an accepted socket does not inherit the listener's non-blocking mode, so both flags
    // are asked for here.
    fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Tells a lack of descriptors (process or system wide) or memory from ordinary outcomes such as
// EAGAIN, for which nothing is shed.
bool OutOfRoom(int error) { return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM; }

}  // namespace

bool TcpListener::Accept(TcpSocket& out, bool* shed) {
  if (shed != nullptr) *shed = false;
  if (fd_ < 0) return false;
  int fd = AcceptOne(fd_);
  if (fd < 0 && OutOfRoom(errno)) {
    // The reserve descriptor makes room for this one accept: the connection is reset,
    // and the reserve taken again at once.
    MutexLock hold(reserve_lock_);
    // The lock is held from this close until the reserve is reopened, so two threads that both run
    // out do not mix their steps.
    if (reserve_fd_ >= 0) ::close(reserve_fd_);
    const int taken = AcceptOne(fd_);
    if (taken >= 0) {
      // Abort also frees the descriptor just taken, which leaves room for reopening the reserve
      // below.
      TcpSocket(taken).Abort();
      if (shed != nullptr) *shed = true;
    }
    reserve_fd_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    // No reserve to take it with (another thread took the descriptor freed for it): the
    // connection stays queued and the listener readable, so the caller waits a little
    // before it looks again rather than spin.
    if (taken < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return false;
  }
  if (fd < 0) return false;
  // Every message is one small write: sent at once, not held back for the peer's
  // delayed acknowledgement.
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  // What is in flight to one peer stays bounded: the kernel holds at most twice this (its
  // own bookkeeping included) of what the peer has not acknowledged, whatever it would
  // grow the buffer to.
  setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &kAcceptedSendBuffer, sizeof kAcceptedSendBuffer);
  out = TcpSocket(fd);
  return true;
}

bool ConnectTcp(const std::string& host, int port, TcpSocket& out, std::string* error) {
  // A negative timeout selects the unlimited, blocking path of the other overload.
  return ConnectTcp(host, port, out, error, std::chrono::milliseconds(-1));
}

bool ConnectTcp(const std::string& host, int port, TcpSocket& out, std::string* error,
                std::chrono::milliseconds timeout) {
  const bool limited = timeout.count() >= 0;
  // A non-blocking connect returns at once, so the waiting can be done by poll, which takes a
  // timeout.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (limited ? SOCK_NONBLOCK : 0), 0);
  if (fd < 0) {
    if (error) *error = ErrorText("socket");
    return false;
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1) {
    if (error) *error = "bad address " + host;
    ::close(fd);
    return false;
  }
  int rc;
  do {
    // Only the unlimited path repeats an interrupted connect; the limited one goes on to wait for
    // the attempt already under way.
    rc = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  } while (rc < 0 && errno == EINTR && !limited);
  if (rc != 0 && limited && (errno == EINPROGRESS || errno == EINTR)) {
    // Connected once the socket is writable and no error is pending on it.
    int pending = ETIMEDOUT;
    // When the wait ends without an event, `pending` keeps ETIMEDOUT and becomes the reported
    // reason. Otherwise SO_ERROR replaces it, with 0 for a connection made.
    if (WaitFor(fd, POLLOUT, timeout)) {
      socklen_t len = sizeof pending;
      if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &pending, &len) != 0) pending = errno;
    }
    // Put back into errno because ErrorText below reads the reason from there.
    errno = pending;
    rc = pending == 0 ? 0 : -1;
  }
  // A limited connect ends by clearing O_NONBLOCK, so both overloads hand out a blocking socket;
  // failing to clear it counts as a failed connect.
  if (rc != 0 || (limited && fcntl(fd, F_SETFL, fcntl(fd, F_GETFL, 0) & ~O_NONBLOCK) != 0)) {
    if (error) *error = ErrorText("connect");
    ::close(fd);
    return false;
  }
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  out = TcpSocket(fd);
  return true;
}

}  // namespace plat
