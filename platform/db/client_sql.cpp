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

// Whether a PostgreSQL function of this name changes the connection's settings (or its
// random seed, setseed), acts beyond the statement (on other sessions, the server's files,
// the whole cluster) or runs a query given as text, which no check of the text could see.
bool ReachesBeyondTheStatement(const std::string& name) {
  for (const char* exact :
       {"set_config", "pg_terminate_backend", "pg_cancel_backend", "pg_reload_conf", "pg_rotate_logfile",
        "pg_promote", "pg_switch_wal", "pg_create_restore_point", "pg_log_backend_memory_contexts",
        "pg_backup_start", "pg_backup_stop", "pg_start_backup", "pg_stop_backup", "pg_read_file",
        "pg_read_binary_file", "pg_stat_file", "pg_logdir_ls", "lo_import", "lo_export", "pg_notify", "ts_stat",
        "ts_rewrite", "cursor_to_xml", "cursor_to_xmlschema", "setseed"}) {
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

std::string UnloggedRefusal() {
  return "an unlogged table or sequence refused: the database server empties it after a crash, and with it rows "
         "whose commit was answered";
}

std::string XmlRefusal(const std::string& what) {
  return what + " refused: the XML library that PostgreSQL links never looks at a cancel or a terminate, so one "
                "call could run for minutes past the statement's time limit and past the server's stop";
}

// The XML functions of PostgreSQL (xpath, xmlparse, xmlelement, table_to_xml, ...) and the
// SQL-standard forms that it reads as calls (XMLPARSE(...), XMLTABLE(...), ...).
bool IsXmlFunction(const std::string& name) {
  return StartsWith(name, "xml") || StartsWith(name, "xpath") || name.find("_to_xml") != std::string::npos;
}

// Whether `name` is a temporary schema: pg_temp (the session's own), pg_temp_N or
// pg_toast_temp_N.
bool IsTemporarySchema(const std::string& name) {
  if (name == "pg_temp") return true;
  for (std::string_view prefix : {std::string_view("pg_temp_"), std::string_view("pg_toast_temp_")}) {
    if (StartsWith(name, prefix) && name.size() > prefix.size() &&
        name.find_first_not_of("0123456789", prefix.size()) == std::string::npos) {
      return true;
    }
  }
  return false;
}

// The significant token before `i` and not before `first`, or npos.
size_t Previous(const std::vector<Token>& tokens, size_t first, size_t i) {
  while (i > first) {
    --i;
    if (tokens[i].kind != Tok::Space) return i;
  }
  return std::string::npos;
}

// The first token of the name that ends at `k`, its qualifiers (schema.table) included.
size_t QualifiedStart(const std::vector<Token>& tokens, size_t first, size_t k) {
  for (;;) {
    const size_t dot = Previous(tokens, first, k);
    if (dot == std::string::npos || !IsPunct(tokens[dot], ".")) return k;
    const size_t qualifier = Previous(tokens, first, dot);
    if (qualifier == std::string::npos || NameOf(tokens[qualifier]).empty()) return k;
    k = qualifier;
  }
}

// The significant token before the relation whose name ends at `k`, past its qualifiers
// and an ONLY, or npos.
size_t BeforeRelation(const std::vector<Token>& tokens, size_t first, size_t k) {
  size_t before = Previous(tokens, first, QualifiedStart(tokens, first, k));
  if (before != std::string::npos && IsWord(tokens[before], "ONLY")) before = Previous(tokens, first, before);
  return before;
}

// What GRANT or REVOKE ... ON names from `k` on when it is no table or sequence (their
// columns included), or empty: a database, schema, function, language, type, ... A word of
// such a kind followed by TO, FROM, "," or "." is the name of a table.
std::string PrivilegeTarget(const std::vector<Token>& tokens, size_t k, size_t end) {
  auto next = [&](size_t at) { return NextSignificant(tokens, at + 1); };
  if (k >= end || tokens[k].kind != Tok::Word || IsAnyWord(tokens[k], {"TABLE", "SEQUENCE"})) return std::string();
  const size_t n = next(k);
  if (IsWord(tokens[k], "ALL")) {
    if (n < end && IsAnyWord(tokens[n], {"TABLES", "SEQUENCES"})) return std::string();
    return n < end ? "ALL " + Upper(tokens[n].text) : "ALL";
  }
  if (!IsAnyWord(tokens[k], {"DATABASE", "SCHEMA", "FUNCTION", "PROCEDURE", "ROUTINE", "LANGUAGE", "TABLESPACE",
                             "TYPE", "DOMAIN", "FOREIGN", "LARGE", "PARAMETER"})) {
    return std::string();
  }
  if (n >= end || IsAnyWord(tokens[n], {"TO", "FROM"}) || IsPunct(tokens[n], ",") || IsPunct(tokens[n], ".")) {
    return std::string();
  }
  if (IsWord(tokens[k], "FOREIGN") && IsWord(tokens[n], "DATA")) return "FOREIGN DATA WRAPPER";
  return Upper(tokens[k].text) + (IsAnyWord(tokens[k], {"FOREIGN", "LARGE"}) ? " " + Upper(tokens[n].text) : "");
}

// On PostgreSQL: why the statement of [first, end) would act on the connection it runs on
// or beyond the account set, or empty. The leading words decide for the statements that
// set, reset or discard the session's state, cursors and prepared statements, notifications,
// code to load or run, the cluster's roles (and who is a member of one), databases and
// settings, copies to or from the server's files or programs, and the objects that outlive
// a transaction on the connection (temporary ones) or that run in every later statement
// (functions, schemas on the search path, extensions, languages). Unlogged tables and
// sequences, which lose committed rows in a crash, and the XML functions and type, which
// no cancel stops, are refused too.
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
  // A view or rule that reads pg_settings: an update of the view (or of a table that the
  // rule makes a view) goes through pg_settings' own rule, which sets the settings.
  bool defines_a_view = false;
  if (IsAnyWord(word, {"CREATE", "ALTER", "DROP"})) {
    size_t j = next(i);
    if (j < end && IsWord(tokens[j], "OR") && next(j) < end && IsWord(tokens[next(j)], "REPLACE")) j = next(next(j));
    while (j < end && IsAnyWord(tokens[j], {"GLOBAL", "LOCAL", "TRUSTED", "PROCEDURAL"})) j = next(j);
    if (j < end && IsAnyWord(tokens[j], {"TEMP", "TEMPORARY"})) return ConnectionRefusal("a temporary object");
    if (j < end && IsWord(tokens[j], "UNLOGGED")) return UnloggedRefusal();
    // An aggregate is a function too, and an operator calls one: both name theirs also as a
    // quoted text, which no look at the names could see.
    if (j < end && IsAnyWord(tokens[j], {"FUNCTION", "PROCEDURE", "ROUTINE", "AGGREGATE", "OPERATOR", "SCHEMA",
                                         "EXTENSION", "LANGUAGE", "ROLE", "USER", "GROUP", "DATABASE", "TABLESPACE",
                                         "SYSTEM"})) {
      return ConnectionRefusal(Upper(word.text) + " " + Upper(tokens[j].text));
    }
    // The privileges of objects that the role makes later, in any schema and database.
    if (IsWord(word, "ALTER") && j < end && IsWord(tokens[j], "DEFAULT")) {
      return ConnectionRefusal("ALTER DEFAULT PRIVILEGES");
    }
    // DROP OWNED also revokes the role's privileges on the databases and tablespaces.
    if (IsWord(word, "DROP") && j < end && IsWord(tokens[j], "OWNED")) return ConnectionRefusal("DROP OWNED");
    if (IsWord(word, "CREATE") && j < end && IsWord(tokens[j], "RECURSIVE")) j = next(j);
    defines_a_view = IsWord(word, "CREATE") && j < end && IsAnyWord(tokens[j], {"VIEW", "RULE"});
    // ALTER TABLE or ALTER SEQUENCE ... SET UNLOGGED, among other actions too.
    if (IsWord(word, "ALTER")) {
      for (size_t k = j; k < end; k = next(k)) {
        if (IsWord(tokens[k], "SET") && next(k) < end && IsWord(tokens[next(k)], "UNLOGGED")) return UnloggedRefusal();
      }
    }
  }
  // The cluster's roles: REASSIGN OWNED gives a role's objects (its databases too) to
  // another, and GRANT or REVOKE without ON changes who is a member of a role. With ON they
  // run on the set's tables and sequences (and their columns) only.
  if (IsWord(word, "REASSIGN")) return ConnectionRefusal("REASSIGN OWNED");
  if (IsAnyWord(word, {"GRANT", "REVOKE"})) {
    size_t j = next(i);
    while (j < end && !IsAnyWord(tokens[j], {"ON", "TO", "FROM"})) j = next(j);
    if (j < end && !IsWord(tokens[j], "ON")) return ConnectionRefusal(Upper(word.text) + " of a role");
    if (j < end) {
      const std::string target = PrivilegeTarget(tokens, next(j), end);
      if (!target.empty()) return ConnectionRefusal(Upper(word.text) + " ON " + target);
    }
  }
  // CREATE INDEX ... ON a table (its columns follow).
  const bool index = IsWord(word, "CREATE") && next(i) < end &&
                     (IsWord(tokens[next(i)], "INDEX") ||
                      (IsWord(tokens[next(i)], "UNIQUE") && next(next(i)) < end && IsWord(tokens[next(next(i))], "INDEX")));
  size_t previous = end;  // the significant token before k
  for (size_t k = i; k < end; previous = tokens[k].kind == Tok::Space ? previous : k, ++k) {
    const Token& t = tokens[k];
    // SELECT ... INTO TEMP or UNLOGGED makes such a table; INSERT INTO and MERGE INTO name one.
    if (IsWord(t, "INTO") && !(previous < end && IsAnyWord(tokens[previous], {"INSERT", "MERGE"}))) {
      size_t j = next(k);
      while (j < end && IsAnyWord(tokens[j], {"GLOBAL", "LOCAL"})) j = next(j);
      if (j < end && IsAnyWord(tokens[j], {"TEMP", "TEMPORARY"})) return ConnectionRefusal("a temporary object");
      if (j < end && IsWord(tokens[j], "UNLOGGED")) return UnloggedRefusal();
    }
    // U&"..." spells a name with escapes, which no look at the names could read.
    if (IsWord(t, "U") && k + 2 < end && IsPunct(tokens[k + 1], "&") && tokens[k + 2].kind == Tok::DoubleQuoted) {
      return ConnectionRefusal("a name written with Unicode escapes (U&\"...\")");
    }
    const std::string name = NameOf(t);
    if (name.empty()) continue;
    if (IsTemporarySchema(name)) return ConnectionRefusal("the temporary schema " + name);
    if (name == "pg_settings") {
      // A write to this view sets the connection's settings; a read of it runs.
      const size_t before = BeforeRelation(tokens, i, k);
      if (before != std::string::npos &&
          (IsAnyWord(tokens[before], {"UPDATE", "INTO"}) ||
           (IsWord(tokens[before], "FROM") && Previous(tokens, i, before) != std::string::npos &&
            IsWord(tokens[Previous(tokens, i, before)], "DELETE")))) {
        return ConnectionRefusal("a write to pg_settings");
      }
      if (defines_a_view) return ConnectionRefusal("a view of pg_settings");
    }
    // The xml type by any of its names but as the column of a table (t.xml).
    if (name == "xml" || name == "_xml") {
      const size_t dot = Previous(tokens, i, k);
      const size_t qualifier = dot != std::string::npos && IsPunct(tokens[dot], ".") ? Previous(tokens, i, dot)
                                                                                     : std::string::npos;
      if (qualifier == std::string::npos || NameOf(tokens[qualifier]) == "pg_catalog") {
        return XmlRefusal("the xml type");
      }
    }
    // A call: the name followed by its arguments (a column or alias may bear such a name).
    const size_t after = next(k);
    if (after >= end || !IsPunct(tokens[after], "(")) continue;
    if (ReachesBeyondTheStatement(name)) return ConnectionRefusal("the function " + name);
    if (IsXmlFunction(name)) {
      // Not a call but a relation and its columns: CREATE TABLE x (...), INSERT INTO x (...),
      // REFERENCES x (...), CREATE VIEW x (...), PARTITION OF x (...), AS x (...), an
      // index's ON x (...).
      const size_t before = BeforeRelation(tokens, i, k);
      const bool relation =
          before != std::string::npos &&
          (IsAnyWord(tokens[before], {"TABLE", "INTO", "REFERENCES", "VIEW", "OF", "AS", "EXISTS"}) ||
           (index && IsWord(tokens[before], "ON")));
      if (!relation) return XmlRefusal("the XML function " + name);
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
