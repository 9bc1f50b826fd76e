// What the server says to and reads of a PostgreSQL session (postgres_session.h).
#include "platform/db/postgres/postgres_session.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <map>
#include <set>
#include <thread>
#include <vector>

#include "platform/db/sql_lexer.h"

namespace plat::db::odbc {

namespace {

// The statement without the ";" after its end when its first word is one of `words`
// (after opening parentheses, when `parenthesised`).
std::optional<std::string> StatementOf(const std::string& text, std::initializer_list<const char*> words,
                                       bool parenthesised) {
  std::vector<sql::Token> tokens = sql::Tokenize(text, sql::Dialect::Postgres);
  size_t i = sql::NextSignificant(tokens, 0);
  while (parenthesised && i < tokens.size() && tokens[i].kind == sql::Tok::Punct && tokens[i].text == "(") {
    i = sql::NextSignificant(tokens, i + 1);
  }
  if (i >= tokens.size()) return std::nullopt;
  bool first = false;
  for (const char* word : words) first = first || sql::IsWord(tokens[i], word);
  if (!first) return std::nullopt;
  // Every ";" after its end goes, the empty statements between them too ("SELECT 1;;").
  std::vector<size_t> ends;
  for (size_t j = i; j < tokens.size(); j = sql::NextSignificant(tokens, j + 1)) {
    if (tokens[j].kind == sql::Tok::Punct && tokens[j].text == ";") {
      ends.push_back(j);
    } else {
      ends.clear();
    }
  }
  for (auto it = ends.rbegin(); it != ends.rend(); ++it) tokens.erase(tokens.begin() + static_cast<std::ptrdiff_t>(*it));
  return sql::Join(tokens);
}

// A write that hands back rows (INSERT, UPDATE, DELETE ... RETURNING), without its ";".
std::optional<std::string> ReturningWrite(const std::string& text) {
  std::optional<std::string> write = StatementOf(text, {"INSERT", "UPDATE", "DELETE"}, false);
  if (!write) return std::nullopt;
  for (const sql::Token& token : sql::Tokenize(*write, sql::Dialect::Postgres)) {
    if (sql::IsWord(token, "RETURNING")) return write;
  }
  return std::nullopt;
}

// A PostgreSQL literal of `text`: standard_conforming_strings is on in every session the
// server sets up, so only a quote is doubled.
std::string Literal(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    out += c;
    if (c == '\'') out += c;
  }
  return out + "'";
}

// The rights that a state of kDescribedTables tells, by their letters.
constexpr std::pair<char, const char*> kTableRights[] = {
    {'S', "SELECT"}, {'I', "INSERT"}, {'U', "UPDATE"}, {'D', "DELETE"}};

// A table's state as the row of kDescribedTables tells it: "-" for a name that reaches no
// relation, else "oid/kind/owner/rights/triggers/rules", the rights the letters of
// kTableRights held, then R (row level security on) and F (forced), the triggers of the
// table's own (not those of its constraints) and its rules (not a view's own) by their
// oids, each list in order, apart by blanks.
struct TableState {
  bool there = false;
  std::string oid;
  char kind = 0;
  std::string owner;
  std::string rights;
  std::set<std::string> triggers, rules;
};

std::vector<std::string> Split(const std::string& text, char at) {
  std::vector<std::string> out;
  size_t from = 0;
  for (;;) {
    const size_t end = text.find(at, from);
    out.push_back(text.substr(from, end == std::string::npos ? std::string::npos : end - from));
    if (end == std::string::npos) return out;
    from = end + 1;
  }
}

std::set<std::string> Oids(const std::string& list) {
  std::set<std::string> out;
  for (std::string& oid : Split(list, ' ')) {
    if (!oid.empty()) out.insert(std::move(oid));
  }
  return out;
}

TableState StateOf(const std::string& text) {
  TableState state;
  const std::vector<std::string> fields = Split(text, '/');
  if (fields.size() < 6) return state;
  state.there = true;
  state.oid = fields[0];
  state.kind = fields[1].empty() ? 0 : fields[1][0];
  state.owner = fields[2];
  state.rights = fields[3];
  state.triggers = Oids(fields[4]);
  state.rules = Oids(fields[5]);
  return state;
}

// The states of the row of kDescribedTables, by table ("name:state" joined by ";").
std::map<std::string, TableState> TableStates(const std::string& row) {
  std::map<std::string, TableState> out;
  for (const std::string& entry : Split(row, ';')) {
    const size_t colon = entry.find(':');
    if (colon != std::string::npos) out[entry.substr(0, colon)] = StateOf(entry.substr(colon + 1));
  }
  return out;
}

// What a relation of `kind` that is no table is called.
std::string KindName(char kind) {
  switch (kind) {
    case 'v': return "view";
    case 'm': return "materialized view";
    case 'f': return "foreign table";
    case 'S': return "sequence";
    default: return "relation that is no table";
  }
}

std::string Undone(const std::string& what) { return "the statement " + what + ": refused, and undone"; }

// Why the states of the server's tables in `now` refuse a client statement, compared with
// `then` (read as the statement's scope began), `standing` the oids of `then`'s tables that
// are still there; empty when they do not. A table that the statement dropped (and made
// anew, if it did) is its own doing on the set; what it made on or under a table's name, or
// did to a table that stays, is refused where the server's own statements on that name
// would meet it.
std::string TablesRefusal(const std::string& then, const std::string& now, const std::set<std::string>& standing,
                          const std::string& role) {
  const std::map<std::string, TableState> before = TableStates(then);
  const std::map<std::string, TableState> after = TableStates(now);
  for (const auto& [table, was] : before) {
    const auto it = after.find(table);
    const bool moved = it == after.end() || !it->second.there || it->second.oid != was.oid;
    if (was.there && moved && standing.count(was.oid) != 0) {
      return Undone("renamed table " + table +
                    " or moved it out of the search path, where the server's own statements find it by its name");
    }
  }
  for (const auto& [table, state] : after) {
    if (!state.there) continue;  // gone: the statement dropped it
    const auto it = before.find(table);
    const TableState was = it == before.end() ? TableState{} : it->second;
    if (state.kind != 'r' && state.kind != 'p' && (!was.there || was.kind != state.kind)) {
      return Undone("made a " + KindName(state.kind) + " under the name of table " + table +
                    ", which the server's own statements would take for the table");
    }
    const bool same = was.there && was.oid == state.oid;
    if (same && was.owner != state.owner) {
      return Undone("gave table " + table + " another owner, which may change what the server's own statements may do there");
    }
    for (const auto& [letter, right] : kTableRights) {
      if (was.there && was.rights.find(letter) != std::string::npos && state.rights.find(letter) == std::string::npos) {
        return "the statement took from the role " + role + " the right " + right + " on table " + table +
               ", which the server's own reads and writes need: refused, and undone";
      }
    }
    for (const char flag : {'R', 'F'}) {
      if (state.rights.find(flag) != std::string::npos && (!was.there || was.rights.find(flag) == std::string::npos)) {
        return std::string("the statement ") + (flag == 'R' ? "turned on" : "forced") +
               " row level security on table " + table +
               ", which would hide rows from the server's own reads: refused, and undone";
      }
    }
    for (const std::string& trigger : state.triggers) {
      if (!same || was.triggers.count(trigger) == 0) {
        return Undone("made a trigger on table " + table + ", which the server's own writes of the table would run");
      }
    }
    for (const std::string& rule : state.rules) {
      if (!same || was.rules.count(rule) == 0) {
        return Undone("made a rule on table " + table +
                      ", which would do in place of the server's own statements on the table what it says");
      }
    }
  }
  return std::string();
}

// The setting of row `name`; null when there is none.
const std::string* Setting(const SessionRows& rows, const std::string& name) {
  for (const auto& entry : rows) {
    if (entry.first == name) return &entry.second;
  }
  return nullptr;
}

}  // namespace

