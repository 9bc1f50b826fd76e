// The client-SQL scope of a PostgreSQL connection (Database::BeginClientSql ...
// EndClientSql): its limit and the statement_timeout that carries it, the savepoint or
// transaction that a client's query runs in, the refusal of statements that a client may
// not run, and the session as the server set it, which a client's statements must leave as
// it is (checked before their transaction commits).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/db/db.h"
#include "platform/db/postgres/pg_link.h"
#include "platform/db/postgres/postgres_session.h"

namespace plat::db::pg {

class ClientScope {
 public:
  using ClientAccess = Database::ClientAccess;

  // What the scope asks of the connection that it runs on.
  class Connection {
   public:
    // Raises when the connection, or a transaction with it, is lost.
    virtual void Usable() = 0;
    // Whether rows are held (UpsertLater), and their write.
    virtual bool HoldsRows() const = 0;
    virtual void WriteHeld() = 0;
    // The rows of `text`, a check of the session (session_check) or of the server's tables
    // (TablesCheck), with the values of its markers.
    virtual odbc::SessionRows ReadSession(const std::string& text, const std::vector<Value>& params) = 0;
    // The server's own statements that open a query's read-only savepoint or transaction,
    // never cancelled by a limit; they write nothing (ReadsRunAgain).
    virtual void RunReadOnly(const std::string& sql) = 0;
    // A statement of the transaction that Begin opened.
    virtual void InTransaction(const std::string& sql) = 0;
    virtual void Begin() = 0;
    virtual void End(bool commit) = 0;
    virtual bool in_transaction() const = 0;
    // Every transaction of the connection is read-only.
    virtual bool read_only() const = 0;
    virtual void RollbackStrayTransaction() = 0;

   protected:
    ~Connection() = default;
  };

  // Opens the scope on `c`: the rows held are written, the session is read again where it
  // is stale, the server's tables are read where statements run in a transaction (what
  // they do to them is told by what they leave), and a query's savepoint or transaction is
  // opened.
  void Begin(Connection& c, ClientAccess access, const ClientSqlLimit& limit);
  // Ends the scope: the statements' session is checked, a query's scope rolled back.
  void End(Connection& c);

  // Whether a client's statements run now (between Begin and End).
  bool active() const { return client_; }
  ClientAccess access() const { return access_; }
  const ClientSqlLimit& limit() const { return limit_; }
  Clock::time_point deadline() const { return deadline_; }
  // Whether the scope's own time is up.
  bool TimeUp() const { return limit_.seconds > 0 && Clock::now() >= deadline_; }

  // The text that the scope's first statement carries in front of its own, once.
  std::string TakeText() { return std::move(text_); }

  // Inside client SQL: refuses `text` when it controls transactions or (a query) is more
  // than one statement.
  void Refuse(const std::string& text, bool query) const;

  // A call of client SQL: one that fails keeps the statements' transaction from being
  // checked (it is rolled back).
  template <class Work>
  auto Call(Work work) -> decltype(work()) {
    try {
      return work();
    } catch (...) {
      if (client_) failed_ = true;
      throw;
    }
  }

  // The session as the server set it (kPostgresSessionCheck), and a value of it by name
  // (empty if none).
  void SetSession(odbc::SessionRows session) { session_ = std::move(session); }
  const odbc::SessionRows& session() const { return session_; }
  std::string SessionValue(const std::string& name) const;
  // What reads the session, and the values of its markers before the scope's statements
  // (none read yet: `before` is null).
  const std::string& session_check() const { return session_check_; }
  std::vector<Value> SessionCheckParams(const std::string* before) const;
  // The server's tables are known: the session's check reads the role's rights on them,
  // read again before the next client statements.
  void SetTables(const std::shared_ptr<const ColumnKinds>& kinds);
  // The session is read again before the next client statements.
  void MarkSessionStale() { session_stale_ = true; }
  // The tables of the server's secrets, whose names a client's text may not hold.
  void SetSecretTables(const std::vector<std::string>& tables);

 private:
  // Where a client's query runs.
  enum class QueryScope { None, Savepoint, Transaction };

  // On the read-write connection the query runs where its work can be undone.
  void OpenQueryScope(Connection& c);
  // Raises DbError naming the first setting that a client statement changed, what it left
  // on the session, or what it did to the server's own tables since the scope began
  // (SessionRefusal).
  void CheckSession(Connection& c);

  bool client_ = false;
  bool failed_ = false;  // a client call of this scope failed
  ClientAccess access_ = ClientAccess::Statements;
  QueryScope query_scope_ = QueryScope::None;
  // The session as the server set it (kPostgresSessionCheck), which client statements
  // leave as it is.
  odbc::SessionRows session_;
  // What reads the session: kPostgresSessionCheck, with the server's own tables once they
  // are known (SetTables); and what reads those tables alone (odbc::TablesCheck).
  std::string session_check_ = odbc::kPostgresSessionCheck;
  std::string tables_check_;
  // The server's tables as the scope's statements found them (a row of
  // odbc::kDescribedTables), when read.
  std::optional<std::string> tables_before_;
  std::vector<std::string> secrets_;  // in lower case
  // The session is read again before the next client statements: the server's own Execute
  // may have set it, or its check has changed.
  bool session_stale_ = false;
  std::string text_;     // the scope's statement_timeout, not sent yet
  std::string timeout_;  // the scope's statement_timeout in ms; empty: none
  // The limit of the scope.
  ClientSqlLimit limit_;
  Clock::time_point deadline_{};
};

}  // namespace plat::db::pg
