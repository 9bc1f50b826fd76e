// The PostgreSQL engine (pg_db.cpp): the data sources whose ODBC driver is PostgreSQL's are
// reached through libpq with the settings that the driver would take, so that the
// configuration names ODBC data sources as before. OpenOdbc and OpenOdbcReader (db.h) choose
// it; the rest of the server sees plat::db::Database only.
#pragma once

#include <memory>
#include <string>

#include "platform/db/db.h"
#include "platform/db/postgres/pg_link.h"

namespace plat::db::pg {

// libpq's keywords for an ODBC connect text of a PostgreSQL data source, read as the driver
// reads them: the text's keys first, else its data source's (Servername or Server, a comma
// list of servers, Port, Database, UID or Username, PWD or Password, SSLmode, the
// keepalives), then every option of pqopt; the keepalives that neither sets as
// kKeepalives (odbc_source.h) has them.
Params ConnectParams(const std::string& connect);
// The statements that the text or else its data source gives to run once connected
// (ConnSettings), or "".
std::string ConnectSettings(const std::string& connect);

// Connects; a connect that takes longer than `login_timeout_seconds` fails (0: only the
// server's stop ends it). `read_only`: every transaction is READ ONLY.
std::unique_ptr<Database> OpenPostgres(const std::string& connect, int login_timeout_seconds, bool read_only);

// Whether `db` is of this engine.
bool IsPostgresEngine(const Database& db);

}  // namespace plat::db::pg
