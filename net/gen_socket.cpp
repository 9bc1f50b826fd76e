#include "net/gen_socket.h"

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "message/text_utils.h"
#include "net/des.h"
#include "net/frame.h"
#include "platform/memory_shares.h"

namespace {

// The room that the output keeps between two writes: a few pieces of frames.
constexpr size_t kKeptOutput = 128 * 1024;

}  // namespace

CGenSocket::CGenSocket() = default;

CGenSocket::~CGenSocket() {
  plat::memory::Release(out_share_, out_counted_);
  if (uploadFile != nullptr) std::fclose(uploadFile);
  if (downloadFile != nullptr) std::fclose(downloadFile);
}

void CGenSocket::Attach(plat::TcpSocket socket) {
  socket_ = std::move(socket);
  peer_ = socket_.PeerAddress();
}

std::string CGenSocket::GetSessionUser() const {
  plat::MutexLock hold(user_lock_);
  return session_user_;
}

void CGenSocket::SetSessionUser(const std::string& user) {
  plat::MutexLock hold(user_lock_);
  session_user_ = user;
}

int CGenSocket::AppendReceived(const char* data, int count) {
  int room = kFrameBufferSize - accumulated_;
  if (count > room) count = room;
  if (count <= 0) return 0;
  std::memcpy(accumulator_.data() + accumulated_, data, static_cast<size_t>(count));
  accumulated_ += count;
  return count;
}

int CGenSocket::ExtractFrame() {
  if (accumulated_ < kFrameHeaderSize) return 0;
  if (accumulator_[0] != '+' || accumulator_[1] != '+') {
    accumulated_ = 0;
    frame_length_ = 0;
    ++bad_starts_;
    return 0;
  }
  frame_letter_ = accumulator_[2];
  frame_length_ = TextToInt(std::string(accumulator_.data() + 3, 5));
  if (frame_length_ > kMaxPayload || frame_length_ < 0) {
    accumulated_ = 0;
    frame_length_ = 0;
    ++bad_starts_;
    return 0;
  }
  const int whole = frame_length_ + kFrameHeaderSize;
  if (accumulated_ < whole) return 0;
  // Only the frame's own bytes are copied: nothing reads the buffer beyond its length.
  std::memcpy(frame_buffer_.data(), accumulator_.data() + kFrameHeaderSize,
              static_cast<size_t>(frame_length_));
  const int rest = accumulated_ - whole;
  std::memmove(accumulator_.data(), accumulator_.data() + whole, static_cast<size_t>(rest));
  accumulated_ = rest;
  return 1;
}

int CGenSocket::DecryptFrame() {
  if (frame_letter_ != 'E') return 0;
  const int blocks = frame_length_ / 8;
  const size_t deciphered = static_cast<size_t>(blocks) * 8;
  if (static_cast<int>(key_.size()) == kTransportKeyLength) {
    DesDecryptBlocks(reinterpret_cast<const uint8_t*>(key_.data()),
                     reinterpret_cast<const uint8_t*>(frame_buffer_.data()),
                     reinterpret_cast<uint8_t*>(work_buffer_.data()), blocks);
  } else {
    std::memset(work_buffer_.data(), 0, deciphered);
  }
  std::memcpy(frame_buffer_.data(), work_buffer_.data(), deciphered);
  // The bytes of a last part block are no text: FrameText stops before them.
  std::memset(frame_buffer_.data() + deciphered, 0, static_cast<size_t>(frame_length_) - deciphered);
  return 1;
}

std::string CGenSocket::FrameText() const {
  const char* p = frame_buffer_.data();
  return std::string(p, ::strnlen(p, static_cast<size_t>(frame_length_)));
}

int CGenSocket::SendMessage(CMessageRecord& message) {
  SendMessageNow(message);
  return 1;
}

int CGenSocket::OnMessage(CMessageRecord&) { return 1; }

int CGenSocket::SendMessageNow(const CMessageRecord& message) {
  if (status_.load() != SocketStatus::Open) return 0;
  std::string wire;
  message.ToWireText(wire);
  return SendWireText(message.size, wire);
}

int CGenSocket::SendWireText(int32_t size, const std::string& wire) {
  plat::RecursiveLock writing(write_lock_);
  if (!AppendFrame(size, wire)) return 0;
  return Flush(true) ? 1 : 0;
}

bool CGenSocket::AppendFrame(int32_t size, const std::string& wire) {
  return AppendFrame(size, std::string_view(wire), std::string_view());
}

