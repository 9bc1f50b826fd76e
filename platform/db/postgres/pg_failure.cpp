// How the PostgreSQL engine tells a round of statements that failed (pg_failure.h): which
// failures are stops, which tell a lost connection, and the texts and SQLSTATEs they are
// raised with.
#include "platform/db/postgres/pg_failure.h"

#include "platform/db/postgres/postgres_session.h"

namespace plat::db::pg {

namespace {

// A failure that tells that the session is gone: one the database server raised as it
// ended the session (FATAL) or itself (PANIC), whatever its SQLSTATE. A 57P01 that a
// function raises at ERROR fails its statement alone; the session goes on.
bool SaysLost(const std::string& severity) { return severity == "FATAL" || severity == "PANIC"; }

}  // namespace

void StopIfDue(const Flight& flight) {
  if (!flight.limits.cancel || flight.limits.commit || Clock::now() < flight.limits.deadline) return;
  const char* why = flight.limits.at_deadline != nullptr ? flight.limits.at_deadline : kServingTimeLimit;
  if (flight.serving != nullptr && why == std::string(kServingTimeLimit)) flight.serving->MarkStopped();
  throw StatementStopped(why);
}

void RoundFailure::Note(const PGresult* r, const char* comment) {
  if (failed_ || PQresultStatus(r) != PGRES_FATAL_ERROR) return;
  const char* state = PQresultErrorField(r, PG_DIAG_SQLSTATE);
  const char* severity = PQresultErrorField(r, PG_DIAG_SEVERITY_NONLOCALIZED);
  failed_ = Failed{state != nullptr ? state : "", severity != nullptr ? severity : "", PQresultErrorMessage(r),
                   ResultFailure(r, nullptr), comment, OptionalFailureFields(r)};
}

void RoundFailure::NoteFarewell(const Link::Round& round, const char* comment) {
  if (round.sent || !round.farewell || failed_) return;
  const pg::Farewell& said = *round.farewell;
  failed_ = Failed{said.state, said.severity, said.message, said.text, comment, std::string()};
}

void RoundFailure::AfterCancel(Link& link, const Link::Round& round) const {
  if (!round.cancelled || link.lost() || (failed_ && failed_->state == kCancelled)) return;
  link.End();
}

void RoundFailure::Raise(Link& link, const Link::Round& round, const Flight& flight,
                         const std::function<bool()>& scope_time_up, bool extended) const {
  const bool unsent = !round.sent && round.ended;
  std::string stopped = round.stopped;
  // The scope's statement_timeout, told by its code once the scope's time is up: a cancel
  // before that is another's (an administrator's), which stops nothing of the scope's.
  if (stopped.empty() && failed_ && flight.client && failed_->state == kCancelled && scope_time_up()) {
    stopped = kClientSqlTimeLimit;
  }
  const bool lost = link.lost() || PQstatus(link.conn()) == CONNECTION_BAD ||
                    (failed_ && SaysLost(failed_->severity));
  if (lost) link.MarkLost();
  // A COMMIT lost with its connection stays a failure, whose outcome may be looked up.
  if (!stopped.empty() && !(lost && flight.limits.commit)) {
    if (flight.serving != nullptr && (stopped == kServingTimeLimit || stopped == kServingStopped)) {
      flight.serving->MarkStopped();
    }
    throw StatementStopped(stopped);
  }
  if (lost && extended) RaiseLostPrepared(link, round, unsent);
  if (failed_) {
    const std::string text = failed_->text + (link.shape().optional_errors ? failed_->optional : std::string()) +
                             (lost ? std::string(";\n") + kLostComment
                                   : failed_->comment ? std::string(";\n") + failed_->comment : "");
    if (failed_->state == odbc::kReadOnlyTransaction) throw ReadOnlyRefusal(text, failed_->state);
    Fail(unsent, text, lost ? std::string("08006") : failed_->state);
  }
  Fail(unsent,
       ConnectionFailure("08S01", round.failure.empty() ? "the connection to the server failed" : round.failure,
                         kLostComment),
       "08006");
}

// The server's last message, then the connection's (without the note of the socket that
// closed with it, which only this engine's wait adds).
void RoundFailure::RaiseLostPrepared(Link& link, const Link::Round& round, bool unsent) const {
  const bool preparing = failed_ && failed_->comment == kPreparing;
  std::string message = unsent ? round.failure : std::string(PQerrorMessage(link.conn()));
  const std::string closed = "invalid socket\n";
  if (message.size() >= closed.size() && message.compare(message.size() - closed.size(), closed.size(), closed) == 0) {
    message.erase(message.size() - closed.size());
  }
  if (failed_ && message.compare(0, failed_->raw.size(), failed_->raw) != 0) message = failed_->raw + message;
  Fail(unsent, ConnectionFailure(preparing ? "HY000" : "08S01", message, preparing ? kPreparing : kLostComment),
       "08006");
}

void RunRound(Link& link, const std::string& text, const std::function<void(int, const PGresult*)>& take,
              const Flight& flight, const char* comment, const std::function<bool()>& scope_time_up,
              const std::function<void(const Link::Round&)>& on_round) {
  RoundFailure failed;
  const Link::Round round = link.Run(
      [&](PGconn* c) { return PQsendQuery(c, text.c_str()) == 1; }, false,
      [&](int statement, const PGresult* r) {
        failed.Note(r, comment);
        take(statement, r);
      },
      flight.limits);
  if (on_round) on_round(round);
  if (!round.sent && !round.ended) throw DbError(ConnectionFailure("HY000", round.failure, nullptr));
  failed.NoteFarewell(round, comment);
  if (round.cut) return;  // what `take` kept tells why
  failed.AfterCancel(link, round);
  if (round.ended || failed.any()) failed.Raise(link, round, flight, scope_time_up);
}

void RoundFailure::Fail(bool unsent, const std::string& text, const std::string& state) {
  if (unsent) throw LostBeforeSent(text, state);
  throw DbError(text, state);
}

}  // namespace plat::db::pg
