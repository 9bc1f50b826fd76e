// The start-up settings of "ZededEvoruv.cfg": key and value pairs, one a line, read
// once at start-up into a fixed store of 500 entries.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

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

// One setting that the server reads. A setting of each account set is read once for
// each set n, as its name followed by n ("DataServer1").
struct KnownSetting {
  std::string_view name;
  bool per_set = false;
};

// Every setting that the server reads: it reads them by these names only (SettingValue),
// and README's table of settings names these and no others.
inline constexpr std::array<KnownSetting, 24> kSettings = {{
    {"DataCount"},
    {"ODBCFlag", true},
    {"DataServer", true},
    {"UID", true},
    {"PWD", true},
    {"ClientUID", true},
    {"ClientPWD", true},
    {"MessageBlock"},
    {"WebFlag"},
    {"TransportKey"},
    {"ReadThreads"},
    {"SqlTimeLimit"},
    {"RequestTimeLimit"},
    {"ResultMemoryLimit"},
    {"TotalResultMemoryLimit"},
    {"SqliteMemoryLimit"},
    {"UnreadAnswersLimit"},
    {"LoginLimit"},
    {"UnloggedPerAddress"},
    {"UnloggedInAll"},
    {"ReplyStallLimit"},
    {"FileUploadLimit"},
    {"FileFolderLimit"},
    {"BackupFolder"},
}};

consteval bool IsSetting(std::string_view name, bool per_set) {
  for (const KnownSetting& s : kSettings) {
    if (s.name == name && s.per_set == per_set) return true;
  }
  return false;
}

// The name of a setting of the whole server, checked against kSettings as the program is
// compiled: a name not there does not compile.
class ServerSettingName {
 public:
  consteval ServerSettingName(const char* name) : name_(name) {  // NOLINT: a name is a key
    if (!IsSetting(name_, false)) throw "not a setting of kSettings";
  }
  std::string_view name() const { return name_; }

 private:
  std::string_view name_;
};

// The name of a setting of each account set, checked so.
class AccountSetSettingName {
 public:
  consteval AccountSetSettingName(const char* name) : name_(name) {  // NOLINT: a name is a key
    if (!IsSetting(name_, true)) throw "not a setting of each account set in kSettings";
  }
  std::string_view name() const { return name_; }

 private:
  std::string_view name_;
};

// The value of the setting `key`, or "" when the file does not give it.
std::string SettingValue(const CConfigStore& store, ServerSettingName key);
// The value of the setting `key` of account set `set`, or "".
std::string SettingValue(const CConfigStore& store, AccountSetSettingName key, int set);

// A size in MiB of `key` as bytes: `missing` MiB when the key is not there, 0 (no bound)
// for 0 or less.
int64_t MebibytesSetting(const CConfigStore& store, ServerSettingName key, int64_t missing);
