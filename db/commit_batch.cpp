#include "db/commit_batch.h"

#include <algorithm>
#include <chrono>
#include <optional>

using plat::db::Database;
using plat::db::DbError;

namespace {

// One request at a time holds a savepoint in each database, so one name serves.
constexpr const char* kSavepoint = "request_work";

// Why the transactions of a spoiled batch do not commit.
constexpr const char* kSpoiled = "a request of the batch failed: its requests run again one by one";
// Why a request whose statement failed outside any transaction runs again.
constexpr const char* kAloneFailed = "a statement that committed by itself failed: its request runs again";

}  // namespace

void CCommitBatch::Start(Mode mode) {
  active_ = true;
  in_request_ = false;
  alone_ = false;
  commit_refused_ = false;
  wrote_alone_ = nullptr;
  alone_failed_ = nullptr;
  mode_ = mode;
  open_.clear();
  used_.clear();
  held_failed_before_.clear();
}

void CCommitBatch::AllowAlone() {
  if (active_ && !in_request_ && open_.empty() && alone_failed_ == nullptr) alone_ = true;
}

void CCommitBatch::BeginRequest() {
  in_request_ = active_;
  used_.clear();
  held_failed_before_.clear();
  for (const Open& o : open_) {
    if (o.db->deferred_failed()) held_failed_before_.push_back(o.db);
  }
}

void CCommitBatch::EndRequest(bool ok) {
  alone_ = false;  // only the request announced (AllowAlone)
  // A statement lost with its connection failed as it would in a transaction; any other
  // failure may have come from its commit, which in a transaction answers otherwise.
  if (!ok && wrote_alone_ != nullptr && !wrote_alone_->lost()) {
    alone_failed_ = wrote_alone_;
    if (std::find(used_.begin(), used_.end(), wrote_alone_) == used_.end()) used_.push_back(wrote_alone_);
  }
  wrote_alone_ = nullptr;
  if (mode_ == Mode::Shared) {
    EndSharedRequest(ok);
    return;
  }
  for (Open& o : open_) {
    if (!o.joined) continue;
    o.joined = false;
    try {
      if (!ok) o.db->RollbackToSavepoint(kSavepoint);
      o.db->ReleaseSavepoint(kSavepoint);
    } catch (const DbError& e) {
      // The engine gave up the transaction (a lost connection): nothing of the batch on
      // this database can commit any more.
      o.lost = e.what();
      o.connection_lost = plat::db::ConnectionFailed(e.sqlstate());
    }
  }
  in_request_ = false;
}

void CCommitBatch::EndSharedRequest(bool ok) {
  in_request_ = false;
  // A row held for a later write (Database::UpsertLater) that failed, or whose write a
  // limit stopped, may be any request's: the batch cannot commit, and its requests run
  // again one by one.
  for (Open& o : open_) o.spoiled = o.spoiled || o.db->deferred_failed();
  if (ok) {
    for (Open& o : open_) {
      o.shared = o.shared || o.joined;
      o.joined = false;
    }
    return;
  }
  // A transaction that holds only the failed request's work goes with it; one that holds
  // earlier requests' work too cannot be undone in part.
  std::vector<Open> kept;
  for (Open& o : open_) {
    const bool joined = o.joined;
    o.joined = false;
    if (joined && !o.shared && !o.db->deferred_failed()) {
      RollBack(*o.db);
      continue;
    }
    o.spoiled = o.spoiled || joined;
    kept.push_back(std::move(o));
  }
  open_.swap(kept);
}

bool CCommitBatch::SharesTransaction(Database& db) const {
  if (mode_ != Mode::Shared || !in_request_) return false;
  for (const Open& o : open_) {
    if (o.db == &db) return o.joined;
  }
  return false;
}

void CCommitBatch::Spoil(Database& db) {
  if (Open* o = Find(db)) o->spoiled = true;
}

bool CCommitBatch::spoiled() const {
  return alone_failed_ != nullptr || std::any_of(open_.begin(), open_.end(), [](const Open& o) { return o.spoiled; });
}

bool CCommitBatch::held_rows_failed() const {
  // A failure kept from before the request (it lasts until the transaction ends) is not
  // one of its statements.
  return std::any_of(open_.begin(), open_.end(), [this](const Open& o) {
    return o.db->deferred_failed() &&
           std::find(held_failed_before_.begin(), held_failed_before_.end(), o.db) == held_failed_before_.end();
  });
}

bool CCommitBatch::HookAllows() {
  // A hold there (the tests' hold point) counts against no limit: the statement that
  // follows has all of its time.
  const auto start = std::chrono::steady_clock::now();
  const bool allowed = hook_();
  if (plat::db::ServingLimit* limit = plat::db::ServingLimit::Current()) {
    limit->Postpone(std::chrono::steady_clock::now() - start);
  }
  return allowed;
}

CCommitBatch::Open* CCommitBatch::Find(Database& db) {
  for (Open& o : open_) {
    if (o.db == &db) return &o;
  }
  return nullptr;
}

void CCommitBatch::ThrowIfRefused(Database& db) const {
  for (const auto& r : refused_) {
    if (r.first == &db) throw DbError(r.second);
  }
}

void CCommitBatch::Refuse(Database& db, const std::string& error) { refused_.emplace_back(&db, error); }

