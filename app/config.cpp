/*
 * Turns the bytes of a settings file into key and value pairs and answers look-ups on them.
 * Loading and parsing both refill the store from empty, so nothing of an earlier load remains. The
 * typed look-ups build the key's text and share one linear search, in which a missing setting and
 * a store not yet filled both read as an empty text.
 */
#include "app/config.h"

#include <cstdlib>
#include <fstream>

namespace {

constexpr size_t kMaxFileBytes = 9999;

bool IsWhite(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && IsWhite(s[b])) ++b;
  while (e > b && IsWhite(s[e - 1])) --e;
  return s.substr(b, e - b);
}

// Stores the pair of one line when it has both a key and a value.
void StoreLine(CConfigStore& store, const std::string& line) {
  if (line.empty() || line[0] == '#') return;
  // "PWD1 a b" is cut at 4 into "PWD1" and "a b"; a line that begins with a blank gets an empty
  // key and is dropped below.
  size_t cut = line.find_first_of(" \t");
  if (cut == std::string::npos) return;
  std::string key = Trim(line.substr(0, cut));
  std::string value = Trim(line.substr(cut + 1));
  if (key.empty() || value.empty()) return;
  // No bound is checked here: the caller's loop has to stop at kCapacity.
  store.keys[store.count] = key;
  store.values[store.count] = value;
  ++store.count;
}

}  // namespace

int LoadConfigFile(CConfigStore& store, const std::string& file_name) {
  std::ifstream in(file_name, std::ios::binary);
  if (!in) {
    ParseConfigText(store, std::string());
    return 0;
  }
  std::string text(kMaxFileBytes, '\0');
  in.read(text.data(), static_cast<std::streamsize>(kMaxFileBytes));
  text.resize(static_cast<size_t>(in.gcount()));
  ParseConfigText(store, text);
  return 1;
}

void ParseConfigText(CConfigStore& store, std::string text) {
  store.count = 0;
  store.keys.fill(std::string());
  store.values.fill(std::string());
  if (text.size() > kMaxFileBytes) text.resize(kMaxFileBytes);
  size_t nul = text.find('\0');
  if (nul != std::string::npos) text.resize(nul);

  size_t start = 0;
  // CR and LF together leave an empty line between them, which StoreLine drops.
  while (start <= text.size() && store.count < CConfigStore::kCapacity) {
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string::npos) end = text.size();
    StoreLine(store, text.substr(start, end - start));
    start = end + 1;
  }
}

std::string GetConfigValue(const CConfigStore& store, const std::string& key) {
  for (int i = 0; i < CConfigStore::kCapacity; ++i) {
    if (store.keys[i] == key) return store.values[i];
  }
  return std::string();
}

std::string SettingValue(const CConfigStore& store, ServerSettingName key) {
  return GetConfigValue(store, std::string(key.name()));
}

std::string SettingValue(const CConfigStore& store, AccountSetSettingName key, int set) {
  return GetConfigValue(store, std::string(key.name()) + std::to_string(set));
}

int64_t MebibytesSetting(const CConfigStore& store, ServerSettingName key, int64_t missing) {
  const std::string text = SettingValue(store, key);
  // "64" gives 67,108,864 bytes; a text without digits reads as 0, not as `missing`.
  const long long mib = text.empty() ? missing : std::strtoll(text.c_str(), nullptr, 10);
  // Beyond 2^40 MiB the bytes would not fit: no bound either way.
  return mib <= 0 || mib >= (int64_t{1} << 40) ? 0 : static_cast<int64_t>(mib) << 20;
}
