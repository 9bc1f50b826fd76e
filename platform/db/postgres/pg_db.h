// The PostgreSQL engine (pg_db.cpp): the data sources whose ODBC driver is PostgreSQL's are
// reached through libpq with the settings that the driver would take, so that the
// configuration names ODBC data sources as before. OpenOdbc and OpenOdbcReader (db.h) choose
// it; the rest of the server sees plat::db::Database only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/db/db.h"
#include "platform/db/postgres/pg_link.h"
#include "platform/db/postgres/pg_shape.h"

namespace plat::db::pg {

// libpq's keywords for an ODBC connect text of a PostgreSQL data source, read as the driver
// reads them: the text's keys first, else its data source's (Servername or Server, a comma
// list of servers, Port, Database, UID or Username, PWD or Password, SSLmode, the
// keepalives), then every option of pqopt; the keepalives that neither sets as
// kKeepalives (odbc_source.h) has them.
Params ConnectParams(const std::string& connect);
// The statements that the text or else its data source gives to run once connected
// (ConnSettings, or A6 in the text), or "": the text's URL-decoded as the driver decoded
// it ("+" a blank, "%41" an "A"), unless braced.
std::string ConnectSettings(const std::string& connect);

// What the driver's other keywords of the text or else its data source change (in the
// text also by their abbreviations, which a data source does not take): ReadOnly (A0), a
// value that begins with 1, refuses what the driver refused (ReadOnlyRefuses), the
// server's own session settings included; TrueIsMinus1 (C6), LFConversion (C5) and
// OptionalErrors (D7), a number that is not 0, shape the answers (AnswerShape).
struct DriverOptions {
  bool read_only = false;
  AnswerShape shape;
};
DriverOptions OptionsOf(const std::string& connect);

// The keywords of the text and of its data source that the server does not take, in the
// case written, each once: those that neither the driver, ODBC nor unixODBC's data sources
// know, and the driver's CX and AB, whose packed settings the server does not read.
std::vector<std::string> UnknownKeywords(const std::string& connect);
// The line to log of them, each named once in the process; "" when none is new.
std::string UnknownKeywordsNote(const std::string& connect);

// Connects; a connect that takes longer than `login_timeout_seconds` fails (0: only the
// server's stop ends it). `read_only`: every transaction is READ ONLY. `client`: the login
// is the client role's (ConnectWith::client).
std::unique_ptr<Database> OpenPostgres(const std::string& connect, int login_timeout_seconds, bool read_only,
                                       bool client = false);

// Whether `db` is of this engine.
bool IsPostgresEngine(const Database& db);

}  // namespace plat::db::pg
