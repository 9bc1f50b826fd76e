// An ODBC connect text and the data source it names: its attributes, what the text or else
// the data source sets (unixODBC's configuration files, read as the driver reads them), and
// the driver that serves it. Shared by the ODBC engine and the PostgreSQL engine, which
// takes the settings of a PostgreSQL driver's data source itself.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace plat::db::odbc {

// A database host that has gone (a lost network, a machine that went down) is noticed within
// about 30 s, as a lost connection, also while a statement waits for its answer: TCP
// keepalives after 10 s of silence, every 5 s, 3 unanswered ending the connection
// (psqlODBC's KeepaliveTime and KeepaliveInterval, libpq's keepalives_count), and data sent
// that the host has not acknowledged within 25 s ending it too (libpq's tcp_user_timeout).
// Each is added only where neither the connect text nor its data source sets it already.
struct Keepalive {
  const char* driver_key;  // psqlODBC's keyword (with its abbreviation); null: libpq's only
  const char* abbreviation;
  const char* libpq_key;   // the libpq option through psqlODBC's pqopt
  const char* value;
};
inline constexpr Keepalive kKeepalives[] = {
    {"KeepaliveTime", "D1", "keepalives_idle", "10"},
    {"KeepaliveInterval", "D2", "keepalives_interval", "5"},
    {nullptr, nullptr, "keepalives_count", "3"},
    {nullptr, nullptr, "tcp_user_timeout", "25000"},
};


// Whether `a` equals `b`, the case of ASCII letters aside.
bool SameKey(const std::string& a, const char* b);
// `text` without its leading and trailing blanks and tabs.
std::string Trimmed(const std::string& text);

// One "KEY=value" of an ODBC connect text, as written (`raw`) and read. `written` is the
// value as written after the "=", blanks and braces kept; `braced`: the value's brace
// follows the "=" at once, as psqlODBC takes a braced value.
struct Attribute {
  std::string raw, key, value, written;
  bool braced = false;
};

// The attributes of a connect text, split at the semicolons outside braces; a braced value
// loses its braces ("}}" inside stands for "}").
std::vector<Attribute> AttributesOf(const std::string& text);

// The options of libpq's "key=value key='quoted value' ..." (psqlODBC's pqopt), in order,
// each key in lower case and each value unquoted.
std::vector<std::pair<std::string, std::string>> LibpqOptions(const std::string& options);
// Their keys alone.
std::vector<std::string> LibpqKeys(const std::string& options);

// What the data source `dsn` sets for `key` in the ODBC configuration (odbc.ini, as
// ODBCINI and ODBCSYSINI place it), or "". Any thread.
std::string DataSourceSetting(const std::string& dsn, const char* key);
// The keys that the data source `dsn` sets, as written there.
std::vector<std::string> DataSourceKeys(const std::string& dsn);

// A connect text's attributes ("ODBC;" taken off), and what it or else its data source
// sets.
class ConnectText {
 public:
  explicit ConnectText(std::string text);
  const std::vector<Attribute>& attributes() const { return attributes_; }
  const std::string& dsn() const { return dsn_; }
  // The text's last value of `key` (or `abbreviation`), else its data source's.
  std::string Setting(const char* key, const char* abbreviation) const;
  // As psqlODBC reads one of its keywords: the text's last value of `key` or of its
  // `abbreviation`, else the data source's value of `key` (an abbreviation there is not
  // its keyword). `written`: the text's value as written (Attribute::written).
  std::string Keyword(const char* key, const char* abbreviation, bool written = false) const;
  // The text's last attribute of `key` or `abbreviation`; null when it has none.
  const Attribute* Last(const char* key, const char* abbreviation) const;
  // The server name as psqlODBC takes it: the text's Servername or Server, unless empty,
  // else the data source's Servername.
  std::string Server() const;
  // Whether the driver that serves the text is PostgreSQL's (psqlODBC): the text's DRIVER,
  // else its data source's Driver, each a library's path or a driver's name in
  // odbcinst.ini, whose library is psqlODBC's.
  bool PostgresDriver() const;

 private:
  std::vector<Attribute> attributes_;
  std::string dsn_;
};

}  // namespace plat::db::odbc
