// Parsing any payload, rendering it and parsing it again must give the same text:
// the wire form of a parsed message is a fixed point.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "message/message.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CMessageRecord first;
  first.FromWireText(std::string(reinterpret_cast<const char*>(data), size));
  std::string wire1;
  first.ToWireText(wire1);
  CMessageRecord second;
  second.FromWireText(wire1);
  std::string wire2;
  second.ToWireText(wire2);
  if (wire1 != wire2 || first.socketmsg != second.socketmsg) std::abort();
  return 0;
}
