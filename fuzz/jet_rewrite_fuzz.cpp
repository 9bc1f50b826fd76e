// Any SQL text cuts into tokens that join back to the same text, as SQLite and as
// PostgreSQL read it (also with the clients' [names]), and the rewrites for SQLite and for
// PostgreSQL and the check of client SQL take it without fault; a rewrite keeps the
// tokenizer's round trip on its own output.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/db/client_sql.h"
#include "platform/db/sql_lexer.h"

namespace sql = plat::db::sql;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  if (sql::Join(sql::Tokenize(text)) != text) std::abort();
  if (sql::Join(sql::Tokenize(text, sql::Dialect::Postgres)) != text) std::abort();
  if (sql::Join(sql::Tokenize(text, sql::Dialect::PostgresClient)) != text) std::abort();
  for (sql::Dialect dialect : {sql::Dialect::Sqlite, sql::Dialect::Postgres}) {
    // A query's refusal is the statement's, or that more follows.
    const std::string statements = sql::ClientSqlRefusal(text, dialect, false);
    const std::string query = sql::ClientSqlRefusal(text, dialect, true);
    if (!statements.empty() && query.empty()) std::abort();
  }
  const std::string lite = sql::JetToSqlite(text);
  if (sql::Join(sql::Tokenize(lite)) != lite) std::abort();
  const std::string pg = sql::PostgresDialect(text);
  if (sql::Join(sql::Tokenize(pg)) != pg) std::abort();
  sql::SingleTableQuery q;
  if (sql::ParseSingleTableQuery(text, q) && q.table.empty()) std::abort();
  return 0;
}
