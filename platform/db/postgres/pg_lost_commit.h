// The settling of a PostgreSQL connection's lost commits: the marks that its commits leave
// (odbc::kCommitMarks), their table's generation and the connection's token, the commit
// lost after its COMMIT was sent (CommitUnknown), and the look-up of whether it committed.
#pragma once

#include <libpq-fe.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/db/db.h"
#include "platform/db/postgres/postgres_session.h"

namespace plat::db::pg {

class LostCommits {
 public:
  // Runs a text of statements: each result of statement n (of the text) goes to `take`.
  using Run = std::function<void(const std::string& text, const std::function<void(int, const PGresult*)>& take)>;

  // A connection that writes keeps the marks of its commits, where the database lets it:
  // the table is made where missing (a text that `run` runs), and whether it can be written
  // and its generation are read once. Without a generation the marks could not tell an
  // emptied table: none are kept. A failure of the set-up keeps none, unless `lost` tells
  // that the connection went with it: then it is raised.
  // `client`: the connection logs in as the client role, whose marks the server's functions
  // keep (odbc::kClientMark).
  void KeepMarks(const Run& run, const std::function<bool()>& lost, bool client = false);
  // A new connection in place of this one: its marks (its token and their generation).
  void TakeMarks(const LostCommits& other);

  // Whether this connection's commits write their marks.
  bool marks() const { return marks_; }
  // Whether they are kept through the server's functions (KeepMarks' `client`).
  bool client() const { return client_; }
  // A transaction begins: its mark is the next.
  void NextTransaction() { ++seq_; }
  // The values of the open transaction's mark (its connection's token and its number);
  // none without marks.
  std::vector<Value> MarkParams() const;

  // The open transaction's COMMIT went and its connection was lost: `xid` ended, on the
  // backend of pid `backend`.
  void Lost(const std::string& xid, const std::string& backend);
  bool pending() const { return lost_.has_value(); }

  // Whether the commit lost committed, looked up on `db` (odbc::LookUpLostCommit), under
  // `deadline`; Unknown while it cannot be told, and for good once its mark may be pruned.
  CommitOutcome Outcome(Database& db, const odbc::XactFunctions& xact, int server_major,
                        std::chrono::steady_clock::time_point deadline);

 private:
  static constexpr std::chrono::seconds kLookUpLeast{2};

  // A commit lost after its COMMIT was sent (CommitUnknown), until its outcome is known.
  std::optional<odbc::LostCommit> lost_;
  // The marks of this connection's commits: whether it writes them, its token, the number
  // of its latest transaction, and the marks' generation when it opened.
  bool marks_ = false;
  bool client_ = false;
  std::string link_;
  long long seq_ = 0;
  long long generation_ = 0;
};

}  // namespace plat::db::pg
