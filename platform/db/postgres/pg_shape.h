// How the PostgreSQL engine shapes what crosses between the server and libpq as the ODBC
// driver shaped it before, so that every answer stays as the clients know it: the texts of
// values by their types, the ODBC escapes and parameter markers of a statement's text, and
// the texts of failures ("[state] message").
#pragma once

#include <libpq-fe.h>

#include <string>
#include <string_view>
#include <vector>

namespace plat::db::pg {

// A statement's text with each ? marker outside literals, names and comments as $1, $2, ...
// in order; `markers` gets their count. The "?" of a call escape's returned value
// ("{?= call ...}") is no marker of these: the escape's conversion leaves it out.
std::string NumberedMarkers(const std::string& sql, int& markers);
// What a statement given fewer values than its markers is refused with, before it is sent.
std::string TooFewParameters(int given, int markers);
// The same for a text of several statements, refused whole before any of it runs.
inline constexpr const char* kFewerValuesThanMarkers = "[07002] The # of binded parameters < the # of parameter markers";

// Whether `sql` holds a ? marker outside literals, names and comments (NumberedMarkers').
bool HasMarkers(const std::string& sql);
inline constexpr const char* kMarkersWithoutParameters =
    "[07002] Parameters exist but IPD isn't set. Please call SQLDescribeParam()";
// What a text run without values is refused with, as the driver refused it, or "": a text
// of one statement with a marker, also the returned value of a call escape, in the words of
// kMarkersWithoutParameters; a text of several statements with a marker in those of
// kFewerValuesThanMarkers, its call escapes' returned values passed by (the driver ran
// those calls there).
std::string MarkersRefusal(const std::string& sql);

// `sql` with the ODBC escapes of its text turned into PostgreSQL: {d '...'}, {t '...'},
// {ts '...'} as typed literals, {fn name(...)} as PostgreSQL's functions of the same
// meaning (a name of no known meaning stays as written; CONVERT as the driver converted to
// each of ODBC's types, its value bracketed), {oj ...} and {escape '...'} without their
// braces, {call ...} and {?= call ...} as a query of the procedure's rows (a name without
// a list called without arguments; bracketed as a subquery where its statement does not
// begin with it). A brace before a word that names no escape, and a call without a name,
// raise DbError (kEscapeNotKnown); other braces stay.
std::string WithoutEscapes(const std::string& sql);
inline constexpr const char* kEscapeNotKnown = "[HY000] ODBC escape convert error";

// A text to run without values as it goes to the database server, read once: refused as
// MarkersRefusal says (DbError), else its escapes converted (WithoutEscapes).
std::string Sendable(const std::string& sql);

// A text to prepare and run with values, read once: each of its statements (at the ";"
// outside parentheses, literals and comments; a text of none as it is) with its markers
// numbered on the text as written (NumberedMarkers), then its escapes converted, so that an
// escape whose conversion moves or repeats its arguments keeps each value at its marker.
struct PreparedText {
  std::string text;
  int markers = 0;
};
std::vector<PreparedText> PreparedTexts(const std::string& sql);

// What the data source's driver keywords change in the answers, as the driver changed
// them: TrueIsMinus1 (a true boolean as -1), LFConversion (every LF of a value's text
// that follows no CR as CR LF; the values sent are sent as they are) and OptionalErrors
// (a failure's optional fields after its detail).
struct AnswerShape {
  bool true_is_minus1 = false;
  bool lf_conversion = false;
  bool optional_errors = false;
};

// The text of a column's value of type `type` as the server hands it on: booleans as 1 and
// 0 (or -1 for true), bytea as its hex digits, dates and timestamps in the driver's fixed
// forms (a timestamp with time zone in the session's zone, the offset left out); every
// other type as PostgreSQL writes it; then the LF conversion where `shape` asks for it.
std::string ValueText(Oid type, const char* data, int length, const AnswerShape& shape = AnswerShape());
// The type of PostgreSQL's binary strings (bytea).
inline constexpr Oid kByteaType = 17;

// What a failed statement's result says: "[state] SEVERITY: message", its detail on a line
// of its own, then ";\n" and `comment` when there is one.
std::string ResultFailure(const PGresult* result, const char* comment);
// The optional fields of a failed result as the driver's OptionalErrors added them after
// the detail, each on a line of its own in the driver's words (its hint, the statement's
// position, the position inside an internal query, which the driver named INTERNAL_QUERY,
// the context, the schema, table, column and data type); "" when there is none.
std::string OptionalFailureFields(const PGresult* result);

// Whether the driver's ReadOnly refused `statement` before it was sent: by the first word
// of the text, after blanks and opening parentheses, as far as one of the words that the
// driver took for a statement that is not a query reaches (INSERT, SET, BEGIN, CREATE,
// EXPLAIN, ...; a longer word that begins with one too). A text that begins otherwise
// (SELECT, WITH, VALUES, SHOW, a comment, an escape) passes, whatever follows it.
bool ReadOnlyRefuses(std::string_view statement);
inline constexpr const char* kReadOnlyConnection = "[HY000] Connection is readonly, only select statements are allowed.";
// What a connection's failure outside a result says (`message`: libpq's), with `state`.
std::string ConnectionFailure(const char* state, const std::string& message, const char* comment);

// The comments of statement failures, and of a connection lost: arrays, so that each is one
// object in the whole program and a comment is told by its address.
inline constexpr char kExecuting[] = "Error while executing the query";
inline constexpr char kPreparing[] = "Error while preparing parameters";
inline constexpr char kLostComment[] = "The connection has been lost";

}  // namespace plat::db::pg
