// How the PostgreSQL engine reads an ODBC connect text of a PostgreSQL data source (pg_db.h):
// libpq's keywords for it (ConnectParams), the statements to run once connected
// (ConnectSettings), what the driver's other keywords change (OptionsOf) and the keywords
// that the driver did not know (UnknownKeywords), each read as the driver read it.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <set>

#include "platform/db/odbc_source.h"
#include "platform/db/postgres/pg_db.h"
#include "platform/mutex.h"

namespace plat::db::pg {

namespace {

// A number as the driver read one: its leading integer, as C's atoi gives it (blanks
// before it, a sign, digits as far as they go; "15s" is 15).
int LeadingInteger(const std::string& text) { return static_cast<int>(std::strtol(text.c_str(), nullptr, 10)); }

// The SSL mode as the driver passed it to libpq: by its first letter (allow, prefer,
// require, disable), a mode of "v..." as written, anything else, and no mode, as disable
// (the driver's default: no SSL unless the data source asks for it).
std::string SslMode(const std::string& mode) {
  if (mode.empty()) return "disable";
  switch (mode[0]) {
    case 'a':
      return "allow";
    case 'p':
      return "prefer";
    case 'r':
      return "require";
    case 'v':
      return mode;
    default:
      return "disable";
  }
}

// `text` URL-decoded as the driver decoded ConnSettings of a connect text: "+" a blank,
// "%" and the two characters after it the byte they spell (a character that is no hex
// digit counts as its distance from '0', as the driver counted it); a "%" with fewer than
// two characters after it ends the text there.
std::string Decoded(const std::string& text) {
  const auto digit = [](char c) {
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return c - '0';
  };
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] != '%') {
      out += text[i];
    } else if (i + 2 < text.size()) {
      out += static_cast<char>(static_cast<unsigned char>(digit(text[i + 1]) * 16 + digit(text[i + 2])));
      i += 2;
    } else {
      break;
    }
  }
  return out;
}

// The keywords of the driver (each also by its abbreviation), of ODBC and of unixODBC's
// data sources, in upper case.
const std::set<std::string>& KnownKeywords() {
  static const std::set<std::string> known = {
      // ODBC's, and unixODBC's entries of a data source.
      "DSN", "DRIVER", "FILEDSN", "SAVEFILE", "UID", "PWD", "DESCRIPTION", "TRACE", "TRACEFILE",
      // The driver's, with their abbreviations.
      "SERVERNAME", "SERVER", "PORT", "DATABASE", "DB", "USERNAME", "PASSWORD", "DEBUG", "B2", "FETCH", "A7",
      "SOCKET", "A8", "READONLY", "A0", "COMMLOG", "B3", "PROTOCOL", "A1", "OPTIMIZER", "B4", "KSQO", "B5",
      "CONNSETTINGS", "A6", "UNIQUEINDEX", "UNKNOWNSIZES", "A9", "USEDECLAREFETCH", "B6", "TEXTASLONGVARCHAR", "B7",
      "UNKNOWNSASLONGVARCHAR", "B8", "BOOLSASCHAR", "B9", "MAXVARCHARSIZE", "B0", "MAXLONGVARCHARSIZE", "B1",
      "FAKEOIDINDEX", "A2", "SHOWOIDCOLUMN", "A3", "ROWVERSIONING", "A4", "SHOWSYSTEMTABLES", "A5", "PARSE", "C0",
      "EXTRASYSTABLEPREFIXES", "C2", "UPDATABLECURSORS", "C4", "LFCONVERSION", "C5", "TRUEISMINUS1", "C6", "BI",
      "BYTEAASLONGVARBINARY", "C7", "USESERVERSIDEPREPARE", "C8", "LOWERCASEIDENTIFIER", "C9", "SSLMODE", "CA",
      "KEEPALIVETIME", "D1", "KEEPALIVEINTERVAL", "D2", "PQOPT", "NUMERICAS", "D6", "OPTIONALERRORS", "D7",
      "BATCHSIZE", "D8", "IGNORETIMEOUT", "D9", "FETCHREFCURSORS", "CANCELASFREESTMT", "DISALLOWPREMATURE", "XAOPT",
  };
  return known;
}

