// Frames of the client byte stream: "++", a type letter, the payload length as five
// decimal digits, then the payload. Message payloads travel plain ("S"), scrambled ("X")
// or enciphered ("E"); the other letters are file-transfer steps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Every frame buffer of a connection holds this many bytes.
inline constexpr int kFrameBufferSize = 40001;
// The largest payload a receiver takes; a larger length drops everything held.
inline constexpr int kMaxPayload = 20000;
// One read takes at most this many bytes.
inline constexpr int kMaxReadSize = 20000;
inline constexpr int kFrameHeaderSize = 8;
// The `size` values of a message that choose its send mode.
inline constexpr int32_t kSizeEnciphered = -100;
inline constexpr int32_t kSizeScrambled = -200;
// The length of the cipher key of "E" frames.
inline constexpr int kTransportKeyLength = 8;

// Whether the first `count` received bytes of a connection can start no frame: the first
// two are not "++", or a whole header's length is outside 0..20,000 (the cases in which
// a receiver drops everything it holds).
bool StartsNoFrame(const char* bytes, int count);

// The "X" transform in place: byte i gets (i mod 7) + 1 added, modulo 256. Returns count.
int ScrambleBytes(char* bytes, int count);
// Undoes ScrambleBytes in place. Returns count.
int UnscrambleBytes(char* bytes, int count);

// Checks a TransportKey setting: exactly eight bytes. Returns true when it is usable;
// otherwise false with a one-line reason in `error`.
bool ValidateTransportKey(const std::string& key, std::string* error);

// The frame letter of a message by its `size`: -100 "E", -200 "X", any other "S".
char SendModeLetter(int32_t size);

// Writes the 8-byte header "++", `letter`, `length` as "%05d" to `out`.
void WriteFrameHeader(char letter, int length, char* out);

// Whether the frame of a wire text of `length` bytes sent as `letter` fits a connection's
// send buffer; BuildMessageFrame builds no other. A message beyond it is never sent.
bool MessageFrameFits(char letter, size_t length);

// Builds the whole frame of one message wire text in `out` (capacity bytes): scrambled
// for "X", padded with 1 to 8 bytes 0x08 and enciphered with `key` for "E", unchanged
// for any other letter. Returns the frame's length, or 0 when it would not fit (nothing
// is written past `capacity`). `key` must hold eight bytes for "E".
int BuildMessageFrame(char letter, const std::string& wire, const std::string& key, char* out,
                      int capacity);
// The same for a wire text in two pieces, `wire` then `tail`, framed as one.
int BuildMessageFrame(char letter, std::string_view wire, std::string_view tail, const std::string& key, char* out,
                      int capacity);
