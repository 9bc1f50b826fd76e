// A connection of the PostgreSQL engine made and its session set up as the engine needs it,
// for the engine's open and for the renewal of its lost connection. It touches nothing of
// an engine, so that a renewal's own thread makes it while the engine serves on its thread.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "platform/db/postgres/pg_link.h"
#include "platform/db/postgres/pg_lost_commit.h"
#include "platform/db/postgres/postgres_session.h"

namespace plat::db::pg {

// What the engine connects with: the ODBC connect text, whose data source is read again at
// each connect (an administrator's change of its servers or its login holds for a renewal
// once unixODBC's installer library no longer keeps what it read before, about 20 s), and
// whether every transaction is to be READ ONLY (a reader's connection), else
// the connection keeps the marks of its commits where the database lets it.
struct ConnectWith {
  std::string connect;
  bool read_only = false;
  // The login is the client role's: its marks are kept through the server's functions
  // (odbc::kClientMark), which it may run, not in the table, which it may not reach; the
  // server's statements on it stay unnamed (StatementCache::NameNone).
  bool client = false;
};

// A connection made and set up, not yet an engine's.
struct Connected {
  std::shared_ptr<Link> link;
  // How a transaction's id is read: null on PostgreSQL before 10 (and with the tests'
  // switch LEDGER_TEST_NO_COMMIT_LOOKUP=1), where a lost commit cannot be looked up.
  const odbc::XactFunctions* xact = nullptr;
  odbc::SessionRows session;  // as odbc::kPostgresSessionCheck reads it
  LostCommits marks;          // the marks of its commits, for LostCommits::TakeMarks
};

// The deadline of a connect that may take `seconds` from now (0: none, max).
inline Clock::time_point LoginDeadline(int seconds) {
  return seconds > 0 ? Clock::now() + std::chrono::seconds(seconds) : Clock::time_point::max();
}

// Connects as the connect text and its data source say (ConnectParams) and sets the
// session up: the driver's settings, the data source's (ConnectSettings), the server's own
// (odbc::kPostgresSession), READ ONLY or the commit marks; all by `deadline`
// (max: no deadline but the server's stop) and the calling thread's serving limit, each
// host of a list its connect and its set-up within its share of that time (Link). Raises
// DbError, as the engine's statements do.
Connected ConnectAndSetUp(const ConnectWith& with, Clock::time_point deadline);

}  // namespace plat::db::pg