void CCommitBatch::Join(Open& o) {
  if (std::find(used_.begin(), used_.end(), o.db) == used_.end()) used_.push_back(o.db);
  if (o.spoiled) throw DbError(kSpoiled);
  if (!o.lost.empty()) throw DbError(o.lost);
  if (o.joined) return;
  if (mode_ == Mode::Savepoints) {
    try {
      o.db->Savepoint(kSavepoint);
    } catch (const DbError& e) {
      o.lost = e.what();
      o.connection_lost = plat::db::ConnectionFailed(e.sqlstate());
      throw;
    }
  }
  o.joined = true;
}

void CCommitBatch::Write(Database& db) { Write(db, false); }

void CCommitBatch::WriteFirst(Database& db) { Write(db, true); }

void CCommitBatch::Write(Database& db, bool first) {
  ThrowIfRefused(db);
  if (!in_request_) return;
  Open* o = Find(db);
  if (o == nullptr) {
    db.Begin();
    open_.push_back(Open{&db, false, false, false, std::string(), first});
    o = &open_.back();
  }
  o->first = o->first || first;
  Join(*o);
}

void CCommitBatch::WriteAlone(Database& db) {
  // A statement that commits by itself leaves no transaction id to look up when its
  // connection is lost before its answer: where ids can be looked up it runs in the batch's
  // transaction.
  const bool alone = alone_ && in_request_ && open_.empty() && db.transactions_cost_round_trips() &&
                     !db.tells_lost_commits();
  alone_ = false;
  if (!alone) {
    Write(db);
    return;
  }
  ThrowIfRefused(db);
  if (hook_ && !HookAllows()) {
    commit_refused_ = true;
    Write(db);
    return;
  }
  wrote_alone_ = &db;
}

void CCommitBatch::Read(Database& db) {
  ThrowIfRefused(db);
  if (!in_request_) return;
  if (Open* o = Find(db)) Join(*o);
}

void CCommitBatch::RollBack(Database& db) {
  try {
    db.Rollback();
  } catch (const DbError&) {
    // A failed commit may already have ended the transaction.
  }
}

std::vector<CCommitBatch::Failure> CCommitBatch::Commit() {
  active_ = false;
  in_request_ = false;
  alone_ = false;
  const bool refused = commit_refused_;
  commit_refused_ = false;
  const bool spoiled_batch = spoiled();
  std::vector<Failure> failures;
  if (alone_failed_ != nullptr) {
    failures.push_back(Failure{alone_failed_, kAloneFailed});
    alone_failed_ = nullptr;
  }
  wrote_alone_ = nullptr;
  if (open_.empty()) return failures;
  std::vector<Open> open;
  open.swap(open_);
  // The databases to commit first go to the front; the others keep their order.
  std::stable_partition(open.begin(), open.end(), [](const Open& o) { return o.first; });
  std::string undo_all;
  if (spoiled_batch) {
    undo_all = kSpoiled;
  } else if (refused || (hook_ && !HookAllows())) {
    undo_all = "the commit was refused";
  }
  // The statements of the commit keep the limit of the work that commits (a pass's, from its
  // requests' arrivals), watched here for what it stops; with none, they count a limit of
  // their own from here, after the hook.
  std::optional<plat::db::ServingLimit> limit;
  if (plat::db::ServingLimit::Current() != nullptr) {
    limit.emplace(std::chrono::steady_clock::time_point::max());
  } else if (statement_seconds_ >= 0) {
    limit.emplace(statement_seconds_);
  }
  // A statement that this limit stopped, as against any other failure.
  const auto stopped_here = [&limit] { return limit.has_value() && limit->stopped(); };
  Database* stopped = nullptr;  // the database whose statement the limit stopped
  if (undo_all.empty()) {
    // The rows a database holds for a later write go before anything commits: one that
    // fails undoes the whole batch, as the failed request would have spoiled it.
    for (Open& o : open) {
      if (!o.lost.empty()) continue;
      try {
        o.db->WriteHeld();
      } catch (const plat::db::StatementStopped& e) {
        undo_all = e.what();
        if (stopped_here()) stopped = o.db;
        break;
      } catch (const DbError& e) {
        undo_all = e.what();
        break;
      }
    }
  }
  for (Open& o : open) {
    std::string error = !undo_all.empty() ? undo_all : o.lost;
    bool connection_lost = undo_all.empty() && o.connection_lost;
    if (error.empty()) {
      try {
        o.db->Commit();
        continue;
      } catch (const plat::db::CommitUnknown& e) {
        // Nothing to roll back: the transaction has ended, one way or the other.
        failures.push_back(Failure{o.db, e.what(), true, true});
        if (o.first) undo_all = e.what();
        continue;
      } catch (const plat::db::StatementStopped& e) {
        error = e.what();
        if (stopped_here()) stopped = o.db;
      } catch (const DbError& e) {
        error = e.what();
        connection_lost = plat::db::ConnectionFailed(e.sqlstate());
      }
    }
    const bool lost = o.db->lost() || connection_lost;
    RollBack(*o.db);
    failures.push_back(Failure{o.db, error, false, lost, stopped == o.db});
    if (o.first) undo_all = error;
  }
  return failures;
}
