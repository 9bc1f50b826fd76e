// Any SQL text cuts into tokens that join back to the same text, and the rewrites for
// SQLite and for PostgreSQL take it without fault; a rewrite keeps the tokenizer's
// round trip on its own output.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/db/sql_lexer.h"

namespace sql = plat::db::sql;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  if (sql::Join(sql::Tokenize(text)) != text) std::abort();
  const std::string lite = sql::JetToSqlite(text);
  if (sql::Join(sql::Tokenize(lite)) != lite) std::abort();
  const std::string pg = sql::PostgresDialect(text);
  if (sql::Join(sql::Tokenize(pg)) != pg) std::abort();
  sql::SingleTableQuery q;
  if (sql::ParseSingleTableQuery(text, q) && q.table.empty()) std::abort();
  return 0;
}
