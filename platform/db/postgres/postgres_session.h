// What the server says to and reads of a PostgreSQL session, whichever engine carries it:
// the session's settings and their check after client SQL, the savepoints of snapshots and
// client queries, the functions that tell a transaction's id and fate with the statements
// that look up a commit lost with its connection (the commit marks in the server's own
// schema, the end of the lost backend), and the rewrites that keep a query's rows in the
// database server (cursors). Shared by the PostgreSQL engine (pg_db.cpp), the ODBC engine's
// PostgreSQL branches (odbc_db.cpp, odbc_handles.h) and client SQL's checks, which keep a
// client's statements out of the server's own schema (client_sql.cpp).
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/db/db.h"

namespace plat::db::odbc {

// The session settings the server relies on, set on every PostgreSQL connection whatever
// the data source, the role or the database say: texts are GBK (GB18030 is the server-side
// name that converts every two-byte GBK code, user-defined areas included, to UTF-8 and back
// unchanged), a backslash in a literal is a plain character, a \' in an E'' literal fails
// its statement (backslash_quote off, as the default safe_encoding has it with GB18030,
// whatever a role or database setting says: where E'' and standard literals would end
// apart, nothing runs that the one tokenizer could read otherwise), a commit answered is on
// disk, dates read in ISO form, and no time limit but the one of client SQL ends a
// statement or the session; and a backend whose client has gone (the server ended while a
// statement ran) ends that statement within seconds, by itself: PostgreSQL 14 and later
// look at the client's connection so while a statement runs (an interval that the database
// sets shorter stays). A setting unknown to an older server is passed by.
inline constexpr const char* kPostgresSession =
    "SET client_encoding TO 'GB18030'; SET standard_conforming_strings TO on; SET backslash_quote TO off; "
    "SET synchronous_commit TO on; "
    "SET DateStyle TO 'ISO, MDY'; SELECT set_config(name, CASE WHEN name = 'client_connection_check_interval' "
    "THEN '5000' ELSE '0' END, false) FROM pg_settings WHERE name IN "
    "('statement_timeout', 'lock_timeout', 'idle_in_transaction_session_timeout', 'idle_session_timeout') OR "
    "CASE WHEN name = 'client_connection_check_interval' THEN setting = '0' OR setting::bigint > 5000 END";

// What a client statement must leave of the session as it found it, read in one statement
// before the statement's transaction commits: the settings above and those that decide how
// the server's own statements read (the search path, the float digits the driver asked for,
// the transactions' defaults), nothing that outlives a transaction on the connection
// (temporary objects, cursors held), the role the statements run as (SessionCheck adds
// the role's hold on the server's own tables), and how many functions, aggregates,
// operators, collations and types (but the row types of its tables and views and their
// arrays) the role owns in the schemas of the search path, where the server's own
// statements resolve names: none is to be made there. (Those of other schemas, which other
// sessions of the role may make meanwhile, no statement of the server's reaches.) (A LISTEN takes effect at the commit only,
// where no check could see it: the text is refused.)
inline constexpr const char* kPostgresSessionCheck =
    "SELECT name, setting FROM pg_settings WHERE name IN ('client_encoding', 'standard_conforming_strings', "
    "'backslash_quote', 'synchronous_commit', 'datestyle', 'search_path', 'extra_float_digits', 'statement_timeout', "
    "'lock_timeout', 'idle_in_transaction_session_timeout', 'idle_session_timeout', 'client_connection_check_interval', "
    "'default_transaction_read_only', "
    "'default_transaction_isolation', 'default_transaction_deferrable', 'session_replication_role', "
    "'transform_null_equals', 'bytea_output', 'intervalstyle', 'timezone') "
    "UNION ALL SELECT 'temporary objects', count(*)::text FROM pg_class WHERE relnamespace = pg_my_temp_schema() "
    "UNION ALL SELECT 'cursors held', count(*)::text FROM pg_cursors WHERE is_holdable "
    "UNION ALL SELECT 'role', current_user::text UNION ALL SELECT 'session user', session_user::text "
    "UNION ALL SELECT 'backend', pg_backend_pid()::text "
    "UNION ALL SELECT 'objects of the role', ((SELECT count(*) FROM pg_proc WHERE proowner = r.oid AND pronamespace "
    "= ANY (s.oids)) + (SELECT count(*) FROM pg_operator WHERE oprowner = r.oid AND oprnamespace = ANY (s.oids)) + "
    "(SELECT count(*) FROM pg_collation WHERE collowner = r.oid AND collnamespace = ANY (s.oids)) + (SELECT count(*) "
    "FROM pg_type t WHERE t.typowner = r.oid AND t.typnamespace = ANY (s.oids) AND NOT EXISTS (SELECT 1 FROM pg_class "
    "c WHERE c.relkind <> 'c' AND c.oid IN (t.typrelid, (SELECT e.typrelid FROM pg_type e WHERE e.oid = "
    "t.typelem)))))::text FROM pg_roles r, (SELECT array_agg(n.oid) AS oids FROM pg_namespace n WHERE n.nspname = "
    "ANY (current_schemas(true))) s WHERE r.rolname = current_user";

// The session as kPostgresSessionCheck reads it: each row's name and setting, in order.
using SessionRows = std::vector<std::pair<std::string, std::string>>;

// The row of the server's own tables (TablesCheck): for each name, as PostgreSQL names the
// tables (in lower case), what it reaches through the search path, as the server's
// statements reach it: "name:state" joined by ";", in the order of the names; the state is
// "-" for a name that reaches nothing, else the relation's oid, kind, owner, what the role
// holds of it (the letters of the rights SELECT, INSERT, UPDATE and DELETE held, then R
// when row level security is on and F when it is forced), its triggers but those of its
// constraints and its rules but a view's own (their oids), apart by "/".
inline constexpr const char* kDescribedTables = "described tables";
// The row of SessionCheck that tells which of the oids it is given are still there.
inline constexpr const char* kTablesStanding = "tables standing";

// The one row of kDescribedTables for `tables` (the server's own tables, each name given
// as a literal); empty when there are none.
std::string TablesCheck(const std::vector<std::string>& tables);
// kPostgresSessionCheck, with the row of kDescribedTables when `tables` names any, and then
// the row of kTablesStanding for the oids of its one marker (an array's text, StandingOids).
std::string SessionCheck(const std::vector<std::string>& tables);
// The oids of the relations that a row of kDescribedTables names, as the marker of
// SessionCheck takes them ("{...}").
std::string StandingOids(const std::string& tables);

// The tables of `kinds` ("TABLE.COLUMN" in upper case), in lower case, each once, in order.
std::vector<std::string> DescribedTables(const ColumnKinds& kinds);

// Why a client statement is refused that left the session `now` of one read as `then`
// (both as the same check reads them): the first setting it changed or what it left on the
// session. And, with `tables_then` (the row of kDescribedTables read as the statement's
// scope began), what it did to the server's own tables, each named: a right on one of them
// that it took from the role (one that the role held then), row level security that it
// turned on or forced (which would hide rows from the server's own reads), a trigger or rule
// that it made on one, another owner that it gave one, a view (or other relation that is no
// table) that it put under one's name, and one that it renamed or moved out of the search
// path. A table that it dropped, or dropped and made anew, is its own doing on the set.
// `timeout` is the scope's own statement_timeout, which ends with its transaction (empty:
// none). Empty when nothing refuses it.
std::string SessionRefusal(const SessionRows& then, const SessionRows& now, const std::string& timeout,
                           const std::string* tables_then = nullptr);

// The savepoint that a snapshot transaction sets when it begins: a statement that fails in
// it rolls back to it, so that the transaction goes on with its snapshot.
inline constexpr const char* kSnapshotSavepoint = "ledger_snapshot";

// The savepoint of a client's query inside a transaction of the read-write connection,
// rolled back after it.
inline constexpr const char* kQuerySavepoint = "ledger_query";

// How a PostgreSQL server tells a transaction's id and what became of one: the id as it is
// before anything was written (NULL) and after a write, its type, the statement's snapshot,
// the first id that the snapshot saw unassigned, whether the snapshot saw it ended, and its
// status ("committed", "aborted", "in progress"; NULL: too old to know).
struct XactFunctions {
  const char* id_if_assigned;
  const char* id_type;
  const char* snapshot;
  const char* snapshot_xmax;
  const char* visible_in_snapshot;
  const char* status;
};
// PostgreSQL 13 and later.
inline constexpr XactFunctions kXactCurrent{"pg_current_xact_id_if_assigned()", "xid8", "pg_current_snapshot()",
                                            "pg_snapshot_xmax", "pg_visible_in_snapshot", "pg_xact_status"};
// PostgreSQL 10 to 12.
inline constexpr XactFunctions kXactTxid{"txid_current_if_assigned()", "bigint", "txid_current_snapshot()",
                                         "txid_snapshot_xmax", "txid_visible_in_snapshot", "txid_status"};
// The backend `pid`, if it still runs the transaction whose id's low 32 bits are given
// (ended only then: a pid may have been given to another since). PostgreSQL 14 and later
// wait for its end up to the milliseconds given first; its false (still running at the
// timeout, or gone by itself before the signal) is settled by kLostBackendGone, which an
// older server is asked until the backend no longer runs the transaction.
inline constexpr const char* kEndLostBackendWaiting =
    "SELECT pg_terminate_backend(pid, ?::bigint) FROM pg_stat_activity WHERE pid = ? AND backend_xid::text = ?";
inline constexpr const char* kEndLostBackend =
    "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE pid = ? AND backend_xid::text = ?";
inline constexpr const char* kLostBackendGone =
    "SELECT NOT EXISTS (SELECT 1 FROM pg_stat_activity WHERE pid = ? AND backend_xid::text = ?)";

// A transaction's id alone cannot tell a lost commit's outcome: after a crash of any backend
// PostgreSQL hands out again the ids whose records never reached its log, so that another
// transaction's commit would read as ours. Each transaction that may have to be looked up
// therefore writes a mark that only it can have written: the row of its connection (a random
// token made at the connect) in the server's table of commit marks, holding the transaction's
// number on that connection. It is written in the statement that reads the id before the
// COMMIT, only when an id is assigned, so that it costs no round trip. The table lives in a
// schema of the server's own, outside the search path, which client SQL may not name
// (ClientSqlRefusal); backups and copies name their tables and leave it out.
inline constexpr const char* kServerSchema = "ledger_server";
inline constexpr const char* kCommitMarks = "ledger_server.commit_mark";
// Rows of connections that wrote nothing for this long are pruned at each connect; a lost
// commit older than half of it is no longer looked up.
inline constexpr int kMarksKeptHours = 48;

// The table's own row, beside the connections' (whose links are 32 hex digits): its
// generation, a random number given where the row is missing, so when the table is made,
// and never pruned. A table emptied (TRUNCATE keeps its oid) or dropped and made again
// has another, and the marks written before are known to be gone, not missing.
inline constexpr const char* kMarksGenerationLink = "generation";

// A connection that logs in as the client role, which holds no right on the table, keeps
// its marks through two functions of the server's (ClientMarkFunctions): the first writes
// the mark of the transaction it runs in, only once it has an id, under the connection's
// token set apart from the server's connections' ("client " before it), and returns the id
// (NULL: none; also for a token that does not begin with the calling backend's pid, which
// gets no mark); the second, of the one snapshot of the statement that calls it, whether a
// mark is there and the marks' generation.
inline constexpr const char* kClientMark = "ledger_server.client_commit_mark";
inline constexpr const char* kClientMarkSeen = "ledger_server.client_commit_seen";
// The statements that make both functions, owned by the role that runs them, and let the
// role `client` (a quoted identifier) run them alone.
std::vector<std::string> ClientMarkFunctions(const std::string& client);
// One row, on the client role's connection: whether it may run both functions.
inline constexpr const char* kClientMarksUsable =
    "SELECT CASE WHEN to_regprocedure('ledger_server.client_commit_mark(text,bigint)') IS NULL OR "
    "to_regprocedure('ledger_server.client_commit_seen(text,bigint)') IS NULL THEN false ELSE "
    "has_function_privilege('ledger_server.client_commit_mark(text,bigint)', 'EXECUTE') AND "
    "has_function_privilege('ledger_server.client_commit_seen(text,bigint)', 'EXECUTE') END";
// The marks' generation, on the client role's connection.
inline constexpr const char* kClientMarksGeneration =
    "SELECT generation FROM ledger_server.client_commit_seen('', 0)";

// Makes the table where it is missing, gives it its generation row where that is missing
// (`generation`, also in a table an older release made) and prunes it; fails silently (no
// privilege, a server in recovery): kMarksUsable then tells.
std::string MarksSetUp(long long generation);
// One row: whether the connection may write and read its marks (each privilege asked alone:
// a list is granted when any one of it is).
inline constexpr const char* kMarksUsable =
    "SELECT CASE WHEN to_regclass('ledger_server.commit_mark') IS NULL THEN false ELSE "
    "has_schema_privilege('ledger_server', 'USAGE') AND "
    "has_table_privilege('ledger_server.commit_mark', 'SELECT') AND "
    "has_table_privilege('ledger_server.commit_mark', 'INSERT') AND "
    "has_table_privilege('ledger_server.commit_mark', 'UPDATE') END";
// The table's generation (no row: none), read by each connection that keeps marks.
inline constexpr const char* kMarksGeneration =
    "SELECT seq FROM ledger_server.commit_mark WHERE link = 'generation'";

// The statement that reads the transaction's id before its COMMIT (one row, NULL when it has
// written nothing), writing its mark when it has one (`marks`). Parameters with marks: the
// connection's token, the transaction's number.
std::string ReadXidStatement(const XactFunctions& xact, bool marks);
// The same on the client role's connection, through kClientMark.
std::string ReadClientXidStatement(const XactFunctions& xact, bool marks);
// What goes before a write of held rows that returns the id (RETURNING): the WITH that
// writes the mark, its parameters (the token, the number) first. Such a write always
// writes, so that the transaction has an id.
std::string MarkingWith();

// Raises DbError when a statement of held rows of `form` carrying `rows` rows changed
// fewer (`changed`) where every row was to be written (UpsertForm::writes_every_row).
void CheckHeldWrite(const UpsertForm& form, size_t rows, long changed);

// One look at a lost commit, in one statement and so one snapshot: one row of the id's state,
// whether its mark is there and the marks' generation (false and NULL without marks). The
// state is "running" while its transaction has not ended: it was in progress when the
// snapshot was taken (its commit, even one already on disk, is not seen by it yet), or the
// old backend still runs it, or a backend holds the lock of its id (pg_stat_activity and
// pg_locks, by the id's low 32 bits); "unended" for an id at or past the snapshot's xmax that
// no backend runs: either handed out and not ended when the snapshot was taken, or not handed
// out since the crash that lost it (LostCommitStatus tells which); else the id's status
// ("committed", "aborted", "in progress": ended by a crash; NULL: too old to know).
// Parameters: the id as text, its low 32 bits as text, the old backend's pid; with marks
// then the connection's token and the transaction's number.
std::string LostCommitLook(const XactFunctions& xact, bool marks, bool client = false);
// The status of an id at or past a snapshot's xmax, which PostgreSQL refuses (22023, "in the
// future") for an id not handed out yet. Parameter: the id as text.
std::string LostCommitStatus(const XactFunctions& xact);
// SQLSTATE of an id not handed out yet (LostCommitStatus).
inline constexpr const char* kIdNotHandedOut = "22023";

// A commit lost after its COMMIT was sent (CommitUnknown), until its outcome is known.
struct LostCommit {
  std::string xid;
  std::string backend;  // the pid of the lost connection's backend
  std::string link;     // its mark: the connection's token and the transaction's number
  long long seq = 0;
  bool marked = false;  // the transaction wrote its mark
  long long generation = 0;  // the marks' generation when the connection that lost it opened
  bool client = false;  // its marks are the client role's (kClientMark)
  std::chrono::steady_clock::time_point at{};
};

// What a look saw: the state ("lost" for an id not handed out since it was lost), the
// mark, the marks' generation, and whether the marks' table was there at all.
struct LostCommitSeen {
  std::string state;
  bool marked = false;
  std::optional<long long> generation;
  bool table = true;
};

// What a look tells. With marks: the mark found, committed; the marks' table gone or of
// another generation (emptied or made again since), the missing mark tells nothing, and
// never will (Unknown); else nothing while the id's transaction still runs, and not
// committed once it has ended, whoever's it was (ours then ended without committing, or was
// lost with a crash). Without: nothing while it runs; only an "aborted", an "in progress"
// that no longer runs or an id not handed out again is sure (not committed); a "committed"
// may be another's, and is not known.
std::optional<CommitOutcome> LostCommitVerdict(const LostCommitSeen& seen, const LostCommit& lost);

// Looks `lost` up on `db` (the renewed connection, to a server of major version
// `server_major`): at each look first ends the old backend if it still runs the
// transaction and waits for its end, then runs LostCommitLook (and LostCommitStatus for an
// id that it sees unended), until LostCommitVerdict tells or `deadline` passes (nothing:
// not known yet; also when the old backend has not ended by then). Raises DbError as the
// statements do.
std::optional<CommitOutcome> LookUpLostCommit(Database& db, const XactFunctions& xact, int server_major,
                                              const LostCommit& lost, std::chrono::steady_clock::time_point deadline);

// SQLSTATE of a write in a read-only transaction.
inline constexpr const char* kReadOnlyTransaction = "25006";

// The query `text` without its closing ";" (or ";"s) when a cursor can be declared for it
// (PostgreSQL): a SELECT, VALUES or TABLE, also in parentheses or after WITH; else nothing.
// Others that a query may be (SHOW, EXPLAIN) give a few rows only and run as they are.
std::optional<std::string> Declarable(const std::string& text);

// The text of a client's statements to run (ExecuteSQL), with each query of it (Declarable,
// neither writing nor making a table) as a cursor of the server's own moved through to its
// end and closed: the query runs whole, and not one of its rows comes to the driver, which
// would read each result whole, whatever its size; and each write that hands back rows
// (RETURNING) as the CTE of a count, so that its rows stay in the database server too.
// A query that writes in its WITH runs as it is. `cursors` numbers the cursors.
std::string QueriesReadNoRows(const std::string& text, unsigned long& cursors);

}  // namespace plat::db::odbc
