#include "platform/db/client_sql.h"

#include <algorithm>
#include <cctype>
#include <initializer_list>
#include <vector>

#include "platform/db/db.h"
#include "platform/db/postgres/postgres_session.h"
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

// Whether PostgreSQL reserves the word so that it names nothing unquoted (no column, alias
// or prepared statement): its reserved words, and those it takes for a type's or
// function's name only.
bool IsReservedWord(const Token& t) {
  return IsAnyWord(
      t, {"ALL", "ANALYSE", "ANALYZE", "AND", "ANY", "ARRAY", "AS", "ASC", "ASYMMETRIC", "BOTH", "CASE", "CAST",
          "CHECK", "COLLATE", "COLUMN", "CONSTRAINT", "CREATE", "CURRENT_CATALOG", "CURRENT_DATE", "CURRENT_ROLE",
          "CURRENT_TIME", "CURRENT_TIMESTAMP", "CURRENT_USER", "DEFAULT", "DEFERRABLE", "DESC", "DISTINCT", "DO",
          "ELSE", "END", "EXCEPT", "FALSE", "FETCH", "FOR", "FOREIGN", "FROM", "GRANT", "GROUP", "HAVING", "IN",
          "INITIALLY", "INTERSECT", "INTO", "LATERAL", "LEADING", "LIMIT", "LOCALTIME", "LOCALTIMESTAMP", "NOT",
          "NULL", "OFFSET", "ON", "ONLY", "OR", "ORDER", "PLACING", "PRIMARY", "REFERENCES", "RETURNING", "SELECT",
          "SESSION_USER", "SOME", "SYMMETRIC", "SYSTEM_USER", "TABLE", "THEN", "TO", "TRAILING", "TRUE", "UNION",
          "UNIQUE", "USER", "USING", "VARIADIC", "WHEN", "WHERE", "WINDOW", "WITH", "AUTHORIZATION", "BINARY",
          "COLLATION", "CONCURRENTLY", "CROSS", "CURRENT_SCHEMA", "FREEZE", "FULL", "ILIKE", "INNER", "IS",
          "ISNULL", "JOIN", "LEFT", "LIKE", "NATURAL", "NOTNULL", "OUTER", "OVERLAPS", "RIGHT", "SIMILAR",
          "TABLESAMPLE", "VERBOSE"});
}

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
// SQL-standard forms that it reads as calls (XMLPARSE(...), XMLTABLE(...), XMLNAMESPACES(...),
// ...).
bool IsXmlFunction(const std::string& name) {
  return StartsWith(name, "xml") || StartsWith(name, "xpath") || name.find("_to_xml") != std::string::npos;
}

// Whether a function of this name reads a value of a type that its caller names by number or
// text (array_in('{...}', 142, -1) reads xml values): any such call may reach the XML parser.
bool ReadsAValueOfAnyType(const std::string& name) {
  for (const char* exact : {"array_in", "array_recv", "record_in", "record_recv", "domain_in", "domain_recv",
                            "range_in", "range_recv", "multirange_in", "multirange_recv", "pg_input_is_valid",
                            "pg_input_error_info"}) {
    if (name == exact) return true;
  }
  return false;
}

// Whether a quoted text begins at `at`, as PostgreSQL reads one after a type's name (a typed
// literal): '...', $$...$$, E'...', U&'...', or any other word right before a quote.
bool BeginsAText(const std::vector<Token>& tokens, size_t at, size_t end) {
  if (at >= end) return false;
  const Token& t = tokens[at];
  if (t.kind == Tok::SingleQuoted || t.kind == Tok::DollarQuoted) return true;
  if (t.kind != Tok::Word || at + 1 >= end) return false;
  if (tokens[at + 1].kind == Tok::SingleQuoted) return true;
  return IsWord(t, "U") && IsPunct(tokens[at + 1], "&");
}

// For each token of [first, end), the index of the ")" that closes it when it is a "(",
// else npos; one pass, so that a text of many parentheses costs no more than its length.
std::vector<size_t> Closings(const std::vector<Token>& tokens, size_t first, size_t end) {
  std::vector<size_t> closing(end - first, std::string::npos);
  std::vector<size_t> open;
  for (size_t k = first; k < end; ++k) {
    if (IsPunct(tokens[k], "(")) open.push_back(k);
    if (IsPunct(tokens[k], ")") && !open.empty()) {
      closing[open.back() - first] = k;
      open.pop_back();
    }
  }
  return closing;
}

