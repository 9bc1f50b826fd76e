// A PostgreSQL connection made and its session set up (pg_connect.h): the server's own
// statements of the session, run on the new connection alone.
#include "platform/db/postgres/pg_connect.h"

#include <algorithm>
#include <cstdlib>
#include <functional>

#include "platform/db/postgres/pg_db.h"
#include "platform/db/postgres/pg_failure.h"
#include "platform/db/postgres/pg_shape.h"
#include "platform/db/sql_lexer.h"

namespace plat::db::pg {

namespace {

// The limits of a statement of the set-up, which runs within its host's share of the
// connect's time: past it the connection is ended, whatever is left of the grace. The
// session's own statements are never cancelled, as the engine's are not; the marks' set-up
// and the session's read are cancelled first, and the connection goes on without marks.
Flight SetUpFlight(Clock::time_point deadline, bool cancel) {
  Flight flight;
  flight.serving = ServingLimit::Current();
  flight.limits.deadline = deadline;
  flight.limits.end = deadline;
  flight.limits.at_deadline = kServingTimeLimit;
  if (flight.serving != nullptr && flight.serving->deadline() < flight.limits.deadline) {
    flight.limits.deadline = flight.serving->deadline();
  }
  if (flight.serving != nullptr) flight.limits.end = std::min(flight.limits.end, flight.serving->end());
  flight.limits.cancel = cancel;
  return flight;
}

// Runs `text` on the new connection, as the engine runs a text of its own.
void RunOn(Link& link, const std::string& text, const std::function<void(int, const PGresult*)>& take,
           Clock::time_point deadline, bool cancel = false) {
  // The driver refused them on a read-only data source before they were sent: so such a
  // connection never gets past its set-up, as it did not under the driver.
  if (link.read_only_source() && ReadOnlyRefuses(text)) throw DbError(kReadOnlyConnection);
  const Flight flight = SetUpFlight(deadline, cancel);
  StopIfDue(flight);
  const std::string run = Sendable(text);
  RunRound(link, run, take, flight, kExecuting, [] { return false; });
}

void RunOn(Link& link, const std::string& text, Clock::time_point deadline) {
  RunOn(link, text, [](int, const PGresult*) {}, deadline);
}

// The session as the client scope's check reads it: a query as any other, cancelled at the
// deadline.
odbc::SessionRows ReadSession(Link& link, Clock::time_point deadline) {
  odbc::SessionRows rows;
  RunOn(
      link, odbc::kPostgresSessionCheck,
      [&](int, const PGresult* r) {
        const ExecStatusType status = PQresultStatus(r);
        if (status != PGRES_SINGLE_TUPLE && status != PGRES_TUPLES_OK) return;
        for (int row = 0; row < PQntuples(r); ++row) rows.emplace_back(PQgetvalue(r, row, 0), PQgetvalue(r, row, 1));
      },
      deadline, true);
  return rows;
}

const odbc::XactFunctions* XactOf(const Link& link) {
  // The tests' switch for a server that cannot look a transaction up.
  if (const char* off = std::getenv("LEDGER_TEST_NO_COMMIT_LOOKUP"); off != nullptr && *off == '1') return nullptr;
  const int version = link.server_version();
  return version >= 130000 ? &odbc::kXactCurrent : version >= 100000 ? &odbc::kXactTxid : nullptr;
}

}  // namespace

Connected ConnectAndSetUp(const ConnectWith& with, Clock::time_point deadline) {
  // A connect that a request waits for (a reader's reopen) ends by the request's deadline,
  // whatever whole seconds its login timeout counts.
  if (const ServingLimit* serving = ServingLimit::Current()) deadline = std::min(deadline, serving->deadline());
  Connected made;
  const std::string settings = ConnectSettings(with.connect);
  const DriverOptions options = OptionsOf(with.connect);
  // On each host that takes the connection, within its share: one that fails it is passed
  // over for the next.
  const Link::SetUp set_up = [&](Link& link, Clock::time_point until) {
    made.xact = XactOf(link);
    made.session = odbc::SessionRows();
    made.marks = LostCommits();
    link.SetShape(options.shape);
    // The driver's settings, then the data source's, then the server's own. The driver's
    // own pass its ReadOnly; of the data source's it left out those that ReadOnly refuses.
    RunOn(link, "SET DateStyle = 'ISO';SET extra_float_digits = 2", until);
    link.SetReadOnlySource(options.read_only);
    std::string run = settings;
    if (options.read_only) {
      run.clear();
      for (const std::string& piece : sql::StatementTexts(settings)) {
        if (!ReadOnlyRefuses(piece)) run += piece + ";";
      }
    }
    if (!run.empty()) RunOn(link, run, until);
    RunOn(link, odbc::kPostgresSession, until);
    if (with.read_only) RunOn(link, "SET SESSION CHARACTERISTICS AS TRANSACTION READ ONLY", until);
    made.session = ReadSession(link, until);
    if (!with.read_only && made.xact != nullptr) {
      made.marks.KeepMarks(
          [&](const std::string& text, const std::function<void(int, const PGresult*)>& take) {
            RunOn(link, text, take, until, true);
          },
          [&] { return link.lost(); }, with.client);
    }
  };
  made.link = std::make_shared<Link>(ConnectParams(with.connect), deadline, set_up);
  return made;
}

}  // namespace plat::db::pg
