// What the server refuses of a client's SQL before an engine runs it, read with the one
// tokenizer (platform/db/sql_lexer.h) as the engine reads the text.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/db/sql_lexer.h"

namespace plat::db::sql {

// Why a query of a client does not run when something follows its first statement.
inline constexpr const char* kOneStatementOnly =
    "a query is one statement: text after its first statement is refused";

// Why a client's VACUUM does not run: see ClientSqlRefusal.
inline constexpr const char* kVacuumRefused =
    "VACUUM refused: a client's statements run inside a transaction of their own, which lets the server check "
    "and undo what they did, and no database vacuums inside a transaction (on PostgreSQL its autovacuum does that "
    "work; on SQLite the rewrite of the whole file would hold every save of the account set)";

// Why one statement of a client, as `dialect` reads it, may not run, or empty when it may:
// it is a VACUUM (kVacuumRefused), or it controls transactions, which are the server's
// own: it begins one (BEGIN, START TRANSACTION), ends one (COMMIT, END, ROLLBACK, ABORT,
// PREPARE TRANSACTION, COMMIT or ROLLBACK PREPARED) or sets, releases or rolls back to a
// savepoint (SAVEPOINT, RELEASE, ROLLBACK TO), whatever blanks, comments and empty statements come before. Only its
// first words count: `statement` may run on beyond its end.
std::string StatementRefusal(std::string_view statement, Dialect dialect);

// The same for a client's whole text, cut into statements at each ";" outside literals,
// names and comments; with `one_statement`, also when anything but a closing ";", blanks
// and comments follows its first statement (kOneStatementOnly); and for a VACUUM
// (kVacuumRefused). A ";" that the engine
// reads as inside a statement (a trigger's body) may refuse a text that would do no harm,
// never the other way round.
// On PostgreSQL a client statement acts on its account set's data and schema, never on the
// connection it runs on or beyond the set, so the text is also refused for a statement that
// sets or discards session state or acts beyond the set (SET, RESET, DISCARD, DEALLOCATE,
// PREPARE, EXECUTE, LISTEN, UNLISTEN, NOTIFY, LOAD, DO, CHECKPOINT, COPY, DECLARE; CREATE,
// ALTER or DROP of a FUNCTION, PROCEDURE, ROUTINE, AGGREGATE, OPERATOR, SCHEMA, EXTENSION,
// LANGUAGE, ROLE, USER, GROUP, DATABASE or TABLESPACE; ALTER SYSTEM; GRANT or REVOKE of
// a role, which has no ON, and of privileges on anything but tables and sequences (ON
// DATABASE, SCHEMA, FUNCTION, ALL FUNCTIONS IN SCHEMA, LANGUAGE, TYPE, ...); ALTER DEFAULT
// PRIVILEGES; REASSIGN OWNED; DROP OWNED; EXPLAIN of any of them), for a temporary object
// (CREATE TEMP, SELECT INTO TEMP, the schemas pg_temp, pg_temp_N and pg_toast_temp_N), the
// server's own schema (odbc::kServerSchema, where its commits leave their marks), an
// unlogged table or sequence (CREATE UNLOGGED, SELECT INTO UNLOGGED, ALTER ... SET
// UNLOGGED), which loses committed rows in a crash, a write to pg_settings (UPDATE, INSERT,
// DELETE, MERGE, also in a WITH or a rule) or a view or rule that reads it (its update sets
// settings; a read runs), a name spelt with Unicode escapes (U&"..."), and, anywhere in the
// text (a view, a DEFAULT or a CHECK would run it later inside the server's own statements),
// a call of a function that changes settings or the random seed, acts on other sessions,
// the server's files or the cluster, or runs a query given as text (set_config, setseed,
// pg_terminate_backend, pg_cancel_backend, pg_reload_conf, the session-level advisory locks,
// pg_read_file, pg_ls_*, lo_import, lo_export, query_to_xml*, ts_stat, ...), and XML, which
// no cancel or terminate stops: the XML functions and forms (xpath, xml*, *_to_xml*, so
// XMLPARSE(...), XMLTABLE(...) and the others), the predicate IS [NOT] DOCUMENT, the
// functions that read a value of a type given by number or name (array_in, record_in, ...),
// and the xml type (xml, _xml, "xml", pg_catalog.xml) wherever it is not a name: after ::,
// in CAST or TREAT, as a typed literal, a column's or a domain's type. A name that only
// looks like one runs: an alias after AS, a common table expression (WITH xmlrows (...) AS
// (...)), a relation after FROM, JOIN, INTO, TABLE, ..., a column t.xml, and xml as a
// column or relation in a list after SELECT or a comma. On PostgreSQL a name of one of
// `secrets` (tables of the server's secrets, in lower case) anywhere in the text is refused
// too. Triggers, rules, views and indexes on the set's tables, ANALYZE, REINDEX and LOCK
// TABLE are the statement's own effect on the set (what the server's own tables must not
// take is told by what a statement leaves: pg_client_scope.h).
std::string ClientSqlRefusal(std::string_view sql, Dialect dialect, bool one_statement,
                             const std::vector<std::string>& secrets = {});

// Raises DbError when a client's text is not GBK, which neither engine would store as sent.
void RefuseUnlessGbk(std::string_view sql);

}  // namespace plat::db::sql