std::string TablesCheck(const std::vector<std::string>& tables) {
  if (tables.empty()) return std::string();
  std::string names;
  for (const std::string& table : tables) names += (names.empty() ? "(" : ", (") + Literal(table) + ")";
  std::string state = "CASE WHEN c.oid IS NULL THEN '-' ELSE concat(c.oid, '/', c.relkind, '/', c.relowner, '/', ";
  for (const auto& [letter, right] : kTableRights) {
    state += std::string("CASE WHEN has_table_privilege(c.oid, '") + right + "') THEN '" + letter + "' END, ";
  }
  state +=
      "CASE WHEN c.relrowsecurity THEN 'R' END, CASE WHEN c.relforcerowsecurity THEN 'F' END, '/', "
      "(SELECT string_agg(g.oid::text, ' ' ORDER BY g.oid) FROM pg_trigger g WHERE g.tgrelid = c.oid AND NOT "
      "g.tgisinternal), '/', (SELECT string_agg(w.oid::text, ' ' ORDER BY w.oid) FROM pg_rewrite w WHERE w.ev_class = "
      "c.oid AND w.rulename <> '_RETURN')) END";
  return "SELECT " + Literal(kDescribedTables) +
         ", coalesce(string_agg(t.name || ':' || t.state, ';' ORDER BY t.name), '') FROM (SELECT n.name, " + state +
         " AS state FROM (VALUES " + names +
         ") AS n(name) LEFT JOIN pg_class c ON c.oid = to_regclass(quote_ident(n.name))) AS t";
}

