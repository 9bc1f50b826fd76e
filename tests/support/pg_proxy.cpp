#include "tests/support/pg_proxy.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstring>

#include "platform/socket.h"
#include "tests/support/time_scale.h"

namespace testdb {
namespace {

uint32_t Int32At(const std::string& b, size_t at) {
  return (static_cast<uint32_t>(static_cast<unsigned char>(b[at])) << 24) |
         (static_cast<uint32_t>(static_cast<unsigned char>(b[at + 1])) << 16) |
         (static_cast<uint32_t>(static_cast<unsigned char>(b[at + 2])) << 8) |
         static_cast<uint32_t>(static_cast<unsigned char>(b[at + 3]));
}

// The start-up packets that the server answers with one byte, not a message.
constexpr uint32_t kSslRequest = 80877103;
constexpr uint32_t kCancelRequest = 80877102;
constexpr uint32_t kGssRequest = 80877104;
constexpr uint32_t kProtocol3 = 196608;

// Whether `text` (a query's, up to its NUL) is a COMMIT.
bool IsCommit(const std::string& text) {
  size_t at = 0;
  while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
  std::string word;
  while (at < text.size() && std::isalpha(static_cast<unsigned char>(text[at]))) {
    word += static_cast<char>(std::toupper(static_cast<unsigned char>(text[at])));
    ++at;
  }
  return word == "COMMIT" || word == "END";
}

// Writes all of `bytes` to the non-blocking `fd`; false when the peer has gone.
bool WriteAll(int fd, const char* bytes, size_t n) {
  while (n > 0) {
    const ssize_t sent = ::send(fd, bytes, n, MSG_NOSIGNAL);
    if (sent > 0) {
      bytes += sent;
      n -= static_cast<size_t>(sent);
      continue;
    }
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
      pollfd p{fd, POLLOUT, 0};
      ::poll(&p, 1, 100);
      continue;
    }
    return false;
  }
  return true;
}

}  // namespace

// One connection: the client's side and the database's.
struct PgProxy::Pair {
  plat::TcpSocket client, server;
  bool client_open = true, server_open = true;
  bool typed = false;        // the client's start-up packet is through
  int single_bytes = 0;      // one-byte answers of the database to come (SSL, GSS requests)
  // The cut on this pair: its COMMIT seen and passed on up to its end, its replies dropped.
  bool committing = false;
  bool dropping = false;     // the database's replies are dropped
  bool closing_on_ready = false;  // closed once the database is ready again (CommitReply)
  bool keeping = false;      // CommitKept: nothing more of the client's is passed on
  int rows_left = -1;        // Rows: data rows still to pass
  bool mute = false;         // made under MuteAfterStartup: dropped once the startup is through
  bool held_new = false;     // made under HoldNew: held until it ends
  bool held_replies = false;  // HoldReplies: the database's side is not read until it ends
};

std::unique_ptr<PgProxy> PgProxy::Start(int target_port, std::string* why_not) {
  std::unique_ptr<PgProxy> proxy(new PgProxy());
  proxy->target_port_ = target_port;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 64) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    if (fd >= 0) ::close(fd);
    if (why_not != nullptr) *why_not = std::string("the proxy cannot listen: ") + std::strerror(errno);
    return nullptr;
  }
  proxy->listen_fd_ = fd;
  proxy->port_ = ntohs(address.sin_port);
  proxy->listener_ = std::thread([p = proxy.get()] { p->Listen(); });
  return proxy;
}

PgProxy::~PgProxy() {
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> hold(lock_);
    stopping_ = true;
  }
  listener_.join();
  {
    std::lock_guard<std::mutex> hold(lock_);
    threads.swap(threads_);
  }
  for (std::thread& t : threads) t.join();
  ::close(listen_fd_);
}

void PgProxy::Arm(Cut cut, const std::string& marker, int rows) {
  std::lock_guard<std::mutex> hold(lock_);
  armed_ = true;
  cut_ = cut;
  marker_ = marker;
  rows_ = rows;
  chosen_ = nullptr;
  cut_done_ = false;
}