// Whether the "(" at `open` holds names and the commas between them only, up to `close`.
bool NamesOnly(const std::vector<Token>& tokens, size_t open, size_t close) {
  bool name_due = true;
  for (size_t k = NextSignificant(tokens, open + 1); k < close; k = NextSignificant(tokens, k + 1)) {
    if (name_due ? NameOf(tokens[k]).empty() : !IsPunct(tokens[k], ",")) return false;
    name_due = !name_due;
  }
  return !name_due;
}

// The tokens of [first, end) that name a common table expression, as WITH [RECURSIVE]
// name [(columns)] AS [[NOT] MATERIALIZED] (...), ... spells them: names, not calls, though
// a "(" may follow them. A list that goes on past a SEARCH or CYCLE clause ends there.
// The indexes come in order.
std::vector<size_t> CommonTableNames(const std::vector<Token>& tokens, size_t first, size_t end) {
  std::vector<size_t> names;
  auto next = [&](size_t at) { return NextSignificant(tokens, at + 1); };
  std::vector<size_t> closing;
  for (size_t w = first; w < end; ++w) {
    if (!IsWord(tokens[w], "WITH")) continue;
    closing = Closings(tokens, first, end);
    break;
  }
  for (size_t w = first; w < end && !closing.empty(); ++w) {
    if (!IsWord(tokens[w], "WITH")) continue;
    size_t n = next(w);
    if (n < end && IsWord(tokens[n], "RECURSIVE")) n = next(n);
    while (n < end && !NameOf(tokens[n]).empty()) {
      size_t as = next(n);
      if (as < end && IsPunct(tokens[as], "(")) {
        const size_t close = closing[as - first];
        if (close == std::string::npos || !NamesOnly(tokens, as, close)) break;
        as = next(close);
      }
      if (as >= end || !IsWord(tokens[as], "AS")) break;
      size_t body = next(as);
      if (body < end && IsWord(tokens[body], "NOT")) body = next(body);
      if (body < end && IsWord(tokens[body], "MATERIALIZED")) body = next(body);
      if (body >= end || !IsPunct(tokens[body], "(")) break;
      const size_t close = closing[body - first];
      if (close == std::string::npos) break;
      names.push_back(n);
      const size_t comma = next(close);
      if (comma >= end || !IsPunct(tokens[comma], ",")) break;
      n = next(comma);
    }
  }
  std::sort(names.begin(), names.end());
  return names;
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
// sequences, which lose committed rows in a crash, and XML by its functions, forms, type
// and predicate, which no cancel stops, are refused too.
std::string PostgresStatementRefusal(const std::vector<Token>& tokens, size_t first, size_t end,
                                     const std::vector<std::string>& secrets) {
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
  // CREATE DOMAIN d AS type and CREATE or ALTER SEQUENCE s AS type: AS names a type there.
  bool as_names_a_type = false;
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
    as_names_a_type = !IsWord(word, "DROP") && j < end && IsAnyWord(tokens[j], {"DOMAIN", "SEQUENCE"});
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
  // The names of common table expressions, and the "(" that holds each token of the loop.
  const std::vector<size_t> common_tables = CommonTableNames(tokens, i, end);
  std::vector<size_t> opens;
  size_t previous = end;  // the significant token before k
  for (size_t k = i; k < end; previous = tokens[k].kind == Tok::Space ? previous : k, ++k) {
    const Token& t = tokens[k];
    if (IsPunct(t, "(")) opens.push_back(k);
    if (IsPunct(t, ")") && !opens.empty()) opens.pop_back();
    // SELECT ... INTO TEMP or UNLOGGED makes such a table; INSERT INTO and MERGE INTO name one.
    if (IsWord(t, "INTO") && !(previous < end && IsAnyWord(tokens[previous], {"INSERT", "MERGE"}))) {
      size_t j = next(k);
      while (j < end && IsAnyWord(tokens[j], {"GLOBAL", "LOCAL"})) j = next(j);
      if (j < end && IsAnyWord(tokens[j], {"TEMP", "TEMPORARY"})) return ConnectionRefusal("a temporary object");
      if (j < end && IsWord(tokens[j], "UNLOGGED")) return UnloggedRefusal();
    }
    // EXECUTE runs one of the connection's prepared statements wherever the grammar takes
    // it for a statement: alone, after EXPLAIN and its options, as the query of CREATE
    // TABLE ... AS; the statement's name follows it there. It runs none in a trigger's
    // action (EXECUTE FUNCTION or PROCEDURE), as a privilege (GRANT or REVOKE [GRANT
    // OPTION FOR] EXECUTE, a list of privileges), nor as a column's or alias's name, which
    // no name follows (a reserved word, an operator, the statement's end) or which stands
    // within a qualified name or a list.
    if (IsWord(t, "EXECUTE")) {
      const size_t after = next(k);
      const bool name_follows =
          after < end && (tokens[after].kind == Tok::DoubleQuoted ||
                          (tokens[after].kind == Tok::Word && !IsReservedWord(tokens[after])));
      const bool action = after < end && IsAnyWord(tokens[after], {"FUNCTION", "PROCEDURE"});
      const bool privilege_or_name =
          previous < end && (IsAnyWord(tokens[previous], {"GRANT", "REVOKE", "FOR"}) ||
                             IsPunct(tokens[previous], ",") || IsPunct(tokens[previous], ".") ||
                             IsPunct(tokens[previous], "("));
      if (name_follows && !action && !privilege_or_name) return ConnectionRefusal("EXECUTE of a prepared statement");
    }
    // U&"..." spells a name with escapes, which no look at the names could read.
    if (IsWord(t, "U") && k + 2 < end && IsPunct(tokens[k + 1], "&") && tokens[k + 2].kind == Tok::DoubleQuoted) {
      return ConnectionRefusal("a name written with Unicode escapes (U&\"...\")");
    }
    // x IS [NOT] DOCUMENT reads x as XML.
    if (IsWord(t, "DOCUMENT") && previous < end) {
      const bool negated = IsWord(tokens[previous], "NOT");
      const size_t is = negated ? Previous(tokens, i, previous) : previous;
      if (is != std::string::npos && IsWord(tokens[is], "IS")) {
        return XmlRefusal(negated ? "the XML predicate IS NOT DOCUMENT" : "the XML predicate IS DOCUMENT");
      }
    }
    const std::string name = NameOf(t);
    if (name.empty()) continue;
    if (IsTemporarySchema(name)) return ConnectionRefusal("the temporary schema " + name);
    if (name == odbc::kServerSchema) return ConnectionRefusal("the server's own schema " + name);
    if (std::find(secrets.begin(), secrets.end(), name) != secrets.end()) {
      return "table " + name + " refused: it holds the server's secrets, which no client statement reads, writes "
             "or changes";
    }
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
    const size_t after = next(k);
    const bool call = after < end && IsPunct(tokens[after], "(");
    // What the name is where the grammar takes it for a name and never for a type or a call:
    // an alias after AS (but AS in CAST(... AS type), TREAT(... AS type), which calls the
    // function of the type's name, XMLSERIALIZE(... AS type), CREATE CAST (type AS type), a
    // domain's or a sequence's AS type), a common table expression, a relation that a
    // statement makes or names (TABLE, INTO, REFERENCES, VIEW, IF [NOT] EXISTS, an index's
    // ON), with FROM, JOIN and UPDATE unless a "(" makes it a call there; never a type's
    // name before a quoted text (x IS DISTINCT FROM xml '...' is a typed literal).
    auto named = [&](bool type) {
      if (type && BeginsAText(tokens, after, end)) return false;
      if (std::binary_search(common_tables.begin(), common_tables.end(), k)) return true;
      const size_t before = BeforeRelation(tokens, i, k);
      if (before == std::string::npos) return false;
      if (IsWord(tokens[before], "AS")) {
        if (as_names_a_type) return false;
        const size_t opener = opens.empty() ? std::string::npos : Previous(tokens, i, opens.back());
        if (opener == std::string::npos) return true;
        const std::string function = NameOf(tokens[opener]);
        return function != "cast" && function != "treat" && function != "xmlserialize";
      }
      if (IsAnyWord(tokens[before], {"TABLE", "INTO", "REFERENCES", "VIEW", "EXISTS"}) ||
          (index && IsWord(tokens[before], "ON"))) {
        return true;
      }
      // PARTITION OF x (...) names a table; OF may name a type, as CREATE TABLE t OF type does.
      if (!type && IsWord(tokens[before], "OF")) return true;
      if (call) return false;
      if (IsAnyWord(tokens[before], {"FROM", "JOIN", "UPDATE"})) return true;
      // After SELECT or a comma, a name that a list or clause goes on from is a column or a
      // relation: no type stands there but as a typed literal (a quoted text follows) or in
      // a column's definition (its name comes first).
      return (IsWord(tokens[before], "SELECT") || IsPunct(tokens[before], ",")) &&
             (after >= end || IsPunct(tokens[after], ",") || IsPunct(tokens[after], ")") ||
              IsAnyWord(tokens[after], {"FROM", "WHERE", "GROUP", "HAVING", "ORDER", "LIMIT", "OFFSET", "WINDOW",
                                        "UNION", "INTERSECT", "EXCEPT", "JOIN", "INNER", "LEFT", "RIGHT", "FULL",
                                        "CROSS", "NATURAL", "AS"}));
    };
    // The xml type by any of its names (xml, pg_catalog.xml, "xml", _xml for its arrays)
    // wherever it is no name: after ::, in CAST or TREAT, as a typed literal (xml '...'), a
    // column's type, a domain's, a call xml(...). A column t.xml or a qualifier xml.a is a
    // name.
    if (name == "xml" || name == "_xml") {
      const size_t dot = Previous(tokens, i, k);
      const size_t qualifier = dot != std::string::npos && IsPunct(tokens[dot], ".") ? Previous(tokens, i, dot)
                                                                                     : std::string::npos;
      const bool qualifies = after < end && IsPunct(tokens[after], ".");
      if ((qualifier == std::string::npos || NameOf(tokens[qualifier]) == "pg_catalog") && !qualifies &&
          !named(true)) {
        return XmlRefusal("the xml type");
      }
    }
    // A call: the name followed by its arguments (a column or alias may bear such a name).
    if (!call) continue;
    if (ReachesBeyondTheStatement(name)) return ConnectionRefusal("the function " + name);
    if (ReadsAValueOfAnyType(name)) {
      return XmlRefusal("the function " + name + ", which reads a value of any type that it is given (xml too),");
    }
    if (IsXmlFunction(name) && !named(false)) return XmlRefusal("the XML function " + name);
  }
  return std::string();
}

// Whether the statement from `first` to `end` is a VACUUM (on SQLite, one that compacts the
// set's own file: VACUUM INTO, which writes another, is refused as a reach beyond the set).
bool IsVacuum(const std::vector<Token>& tokens, size_t first, size_t end, Dialect dialect) {
  const size_t i = NextSignificant(tokens, first);
  if (i >= end || !IsWord(tokens[i], "VACUUM")) return false;
  if (dialect == Dialect::Postgres) return true;
  for (size_t k = i; k < end; ++k) {
    if (IsWord(tokens[k], "INTO")) return false;
  }
  return true;
}

}  // namespace

