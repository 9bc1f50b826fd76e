// ODBC connect texts and the data sources they name (odbc_source.h).
#include "platform/db/odbc_source.h"

#include <dlfcn.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "platform/mutex.h"

namespace plat::db::odbc {

namespace {

using ProfileString = int (*)(const char*, const char*, const char*, char*, int, const char*);

// unixODBC's installer library, kept loaded (odbc_db.cpp keeps it so), and its reading of
// the configuration files: it finds them through buffers of its own, shared by every
// thread, so that the sets' threads, which connect side by side, read one at a time.
struct Installer {
  // Stays null when the library or its symbol can't be loaded. Callers test it before Read, which
  // calls it unchecked, and then answer as if nothing were configured.
  ProfileString read = nullptr;
  Mutex reading;

  static Installer& Get() {
    // Built once, on first use, under the language's lock for local statics, and never deleted, so
    // a thread still running at exit finds the mutex intact.
    static Installer* const installer = [] {
      auto* made = new Installer();
      void* const library = ::dlopen("libodbcinst.so.2", RTLD_NOW | RTLD_NODELETE);
      if (library != nullptr) made->read = reinterpret_cast<ProfileString>(::dlsym(library, "SQLGetPrivateProfileString"));
      return made;
    }();
    return *installer;
  }

