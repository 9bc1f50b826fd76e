/*
 * Speaks the framed protocol over one loopback TCP connection. Received bytes collect in pending_,
 * which Fill or, on a timed connection, FillTimed extends; ReceiveFrame cuts frames from its front
 * and decodes them, and ReceiveMessage parses what it yields. On the way out, text and messages
 * are framed by FrameOf and go through SendBytes, which loops until the socket has taken
 * everything. Once a frame read has met the end or a failure of the connection, closed_ makes
 * further fills fail at once, until a new connect resets it together with pending_ and the noted
 * times.
 */
#include "tests/support/test_client.h"

#include <arpa/inet.h>
#include <linux/errqueue.h>
#include <linux/net_tstamp.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "message/text_utils.h"
#include "net/des.h"
#include "net/frame.h"

namespace testsupport {

TestClient::TestClient(std::string key) : key_(std::move(key)) {}

bool TestClient::Connect(int port) {
  // A receive buffer size has to be set on the descriptor before it connects, so this case takes
  // the path that makes its own socket.
  if (receive_buffer_ > 0) return ConnectFrom("127.0.0.1", port);
  std::string error;
  closed_ = false;
  // Bytes left from an earlier connection would otherwise be read as the start of the new one's
  // first frame.
  pending_.clear();
  ForgetTimes();
  return plat::ConnectTcp("127.0.0.1", port, socket_, &error);
}

bool TestClient::ConnectFrom(const std::string& source, int port) {
  closed_ = false;
  pending_.clear();
  ForgetTimes();
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  plat::TcpSocket socket(fd);
  // Before connect, because TCP settles the window scale in the handshake; a later change could
  // not undo a large one.
  if (receive_buffer_ > 0) setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer_, sizeof receive_buffer_);
  sockaddr_in local{};
  // sin_port stays 0, so the kernel picks a free port and only the address is fixed by `source`.
  local.sin_family = AF_INET;
  sockaddr_in server{};
  server.sin_family = AF_INET;
  server.sin_port = htons(static_cast<uint16_t>(port));
  if (inet_pton(AF_INET, source.c_str(), &local.sin_addr) != 1 ||
      inet_pton(AF_INET, "127.0.0.1", &server.sin_addr) != 1 ||
      ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&server), sizeof server) != 0) {
    return false;
  }
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  // The member takes the new socket only once connect has succeeded; after a failed attempt it
  // still holds what it held before.
  socket_ = std::move(socket);
  return true;
}

void TestClient::Close() { socket_.Close(); }

