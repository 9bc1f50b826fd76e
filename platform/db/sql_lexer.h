// The one tokenizer of SQL text, used by both engines and by the rewriting of statements
// for ODBC (message/sql_rewrite.h), and the rewrites of platform/db built on it: Jet
// statements for SQLite, and the PostgreSQL dialect step of the ODBC layer.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace plat::db::sql {

enum class Tok {
  Space,         // white space, -- comments and /* */ comments
  Word,          // identifier or keyword
  Number,        // digits, with any letters, digits and dots that follow
  SingleQuoted,  // '...' with '' inside; on PostgreSQL with the pieces that continue it
                 // on later lines (QuotedValue does not give the value of such a literal)
  DoubleQuoted,  // "..." with "" inside
  Bracketed,     // [...]
  DollarQuoted,  // PostgreSQL only: $tag$...$tag$
  Punct,         // one operator byte, or a two-byte operator such as <> or ::
};

// Whose reading of the text Tokenize follows where the engines differ. SQLite (and the
// Jet text of the clients) ends a /* comment at its first */ and quotes names in
// [brackets]. PostgreSQL nests /* comments, ends a -- comment at a carriage return too,
// has $tag$ quoted literals and E'...' literals with backslash escapes (the value of
// such a literal is not what QuotedValue gives), and no brackets; and two literals with only
// white space between them that holds a newline (-- comments allowed, /* */ ones not) are one
// literal, each piece read as the first. A client's statement for PostgreSQL is read as
// PostgreSQL reads it with the one thing that the clients' dialect adds: a [name] in
// brackets, wherever PostgreSQL could not take a "[" for a subscript or an array's bound,
// which follows a name (a word that is no keyword of a clause or an operator, such as a
// column, a type or ARRAY), a quoted or bracketed name, a "]" or a ")", nor for an array
// inside an array: the first element of ARRAY[...] or of an array in it, and each later
// element of one whose first element is an array (ARRAY[[1,2],[3,4]]).
enum class Dialect { Sqlite, Postgres, PostgresClient };

struct Token {
  Tok kind;
  std::string text;         // the source bytes of the token
  bool unclosed = false;    // a literal or bracket that runs to the end of the text
};

// Cuts `sql` into tokens; joining their texts gives `sql` back. GBK double bytes are
// kept together, so a second byte never ends a word or a bracketed name.
std::vector<Token> Tokenize(std::string_view sql, Dialect dialect = Dialect::Sqlite);
std::string Join(const std::vector<Token>& tokens);

// The value of a quoted or bracketed token (quotes removed, doubled quotes single).
std::string QuotedValue(const Token& token);
// `value` as a single-quoted literal, every single quote doubled.
std::string SingleQuoted(std::string_view value);

// True when `t` is a word equal to `upper` regardless of case.
bool IsWord(const Token& t, std::string_view upper);

// The index of the next token from `i` on that is not Space, or tokens.size().
size_t NextSignificant(const std::vector<Token>& tokens, size_t i);

// The statements of a text, cut at each ";" outside parentheses, literals and comments as
// `dialect` reads them, each without its ";"; those without a token but white space and
// comments left out.
std::vector<std::string> StatementTexts(std::string_view sql, Dialect dialect = Dialect::Postgres);

// In "UPDATE T SET T.COL = ..., T.COL2 = ..." drops the qualifiers of the set targets,
// which neither SQLite nor PostgreSQL accept.
void UnqualifySetTargets(std::vector<Token>& tokens);
// The same on a statement's text, and nothing else: what an ODBC source other than
// PostgreSQL gets of the dialect step, as standard SQL takes no qualified set target.
std::string UnqualifySetTargets(std::string_view sql);

// A Jet statement in the SQLite dialect: double-quoted literals become single-quoted
// ones with the same value, "delete * from" loses its star, the pattern literal of a
// LIKE takes % and _ for * and ?, set targets lose their qualifiers, TRUE and FALSE
// become 1 and 0, and the functions Left( and Right( (join keywords in SQLite) are
// called jet_left( and jet_right(.
std::string JetToSqlite(std::string_view sql);

// What a statement written for ODBC still needs on PostgreSQL: unqualified set targets,
// column names that are keywords there as quoted lower-case identifiers (not the ROW of
// ROW LEVEL SECURITY), [names] as
// quoted lower-case identifiers, TRUE/FALSE as 1/0, a bare 1 or 0 condition as 1=1 or 1=0
// and a bare column as a condition as (column <> 0): after WHERE, HAVING, AND, OR or a NOT
// that negates a condition, never the NOT of a definition (NOT NULL, NOT VALID, NOT
// DEFERRABLE, DROP NOT NULL) nor that of "x NOT NULL". LIKE ignores the case of single-byte
// letters and takes a backslash as a plain character, as on SQLite (ILIKE under the
// collation "C", ESCAPE ''). The Jet functions Nz, Mid, Left, Right, Len, Val and Format
// call the server's jet_ functions of the database (EnsureJetFunctions, db.h); Now() and
// Date() become the server's local time as literals, in SQLite's form. Double-quoted
// identifiers are left alone.
std::string PostgresDialect(std::string_view sql);

// The local time as Jet's Now() and Date() give it: "YYYY-MM-DD HH:MM:SS", "YYYY-MM-DD".
std::string JetNowText();
std::string JetDateText();

// How a single-table query can carry the rowid of its rows, so that a dynaset over it
// can write its rows back: `table` and the text of the select list; false when the
// query is not a plain "SELECT list FROM table [WHERE/ORDER BY ...]".
struct SingleTableQuery {
  std::string table;        // as written (a word or a bracketed or quoted name)
  std::string select_list;  // as written
  std::string rest;         // everything after the table name
};
bool ParseSingleTableQuery(std::string_view sql, SingleTableQuery& out);

}  // namespace plat::db::sql