std::string UpperKey(const std::string& key) {
  std::string out = key;
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

Params ConnectParams(const std::string& connect) {
  const odbc::ConnectText text(connect);
  Params params;
  const auto add = [&](const char* key, const std::string& value) {
    if (!value.empty()) params.emplace_back(key, value);
  };
  add("host", text.Server());
  add("port", text.Setting("Port", nullptr));
  std::string database = text.Setting("Database", nullptr);
  if (database.empty()) database = text.Setting("DB", nullptr);
  add("dbname", database);
  add("user", text.Setting("UID", "Username"));
  add("password", text.Setting("PWD", "Password"));
  add("sslmode", SslMode(text.Keyword("SSLmode", "CA")));
  const auto options = odbc::LibpqOptions(text.Setting("pqopt", nullptr));
  const auto in_options = [&](const char* key) {
    return std::any_of(options.begin(), options.end(), [&](const auto& o) { return o.first == key; });
  };
  for (const odbc::Keepalive& k : odbc::kKeepalives) {
    if (in_options(k.libpq_key)) continue;
    std::string value = k.value;
    if (k.driver_key != nullptr) {
      // A positive number of the data source's holds, in seconds; anything else leaves the
      // server's.
      const int set = LeadingInteger(text.Keyword(k.driver_key, k.abbreviation));
      if (set > 0) value = std::to_string(set);
    }
    params.emplace_back(k.libpq_key, value);
  }
  for (const auto& option : options) params.push_back(option);
  return params;
}

std::string ConnectSettings(const std::string& connect) {
  const odbc::ConnectText text(connect);
  // The connect text's own is URL-decoded unless braced; the data source's is as written.
  if (const odbc::Attribute* a = text.Last("ConnSettings", "A6")) return a->braced ? a->value : Decoded(a->written);
  return text.Keyword("ConnSettings", "A6");
}

DriverOptions OptionsOf(const std::string& connect) {
  const odbc::ConnectText text(connect);
  DriverOptions options;
  // ReadOnly: a value that begins with 1, as written; the others: a number that is not 0.
  options.read_only = text.Keyword("ReadOnly", "A0", true).compare(0, 1, "1") == 0;
  options.shape.true_is_minus1 = LeadingInteger(text.Keyword("TrueIsMinus1", "C6")) != 0;
  options.shape.lf_conversion = LeadingInteger(text.Keyword("LFConversion", "C5")) != 0;
  options.shape.optional_errors = LeadingInteger(text.Keyword("OptionalErrors", "D7")) != 0;
  return options;
}

std::vector<std::string> UnknownKeywords(const std::string& connect) {
  const odbc::ConnectText text(connect);
  std::vector<std::string> unknown;
  const auto note = [&](const std::string& key) {
    if (key.empty() || KnownKeywords().count(UpperKey(key)) > 0) return;
    if (std::none_of(unknown.begin(), unknown.end(), [&](const std::string& u) { return odbc::SameKey(u, key.c_str()); })) {
      unknown.push_back(key);
    }
  };
  for (const odbc::Attribute& a : text.attributes()) note(a.key);
  for (const std::string& key : odbc::DataSourceKeys(text.dsn())) note(key);
  return unknown;
}

std::string UnknownKeywordsNote(const std::string& connect) {
  static Mutex noting;
  static std::set<std::string> noted GUARDED_BY(noting);
  std::string names;
  const std::vector<std::string> unknown = UnknownKeywords(connect);
  MutexLock hold(noting);
  for (const std::string& key : unknown) {
    if (!noted.insert(UpperKey(key)).second) continue;
    names += (names.empty() ? "" : ", ") + key;
  }
  if (names.empty()) return std::string();
  return "keywords of the PostgreSQL data source that the server does not take, passed by: " + names;
}

}  // namespace plat::db::pg
