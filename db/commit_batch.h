// Group commit of a lane's request pass, on the set's thread: the requests of one pass share one
// transaction per database that they write (an account set, an account set's local work
// database), and
// every such database commits once at the end. A batch keeps its requests apart in one of
// two ways: each request inside a savepoint of its own, a failed one rolled back to it
// alone; or, where every statement to the database costs a round trip, without any
// savepoint, a failed request spoiling the transactions it shared with the requests
// before it, which the caller then runs again one by one.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/db/db.h"

class CCommitBatch {
 public:
  // Consulted before the commits of every batch that has a transaction open; false makes
  // all of them fail as a refused commit would. Tests hold and fail commits here.
  using CommitHook = std::function<bool()>;

  // A database whose commit failed, rolled back, with the reason; or (`unknown`) whose
  // connection was lost after its COMMIT was sent (plat::db::CommitUnknown): it may have
  // committed, which the database is then asked (Database::LostCommitOutcome). `lost`:
  // the database's connection was lost with the failure (Database::lost, as the engine
  // found it then, a failure of the class of connection failures, or `unknown`).
  // `stopped`: a statement of this database's commit (its held rows' write, its COMMIT)
  // was stopped at the commit's serving limit.
  struct Failure {
    plat::db::Database* db;
    std::string error;
    bool unknown = false;
    bool lost = false;
    bool stopped = false;
  };

  // How the requests of a batch are kept apart.
  enum class Mode {
    // Each request in a savepoint of its own (and each unit of work inside it, see
    // CDbGateway::BeginUnit): a failed request rolls back to its savepoint alone.
    Savepoints,
    // No savepoint at all. A failed request whose transaction no earlier request of the
    // batch used rolls that transaction back and leaves the batch as it was. One that
    // shares a transaction with earlier requests, or a unit of work undone in one
    // (Spoil), spoils the batch (spoiled()): Commit then rolls back every transaction of
    // it and reports each as failed, so that the caller runs its requests again one by
    // one, as after a failed commit.
    Shared,
  };

  CCommitBatch() = default;
  CCommitBatch(const CCommitBatch&) = delete;
  CCommitBatch& operator=(const CCommitBatch&) = delete;

  // A batch begins: a pass, or one request run alone. No transaction is open yet.
  void Start(Mode mode = Mode::Savepoints);
  // The next request is the last one that the batch is known to hold (a hint, which may
  // be wrong): when no transaction of the batch is open, its lone statement may commit by
  // itself (WriteAlone). A request that follows one committed alone is then as alone as
  // that one.
  void AllowAlone();
  // Between Start and Commit. Outside a batch Write and Read do nothing, and work is
  // committed statement by statement (start-up, the logout, the tools).
  bool active() const { return active_; }

  // A request of the batch begins and ends. EndRequest releases the savepoints that the
  // request set, or rolls them back when it failed (`ok` false).
  void BeginRequest();
  void EndRequest(bool ok);
  // The databases that the current (or last ended) request used inside the batch's
  // transactions: its answers are true only once these have committed.
  const std::vector<plat::db::Database*>& used() const { return used_; }

  // Before the request writes `db`: opens the batch's transaction on it at its first
  // write of the batch, and the request's savepoint in it at the request's first use.
  void Write(plat::db::Database& db);
  // As Write, for a database whose commit goes before the others' and whose failure
  // undoes the whole batch (a local work database: the rules of the requests copied rows
  // into it, and their answers rest on those copies).
  void WriteFirst(plat::db::Database& db);
  // Before the request writes `db` with one statement that is all of its work in the
  // batch, and so atomic by itself: in a request announced by AllowAlone,
  // while no transaction of the batch is open, on an engine whose transactions cost round
  // trips of their own and where a commit lost with its connection cannot be looked up
  // (Database::tells_lost_commits: elsewhere the statement runs in the batch's transaction,
  // whose id is known before its commit), no transaction is opened: the statement commits by itself and the
  // request uses nothing of the batch (used() stays empty, its answers stand at once). The
  // commit hook is consulted before the statement, as before the commit it stands for; a
  // refusal opens the transaction after all, and its commit is refused without asking
  // the hook again. A request whose statement failed (but for a lost connection, which
  // fails the same in a transaction) so spoils the batch (spoiled()): its
  // database is reported as failed by Commit, and the request (which stored nothing) runs
  // again in a transaction, as after a failed commit, so that it fails as it does there,
  // at its statement or at its commit. Otherwise the same as Write.
  void WriteAlone(plat::db::Database& db);
  // Before the request reads `db`: while the batch has its transaction open on `db`, the
  // read joins it (inside the request's savepoint) and sees the batch's writes; otherwise
  // the read sees only what is committed.
  void Read(plat::db::Database& db);

