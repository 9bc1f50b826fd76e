// The socket of one client connection below its server layer: the frame buffers of the
// receiving side, the connection's status and session-user key, the files of a file
// transfer, and the send path that builds each frame whole in one buffer.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "message/message.h"
#include "net/frame.h"
#include "platform/mutex.h"
#include "platform/socket.h"

// A sink for log lines; may be called from any thread.
using LogFn = std::function<void(const std::string&)>;

// One of a connection's fixed buffers of kFrameBufferSize bytes. It is not cleared when
// made (its bytes are undefined until first use), so a connection pays only for the
// memory it touches: one that ends after a few bytes, as in a storm of connects, touches
// little of it.
class FrameBuffer {
 public:
  FrameBuffer() : bytes_(new char[kFrameBufferSize]) {}
  char* data() { return bytes_.get(); }
  const char* data() const { return bytes_.get(); }
  static constexpr size_t size() { return kFrameBufferSize; }
  char operator[](size_t i) const { return bytes_[i]; }

 private:
  std::unique_ptr<char[]> bytes_;
};

// Whether a connection may send: Open, or Closed (nothing may be sent).
enum class SocketStatus { Open, Closed };

class CGenSocket {
 public:
  CGenSocket();
  virtual ~CGenSocket();
  CGenSocket(const CGenSocket&) = delete;
  CGenSocket& operator=(const CGenSocket&) = delete;

  // Takes over a connected socket; it must be non-blocking.
  void Attach(plat::TcpSocket socket);
  plat::TcpSocket& handle() { return socket_; }
  // The peer's address as dotted decimal text, taken when the socket was attached.
  const std::string& PeerAddress() const { return peer_; }
  // The key of "E" frames (eight bytes) and where dropped sends are logged.
  void SetTransportKey(const std::string& key) { key_ = key; }
  void SetLogger(LogFn log) { log_ = std::move(log); }
  // Asks a send that waits for a full socket to give up (set when the connection's end is
  // asked, before its worker gets to it).
  void AbortSends() { abort_sends_ = true; }
  // Whether the connection's end was asked (AbortSends): what still runs for it (a client's
  // statement, a read that has not started) stops instead of running to its end. Any thread.
  bool EndAsked() const { return abort_sends_.load(); }

  // Closed at construction. Any thread.
  SocketStatus GetStatus() const { return status_.load(); }
  // Any thread: whether the connection is closed here or the peer has closed it (seen on
  // the socket before the worker reads it). False while another thread writes to it.
  bool PeerGone();
  void SetStatus(SocketStatus status) { status_ = status; }
  // The session-user key under which KickUser finds the connection. Any thread.
  std::string GetSessionUser() const EXCLUDES(user_lock_);
  void SetSessionUser(const std::string& user) EXCLUDES(user_lock_);
  // Carried by the login answer; a connection socket sets 1.
  int32_t encryptMethod = 0;

  // Receiving. Appends at most the accumulator's free room of `data`; returns the count
  // taken.
  int AppendReceived(const char* data, int count);
  // Takes one complete frame off the front of the accumulator into the frame buffer:
  // 1 when a frame was taken, 0 when none is complete. Bad starts and lengths outside
  // 0..20,000 drop everything held.
  int ExtractFrame();
  // For an "E" frame deciphers the whole blocks of the frame buffer in place and
  // returns 1; any other letter returns 0.
  int DecryptFrame();
  char frameLetter() const { return frame_letter_; }
  int frameLength() const { return frame_length_; }
  const char* frameBuffer() const { return frame_buffer_.data(); }
  // The frame buffer read as text up to its first zero byte.
  std::string FrameText() const;
  int accumulated() const { return accumulated_; }
  // How many times ExtractFrame has dropped everything held for a bad start or length.
  int badStarts() const { return bad_starts_; }
  // Whether the bytes held can start no frame, whatever follows them (StartsNoFrame).
  bool HoldsNoFrameStart() const { return StartsNoFrame(accumulator_.data(), accumulated_); }

  // Sending, on the connection's worker thread unless said otherwise. Every write to the
  // socket is made holding writeLock(), so that frames never interleave; a frame that a
  // write that must not wait could not finish stays first in line for the next writer.
  // Hands a message to the connection's sender; here sent at once. Returns 1.
  virtual int SendMessage(CMessageRecord& message);
  virtual int OnMessage(CMessageRecord& message);
  // Encodes by `size` and sends one message; 0 when the status is not Open, the frame
  // would not fit the send buffer, or the write failed.
  int SendMessageNow(const CMessageRecord& message);
  // The same for a message already rendered as wire text.
  int SendWireText(int32_t size, const std::string& wire);
  // Adds the first `count` bytes of the send buffer to what is to be written and writes
  // what the socket takes now; the worker writes the rest as its socket takes it. Checks
  // no status.
  int SendRaw(int count);