std::string StatementRefusal(std::string_view statement, Dialect dialect) {
  const std::vector<Token> tokens = Tokenize(statement, dialect);
  const std::string words = TransactionControl(tokens, 0);
  if (!words.empty()) return Refusal(words);
  size_t end = 0;
  while (end < tokens.size() && !IsPunct(tokens[end], ";")) ++end;
  return IsVacuum(tokens, 0, end, dialect) ? kVacuumRefused : std::string();
}

std::string ClientSqlRefusal(std::string_view sql, Dialect dialect, bool one_statement,
                             const std::vector<std::string>& secrets) {
  const std::vector<Token> tokens = Tokenize(sql, dialect);
  bool statement_seen = false;
  for (size_t first = 0; first < tokens.size();) {
    size_t end = first;
    while (end < tokens.size() && !IsPunct(tokens[end], ";")) ++end;
    if (NextSignificant(tokens, first) < end) {
      if (statement_seen && one_statement) return kOneStatementOnly;
      statement_seen = true;
      if (const std::string words = TransactionControl(tokens, first); !words.empty()) return Refusal(words);
      if (IsVacuum(tokens, first, end, dialect)) return kVacuumRefused;
      if (dialect == Dialect::Postgres) {
        if (std::string refusal = PostgresStatementRefusal(tokens, first, end, secrets); !refusal.empty()) {
          return refusal;
        }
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
