/*
 * Builds the SQL that creates tables, adds columns and makes extra indexes from the table
 * descriptions. FlavourOf picks the flavour from an open database; the builders map it back to an
 * engine for quoting and to column types. The functions only return text and run nothing, so the
 * caller executes it. Each identifier passes through QuoteIdent, which keeps the names in tables
 * and indexes consistent.
 */
#include "tables/schema.h"

#include "tables/record.h"

using plat::db::Engine;

std::string QuoteIdent(const std::string& name, Engine engine) {
  std::string out = "\"";
  for (char c : name) {
    // Only ASCII letters are folded, whatever the locale. Year becomes "year" on ODBC and stays
    // "Year" on SQLite.
    if (engine != Engine::Sqlite && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    // A quote inside a name is doubled, as SQL requires, so that it does not end the identifier.
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

namespace {

// The engine whose schema has `flavour`.
Engine EngineOf(SchemaFlavour flavour) {
  switch (flavour) {
    case SchemaFlavour::Sqlite: return Engine::Sqlite;
    case SchemaFlavour::Postgres: return Engine::Postgres;
    case SchemaFlavour::OtherOdbc: break;
  }
  // Other ODBC sources share the ODBC engine with PostgreSQL, so their names are folded to lower
  // case too.
  return Engine::Odbc;
}

}  // namespace

SchemaFlavour FlavourOf(const plat::db::Database& db) {
  if (db.engine() == Engine::Sqlite) return SchemaFlavour::Sqlite;
  return db.postgres() ? SchemaFlavour::Postgres : SchemaFlavour::OtherOdbc;
}

std::string TextColumnType(SchemaFlavour flavour, int length) {
  switch (flavour) {
    // The length is dropped for SQLite and PostgreSQL, so neither column type limits a text to its
    // described length.
    case SchemaFlavour::Sqlite: return "TEXT COLLATE RTRIM";
    case SchemaFlavour::Postgres: return "BPCHAR";
    case SchemaFlavour::OtherOdbc: break;
  }
  return length > 0 ? "VARCHAR(" + std::to_string(length) + ")" : std::string("TEXT");
}

namespace {

std::string ColumnType(const ColumnDesc& c, SchemaFlavour flavour) {
  const bool odbc = flavour != SchemaFlavour::Sqlite;
  switch (c.type) {
    // The default is one blank because that is how an empty text is stored; rows gaining the
    // column then match rows written with an empty value.
    case ColType::Text: return TextColumnType(flavour, c.length) + " DEFAULT ' '";
    case ColType::Long: return "INTEGER DEFAULT 0";
    case ColType::Double: return odbc ? "DOUBLE PRECISION DEFAULT 0" : "REAL DEFAULT 0";
    case ColType::Bool: return odbc ? "SMALLINT DEFAULT 0" : "INTEGER DEFAULT 0";
  }
  return "TEXT";
}

}  // namespace

std::string CreateTableSql(const TableDesc& desc, SchemaFlavour flavour) {
  const Engine engine = EngineOf(flavour);
  std::string sql = "CREATE TABLE " + QuoteIdent(desc.name, engine) + " (";
  for (size_t i = 0; i < desc.columns.size(); ++i) {
    const ColumnDesc& c = desc.columns[i];
    if (i > 0) sql += ", ";
    sql += QuoteIdent(c.name, engine) + " " + ColumnType(c, flavour);
    // The first key_count columns are the key. SQLite accepts NULL in most primary keys unless NOT
    // NULL is written out.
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

// `column` is a zero-based index into desc.columns and is not range-checked. No NOT NULL or key
// clause is written, which is why key columns cannot be added this way.
std::string AddColumnSql(const TableDesc& desc, int column, SchemaFlavour flavour) {
  const Engine engine = EngineOf(flavour);
  const ColumnDesc& c = desc.columns[static_cast<size_t>(column)];
  return "ALTER TABLE " + QuoteIdent(desc.name, engine) + " ADD COLUMN " + QuoteIdent(c.name, engine) + " " +
         ColumnType(c, flavour);
}

std::vector<ServerIndex> ServerIndexes(SchemaFlavour flavour) {
  struct Index {
    const char* table;
    const char* column;
  };
  static const Index kIndexes[] = {
      {"RecordOuts", "RIKey"}, {"CostLayerTake", "IDKey"}, {"LineBooking", "RowKey"}};
  std::vector<ServerIndex> indexes;
  // IF NOT EXISTS on an index is not standard SQL, so other databases get an empty list.
  if (flavour == SchemaFlavour::OtherOdbc) return indexes;
  const Engine engine = EngineOf(flavour);
  for (const Index& index : kIndexes) {
    // A table that this program does not describe (its rules not linked in) is not made
    // by it either.
    if (FindTableDesc(index.table) == nullptr) continue;
    const std::string quoted = QuoteIdent(std::string(index.table) + "_" + index.column, engine);
    // The name is stored without its outer quotes: on PostgreSQL, RecordOuts and RIKey give
    // recordouts_rikey, while `table` and `column` keep the description's case.
    indexes.push_back({quoted.substr(1, quoted.size() - 2),
                       "CREATE INDEX IF NOT EXISTS " + quoted + " ON " + QuoteIdent(index.table, engine) + " (" +
                           QuoteIdent(index.column, engine) + ")",
                       index.table, index.column});
  }
  return indexes;
}
