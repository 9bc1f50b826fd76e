// How the PostgreSQL engine reads an ODBC connect text of a PostgreSQL data source (pg_db.h):
// libpq's keywords for it (ConnectParams) and the statements to run once connected
// (ConnectSettings).
#include <algorithm>
#include <cstdlib>

#include "platform/db/odbc_source.h"
#include "platform/db/postgres/pg_db.h"

namespace plat::db::pg {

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
  // The driver's own default: no SSL unless the data source asks for it.
  const std::string ssl = text.Setting("SSLmode", "CA");
  add("sslmode", ssl.empty() ? "disable" : ssl);
  const auto options = odbc::LibpqOptions(text.Setting("pqopt", nullptr));
  const auto in_options = [&](const char* key) {
    return std::any_of(options.begin(), options.end(), [&](const auto& o) { return o.first == key; });
  };
  for (const odbc::Keepalive& k : odbc::kKeepalives) {
    if (in_options(k.libpq_key)) continue;
    std::string value = k.value;
    if (k.driver_key != nullptr) {
      // A positive value of the data source's holds; anything else leaves the server's.
      const std::string set = text.Setting(k.driver_key, k.abbreviation);
      if (!set.empty() && std::atoi(set.c_str()) > 0) value = set;
    }
    params.emplace_back(k.libpq_key, value);
  }
  for (const auto& option : options) params.push_back(option);
  return params;
}

std::string ConnectSettings(const std::string& connect) {
  return odbc::ConnectText(connect).Setting("ConnSettings", "A6");
}

}  // namespace plat::db::pg
