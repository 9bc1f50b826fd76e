#include "platform/db/client_sql.h"

#include <cctype>
#include <initializer_list>
#include <vector>

#include "platform/db/db.h"
#include "platform/text.h"

namespace plat::db::sql {

namespace {

bool IsPunct(const Token& t, std::string_view p) { return t.kind == Tok::Punct && t.text == p; }

// The first token from `i` on that is neither Space nor the ";" of an empty statement.
size_t FirstOfStatement(const std::vector<Token>& tokens, size_t i) {
  for (i = NextSignificant(tokens, i); i < tokens.size() && IsPunct(tokens[i], ";");) {
    i = NextSignificant(tokens, i + 1);
  }
  return i;
}

// The words that make the statement from `first` on one that controls transactions, or
// empty.
std::string TransactionControl(const std::vector<Token>& tokens, size_t first) {
  const size_t i = FirstOfStatement(tokens, first);
  if (i >= tokens.size() || tokens[i].kind != Tok::Word) return std::string();
  const Token& word = tokens[i];
  std::string upper = word.text;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (const char* alone : {"BEGIN", "COMMIT", "END", "ROLLBACK", "ABORT", "SAVEPOINT", "RELEASE"}) {
    if (IsWord(word, alone)) return upper;
  }
  const size_t next = NextSignificant(tokens, i + 1);
  if ((IsWord(word, "START") || IsWord(word, "PREPARE")) && next < tokens.size() &&
      IsWord(tokens[next], "TRANSACTION")) {
    return upper + " TRANSACTION";
  }
  return std::string();
}

std::string Refusal(const std::string& words) {
  return "client SQL may not begin, end or roll back a transaction, nor set or release a savepoint: " + words +
         " is the server's own";
}

std::string Upper(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return upper;
}

bool IsAnyWord(const Token& t, std::initializer_list<std::string_view> words) {
  for (std::string_view w : words) {
    if (IsWord(t, w)) return true;
  }
  return false;
}

// The name a token gives a function or relation, as PostgreSQL folds it: a word in lower
// case, a quoted identifier as written; empty for any other token.
std::string NameOf(const Token& t) {
  if (t.kind == Tok::DoubleQuoted) return QuotedValue(t);
  if (t.kind != Tok::Word) return std::string();
  std::string lower = t.text;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

bool StartsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// Whether a PostgreSQL function of this name changes the connection's settings, acts beyond
// the statement (on other sessions, the server's files, the whole cluster) or runs a query
// given as text, which no check of the text could see.
bool ReachesBeyondTheStatement(const std::string& name) {
  for (const char* exact :
       {"set_config", "pg_terminate_backend", "pg_cancel_backend", "pg_reload_conf", "pg_rotate_logfile",
        "pg_promote", "pg_switch_wal", "pg_create_restore_point", "pg_log_backend_memory_contexts",
        "pg_backup_start", "pg_backup_stop", "pg_start_backup", "pg_stop_backup", "pg_read_file",
        "pg_read_binary_file", "pg_stat_file", "pg_logdir_ls", "lo_import", "lo_export", "pg_notify", "ts_stat",
        "ts_rewrite", "cursor_to_xml", "cursor_to_xmlschema"}) {
    if (name == exact) return true;
  }
  // The session-level advisory locks outlive the statement; the transaction-level ones
  // (pg_advisory_xact_lock, ...) end with it.
  if ((StartsWith(name, "pg_advisory_") && !StartsWith(name, "pg_advisory_xact_")) ||
      (StartsWith(name, "pg_try_advisory_") && !StartsWith(name, "pg_try_advisory_xact_"))) {
    return true;
  }
  for (const char* prefix : {"pg_ls_", "pg_file_", "pg_stat_reset", "pg_replication_origin", "query_to_xml", "dblink"}) {
    if (StartsWith(name, prefix)) return true;
  }
  return name.find("replication_slot") != std::string::npos;
}

std::string ConnectionRefusal(const std::string& what) {
  return what + " refused: a client statement acts on its account set's data and schema, never on the connection "
                "it runs on or beyond its account set";
}

// On PostgreSQL: why the statement of [first, end) would act on the connection it runs on
// or beyond the account set, or empty. The leading words decide for the statements that
// set, reset or discard the session's state, cursors and prepared statements, notifications,
// code to load or run, the cluster's roles (and who is a member of one), databases and
// settings, copies to or from the server's files or programs, and the objects that outlive
// a transaction on the connection (temporary ones) or that run in every later statement
// (functions, schemas on the search path, extensions, languages).
std::string PostgresStatementRefusal(const std::vector<Token>& tokens, size_t first, size_t end) {
  size_t i = FirstOfStatement(tokens, first);
  auto next = [&](size_t at) { return NextSignificant(tokens, at + 1); };
  // EXPLAIN [ANALYZE] [VERBOSE] or EXPLAIN (options) runs the statement it names.
  if (i < end && IsWord(tokens[i], "EXPLAIN")) {
    i = next(i);
    if (i < end && tokens[i].kind == Tok::Punct && tokens[i].text == "(") {
      while (i < end && !(tokens[i].kind == Tok::Punct && tokens[i].text == ")")) ++i;
      i = next(i);
    }
    while (i < end && IsAnyWord(tokens[i], {"ANALYZE", "ANALYSE", "VERBOSE"})) i = next(i);
  }
  if (i >= end || tokens[i].kind != Tok::Word) return std::string();
  const Token& word = tokens[i];
  if (IsAnyWord(word, {"SET", "RESET", "DISCARD", "DEALLOCATE", "PREPARE", "EXECUTE", "LISTEN", "UNLISTEN", "NOTIFY",
                       "LOAD", "DO", "CHECKPOINT", "COPY", "DECLARE"})) {
    return ConnectionRefusal(Upper(word.text));
  }
  if (IsAnyWord(word, {"CREATE", "ALTER", "DROP"})) {
    size_t j = next(i);
    if (j < end && IsWord(tokens[j], "OR") && next(j) < end && IsWord(tokens[next(j)], "REPLACE")) j = next(next(j));
    while (j < end && IsAnyWord(tokens[j], {"GLOBAL", "LOCAL", "TRUSTED", "PROCEDURAL"})) j = next(j);
    if (j < end && IsAnyWord(tokens[j], {"TEMP", "TEMPORARY"})) return ConnectionRefusal("a temporary object");
    // An aggregate is a function too, and an operator calls one: both name theirs also as a
    // quoted text, which no look at the names could see.
    if (j < end && IsAnyWord(tokens[j], {"FUNCTION", "PROCEDURE", "ROUTINE", "AGGREGATE", "OPERATOR", "SCHEMA",
                                         "EXTENSION", "LANGUAGE", "ROLE", "USER", "GROUP", "DATABASE", "TABLESPACE",
                                         "SYSTEM"})) {
      return ConnectionRefusal(Upper(word.text) + " " + Upper(tokens[j].text));
    }
  }
  // The cluster's roles: REASSIGN OWNED gives a role's objects (its databases too) to
  // another, and GRANT or REVOKE without ON changes who is a member of a role.
  if (IsWord(word, "REASSIGN")) return ConnectionRefusal("REASSIGN OWNED");
  if (IsAnyWord(word, {"GRANT", "REVOKE"})) {
    size_t j = next(i);
    while (j < end && !IsAnyWord(tokens[j], {"ON", "TO", "FROM"})) j = next(j);
    if (j < end && !IsWord(tokens[j], "ON")) return ConnectionRefusal(Upper(word.text) + " of a role");
  }
  const bool reads_only = IsAnyWord(word, {"SELECT", "TABLE", "VALUES"});
  size_t previous = end;  // the significant token before k
  for (size_t k = i; k < end; previous = tokens[k].kind == Tok::Space ? previous : k, ++k) {
    const Token& t = tokens[k];
    // SELECT ... INTO TEMP makes a temporary table; INSERT INTO and MERGE INTO name a table.
    if (IsWord(t, "INTO") && !(previous < end && IsAnyWord(tokens[previous], {"INSERT", "MERGE"}))) {
      size_t j = next(k);
      while (j < end && IsAnyWord(tokens[j], {"GLOBAL", "LOCAL"})) j = next(j);
      if (j < end && IsAnyWord(tokens[j], {"TEMP", "TEMPORARY"})) return ConnectionRefusal("a temporary object");
    }
    // U&"..." spells a name with escapes, which no look at the names could read.
    if (IsWord(t, "U") && k + 2 < end && IsPunct(tokens[k + 1], "&") && tokens[k + 2].kind == Tok::DoubleQuoted) {
      return ConnectionRefusal("a name written with Unicode escapes (U&\"...\")");
    }
    const std::string name = NameOf(t);
    if (name.empty()) continue;
    if (StartsWith(name, "pg_temp")) return ConnectionRefusal("the temporary schema " + name);
    // A write to this view sets the connection's settings.
    if (name == "pg_settings" && !reads_only) return ConnectionRefusal("a write to pg_settings");
    // A call: the name followed by its arguments (a column or alias may bear such a name).
    const size_t after = next(k);
    if (after < end && IsPunct(tokens[after], "(") && ReachesBeyondTheStatement(name)) {
      return ConnectionRefusal("the function " + name);
    }
  }
  return std::string();
}

}  // namespace

std::string StatementRefusal(std::string_view statement, Dialect dialect) {
  const std::string words = TransactionControl(Tokenize(statement, dialect), 0);
  return words.empty() ? std::string() : Refusal(words);
}

std::string ClientSqlRefusal(std::string_view sql, Dialect dialect, bool one_statement) {
  const std::vector<Token> tokens = Tokenize(sql, dialect);
  bool statement_seen = false;
  for (size_t first = 0; first < tokens.size();) {
    size_t end = first;
    while (end < tokens.size() && !IsPunct(tokens[end], ";")) ++end;
    if (NextSignificant(tokens, first) < end) {
      if (statement_seen && one_statement) return kOneStatementOnly;
      statement_seen = true;
      if (const std::string words = TransactionControl(tokens, first); !words.empty()) return Refusal(words);
      if (dialect == Dialect::Postgres) {
        if (std::string refusal = PostgresStatementRefusal(tokens, first, end); !refusal.empty()) return refusal;
      }
    }
    first = end + 1;
  }
  return std::string();
}

void RefuseUnlessGbk(std::string_view sql) {
  const std::string fault = GbkFault(sql);
  if (!fault.empty()) throw DbError("the statement is not a GBK text: " + fault);
}

}  // namespace plat::db::sql
