#include "net/frame.h"

#include <cstdio>
#include <cstring>

#include "message/text_utils.h"
#include "net/des.h"

bool StartsNoFrame(const char* bytes, int count) {
  if (count >= 1 && bytes[0] != '+') return true;
  if (count >= 2 && bytes[1] != '+') return true;
  if (count < kFrameHeaderSize) return false;
  const int32_t length = TextToInt(std::string(bytes + 3, 5));
  return length > kMaxPayload || length < 0;
}

int ScrambleBytes(char* bytes, int count) {
  // (i mod 7) + 1, counted along rather than divided for every byte.
  for (int i = 0, add = 1; i < count; ++i) {
    bytes[i] = static_cast<char>(static_cast<unsigned char>(bytes[i]) + add);
    add = add == 7 ? 1 : add + 1;
  }
  return count;
}

int UnscrambleBytes(char* bytes, int count) {
  for (int i = 0; i < count; ++i) {
    bytes[i] = static_cast<char>(static_cast<unsigned char>(bytes[i]) - (i % 7) - 1);
  }
  return count;
}

bool ValidateTransportKey(const std::string& key, std::string* error) {
  if (static_cast<int>(key.size()) == kTransportKeyLength) return true;
  if (error != nullptr) {
    *error = "TransportKey must be exactly 8 characters (it has " + std::to_string(key.size()) +
             "); it must equal the key of the clients";
  }
  return false;
}

char SendModeLetter(int32_t size) {
  if (size == kSizeEnciphered) return 'E';
  if (size == kSizeScrambled) return 'X';
  return 'S';
}

void WriteFrameHeader(char letter, int length, char* out) {
  out[0] = '+';
  out[1] = '+';
  out[2] = letter;
  // "%05d" without printf: every length sent has at most five digits.
  unsigned value = length < 0 ? 0u : static_cast<unsigned>(length);
  for (int i = 7; i >= 3; --i) {
    out[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
}

namespace {

// The payload of a wire text: "E" frames are padded with 1 to 8 bytes.
size_t PayloadLength(char letter, size_t length) { return letter == 'E' ? length + (8 - length % 8) : length; }

bool PayloadFits(size_t payload, int capacity) {
  return payload + kFrameHeaderSize <= static_cast<size_t>(capacity) && payload <= 99999;
}

}  // namespace

bool MessageFrameFits(char letter, size_t length) {
  return PayloadFits(PayloadLength(letter, length), kFrameBufferSize);
}

int BuildMessageFrame(char letter, const std::string& wire, const std::string& key, char* out,
                      int capacity) {
  return BuildMessageFrame(letter, std::string_view(wire), std::string_view(), key, out, capacity);
}

int BuildMessageFrame(char letter, std::string_view wire, std::string_view tail, const std::string& key, char* out,
                      int capacity) {
  const long n = static_cast<long>(wire.size() + tail.size());
  const long payload = static_cast<long>(PayloadLength(letter, static_cast<size_t>(n)));
  if (capacity < 0 || !PayloadFits(static_cast<size_t>(payload), capacity)) return 0;
  if (letter == 'E' && static_cast<int>(key.size()) != kTransportKeyLength) return 0;
  char* body = out + kFrameHeaderSize;
  std::memcpy(body, wire.data(), wire.size());
  if (!tail.empty()) std::memcpy(body + wire.size(), tail.data(), tail.size());
  if (letter == 'E') {
    std::memset(body + n, 0x08, static_cast<size_t>(payload - n));
    auto* bytes = reinterpret_cast<uint8_t*>(body);
    DesEncryptBlocks(reinterpret_cast<const uint8_t*>(key.data()), bytes, bytes,
                     static_cast<int>(payload / 8));
  } else if (letter == 'X') {
    ScrambleBytes(body, static_cast<int>(n));
  }
  WriteFrameHeader(letter, static_cast<int>(payload), out);
  return static_cast<int>(payload) + kFrameHeaderSize;
}