bool PgProxy::WaitCut() {
  std::unique_lock<std::mutex> hold(lock_);
  return cut_made_.wait_for(hold, std::chrono::seconds(60 * testsupport::TimeScale()), [this] { return cut_done_; });
}

void PgProxy::Refuse(bool on) {
  std::lock_guard<std::mutex> hold(lock_);
  refusing_ = on;
}

void PgProxy::MuteAfterStartup(bool on) {
  std::lock_guard<std::mutex> hold(lock_);
  muting_ = on;
}

void PgProxy::HoldNew(bool on) {
  std::lock_guard<std::mutex> hold(lock_);
  holding_new_ = on;
}

void PgProxy::DropCancels(bool on) {
  std::lock_guard<std::mutex> hold(lock_);
  dropping_cancels_ = on;
}

int PgProxy::Startups() {
  std::lock_guard<std::mutex> hold(lock_);
  return startups_;
}

void PgProxy::Hold(bool on) {
  std::lock_guard<std::mutex> hold(lock_);
  holding_ = on;
}

bool PgProxy::Holding(const Pair& pair) {
  std::lock_guard<std::mutex> hold(lock_);
  return holding_ || (pair.held_new && holding_new_) || pair.held_replies;
}

void PgProxy::Listen() {
  for (;;) {
    {
      std::lock_guard<std::mutex> hold(lock_);
      if (stopping_) return;
    }
    pollfd p{listen_fd_, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) continue;
    // Each message is passed on in a write of its own: sent at once, as the database sends
    // it, not held back for the server's delayed acknowledgement.
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    auto pair = std::make_shared<Pair>();
    pair->client = plat::TcpSocket(fd);
    bool refuse = false;
    {
      std::lock_guard<std::mutex> hold(lock_);
      refuse = refusing_;
      pair->mute = muting_;
      pair->held_new = holding_new_;
    }
    std::string error;
    if (refuse || !plat::ConnectTcp("127.0.0.1", target_port_, pair->server, &error)) continue;  // closed
    pair->server.SetNonBlocking(true);
    std::lock_guard<std::mutex> hold(lock_);
    threads_.emplace_back([this, pair] { Pass(pair); });
  }
}

void PgProxy::Pass(std::shared_ptr<Pair> pair) {
  std::string from_client, from_server;
  char buffer[65536];
  for (;;) {
    bool holding = false;
    {
      std::lock_guard<std::mutex> hold(lock_);
      if (stopping_) break;
      // One made under HoldNew is let go for good once it ends.
      if (pair->held_new && !holding_new_) pair->held_new = false;
      holding = holding_ || pair->held_new || pair->held_replies;
    }
    if (!pair->client_open && !pair->server_open) break;
    // While held, the database's side is not read: its replies, and its end, wait in the
    // socket until the hold ends (looked at again within 100 ms).
    pollfd p[2] = {{pair->client_open ? pair->client.fd() : -1, POLLIN, 0},
                   {pair->server_open && !holding ? pair->server.fd() : -1, POLLIN, 0}};
    if (::poll(p, 2, 100) <= 0) continue;
    bool open = true;
    if (p[0].revents != 0) {
      const long n = pair->client.Receive(buffer, sizeof buffer);
      if (n > 0) {
        from_client.append(buffer, static_cast<size_t>(n));
        open = FromClient(*pair, from_client);
      } else if (n != plat::TcpSocket::kWouldBlock) {
        break;  // the client has gone: so does the database's side
      }
    }
    if (open && p[1].revents != 0 && pair->server_open && !Holding(*pair)) {
      const long n = pair->server.Receive(buffer, sizeof buffer);
      if (n > 0) {
        from_server.append(buffer, static_cast<size_t>(n));
        open = FromServer(*pair, from_server);
      } else if (n != plat::TcpSocket::kWouldBlock) {
        break;
      }
    }
    if (!open) break;
  }
  pair->client.Close();
  pair->server.Close();
  std::lock_guard<std::mutex> hold(lock_);
  if (chosen_ == pair.get()) chosen_ = nullptr;
}

