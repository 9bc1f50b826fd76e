// Feeds arbitrary bytes, cut into reads of varying size, to a connection's frame
// assembler: it must never overrun its buffers, and every frame it takes must respect
// the payload limit.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "net/frame.h"
#include "net/gen_socket.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  CGenSocket socket;
  socket.SetTransportKey("Ab3$xy7Q");
  // The first byte sets the read size, as a network would cut the stream.
  const size_t step = 1 + static_cast<size_t>(data[0]) * 97;
  size_t at = 1;
  while (at < size) {
    size_t n = size - at < step ? size - at : step;
    int taken =
        socket.AppendReceived(reinterpret_cast<const char*>(data + at), static_cast<int>(n));
    at += static_cast<size_t>(taken > 0 ? taken : static_cast<int>(n));
    while (socket.ExtractFrame()) {
      if (socket.frameLength() < 0 || socket.frameLength() > kMaxPayload) std::abort();
      if (socket.frameLetter() == 'X') {
        std::string text(socket.frameBuffer(), static_cast<size_t>(socket.frameLength()));
        UnscrambleBytes(text.data(), static_cast<int>(text.size()));
      }
      socket.DecryptFrame();
      if (socket.FrameText().size() > static_cast<size_t>(socket.frameLength())) std::abort();
    }
    if (socket.accumulated() < 0 || socket.accumulated() > kFrameBufferSize) std::abort();
  }
  return 0;
}