bool TestClient::SendBytes(const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    // The socket may take only a part; the next pass goes on at the first byte not taken. Empty
    // `bytes` succeed without a call.
    long n = socket_.SendSome(bytes.data() + sent, static_cast<long>(bytes.size() - sent));
    if (n < 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

// The payload goes out as given, neither scrambled nor encrypted, whatever the letter: 'K' with
// "x" becomes "++K00001x". Five digits can tell at most 99999 bytes.
bool TestClient::SendFrame(char letter, const std::string& payload) {
  char header[16];
  std::snprintf(header, sizeof header, "++%c%05d", letter, static_cast<int>(payload.size()));
  return SendBytes(std::string(header, 8) + payload);
}

namespace {

// An empty result means that no frame could be built: SendText turns it into false, while
// MessageFrame hands it to its caller.
std::string FrameOf(const std::string& wire, char letter, const std::string& key) {
  std::vector<char> frame(wire.size() + 16 + kFrameHeaderSize);
  const int n = BuildMessageFrame(letter, wire, key, frame.data(), static_cast<int>(frame.size()));
  return n > 0 ? std::string(frame.data(), static_cast<size_t>(n)) : std::string();
}

}  // namespace

bool TestClient::SendText(const std::string& wire, char letter) {
  const std::string frame = FrameOf(wire, letter, key_);
  return !frame.empty() && SendBytes(frame);
}

std::string TestClient::MessageFrame(const CMessageRecord& message, char letter) const {
  std::string wire;
  message.ToWireText(wire);
  return FrameOf(wire, letter, key_);
}

bool TestClient::SendMessage(const CMessageRecord& message, char letter) {
  std::string wire;
  message.ToWireText(wire);
  return SendText(wire, letter);
}

long TestClient::SendNow(std::string_view bytes) {
  // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE that would end
  // the test program; MSG_DONTWAIT holds for this call alone.
  const ssize_t n = ::send(socket_.fd(), bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  if (n >= 0) return static_cast<long>(n);
  return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? 0 : -1;
}

bool TestClient::HoldsWholeFrame() const {
  // The first test must come first: with fewer than eight bytes the length digits are incomplete,
  // and substr throws below three. "++K00001" tells length 1, so nine bytes make that frame whole.
  return pending_.size() >= 8 && pending_.size() >= 8 + static_cast<size_t>(TextToInt(pending_.substr(3, 5)));
}

// One deadline covers the whole frame here, whereas ReceiveFrame starts a new limit with each
// fill. When pending_ already holds a whole frame, nothing of `out` is sent.
bool TestClient::ReceiveFrameSending(std::string& out, Frame& frame) {
  const auto limit = std::chrono::steady_clock::now() + kSafetyLimit;
  while (!HoldsWholeFrame()) {
    if (closed_ || std::chrono::steady_clock::now() >= limit) return false;
    // POLLOUT is asked for only while there is something to send; a socket with room is writable
    // at once, and the loop would spin.
    pollfd ready{socket_.fd(), static_cast<short>(POLLIN | (out.empty() ? 0 : POLLOUT)), 0};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(limit - std::chrono::steady_clock::now());
    // At least 1 ms, since a remainder below one is cut to 0 and a negative time-out would make
    // poll wait without end.
    if (::poll(&ready, 1, static_cast<int>(std::max<long long>(left.count(), 1))) <= 0) continue;
    if ((ready.revents & POLLOUT) != 0) {
      const long n = SendNow(out);
      if (n < 0) return false;
      out.erase(0, static_cast<size_t>(n));
    }
    // poll reports POLLHUP and POLLERR unasked, so they must lead to a read too, or the loop would
    // keep waking on them.
    if ((ready.revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      char buffer[65536];
      const long n = socket_.Receive(buffer, sizeof buffer);
      if (n == 0 || n == plat::TcpSocket::kFailed) {
        closed_ = true;
        return false;
      }
      if (n > 0) pending_.append(buffer, static_cast<size_t>(n));
    }
  }
  return ReceiveFrame(frame);
}

void TestClient::ForgetTimes() {
  timed_ = false;
  arrival_ = sent_ = {};
}

bool TestClient::TimeTraffic() {
  // Software times of what arrives and of each send's last byte leaving, reported as
  // scm_timestamping; a send's time comes on the error queue without its bytes.
  const int flags = SOF_TIMESTAMPING_RX_SOFTWARE | SOF_TIMESTAMPING_TX_SOFTWARE | SOF_TIMESTAMPING_SOFTWARE |
                    SOF_TIMESTAMPING_OPT_TSONLY;
  // The option belongs to the present socket, which must therefore be connected already; timed_
  // then sends each Fill to FillTimed.
  timed_ = setsockopt(socket_.fd(), SOL_SOCKET, SO_TIMESTAMPING, &flags, sizeof flags) == 0;
  return timed_;
}

namespace {

using SystemTime = std::chrono::system_clock::time_point;

SystemTime TimeOf(const timespec& t) {
  return SystemTime(std::chrono::duration_cast<SystemTime::duration>(std::chrono::seconds(t.tv_sec) +
                                                                      std::chrono::nanoseconds(t.tv_nsec)));
}

// The software time that a received message's control data carries, if any.
bool SoftwareTime(msghdr& message, SystemTime& time) {
  for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_TIMESTAMPING) continue;
    scm_timestamping stamps;
    std::memcpy(&stamps, CMSG_DATA(c), sizeof stamps);
    // Slot 0 holds the software time; all zero means that the kernel gave none, and `time` stays
    // as the caller had it.
    if (stamps.ts[0].tv_sec == 0 && stamps.ts[0].tv_nsec == 0) return false;
    time = TimeOf(stamps.ts[0]);
    return true;
  }
  return false;
}

}  // namespace

// Empties the socket's error queue, ending at the first recvmsg that fails, as it does when
// nothing is left. No iovec is given, since the times come without the sent bytes.
void TestClient::NoteSendTimes() {
  for (;;) {
    alignas(cmsghdr) char control[512];
    msghdr message{};
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    if (::recvmsg(socket_.fd(), &message, MSG_ERRQUEUE | MSG_DONTWAIT) < 0) return;
    bool sent = false;  // a time of bytes sent, not of one of the other kinds
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
      if ((c->cmsg_level == SOL_IP && c->cmsg_type == IP_RECVERR) ||
          (c->cmsg_level == SOL_IPV6 && c->cmsg_type == IPV6_RECVERR)) {
        sock_extended_err error;
        std::memcpy(&error, CMSG_DATA(c), sizeof error);
        sent = error.ee_origin == SO_EE_ORIGIN_TIMESTAMPING && error.ee_info == SCM_TSTAMP_SND;
      }
    }
    SystemTime time;
    if (sent && SoftwareTime(message, time)) sent_ = std::max(sent_, time);
  }
}

std::chrono::system_clock::time_point TestClient::LastSent() {
  if (timed_) NoteSendTimes();
  return sent_;
}

// As Fill, noting when the bytes arrived; the send times queued meanwhile are taken on the
// way, since they wake the wait as an error would.
bool TestClient::FillTimed() {
  const auto limit = std::chrono::steady_clock::now() + kSafetyLimit;
  for (;;) {
    if (closed_) return false;
    // Before each wait: a send time left in the queue would wake WaitReadable at once, again and
    // again, without a byte to read.
    NoteSendTimes();
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(limit - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !socket_.WaitReadable(left)) return false;
    char buffer[65536];
    alignas(cmsghdr) char control[512];
    iovec bytes{buffer, sizeof buffer};
    msghdr message{};
    message.msg_iov = &bytes;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    const ssize_t n = ::recvmsg(socket_.fd(), &message, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;  // a send time woke it
    if (n <= 0) {
      closed_ = true;
      return false;
    }
    SystemTime time;
    if (SoftwareTime(message, time)) arrival_ = time;
    pending_.append(buffer, static_cast<size_t>(n));
    return true;
  }
}

// Adds the bytes of one read to pending_, which may be part of a frame or several. False means the
// end or a time-out, but only the end sets closed_, so after a time-out a later read waits again.
bool TestClient::Fill() {
  if (timed_) return FillTimed();
  if (closed_ || !socket_.WaitReadable(kSafetyLimit)) return false;
  char buffer[65536];
  long n = socket_.Receive(buffer, sizeof buffer);
  if (n <= 0) {
    closed_ = true;
    return false;
  }
  pending_.append(buffer, static_cast<size_t>(n));
  return true;
}

bool TestClient::ReceiveFrame(Frame& frame) {
  while (pending_.size() < 8) {
    if (!Fill()) return false;
  }
  const int length = TextToInt(pending_.substr(3, 5));
  while (pending_.size() < 8 + static_cast<size_t>(length)) {
    if (!Fill()) return false;
  }
  frame.letter = pending_[2];
  frame.payload = pending_.substr(8, static_cast<size_t>(length));
  pending_.erase(0, 8 + static_cast<size_t>(length));
  if (frame.letter == 'X') {
    UnscrambleBytes(frame.payload.data(), static_cast<int>(frame.payload.size()));
  } else if (frame.letter == 'E' && key_.size() == 8) {
    // Decrypted in place and in whole blocks of eight bytes: 24 bytes are three blocks. With a key
    // of another length the payload stays as received.
    auto* bytes = reinterpret_cast<uint8_t*>(frame.payload.data());
    DesDecryptBlocks(reinterpret_cast<const uint8_t*>(key_.data()), bytes, bytes,
                     static_cast<int>(frame.payload.size() / 8));
  }
  return true;
}

bool TestClient::ReceiveMessage(CMessageRecord& message, char* letter) {
  Frame frame;
  if (!ReceiveFrame(frame)) return false;
  if (letter != nullptr) *letter = frame.letter;
  message.FromWireText(frame.payload);
  return true;
}

bool TestClient::HasPendingBytes(std::chrono::milliseconds wait) {
  // pending_ comes first: one read may have taken several frames, and then the socket is silent
  // although the next frame is here.
  return !pending_.empty() || socket_.WaitReadable(wait);
}

bool TestClient::WaitForClose() {
  while (!closed_) {
    if (!socket_.WaitReadable(kSafetyLimit)) return false;
    char buffer[65536];
    if (socket_.Receive(buffer, sizeof buffer) <= 0) closed_ = true;
  }
  return true;
}

CMessageRecord MakeMessage(const std::string& msgtype, const std::string& msgcode,
                           const std::string& body) {
  CMessageRecord message;
  message.msgtype = msgtype;
  message.msgcode = msgcode;
  message.socketmsg = body;
  return message;
}

bool TestClient::FloodWithoutReading(std::chrono::seconds limit) {
  std::string frames;
  for (int i = 0; i < 1000; ++i) frames += "++K00001x";
  const auto give_up = std::chrono::steady_clock::now() + limit;
  // Non-blocking, so that a send into full buffers returns and the loop can look at the clock; the
  // 100 ms waits serve the same end.
  socket_.SetNonBlocking(true);
  while (socket_.IsOpen() && std::chrono::steady_clock::now() < give_up) {
    if (!socket_.WaitWritable(std::chrono::milliseconds(100))) continue;
    // Writable also once the server has reset the connection: the send then fails.
    if (socket_.SendSome(frames.data(), static_cast<long>(frames.size())) == plat::TcpSocket::kFailed) {
      socket_.Close();
      return true;
    }
  }
  return false;
}

}  // namespace testsupport
