// Any text with or without relative-date macros is expanded without fault; a text that
// holds no macro marker comes back unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "message/sql_rewrite.h"
#include "platform/text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string marker = GBK_TEXT("QX推");
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::string out = ExpandDateMacros(text);
  if (text.find(marker) == std::string::npos && out != text) std::abort();
  return 0;
}