bool CGenSocket::AppendFrame(int32_t size, std::string_view wire, std::string_view tail) {
  if (status_.load() != SocketStatus::Open) return false;
  const size_t at = out_.size();
  const size_t bytes = wire.size() + tail.size();
  // Room for the frame's header, the text and the padding of an enciphered one.
  const int room = static_cast<int>(std::min<size_t>(kFrameBufferSize, kFrameHeaderSize + bytes + 8));
  out_.resize(at + static_cast<size_t>(room));
  const int length = BuildMessageFrame(SendModeLetter(size), wire, tail, key_, out_.data() + at, room);
  out_.resize(at + static_cast<size_t>(length));
  CountOutput();
  if (length == 0) {
    Log("message of " + std::to_string(bytes) + " bytes to " + peer_ +
        " dropped: its frame does not fit the send buffer");
    return false;
  }
  return true;
}

bool CGenSocket::Flush(bool may_wait, bool* failed) {
  using Clock = std::chrono::steady_clock;
  size_t sent = 0;
  bool blocked = false;
  Clock::time_point blocked_since;
  while (sent < out_.size()) {
    long n = socket_.SendSome(out_.data() + sent, static_cast<long>(out_.size() - sent));
    if (n >= 0) {
      sent += static_cast<size_t>(n);
      handed_ += static_cast<uint64_t>(n);
      blocked = false;
      if (n > 0) BytesTaken();
      continue;
    }
    if (n == plat::TcpSocket::kWouldBlock && !may_wait) break;
    if (n == plat::TcpSocket::kWouldBlock && !abort_sends_) {
      // The same remaining bytes are offered again once the socket can take them, unless
      // the peer has taken nothing for the limit: then the connection ends.
      const Clock::time_point now = Clock::now();
      if (!blocked) {
        blocked = true;
        blocked_since = now;
      }
      const std::chrono::milliseconds limit = SendStallLimit();
      const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(now - blocked_since);
      if (limit.count() < 0 || waited < limit) {
        std::chrono::milliseconds wait(100);
        if (limit.count() >= 0) wait = std::min(wait, limit - waited);
        socket_.WaitWritable(wait);
        continue;
      }
      send_stalled_ = true;
    }
    // Only the worker closes the socket: a write that does not wait leaves the failure to it.
    if (!may_wait) {
      if (n != plat::TcpSocket::kWouldBlock && failed != nullptr) *failed = true;
      break;
    }
    OnClosed();
    return false;
  }
  out_.erase(0, sent);
  // The room of a long piece written is given back: what waits keeps the room it needs.
  if (out_.capacity() > kKeptOutput && out_.size() < out_.capacity() / 4) std::string(out_).swap(out_);
  CountOutput();
  return out_.empty();
}

void CGenSocket::CountOutput() {
  const int share = OutputShare();
  const int64_t room = static_cast<int64_t>(out_.capacity());
  if (share != out_share_) {
    plat::memory::Release(out_share_, out_counted_);
    out_counted_ = 0;
    out_share_ = share;
  }
  if (room != out_counted_) plat::memory::Add(share, room - out_counted_);
  out_counted_ = room;
}

void CGenSocket::AppendBytes(const char* data, std::size_t count) {
  out_.append(data, count);
  CountOutput();
}

int CGenSocket::SendRaw(int count) {
  plat::RecursiveLock writing(write_lock_);
  out_.append(send_buffer_.data(), static_cast<size_t>(count));
  CountOutput();
  Flush(false);
  return 1;
}

bool CGenSocket::AppendWord(const char* word) {
  if (status_.load() != SocketStatus::Open) return false;
  const int n = static_cast<int>(std::strlen(word));
  char header[kFrameHeaderSize];
  WriteFrameHeader('S', n, header);
  out_.append(header, kFrameHeaderSize);
  out_.append(word, static_cast<size_t>(n));
  CountOutput();
  return true;
}

int CGenSocket::SendWord(const char* word) {
  plat::RecursiveLock writing(write_lock_);
  if (!AppendWord(word)) return 0;
  Flush(false);
  return 1;
}

int CGenSocket::SendRequestReturn() { return SendWord("RequestReturn"); }

int CGenSocket::SendAnswerReturn() { return SendWord("AnswerReturn"); }

bool CGenSocket::PeerGone() {
  if (GetStatus() == SocketStatus::Closed) return true;
  // The write lock keeps the descriptor from being closed (and reused) as it is polled; a
  // writer that holds it for long is not waited for.
  if (!write_lock_.TryLock()) return false;
  plat::RecursiveLock writing(write_lock_, std::adopt_lock);
  if (GetStatus() == SocketStatus::Closed || !socket_.IsOpen()) return true;
  pollfd p{socket_.fd(), POLLRDHUP, 0};
  return ::poll(&p, 1, 0) == 1 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

bool CGenSocket::SendStalled() {
  plat::RecursiveLock writing(write_lock_);
  return send_stalled_;
}

int CGenSocket::OnClosed() {
  // Under the write lock: no other thread is writing to the descriptor as it closes, and
  // every later writer finds it closed.
  plat::RecursiveLock writing(write_lock_);
  status_ = SocketStatus::Closed;
  std::string().swap(out_);
  CountOutput();
  socket_.Close();
  return 1;
}
