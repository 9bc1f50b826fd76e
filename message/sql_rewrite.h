// Rewrites of SQL text before it reaches a database: relative-date macros, and the Jet
// form of a statement turned into the form an ODBC data source accepts.
#pragma once

#include <string>

// Replaces the first "QX推前N天" and the first "QX推后N天" macro (each in double
// quotes) by the date N days before or after today, keeping the double quotes.
std::string ExpandDateMacros(std::string text);

// The Jet form of a statement as an ODBC data source takes it: double-quoted literals
// single-quoted with the same value, upper case of the single-byte letters outside
// literals, Jet's wildcards * and ? as % and _ in LIKE patterns, "DELETE * FROM" without
// its star, an always-true " WHERE 1 " dropped where the condition means the same without
// it (before AND or the condition's end), the words TRUE and FALSE as 1 and 0. The value of
// every literal stays as it was. Literals are told from bracketed names and comments by
// the one SQL tokenizer (platform/db/sql_lexer.h): for a PostgreSQL data source
// (`postgres`) as PostgreSQL reads a client's statement, so that nothing inside its dollar
// quotes, E'' literals and comments changes either.
std::string ToOdbcSql(std::string text, bool postgres = false);
