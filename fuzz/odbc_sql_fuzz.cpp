// Any Jet statement text, and the rewrite of a rewritten one, is rewritten for ODBC
// without fault, read as SQLite and as PostgreSQL read it; for PostgreSQL nothing of a
// dollar quote that the text holds changes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "message/sql_rewrite.h"
#include "platform/db/sql_lexer.h"

namespace sql = plat::db::sql;

namespace {

std::string DollarQuotes(const std::string& text) {
  std::string out;
  for (const sql::Token& t : sql::Tokenize(text, sql::Dialect::PostgresClient)) {
    if (t.kind == sql::Tok::DollarQuoted) out += t.text + '\0';
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  for (bool postgres : {false, true}) {
    const std::string once = ToOdbcSql(text, postgres);
    (void)ToOdbcSql(once, postgres);
    // Double-quoted literals become single-quoted ones first, which may change what a "$"
    // begins: only a text without them keeps its dollar quotes for certain.
    if (postgres && text.find('"') == std::string::npos && DollarQuotes(once) != DollarQuotes(text)) std::abort();
  }
  return 0;
}