bool PgProxy::FromClient(Pair& pair, std::string& b) {
  for (;;) {
    size_t length = 0;
    char type = 0;
    if (!pair.typed) {
      if (b.size() < 8) return true;
      length = Int32At(b, 0);
      if (b.size() < length) return true;
      const uint32_t code = Int32At(b, 4);
      if (code == kSslRequest || code == kGssRequest) ++pair.single_bytes;
      if (code == kCancelRequest) {
        std::lock_guard<std::mutex> hold(lock_);
        if (dropping_cancels_) return false;
      }
      if (code == kProtocol3) {
        pair.typed = true;
        std::lock_guard<std::mutex> hold(lock_);
        ++startups_;
      }
    } else {
      if (b.size() < 5) return true;
      type = b[0];
      length = Int32At(b, 1) + 1;
      if (b.size() < length) return true;
    }
    const std::string message = b.substr(0, length);
    b.erase(0, length);
    if (pair.keeping) continue;
    std::unique_lock<std::mutex> hold(lock_);
    if (armed_ && chosen_ == nullptr && !marker_.empty() && message.find(marker_) != std::string::npos) {
      chosen_ = &pair;
      if (cut_ == Cut::Rows) pair.rows_left = rows_;
      if (cut_ == Cut::HoldReplies) {
        pair.held_replies = true;
        CutMade();
      }
    }
    if (chosen_ == &pair && armed_ && cut_ != Cut::Rows && !pair.committing) {
      // A COMMIT as a simple query, or prepared in the extended protocol.
      std::string text;
      if (type == 'Q') text = message.substr(5);
      if (type == 'P') {
        const size_t name_end = message.find('\0', 5);
        if (name_end != std::string::npos) text = message.substr(name_end + 1);
      }
      if (!text.empty() && IsCommit(text) && cut_ == Cut::HoldAtCommit) {
        // Held before the COMMIT goes on: none of its reply passes.
        holding_ = true;
        CutMade();
      } else if (!text.empty() && IsCommit(text) && cut_ == Cut::CommitKept) {
        // Kept back, and everything after it: the database sees a transaction left idle.
        pair.keeping = true;
        CutMade();
        continue;
      } else if (!text.empty() && IsCommit(text)) {
        pair.committing = true;
        pair.dropping = true;
        if (cut_ == Cut::Commit) {
          CutMade();
          return false;
        }
      }
    }
    hold.unlock();
    if (pair.server_open && !WriteAll(pair.server.fd(), message.data(), message.size())) return false;
    // The COMMIT has gone whole (a simple query, or the Sync after its parts).
    if (pair.committing && (type == 'Q' || type == 'S') && pair.client_open) {
      hold.lock();
      if (cut_ == Cut::CommitInFlight) {
        pair.client.Close();
        pair.client_open = false;
        CutMade();
      } else {
        pair.closing_on_ready = true;
      }
      return true;
    }
  }
}

void PgProxy::CutMade() {
  armed_ = false;
  cut_done_ = true;
  cut_made_.notify_all();
}

bool PgProxy::FromServer(Pair& pair, std::string& b) {
  for (;;) {
    size_t length = 0;
    char type = 0;
    if (pair.single_bytes > 0) {
      if (b.empty()) return true;
      --pair.single_bytes;
      length = 1;
    } else {
      if (b.size() < 5) return true;
      type = b[0];
      length = Int32At(b, 1) + 1;
      if (b.size() < length) return true;
    }
    const std::string message = b.substr(0, length);
    b.erase(0, length);
    if (pair.closing_on_ready && type == 'Z') {
      std::lock_guard<std::mutex> hold(lock_);
      CutMade();
      return false;
    }
    if (pair.dropping) continue;
    if (!pair.client_open || !WriteAll(pair.client.fd(), message.data(), message.size())) return false;
    // The startup is through: from now on the host answers nothing.
    if (pair.mute && type == 'Z') pair.dropping = true;
    if (type == 'D' && pair.rows_left > 0 && --pair.rows_left == 0) {
      std::lock_guard<std::mutex> hold(lock_);
      CutMade();
      return false;
    }
  }
}

}  // namespace testdb
