// One connection of the PostgreSQL engine through libpq, waited on by its own caller on the
// server's clock: a connect, each round of statements and its results wait on the
// connection's socket and, once a poll of it has waited 10 ms, the server's stop beside, until
// their answer, their deadline or the stop, waking for nothing else but that switch. At the
// deadline the statement is cancelled (a cancel request sent by the data source's cancel
// worker, which a database server that stands still may hold: nobody waits for it); past a
// grace the connection's socket is shut down and the call returns as on a lost connection,
// whatever the database server does, over TCP, over a Unix-domain socket or behind a proxy.
#pragma once

#include <libpq-fe.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/db/postgres/pg_shape.h"
#include "platform/mutex.h"

namespace plat::db::pg {

struct SourceWorkers;

using Clock = std::chrono::steady_clock;

// What ends a wait on the database before its answer.
struct Limits {
  // The statement is cancelled at it, and its connection ended past the grace.
  Clock::time_point deadline = Clock::time_point::max();
  // The end of the request's one deadline: the connection of a statement still running then
  // is ended, a cancel sent first, whatever is left of the grace.
  Clock::time_point end = Clock::time_point::max();
  const char* at_deadline = nullptr;  // why, at the deadline
  // The client scope's own stop, asked twice a second while the round waits; null: none.
  const std::function<bool()>* stop = nullptr;
  // The server's own statements of the session, its savepoints and rollbacks are never
  // cancelled (a savepoint's rollback must undo what it undoes): at their deadline past
  // the grace their connection is ended.
  bool cancel = true;
  // A COMMIT, which at the server's stop is only cancelled: one that waits for its disk or
  // a standby ends by itself, and the stop's last resort bounds it.
  bool commit = false;
  // Whether a round on a connection that sits idle first reads what waits on its socket
  // (Run). Off for a read that its caller runs again after any loss (ReadsRunAgain): a
  // session ended meanwhile fails it once it has gone, as it would before.
  bool idle_check = true;
};

// How long a statement cancelled may go on before its connection is ended, and the same
// once the server stops.
inline constexpr std::chrono::seconds kHardEndGrace{3};
inline constexpr std::chrono::milliseconds kStopPatience{500};

// How often a wait asks the client scope's own stop, and sends a cancel again while a
// stopped statement runs on.
inline constexpr std::chrono::milliseconds kLook{500};

// What a round's wait knows of itself between two of its wakes.
struct WaitState {
  Clock::time_point since;           // the round's start
  bool stopped = false;              // it has been stopped (cancelled, to be ended past the grace)
  Clock::time_point stopped_at{};    // when
  Clock::time_point cancel_sent{};   // when a cancel last went for the connection
  Clock::time_point stop_asked{};    // when the client scope's stop was last asked
};

// What the wait does next, at `now`: wait (for the answer, and for the server's stop where
// `watch_stop`) until `until`, ask the client scope's stop, send a cancel, or end the
// connection. `why` is the stop that begins at `now`, if one does.
struct WaitStep {
  enum Act { kWait, kAskScope, kCancel, kEnd } act = kWait;
  const char* why = nullptr;
  Clock::time_point until = Clock::time_point::max();
  bool watch_stop = true;
};

// The wait's policy, a function of the time alone: the deadline, the stop's patience and
// grace, the grace after a cancel, a cancel sent again, the scope's stop asked.
WaitStep NextWaitStep(const Limits& limits, const WaitState& state, Clock::time_point now, bool stopping);

// Thrown by a round's `take` to end the round and its connection at once: the rest of the
// result is not read, and what libpq's input grew to for the row goes with the connection.
struct EndNow {};

// What the database server said as it ended a session that waited for its next command
// (the FATAL that it sends at once then): the state, the severity (not localised), libpq's
// whole message of it, and its text as a failure (ResultFailure, without a comment).
struct Farewell {
  std::string state, severity, message, text;
};

// The keywords and values of a connect, in order (a later value of a keyword wins).
using Params = std::vector<std::pair<std::string, std::string>>;

class Link {
 public:
  // What a connect does on the connection a host took before it is the link's (the
  // session's set-up), by `until`, the end of that host's share of the connect's time.
  using SetUp = std::function<void(Link& link, Clock::time_point until)>;

  // Connects, the host names resolved and the connection made by `deadline` (max: no
  // deadline but the server's stop), then `set_up` run on it. A list of hosts is tried in
  // its order, each host given its share of the time left for its connect and its set-up;
  // one whose name does not resolve, that does not answer, or that fails its set-up is
  // passed over. A host that fails its set-up is passed over by the data source's later
  // connects as well, which begin with the host after it. Raises DbError ("[08001] ...")
  // when no host serves, with each host's failure; a lone host's failure of its set-up as
  // the set-up raised it.
  Link(const Params& params, Clock::time_point deadline, const SetUp& set_up = nullptr);
  // Closes the connection without waiting for the database server.
  ~Link();
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;

  PGconn* conn() const { return conn_; }
  // The server's version as libpq tells it (150004: 15.4).
  int server_version() const { return PQserverVersion(conn_); }