  // The installer library's answer for `key` of `section` in `file` into `out`; its length.
  int Read(const std::string& section, const char* key, const char* file, char* out, int size) EXCLUDES(reading) {
    MutexLock hold(reading);
    return read(section.c_str(), key, "", out, size, file);
  }
};

// What `section` of the ODBC configuration file `file` sets for `key`, or "".
std::string ProfileSetting(const std::string& section, const char* key, const char* file) {
  Installer& installer = Installer::Get();
  if (installer.read == nullptr || section.empty()) return std::string();
  char value[1024] = {0};
  const int n = installer.Read(section, key, file, value, sizeof value);
  // The length is held to the buffer less its last byte, whatever the library returns; zero or a
  // negative number counts as no setting.
  return n > 0 ? Trimmed(std::string(value, std::min<size_t>(static_cast<size_t>(n), sizeof value - 1)))
               : std::string();
}

}  // namespace

bool SameKey(const std::string& a, const char* b) {
  // The lengths are compared first, so std::equal never reads past the end of `b`.
  const size_t n = std::char_traits<char>::length(b);
  return a.size() == n && std::equal(a.begin(), a.end(), b, [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string Trimmed(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return std::string();
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Each turn finds the end of one piece, then reads key and value from it. "DSN=a;PWD={x;y}}z}"
// gives DSN with "a" and PWD with "x;y}z": the semicolon within the braces doesn't split, and the
// doubled brace becomes one.
std::vector<Attribute> AttributesOf(const std::string& text) {
  std::vector<Attribute> out;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = at;
    while (end < text.size() && text[end] != ';') {
      if (text[end] == '=' && end + 1 < text.size()) {
        size_t v = end + 1;
        while (v < text.size() && text[v] == ' ') ++v;
        if (v < text.size() && text[v] == '{') {
          // To the closing brace, a doubled one being part of the value.
          for (++v; v < text.size(); ++v) {
            if (text[v] != '}') continue;
            if (v + 1 < text.size() && text[v + 1] == '}') {
              ++v;
              continue;
            }
            break;
          }
          // With no closing brace `v` stands at the text's size, and the rest of the text belongs
          // to this value.
          end = std::min(v + 1, text.size());
          while (end < text.size() && text[end] != ';') ++end;
          break;
        }
      }
      ++end;
    }
    Attribute a;
    a.raw = text.substr(at, end - at);
    const size_t eq = a.raw.find('=');
    // Without "=" the whole piece is the key, since substr takes npos as "to the end"; its value
    // stays empty.
    a.key = Trimmed(a.raw.substr(0, eq));
    if (eq != std::string::npos) {
      a.written = a.raw.substr(eq + 1);
      // Tested on the untrimmed text: "PWD= {x}" is not `braced`, though its value still loses the
      // braces below.
      a.braced = !a.written.empty() && a.written.front() == '{';
      std::string value = Trimmed(a.written);
      if (value.size() >= 2 && value.front() == '{' && value.back() == '}') {
        std::string unbraced;
        for (size_t i = 1; i + 1 < value.size(); ++i) {
          unbraced += value[i];
          // The second brace of a pair is skipped, but never the closing one, which the i + 2
          // bound keeps out. "{a}}b}" gives "a}b".
          if (value[i] == '}' && i + 2 < value.size() && value[i + 1] == '}') ++i;
        }
        value = unbraced;
      }
      a.value = value;
    }
    // Drops pieces with no key, such as the empty one between two semicolons or "=x".
    if (!a.key.empty()) out.push_back(std::move(a));
    at = end + 1;
  }
  return out;
}

// "Host = db password='a b'" gives ("host", "db") and ("password", "a b"): blanks may surround the
// "=", and quotes let a value contain them.
std::vector<std::pair<std::string, std::string>> LibpqOptions(const std::string& options) {
  std::vector<std::pair<std::string, std::string>> out;
  size_t i = 0;
  // Reads options[i] without a bounds check, so each use tests `i` against the size first.
  const auto blank = [&] { return std::isspace(static_cast<unsigned char>(options[i])) != 0; };
  while (i < options.size()) {
    while (i < options.size() && blank()) ++i;
    std::string key;
    while (i < options.size() && options[i] != '=' && !blank()) {
      key += static_cast<char>(std::tolower(static_cast<unsigned char>(options[i])));
      ++i;
    }
    while (i < options.size() && blank()) ++i;
    if (i < options.size() && options[i] == '=') ++i;
    while (i < options.size() && blank()) ++i;
    std::string value;
    if (i < options.size() && options[i] == '\'') {
      for (++i; i < options.size() && options[i] != '\''; ++i) {
        // A backslash makes the next character literal, so \' doesn't end the quoted value. A
        // backslash at the very end stands for itself.
        if (options[i] == '\\' && i + 1 < options.size()) ++i;
        value += options[i];
      }
      // Past the closing quote. If the quote was never closed, `i` ends one beyond the size, which
      // the loop conditions take as the end.
      ++i;
    } else {
      while (i < options.size() && !blank()) {
        if (options[i] == '\\' && i + 1 < options.size()) ++i;
        value += options[i++];
      }
    }
    // Blanks at the end of the text cause one more turn with an empty key, which is dropped here.
    if (!key.empty()) out.emplace_back(std::move(key), std::move(value));
  }
  return out;
}

std::vector<std::string> LibpqKeys(const std::string& options) {
  std::vector<std::string> keys;
  for (auto& option : LibpqOptions(options)) keys.push_back(std::move(option.first));
  return keys;
}

std::string DataSourceSetting(const std::string& dsn, const char* key) {
  return ProfileSetting(dsn, key, "odbc.ini");
}

std::vector<std::string> DataSourceKeys(const std::string& dsn) {
  // Asked without a key, the installer library lists the section's keys, each ended by a NUL.
  Installer& installer = Installer::Get();
  std::vector<std::string> keys;
  if (installer.read == nullptr || dsn.empty()) return keys;
  std::vector<char> list(8192, '\0');
  const int n = installer.Read(dsn, nullptr, "odbc.ini", list.data(), static_cast<int>(list.size()));
  // A failure (negative) reads as an empty list, and the upper bound leaves the buffer's last byte
  // out of the walk.
  const size_t end = static_cast<size_t>(std::clamp(n, 0, static_cast<int>(list.size()) - 1));
  for (size_t at = 0; at < end;) {
    const size_t len = std::strlen(list.data() + at);
    if (len == 0) break;
    keys.push_back(Trimmed(std::string(list.data() + at, len)));
    at += len + 1;
  }
  return keys;
}

ConnectText::ConnectText(std::string text) {
  // The size test comes first, so that begin() + 5 stays within the text.
  if (text.size() >= 5 && std::equal(text.begin(), text.begin() + 5, "ODBC;",
                                     [](char a, char b) { return std::toupper(a) == b; })) {
    text.erase(0, 5);
  }
  attributes_ = AttributesOf(text);
  for (const Attribute& a : attributes_) {
    // Later attributes overwrite earlier ones, so the last DSN counts, as in the backward searches
    // below.
    if (SameKey(a.key, "DSN")) dsn_ = a.value;
  }
}

std::string ConnectText::Setting(const char* key, const char* abbreviation) const {
  for (auto it = attributes_.rbegin(); it != attributes_.rend(); ++it) {
    // A key present with an empty value ends the search too: "Database=" returns "" and the data
    // source isn't asked.
    if (SameKey(it->key, key) || (abbreviation != nullptr && SameKey(it->key, abbreviation))) return it->value;
  }
  std::string value = DataSourceSetting(dsn_, key);
  if (value.empty() && abbreviation != nullptr) value = DataSourceSetting(dsn_, abbreviation);
  return value;
}

// The pointer leads into attributes_, so it is good only while this ConnectText lives.
const Attribute* ConnectText::Last(const char* key, const char* abbreviation) const {
  for (auto it = attributes_.rbegin(); it != attributes_.rend(); ++it) {
    if (SameKey(it->key, key) || (abbreviation != nullptr && SameKey(it->key, abbreviation))) return &*it;
  }
  return nullptr;
}

std::string ConnectText::Keyword(const char* key, const char* abbreviation, bool written) const {
  if (const Attribute* a = Last(key, abbreviation)) return written ? a->written : a->value;
  return DataSourceSetting(dsn_, key);
}

std::string ConnectText::Server() const {
  for (auto it = attributes_.rbegin(); it != attributes_.rend(); ++it) {
    // Both names rank alike and the later one wins, but empty values are passed over:
    // "Server=a;Servername=" gives "a".
    if ((SameKey(it->key, "Servername") || SameKey(it->key, "Server")) && !it->value.empty()) return it->value;
  }
  return DataSourceSetting(dsn_, "Servername");
}

// A DRIVER of "/usr/lib/psqlodbcw.so" is cut to "psqlodbcw.so" and matches. A name that
// odbcinst.ini doesn't list becomes "", and the answer is false.
bool ConnectText::PostgresDriver() const {
  std::string driver;
  for (auto it = attributes_.rbegin(); it != attributes_.rend() && driver.empty(); ++it) {
    if (SameKey(it->key, "DRIVER")) driver = it->value;
  }
  if (driver.empty()) driver = DataSourceSetting(dsn_, "Driver");
  if (driver.empty()) return false;
  // A driver's name stands for the library that odbcinst.ini gives it.
  if (driver.find('/') == std::string::npos) driver = ProfileSetting(driver, "Driver", "odbcinst.ini");
  const size_t slash = driver.find_last_of('/');
  const std::string file = driver.substr(slash == std::string::npos ? 0 : slash + 1);
  // Only the first eight characters count, case included, so any suffix of the library's name is
  // accepted; a shorter name compares unequal.
  return file.compare(0, 8, "psqlodbc") == 0;
}

}  // namespace plat::db::odbc