  // Held by whoever writes to the socket (re-entrant: the worker's writes nest).
  plat::RecursiveMutex& writeLock() RETURN_CAPABILITY(write_lock_) { return write_lock_; }
  // With writeLock() held, any thread: adds the frame of one message to what is to be
  // written; false (and logged) when the status is not Open or the frame would not fit.
  bool AppendFrame(int32_t size, const std::string& wire) REQUIRES(write_lock_);
  // The same for a wire text in two pieces, `wire` then `tail`.
  bool AppendFrame(int32_t size, std::string_view wire, std::string_view tail) REQUIRES(write_lock_);
  // The same for a flow-control word, sent plain ("S").
  bool AppendWord(const char* word) REQUIRES(write_lock_);
  // With writeLock() held: adds bytes already framed to what is to be written.
  void AppendBytes(const char* data, std::size_t count) REQUIRES(write_lock_);
  // With writeLock() held: the bytes waiting to be written.
  std::size_t Unwritten() const REQUIRES(write_lock_) { return out_.size(); }
  // With writeLock() held: all the bytes that the system has taken to send so far.
  uint64_t Handed() const REQUIRES(write_lock_) { return handed_; }
  // With writeLock() held: writes what waits. `may_wait`: waits for a full socket until
  // its peer has taken nothing for SendStallLimit() (a failure closes it; false).
  // Otherwise writes what the socket takes now and leaves the rest for the connection's
  // worker, which waits for the socket's room beside its reads; true when nothing is left,
  // `failed` set when the write failed (only the worker closes the socket).
  bool Flush(bool may_wait, bool* failed = nullptr) REQUIRES(write_lock_);
  // How long the worker waits for a peer that takes none of its output before the
  // connection is closed; negative: for ever.
  std::chrono::milliseconds StallLimit() const { return SendStallLimit(); }
  int SendRequestReturn();
  int SendAnswerReturn();
  // Status Closed and the socket closed, holding writeLock(); the connection's worker sees
  // it gone. Only the connection's worker closes its socket.
  int OnClosed();
  // Whether a worker's send gave up and closed the socket because the peer took none of it
  // for SendStallLimit().
  bool SendStalled();
  char* sendBuffer() { return send_buffer_.data(); }

 protected:
  char* readBuffer() { return read_buffer_.data(); }
  char* frameData() { return frame_buffer_.data(); }
  void Log(const std::string& line) const {
    if (log_) log_(line);
  }
  int SendWord(const char* word);
  // How long a worker's send may wait for a peer that takes none of its bytes before the
  // connection is closed; negative: for ever.
  virtual std::chrono::milliseconds SendStallLimit() const { return std::chrono::milliseconds(-1); }
  // The share (plat::memory) that the room of the output counts in: its account set's.
  virtual int OutputShare() const { return 0; }
  // Under the write lock: the peer took bytes of the output (a write of one byte or more).
  virtual void BytesTaken() REQUIRES(write_lock_) {}

  std::FILE* uploadFile = nullptr;
  std::FILE* downloadFile = nullptr;

 private:
  plat::TcpSocket socket_;
  std::string peer_;
  std::string key_;
  LogFn log_;
  std::atomic<bool> abort_sends_{false};
  plat::RecursiveMutex write_lock_;
  bool send_stalled_ GUARDED_BY(write_lock_) = false;
  std::string out_ GUARDED_BY(write_lock_);  // framed bytes not yet written, in order
  uint64_t handed_ GUARDED_BY(write_lock_) = 0;
  // The room of out_ as counted in its share, and which share.
  void CountOutput() REQUIRES(write_lock_);
  int64_t out_counted_ GUARDED_BY(write_lock_) = 0;
  int out_share_ GUARDED_BY(write_lock_) = 0;
  FrameBuffer send_buffer_;
  FrameBuffer work_buffer_;
  FrameBuffer read_buffer_;
  FrameBuffer accumulator_;
  FrameBuffer frame_buffer_;
  int accumulated_ = 0;
  int bad_starts_ = 0;
  int frame_length_ = 0;
  char frame_letter_ = 0;

  mutable plat::Mutex user_lock_;
  std::string session_user_ GUARDED_BY(user_lock_);
  std::atomic<SocketStatus> status_{SocketStatus::Closed};
};
