#include "tables/schema.h"

#include "tables/record.h"

using plat::db::Engine;

std::string QuoteIdent(const std::string& name, Engine engine) {
  std::string out = "\"";
  for (char c : name) {
    if (engine == Engine::Odbc && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

namespace {

std::string ColumnType(const ColumnDesc& c, Engine engine) {
  const bool pg = engine == Engine::Odbc;
  switch (c.type) {
    case ColType::Text:
      if (!pg) return "TEXT COLLATE RTRIM DEFAULT ' '";
      return (c.length > 0 ? "VARCHAR(" + std::to_string(c.length) + ")" : std::string("TEXT")) +
             " DEFAULT ' '";
    case ColType::Long: return "INTEGER DEFAULT 0";
    case ColType::Double: return pg ? "DOUBLE PRECISION DEFAULT 0" : "REAL DEFAULT 0";
    case ColType::Bool: return pg ? "SMALLINT DEFAULT 0" : "INTEGER DEFAULT 0";
  }
  return "TEXT";
}

}  // namespace

std::string CreateTableSql(const TableDesc& desc, Engine engine) {
  std::string sql = "CREATE TABLE " + QuoteIdent(desc.name, engine) + " (";
  for (size_t i = 0; i < desc.columns.size(); ++i) {
    const ColumnDesc& c = desc.columns[i];
    if (i > 0) sql += ", ";
    sql += QuoteIdent(c.name, engine) + " " + ColumnType(c, engine);
    if (static_cast<int>(i) < desc.key_count) sql += " NOT NULL";
  }
  sql += ", PRIMARY KEY (";
  for (int i = 0; i < desc.key_count; ++i) {
    if (i > 0) sql += ", ";
    sql += QuoteIdent(desc.columns[static_cast<size_t>(i)].name, engine);
  }
  sql += "))";
  return sql;
}
