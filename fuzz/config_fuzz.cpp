// Any configuration file text gives a store of at most 500 pairs, each with a key and a
// value that are trimmed, non-empty and hold no line break, and the key holds no blank.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/config.h"

namespace {
bool IsWhite(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static CConfigStore store;
  ParseConfigText(store, std::string(reinterpret_cast<const char*>(data), size));
  if (store.count < 0 || store.count > CConfigStore::kCapacity) std::abort();
  for (int i = 0; i < store.count; ++i) {
    const std::string& k = store.keys[static_cast<size_t>(i)];
    const std::string& v = store.values[static_cast<size_t>(i)];
    if (k.empty() || v.empty()) std::abort();
    if (IsWhite(k.front()) || IsWhite(k.back()) || IsWhite(v.front()) || IsWhite(v.back())) std::abort();
    if (k.find_first_of(" \t\r\n") != std::string::npos) std::abort();
    if (v.find_first_of("\r\n") != std::string::npos) std::abort();
    if (GetConfigValue(store, k).empty()) std::abort();
  }
  return 0;
}