std::string SessionCheck(const std::vector<std::string>& tables) {
  std::string text = kPostgresSessionCheck;
  if (tables.empty()) return text;
  return text + " UNION ALL " + TablesCheck(tables) + " UNION ALL SELECT " + Literal(kTablesStanding) +
         ", coalesce(string_agg(s.oid::text, ' ' ORDER BY s.oid), '') FROM pg_class s WHERE s.oid = ANY (CAST(? AS "
         "oid[]))";
}

std::string StandingOids(const std::string& tables) {
  std::string out;
  for (const auto& [table, state] : TableStates(tables)) {
    if (state.there) out += (out.empty() ? "" : ",") + state.oid;
  }
  return "{" + out + "}";
}

std::vector<std::string> DescribedTables(const ColumnKinds& kinds) {
  std::set<std::string> names;
  for (const auto& entry : kinds) {
    std::string table = entry.first.substr(0, entry.first.find('.'));
    for (char& c : table) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    names.insert(std::move(table));
  }
  return std::vector<std::string>(names.begin(), names.end());
}

std::string SessionRefusal(const SessionRows& then, const SessionRows& now, const std::string& timeout,
                           const std::string* tables_then) {
  for (const auto& [name, setting] : now) {
    if (name == kDescribedTables || name == kTablesStanding) continue;
    const std::string* was = Setting(then, name);
    std::string expected = was != nullptr ? *was : std::string();
    // The scope's own limit, which ends with its transaction.
    if (name == "statement_timeout" && !timeout.empty()) expected = timeout;
    if (setting == expected) continue;
    if (name == "objects of the role") {
      // Only more of them: the server's own work between two reads may drop one.
      if (std::strtoll(setting.c_str(), nullptr, 10) <= std::strtoll(expected.c_str(), nullptr, 10)) continue;
      return "the statement made a function, aggregate, operator, collation or type, which a client statement may "
             "not: refused, and undone";
    }
    return "the statement changed the connection's " + name + " (" + expected + " to " + setting +
           "), which a client statement may not: refused, and undone";
  }
  const std::string* tables_now = Setting(now, kDescribedTables);
  // Nothing to compare with when the tables were not read before the statement.
  if (tables_then == nullptr || tables_now == nullptr) return std::string();
  const std::string* standing = Setting(now, kTablesStanding);
  const std::string* role = Setting(then, "role");
  return TablesRefusal(*tables_then, *tables_now, standing != nullptr ? Oids(*standing) : std::set<std::string>(),
                       role != nullptr ? *role : std::string());
}

std::optional<std::string> Declarable(const std::string& text) {
  return StatementOf(text, {"SELECT", "WITH", "VALUES", "TABLE"}, true);
}

