// A small loopback client for tests: connects to the server, sends frames and messages
// in the three encodings, and receives and decodes the server's frames.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "message/message.h"
#include "platform/socket.h"
#include "tests/support/time_scale.h"

namespace testsupport {

// One received frame; for "X" and "E" the payload is already decoded (an "E" payload
// keeps its padding bytes).
struct Frame {
  char letter = 0;
  std::string payload;
};

class TestClient {
 public:
  // `key` is the TransportKey of "E" frames.
  explicit TestClient(std::string key = "Ab3$xy7Q");

  // Connects to 127.0.0.1:`port`; false when it fails.
  bool Connect(int port);
  // The same from the local address `source` (any of 127.0.0.0/8), as a peer elsewhere.
  bool ConnectFrom(const std::string& source, int port);
  // The connections made from now on take at most about `bytes` into their receive
  // buffer (SO_RCVBUF, set before the connect), as a slow peer's small window would.
  void SetReceiveBuffer(int bytes) { receive_buffer_ = bytes; }
  void Close();
  bool IsOpen() const { return socket_.IsOpen(); }

  // Sends bytes as they are.
  bool SendBytes(const std::string& bytes);
  // Sends one frame: "++", the letter, the length as five digits, the payload.
  bool SendFrame(char letter, const std::string& payload);
  // Sends a message's wire text as an "S", "X" or "E" frame.
  bool SendMessage(const CMessageRecord& message, char letter);
  bool SendText(const std::string& wire, char letter);
  // Sends what the connection takes of `bytes` now, without waiting: how many bytes it
  // took (0 when its buffers are full), -1 when it failed.
  long SendNow(std::string_view bytes);
  // The bytes of the frame that SendMessage sends for `message`.
  std::string MessageFrame(const CMessageRecord& message, char letter) const;

  // Waits for the next whole frame; false when the server closed the connection or
  // nothing came within the safety limit (a hung test fails instead of hanging).
  bool ReceiveFrame(Frame& frame);
  // The same while it sends what the connection takes of `out`, as a client that has
  // queued its requests and reads its answers meanwhile: what is sent leaves the front of
  // `out`, and what the caller appends goes behind the rest.
  bool ReceiveFrameSending(std::string& out, Frame& frame);
  // The next frame parsed as a message; `letter` receives its frame letter.
  bool ReceiveMessage(CMessageRecord& message, char* letter = nullptr);
  // Has the kernel time this connection's traffic from now on (until the next connect):
  // socket(7)'s software timestamps, which tell when bytes arrived and left however late
  // the reading and sending threads get to run. False when the kernel refuses it. A timed
  // connection is read through ReceiveFrame (and what reads through it) alone: its send
  // times wake the other waits as bytes would.
  bool TimeTraffic();
  // When the bytes that ReceiveFrame (and what reads through it) took last arrived, on
  // CLOCK_REALTIME: a frame's own arrival when nothing came behind it before it was read
  // (bytes that come while earlier ones wait unread may carry the later time). The
  // epoch when none was told.
  std::chrono::system_clock::time_point LastArrival() const { return arrival_; }
  // When the last bytes sent so far left for the peer (handed to the network device), on
  // CLOCK_REALTIME; the epoch when the kernel has told no time yet.
  std::chrono::system_clock::time_point LastSent();
  // Whether a byte is waiting now or arrives within `wait`.
  bool HasPendingBytes(std::chrono::milliseconds wait = std::chrono::milliseconds(0));
  // Reads and drops everything until the server closes the connection; false when it
  // stays open beyond the safety limit.
  bool WaitForClose();

  // A peer that never reads: sends file-transfer frames ("K", a download begin) as fast
  // as the connection takes them, reading none of the answers, until the server ends the
  // connection (true) or `limit` has passed (false).
  bool FloodWithoutReading(std::chrono::seconds limit);

  static inline const std::chrono::seconds kSafetyLimit{20 * TimeScale()};

 private:
  bool Fill();
  bool FillTimed();
  void ForgetTimes();
  // Takes the send times that the kernel has queued (they wake a poll as an error does).
  void NoteSendTimes();
  bool HoldsWholeFrame() const;

  std::string key_;
  int receive_buffer_ = 0;
  plat::TcpSocket socket_;
  std::string pending_;
  bool closed_ = false;
  bool timed_ = false;
  std::chrono::system_clock::time_point arrival_{};
  std::chrono::system_clock::time_point sent_{};
};

// A message with the given channel, verb and body; every other field initial.
CMessageRecord MakeMessage(const std::string& msgtype, const std::string& msgcode,
                           const std::string& body = "");

}  // namespace testsupport
