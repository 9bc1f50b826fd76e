// What the server says to and reads of a PostgreSQL session, whichever engine carries it:
// the session's settings and their check after client SQL, the savepoints of snapshots and
// client queries, the functions that tell a transaction's id and fate, and the rewrites that
// keep a query's rows in the database server (cursors). Shared by the PostgreSQL engine
// (pg_db.cpp) and the ODBC engine's PostgreSQL branches.
#pragma once

#include <optional>
#include <string>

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
// (temporary objects, cursors held), and the role the statements run as. (A LISTEN takes
// effect at the commit only, where no check could see it: the text is refused.)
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
    "UNION ALL SELECT 'backend', pg_backend_pid()::text";

// The savepoint that a snapshot transaction sets when it begins: a statement that fails in
// it rolls back to it, so that the transaction goes on with its snapshot.
inline constexpr const char* kSnapshotSavepoint = "ledger_snapshot";

// The savepoint of a client's query inside a transaction of the read-write connection,
// rolled back after it.
inline constexpr const char* kQuerySavepoint = "ledger_query";

// How a PostgreSQL server tells a transaction's id, and what became of one: the id as it is
// before anything was written (NULL), after a write, and the backend that runs it (ended
// only while it still runs that transaction: a pid may have been given to another since),
// its status ("committed", "aborted", "in progress"; NULL: too old to know).
struct XactFunctions {
  const char* id_if_assigned;
  const char* status;  // of the id as text
};
// PostgreSQL 13 and later.
inline constexpr XactFunctions kXactCurrent{"pg_current_xact_id_if_assigned()", "SELECT pg_xact_status(?::text::xid8)"};
// PostgreSQL 10 to 12.
inline constexpr XactFunctions kXactTxid{"txid_current_if_assigned()", "SELECT txid_status(?::text::bigint)"};
// The backend `pid`, if it still runs the transaction whose id's low 32 bits are given.
inline constexpr const char* kEndLostBackend =
    "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE pid = ? AND backend_xid::text = ?";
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
