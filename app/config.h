// The start-up settings of "ZededEvoruv.cfg": key and value pairs, one a line, read
// once at start-up into a fixed store of 500 entries.
#pragma once

#include <array>
#include <cstdint>
#include <string>

// The settings read from the configuration file, in file order. Filled and read on
// the main thread during start-up only.
struct CConfigStore {
  static constexpr int kCapacity = 500;
  int32_t count = 0;
  std::array<std::string, kCapacity> keys;
  std::array<std::string, kCapacity> values;
};

// The configuration file's name, relative to the application directory.
inline constexpr const char* kConfigFileName = "ZededEvoruv.cfg";

// Empties the store and fills it from `file_name`: the first 9,999 bytes (up to a NUL),
// cut into lines at every CR and LF; empty lines and lines beginning with '#' are
// skipped; the key is the text before the first blank or tab, the value the rest, both
// trimmed; a pair is kept only when both are non-empty, up to 500 pairs.
// Returns 1 when the file could be opened, 0 otherwise (the store is then empty).
int LoadConfigFile(CConfigStore& store, const std::string& file_name);

// The same rules applied to the text of a file already read.
void ParseConfigText(CConfigStore& store, std::string text);

// The value of the first entry whose key equals `key` exactly, or "".
std::string GetConfigValue(const CConfigStore& store, const std::string& key);

// A size in MiB of `key` as bytes: `missing` MiB when the key is not there, 0 (no bound)
// for 0 or less.
int64_t MebibytesSetting(const CConfigStore& store, const std::string& key, int64_t missing);