std::string QueriesReadNoRows(const std::string& text, unsigned long& cursors) {
  const std::vector<sql::Token> tokens = sql::Tokenize(text, sql::Dialect::Postgres);
  // The statements, at the semicolons outside parentheses (a rule's actions).
  std::vector<std::string> statements(1);
  int depth = 0;
  for (const sql::Token& token : tokens) {
    if (token.kind == sql::Tok::Punct) {
      if (token.text == "(") ++depth;
      if (token.text == ")" && depth > 0) --depth;
      if (token.text == ";" && depth == 0) {
        statements.emplace_back();
        continue;
      }
    }
    statements.back() += token.text;
  }
  bool any = false;
  for (std::string& statement : statements) {
    if (std::optional<std::string> write = ReturningWrite(statement)) {
      // Its rows stay in the database server: the statement runs as a CTE of a count.
      statement = "WITH ledger_written AS (" + *write + "\n) SELECT count(*) FROM ledger_written";
      any = true;
      continue;
    }
    std::optional<std::string> query = Declarable(statement);
    if (!query) continue;
    // DECLARE takes no statement that writes (in WITH) or makes a table (SELECT INTO):
    // those run as they are. A row lock (FOR UPDATE, FOR NO KEY UPDATE) is no write.
    bool plain = true;
    bool after_lock_word = false;
    for (const sql::Token& token : sql::Tokenize(*query, sql::Dialect::Postgres)) {
      if (token.kind == sql::Tok::Space) continue;
      const bool lock = after_lock_word && sql::IsWord(token, "UPDATE");
      for (const char* word : {"INSERT", "UPDATE", "DELETE", "MERGE", "INTO"}) {
        plain = plain && (lock || !sql::IsWord(token, word));
      }
      after_lock_word = sql::IsWord(token, "FOR") || sql::IsWord(token, "KEY");
    }
    if (!plain) continue;
    const std::string name = "ledger_unread_" + std::to_string(++cursors);
    // The query after a line of its own, which ends a comment that it ends with.
    statement = "DECLARE " + name + " NO SCROLL CURSOR FOR " + *query + "\n; MOVE FORWARD ALL IN " + name +
                "; CLOSE " + name;
    any = true;
  }
  if (!any) return text;
  std::string out;
  for (size_t i = 0; i < statements.size(); ++i) {
    if (i > 0) out += ";";
    out += statements[i];
  }
  return out;
}

}  // namespace plat::db::odbc