  // A Shared batch in a request that uses `db` inside the batch's transaction: the units
  // of work of the request set no savepoint there.
  bool SharesTransaction(plat::db::Database& db) const;
  // The work of a unit in `db` that set no savepoint (SharesTransaction) is to be undone
  // alone: the batch is spoiled.
  void Spoil(plat::db::Database& db);
  // A Shared batch in which a request failed or a unit was undone: nothing of it can
  // commit any more, and the requests that ran in it are to run again one by one.
  bool spoiled() const;
  // A write of the rows that a database of the batch held for later (Database::UpsertLater)
  // has failed, or was stopped by a limit, during the current (or last ended) request.
  // Those rows may be any earlier request's: the failure is not the current request's
  // own, and it spoils the batch when the request ends, so that every request runs again
  // one by one and meets its own rows alone.
  bool held_rows_failed() const;

  // Ends the batch: commits every open transaction once, those joined by WriteFirst before
  // the others. Returns the databases whose commit failed or whose outcome is unknown
  // (Failure::unknown); each failed one is rolled back,
  // and when one joined by WriteFirst fails so is every other. A spoiled batch commits nothing: every
  // transaction of it is rolled back and reported.
  std::vector<Failure> Commit();

  // The time spent in the hook counts against no serving limit: a commit's limit starts
  // after it, and the limit of a request that writes alone (WriteAlone) is postponed by it.
  void SetCommitHook(CommitHook hook) { hook_ = std::move(hook); }
  // The statements of every Commit from now on (the rows written at the commit, a check
  // before it) run within the serving limit of the caller (plat::db::ServingLimit), or where
  // it has none under one of `seconds` from the commit (0: the server's stop alone); before
  // the first call, under the caller's alone. A request pass also counts its requests'
  // deadlines in it.
  void SetStatementLimit(int seconds) { statement_seconds_ = seconds; }
  // That limit's seconds; 0 or less: none.
  int statement_limit() const { return statement_seconds_; }

  // While refused, Write and Read of `db` raise DbError(`error`): a request run again after
  // its own commit failed then answers as any request whose database refused it.
  void Refuse(plat::db::Database& db, const std::string& error);
  void ClearRefusals() { refused_.clear(); }

 private:
  struct Open {
    plat::db::Database* db;
    bool joined = false;   // by the current request (in Savepoints, its savepoint set)
    bool shared = false;   // a request before the current one used it and ended well
    bool spoiled = false;  // Shared: holds work that is to be undone in part
    std::string lost;      // why the transaction can no longer commit; empty while it can
    bool connection_lost = false;  // `lost` is the loss of the database's connection
    bool first = false;    // joined by WriteFirst: commits before the others
  };

  Open* Find(plat::db::Database& db);
  void ThrowIfRefused(plat::db::Database& db) const;
  void Join(Open& open);
  void Write(plat::db::Database& db, bool first);
  void EndSharedRequest(bool ok);
  bool HookAllows();
  static void RollBack(plat::db::Database& db);

  bool active_ = false;
  bool in_request_ = false;
  bool alone_ = false;           // the current request may write alone (WriteAlone)
  bool commit_refused_ = false;  // the hook refused a WriteAlone: so is the commit
  plat::db::Database* wrote_alone_ = nullptr;   // by the current request
  plat::db::Database* alone_failed_ = nullptr;  // a request's write alone failed there
  Mode mode_ = Mode::Savepoints;
  std::vector<Open> open_;  // in the order of their first write
  std::vector<plat::db::Database*> used_;
  std::vector<plat::db::Database*> held_failed_before_;  // held rows failed before the current request
  std::vector<std::pair<plat::db::Database*, std::string>> refused_;
  CommitHook hook_;
  int statement_seconds_ = -1;  // none
};
