// How the PostgreSQL engine tells a round of statements that failed: the limits that a
// statement waits under (Flight), a statement stopped before it is sent (StopIfDue), and
// what a round's failure is raised as once its results are read (RoundFailure): a stop by
// a limit, a lost connection, a write refused by a read-only transaction, or a failure of
// the statement with its SQLSTATE.
#pragma once

#include <libpq-fe.h>

#include <functional>
#include <optional>
#include <string>

#include "platform/db/db.h"
#include "platform/db/postgres/pg_link.h"
#include "platform/db/postgres/pg_shape.h"

namespace plat::db::pg {

// SQLSTATE of a statement cancelled.
inline constexpr const char* kCancelled = "57014";

// The limits of a statement that serves the caller: cancelled at the deadline of the
// client scope's limit or of the serving limit of this thread, and at the server's stop
// whatever its limits.
struct Flight {
  Limits limits;
  bool client = false;
  ServingLimit* serving = nullptr;
};

// A statement whose deadline has passed before it is sent is stopped unsent, as it would
// be at once after it: a request run again, or one that waited for a renewal, is ended at
// its own deadline, not given a new one. The server's own statements (a rollback, a
// savepoint's) and a COMMIT are sent whatever their deadline.
void StopIfDue(const Flight& flight);

// The failure of one round, as its results and its end tell it.
class RoundFailure {
 public:
  // Keeps the first failed result of the round.
  void Note(const PGresult* r, const char* comment);
  // What the database server said as it ended the session, before a round that found the
  // connection lost was sent: the failure that the round's first command would have met.
  void NoteFarewell(const Link::Round& round, const char* comment);
  // A round that a cancel was sent for and that the cancel did not end: the cancel may
  // still be on its way (a proxy that passes it on late), so the connection is ended
  // rather than let it reach the next statement.
  void AfterCancel(Link& link, const Link::Round& round) const;

  // Whether a result of the round failed (or the server's farewell stands for one).
  bool any() const { return failed_.has_value(); }

  // What the round's failure is raised as, once its results are read: a stop by a limit
  // (StatementStopped, the serving limit marked stopped), a lost connection, a write
  // refused by a read-only transaction (ReadOnlyRefusal), or another failure. A round that
  // found its connection lost before anything of it went raises LostBeforeSent with the
  // text that the loss would have had after it went. `scope_time_up`: whether the client
  // scope's own time is up. `extended`: the round ran a prepared statement.
  [[noreturn]] void Raise(Link& link, const Link::Round& round, const Flight& flight,
                          const std::function<bool()>& scope_time_up, bool extended = false) const;

 private:
  struct Failed {
    std::string state;
    std::string severity;  // not localised
    std::string raw;       // libpq's whole message of it
    std::string text;      // ResultFailure without its comment
    const char* comment = kExecuting;
    std::string optional;  // its OptionalFailureFields, told where the connection's shape asks
  };

  // A prepared statement's lost connection, told in libpq's own words of the loss.
  [[noreturn]] void RaiseLostPrepared(Link& link, const Link::Round& round, bool unsent) const;
  [[noreturn]] static void Fail(bool unsent, const std::string& text, const std::string& state);

  std::optional<Failed> failed_;
};

// Runs `text` (statements in the simple protocol) as one round of `link` under `flight`:
// each result of statement n goes to `take`, `on_round` (where given) hears how the round
// went before anything is raised, and the round's failure is raised as RoundFailure tells
// it (`comment` its text). A round that could not be sent, the connection as it was,
// raises DbError with libpq's words.
void RunRound(Link& link, const std::string& text, const std::function<void(int, const PGresult*)>& take,
              const Flight& flight, const char* comment, const std::function<bool()>& scope_time_up,
              const std::function<void(const Link::Round&)>& on_round = nullptr);

}  // namespace plat::db::pg