namespace plat::db::odbc {

std::string MarksSetUp(long long generation) {
  // The schema and table are made only where the table is missing: a connect where they
  // stand takes no lock on the schema. Whatever fails is passed by (a cancel is not).
  const std::string own = std::string("'") + kMarksGenerationLink + "'";
  return std::string("DO $ledger$ BEGIN IF to_regclass('") + kCommitMarks + "') IS NULL THEN " +
         "CREATE SCHEMA IF NOT EXISTS " + kServerSchema + "; CREATE TABLE IF NOT EXISTS " + kCommitMarks +
         " (link text PRIMARY KEY, seq bigint NOT NULL, at timestamptz NOT NULL); END IF; " +
         "IF NOT EXISTS (SELECT 1 FROM " + kCommitMarks + " WHERE link = " + own + ") THEN INSERT INTO " +
         kCommitMarks + " (link, seq, at) VALUES (" + own + ", " + std::to_string(generation) +
         ", now()) ON CONFLICT (link) DO NOTHING; END IF; DELETE FROM " + kCommitMarks +
         " WHERE at < now() - interval '" + std::to_string(kMarksKeptHours) + " hours' AND link <> " + own +
         "; EXCEPTION WHEN OTHERS THEN NULL; END $ledger$";
}

namespace {

// The upsert of the connection's mark from the rows of `from` (its parameters: the token,
// the number).
std::string MarkUpsert(const std::string& from) {
  return std::string("INSERT INTO ") + kCommitMarks + " (link, seq, at) SELECT ?, ?, now() " + from +
         " ON CONFLICT (link) DO UPDATE SET seq = EXCLUDED.seq, at = EXCLUDED.at";
}

}  // namespace

std::string ReadXidStatement(const XactFunctions& xact, bool marks) {
  if (!marks) return std::string("SELECT ") + xact.id_if_assigned;
  // The id is read before the mark's write assigns one: a transaction that has written
  // nothing stays without an id and without a mark.
  return std::string("WITH ledger_xid AS (SELECT ") + xact.id_if_assigned +
         " AS id), ledger_mark AS (" + MarkUpsert("FROM ledger_xid WHERE id IS NOT NULL") +
         ") SELECT id FROM ledger_xid";
}

std::string ReadClientXidStatement(const XactFunctions& xact, bool marks) {
  if (!marks) return std::string("SELECT ") + xact.id_if_assigned;
  return std::string("SELECT ") + kClientMark + "(?, ?)";
}

std::vector<std::string> ClientMarkFunctions(const std::string& client) {
  // The id is read before the mark's write assigns one; PL/pgSQL resolves only the branch
  // it runs, so one text serves every server version that tells a transaction's id. It
  // writes the mark of the calling backend's own connection alone: a token that does not
  // begin with its pid ("pid.random") gets no mark and no id, so that no caller writes a
  // row for another connection, and such a commit is never looked up (told unknown).
  const std::string mark = std::string("CREATE OR REPLACE FUNCTION ") + kClientMark +
                           "(token text, number bigint) RETURNS text LANGUAGE plpgsql VOLATILE SECURITY DEFINER SET "
                           "search_path = pg_catalog, pg_temp AS $ledger$ DECLARE id text; BEGIN "
                           "IF current_setting('server_version_num')::integer >= 130000 THEN "
                           "id := pg_current_xact_id_if_assigned()::text; ELSE id := txid_current_if_assigned()::text; "
                           "END IF; IF token IS NULL OR split_part(token, '.', 1) <> pg_backend_pid()::text OR "
                           "split_part(token, '.', 2) = '' THEN RETURN NULL; END IF; IF id IS NOT NULL THEN INSERT INTO " +
                           kCommitMarks + " (link, seq, at) VALUES ('client ' || token, number, now()) ON CONFLICT (link) "
                           "DO UPDATE SET seq = EXCLUDED.seq, at = EXCLUDED.at; END IF; RETURN id; END $ledger$";
  // STABLE: it reads in the snapshot of the statement that calls it.
  const std::string seen = std::string("CREATE OR REPLACE FUNCTION ") + kClientMarkSeen +
                           "(token text, number bigint) RETURNS TABLE (marked boolean, generation bigint) LANGUAGE sql "
                           "STABLE SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $ledger$ SELECT EXISTS "
                           "(SELECT 1 FROM " + kCommitMarks + " m WHERE m.link = 'client ' || $1 AND m.seq = $2), "
                           "(SELECT m.seq FROM " + kCommitMarks + " m WHERE m.link = '" + kMarksGenerationLink +
                           "') $ledger$";
  std::vector<std::string> out = {mark, seen};
  for (const char* f : {kClientMark, kClientMarkSeen}) {
    const std::string fn = std::string(f) + "(text, bigint)";
    out.push_back("REVOKE ALL ON FUNCTION " + fn + " FROM PUBLIC");
    out.push_back("GRANT EXECUTE ON FUNCTION " + fn + " TO " + client);
  }
  out.push_back(std::string("GRANT USAGE ON SCHEMA ") + kServerSchema + " TO " + client);
  return out;
}

std::string MarkingWith() { return "WITH ledger_mark AS (" + MarkUpsert("") + ") "; }

void CheckHeldWrite(const UpsertForm& form, size_t rows, long changed) {
  if (!form.writes_every_row || changed >= static_cast<long>(rows)) return;
  throw DbError("the database stored " + std::to_string(changed) + " of " + std::to_string(rows) + " rows of table " +
                form.table + " written together: a rule or trigger of the table did away with the others");
}

std::string LostCommitLook(const XactFunctions& xact, bool marks, bool client) {
  // One statement, one snapshot: a transaction that the snapshot sees ended has its mark
  // seen by it too, if it committed. Whether a backend still runs it is read after the
  // snapshot was taken, and so only adds to what the snapshot tells. The status is asked
  // only of an id below the snapshot's xmax, which has been handed out (an id not handed out
  // raises an error).
  std::string marked =
      marks ? std::string("EXISTS (SELECT 1 FROM ") + kCommitMarks + " WHERE link = q.link AND seq = q.seq), " +
                  "(SELECT seq FROM " + kCommitMarks + " WHERE link = '" + kMarksGenerationLink + "')"
            : "false, NULL::bigint";
  if (marks && client) {
    marked = std::string("(SELECT marked FROM ") + kClientMarkSeen + "(q.link, q.seq)), (SELECT generation FROM " +
             kClientMarkSeen + "(q.link, q.seq))";
  }
  const std::string xmax = std::string(xact.snapshot_xmax) + "(s)";
  return std::string("SELECT CASE WHEN EXISTS (SELECT 1 FROM pg_stat_activity WHERE pid = q.pid AND "
                     "backend_xid::text = q.low) OR EXISTS (SELECT 1 FROM pg_locks WHERE locktype = 'transactionid' "
                     "AND transactionid::text = q.low) OR (q.x < ") +
         xmax + " AND NOT " + xact.visible_in_snapshot + "(q.x, s)) THEN 'running' WHEN q.x >= " + xmax +
         " THEN 'unended' ELSE " + xact.status + "(q.x) END, " + marked + " FROM (SELECT ?::text::" + xact.id_type +
         " AS x, ?::text AS low, ?::integer AS pid" + (marks ? ", ?::text AS link, ?::bigint AS seq" : "") +
         ") AS q, " + xact.snapshot + " AS s";
}

std::string LostCommitStatus(const XactFunctions& xact) {
  return std::string("SELECT ") + xact.status + "(?::text::" + xact.id_type + ")";
}

std::optional<CommitOutcome> LostCommitVerdict(const LostCommitSeen& seen, const LostCommit& lost) {
  if (seen.marked) return CommitOutcome::Committed;
  if (lost.marked && (!seen.table || seen.generation != lost.generation)) return CommitOutcome::Unknown;
  if (seen.state == "running") return std::nullopt;
  if (seen.state == "lost" || lost.marked) return CommitOutcome::NotCommitted;
  // Ended before the snapshot: neither committed nor aborted is one ended by a crash.
  if (seen.state == "aborted" || seen.state == "in progress") return CommitOutcome::NotCommitted;
  return CommitOutcome::Unknown;  // "committed" (perhaps another's), or too old to know
}

namespace {

using Clock = std::chrono::steady_clock;

// Ends backend `pid` if it still runs the transaction whose id's low 32 bits are `low`, and
// waits for its end until `deadline`: false when it still runs then.
bool EndLostBackend(Database& db, int server_major, int pid, const std::string& low, Clock::time_point deadline) {
  auto gone = [&] {
    return db.QueryBound(kLostBackendGone, {Value::Long(pid), Value::Text(low)}, RecordsetType::ForwardOnly)
               ->GetValue(0)
               .AsLong() != 0;
  };
  if (server_major >= 14) {
    // PostgreSQL's wait ends a moment before the deadline, where the statement itself
    // would be cancelled; at least a millisecond: no time to wait is no wait at all to it.
    constexpr long long kAnswerMargin = 200;
    const long long left = std::max<long long>(
        1, std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count() - kAnswerMargin);
    auto rs = db.QueryBound(kEndLostBackendWaiting,
                            {Value::Text(std::to_string(left)), Value::Long(pid), Value::Text(low)},
                            RecordsetType::ForwardOnly);
    // False also for a backend that ended by itself before the signal reached it.
    return rs->IsEOF() || rs->GetValue(0).AsLong() != 0 || gone();
  }
  if (db.QueryBound(kEndLostBackend, {Value::Long(pid), Value::Text(low)}, RecordsetType::ForwardOnly)->IsEOF()) {
    return true;
  }
  for (;;) {
    if (gone()) return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Whether the id, which no snapshot has seen ended, has been handed out.
bool HandedOut(Database& db, const XactFunctions& xact, const std::string& xid) {
  try {
    db.QueryBound(LostCommitStatus(xact), {Value::Text(xid)}, RecordsetType::ForwardOnly);
    return true;
  } catch (const DbError& e) {
    if (e.sqlstate() != kIdNotHandedOut) throw;
    return false;
  }
}

}  // namespace

std::optional<CommitOutcome> LookUpLostCommit(Database& db, const XactFunctions& xact, int server_major,
                                              const LostCommit& lost, Clock::time_point deadline) {
  const std::string look = LostCommitLook(xact, lost.marked, lost.client);
  const int backend = std::atoi(lost.backend.c_str());
  const std::string low = std::to_string(std::strtoull(lost.xid.c_str(), nullptr, 10) & 0xFFFFFFFFull);
  std::vector<Value> params = {Value::Text(lost.xid), Value::Text(low), Value::Long(backend)};
  if (lost.marked) {
    params.push_back(Value::Text(lost.link));
    params.push_back(Value::Long(lost.seq));
  }
  for (;;) {
    // First at each look, and waited for: one that was still committing when it was ended
    // the first time is ended again.
    if (!EndLostBackend(db, server_major, backend, low, deadline)) return std::nullopt;
    LostCommitSeen seen;
    try {
      auto rs = db.QueryBound(look, params, RecordsetType::ForwardOnly);
      if (!rs->IsEOF()) {
        seen.state = rs->GetValue(0).IsNull() ? std::string() : rs->GetValue(0).AsText();
        seen.marked = !rs->GetValue(1).IsNull() && rs->GetValue(1).AsLong() != 0;
        if (!rs->GetValue(2).IsNull()) seen.generation = std::strtoll(rs->GetValue(2).AsText().c_str(), nullptr, 10);
      }
    } catch (const DbError& e) {
      // The marks' table dropped since the loss: what it held is gone with it.
      if (!lost.marked || !TableMissing(e.sqlstate())) throw;
      seen.table = false;
    }
    if (seen.state == "unended") seen.state = HandedOut(db, xact, lost.xid) ? "running" : "lost";
    if (std::optional<CommitOutcome> verdict = LostCommitVerdict(seen, lost)) return verdict;
    if (Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace plat::db::odbc