  // The host and port that answered, when the connect named more than one; else empty.
  const std::string& answered() const { return answered_; }

  bool lost() const { return lost_; }
  void MarkLost() { lost_ = true; }

  // What the data source's keywords change in the connection's answers (its values and
  // failures), set once it is made.
  const AnswerShape& shape() const { return shape_; }
  void SetShape(const AnswerShape& shape) { shape_ = shape; }
  // Whether the data source reads ReadOnly (DriverOptions), once the driver's own
  // settings have run.
  bool read_only_source() const { return read_only_source_; }
  void SetReadOnlySource(bool on) { read_only_source_ = on; }
  // Ends the connection here: its session reset at once (Sever in pg_link.cpp), the
  // connection lost.
  void End();

  // What one round of statements came to.
  struct Round {
    std::string stopped;  // why it was stopped (cancelled or ended); empty: it was not
    bool ended = false;   // the connection was ended at the hard end, or failed
    std::string failure;  // libpq's words for a connection that failed, if it did
    bool cut = false;     // `take` ended it (EndNow): the connection is gone
    bool sent = false;    // its commands went to the database server
    bool cancelled = false;  // a cancel request went for it
    // With `sent` false and `ended` true the connection was found lost before anything
    // of the round went: then what the database server said as it ended the session, if
    // it said anything, and `failure` holds libpq's words of the loss alone.
    std::optional<Farewell> farewell;
  };

  // Runs one round: `send` queues its commands (PQsend..., false: it failed), in pipeline
  // mode when `pipeline` (a sync ends the round) or else as one text of statements. Every
  // result reaches `take` (which must not keep it) with the number of its command (in a
  // pipeline) or of its statement (in a text), rows one at a time, until the round has
  // ended. A round whose commands could not be sent, the connection as it was, comes back
  // with `sent` false and libpq's words in `failure`. An exception from `take` ends its taking: the round is read to its end without
  // it, then the exception is raised. The round waits under `limits`. On a connection that
  // sits idle, no transaction open, what waits on its socket is read before anything is
  // sent (a poll that does not wait; not where `limits.idle_check` is off): a session that
  // the database server has ended meanwhile comes back ended and not sent, with what the
  // server said of it.
  Round Run(const std::function<bool(PGconn*)>& send, bool pipeline,
            const std::function<void(int command, const PGresult* result)>& take, const Limits& limits);

 private:
  // Waits until a result can be taken without blocking; false when the wait ended the
  // connection (`round` says why).
  bool AwaitResult(const Limits& limits, WaitState& state, Round& round);
  void SendCancel();
  // Before a round on an idle connection: true when what waits on its socket shows that
  // the database server has ended the session (its FATAL, or the socket's end), the
  // connection then ended and `round` telling it; false, nothing done, when nothing waits
  // or what waits is no loss. A FATAL that has come waits for the socket's end until
  // `deadline`, at most the grace, so that libpq's words of it are whole.
  bool EndedWhileIdle(Clock::time_point deadline, Round& round);
  // libpq's notice receiver: notices are let go as they come; an error that comes between
  // rounds, which only a session's end sends, is kept in `farewell_`.
  static void Hear(void* link, const PGresult* notice);
  // A connect's try of one host's address, under way.
  struct Try {
    PGconn* conn = nullptr;
    PostgresPollingStatusType status = PGRES_POLLING_WRITING;
    std::string server;  // as a failure names it
    size_t host = 0;     // its place in the list
    bool many = false;   // one of several: a timeout names its server
  };
  // Begins a try of `params` (one host) into `t`; false, with libpq's words in `failure`
  // and nothing kept, when it fails at once.
  bool StartTry(const Params& params, Try& t, std::string& failure);
  // Polls `tries` side by side until one has connected (true: it is this link's connection,
  // the others let go, `answered` telling its host), `until` has come (false, the others
  // going on) or none is left (false). A try that fails leaves `tries`, its words added to
  // `failures`; at `deadline` (or the server's stop) they all fail so.
  bool Race(std::vector<Try>& tries, Clock::time_point until, Clock::time_point deadline, std::string& failures,
            Try& answered);
  // Lets go of the connection that a host took (its set-up failed), as if it was never made.
  void Forget();

  // Whether a cancel request of this connection's is on its way, and its answer's signal.
  struct CancelState {
    Mutex lock;
    std::condition_variable answered;
    bool busy GUARDED_BY(lock) = false;
  };

  SourceWorkers* workers_;  // those of the data source it connects to
  PGconn* conn_ = nullptr;
  std::string answered_;
  AnswerShape shape_;
  bool read_only_source_ = false;
  bool lost_ = false;
  std::optional<Farewell> farewell_;  // what the server said between rounds as it ended the session
  std::shared_ptr<PGcancel> cancel_;
  std::shared_ptr<CancelState> cancel_state_;
  Clock::time_point cancel_sent_{};  // when a cancel last went for the connection
};

}  // namespace plat::db::pg
