// The client-SQL scope of a PostgreSQL connection (pg_client_scope.h): what opens and ends
// it, in the order that its statements go to the server.
#include "platform/db/postgres/pg_client_scope.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <vector>

#include "platform/db/client_sql.h"
#include "platform/db/sql_lexer.h"

namespace plat::db::pg {

void ClientScope::Begin(Connection& c, ClientAccess access, const ClientSqlLimit& limit) {
  failed_ = false;
  text_.clear();
  timeout_.clear();
  // PostgreSQL ends a statement of the scope's transaction at the limit itself; the
  // setting goes with the scope's first text, or with the client's first statement.
  if (limit.seconds > 0) {
    // In milliseconds, which the setting holds in 32 bits.
    timeout_ = std::to_string(std::min<long long>(static_cast<long long>(limit.seconds) * 1000, INT32_MAX));
    text_ = "SET LOCAL statement_timeout = " + timeout_ + "; ";
  }
  if (c.HoldsRows()) {
    c.Usable();
    c.WriteHeld();
  }
  tables_before_.reset();
  if (access == ClientAccess::Statements && session_stale_) {
    c.Usable();
    session_ = c.ReadSession(session_check_, SessionCheckParams(nullptr));
    session_stale_ = false;
    if (c.in_transaction()) {
      for (const auto& [name, value] : session_) {
        if (name == odbc::kDescribedTables) tables_before_ = value;
      }
    }
  }
  if (access == ClientAccess::Statements && !tables_before_ && !tables_check_.empty() && c.in_transaction()) {
    c.Usable();
    const odbc::SessionRows rows = c.ReadSession(tables_check_, {});
    if (!rows.empty()) tables_before_ = rows.front().second;
  }
  if (access == ClientAccess::Query && !c.read_only()) OpenQueryScope(c);
  client_ = true;
  access_ = access;
  limit_ = limit;
  deadline_ = limit.Deadline(Clock::now());
}

// In a savepoint of the open transaction, or in a transaction of its own; PostgreSQL
// refuses its writes there too.
void ClientScope::OpenQueryScope(Connection& c) {
  c.Usable();
  if (c.in_transaction()) {
    c.RunReadOnly(std::string("SAVEPOINT ") + odbc::kQuerySavepoint + "; SET TRANSACTION READ ONLY; " + TakeText());
    query_scope_ = QueryScope::Savepoint;
    return;
  }
  c.Begin();
  query_scope_ = QueryScope::Transaction;
  try {
    c.RunReadOnly("SET TRANSACTION READ ONLY; " + TakeText());
  } catch (const DbError&) {
    query_scope_ = QueryScope::None;
    try {
      c.End(false);
    } catch (const DbError&) {
    }
    throw;
  }
}

void ClientScope::End(Connection& c) {
  limit_ = ClientSqlLimit();
  const bool statements = client_ && access_ == ClientAccess::Statements;
  client_ = false;
  access_ = ClientAccess::Statements;
  const QueryScope scope = query_scope_;
  query_scope_ = QueryScope::None;
  std::string failure;
  try {
    // The statements' transaction commits only on a session as the server set it; a
    // query's scope is rolled back, which undoes whatever it set.
    if (statements && !failed_ && c.in_transaction()) CheckSession(c);
    if (scope == QueryScope::Savepoint) {
      c.InTransaction(std::string("ROLLBACK TO SAVEPOINT ") + odbc::kQuerySavepoint + "; RELEASE SAVEPOINT " +
                      odbc::kQuerySavepoint);
    } else if (scope == QueryScope::Transaction) {
      c.End(false);
    }
  } catch (const DbError& e) {
    failure = e.what();
  }
  // What a refused statement left untaken belongs to its scope only.
  text_.clear();
  c.RollbackStrayTransaction();
  if (!failure.empty()) throw DbError(failure);
}

void ClientScope::CheckSession(Connection& c) {
  // The scope's own limit counts once the scope's text has gone with a statement.
  const std::string timeout = text_.empty() ? timeout_ : std::string();
  const std::string* before = tables_before_ ? &*tables_before_ : nullptr;
  const std::string refusal =
      odbc::SessionRefusal(session_, c.ReadSession(session_check_, SessionCheckParams(before)), timeout, before);
  if (refusal.empty()) return;
  // Read again before the next client statements, once this one is undone: a right that
  // another connection took from the role since the last read is not theirs to answer for.
  session_stale_ = true;
  throw DbError(refusal);
}

void ClientScope::Refuse(const std::string& text, bool query) const {
  if (!client_) return;
  const std::string refusal = sql::ClientSqlRefusal(text, sql::Dialect::Postgres, query, secrets_);
  if (!refusal.empty()) throw DbError(refusal);
}

std::string ClientScope::SessionValue(const std::string& name) const {
  for (const auto& entry : session_) {
    if (entry.first == name) return entry.second;
  }
  return std::string();
}

void ClientScope::SetTables(const std::shared_ptr<const ColumnKinds>& kinds) {
  const std::vector<std::string> tables = kinds ? odbc::DescribedTables(*kinds) : std::vector<std::string>();
  session_check_ = odbc::SessionCheck(tables);
  tables_check_ = odbc::TablesCheck(tables);
  session_stale_ = true;
}

void ClientScope::SetSecretTables(const std::vector<std::string>& tables) {
  secrets_.clear();
  for (std::string name : tables) {
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    secrets_.push_back(std::move(name));
  }
}

std::vector<Value> ClientScope::SessionCheckParams(const std::string* before) const {
  if (tables_check_.empty()) return {};
  return {Value::Text(before != nullptr ? odbc::StandingOids(*before) : std::string("{}"))};
}

}  // namespace plat::db::pg
