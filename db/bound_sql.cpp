/*
 * Turns a table description into SQL text whose values are all "?" marks, so callers must bind
 * values in the order in which the marks stand. Names go through QuoteIdent for the engine in use,
 * and the WHERE clauses all come from Conditions. The code relies on the key being the first
 * key_count columns of a description: updates and upserts split the column list there. Inserts,
 * updates, deletes and upsert forms are built on first use and then served from a store of the
 * calling thread, while the selections are assembled at each call.
 */
#include "db/bound_sql.h"

#include <tuple>
#include <unordered_map>

#include "tables/record.h"
#include "tables/schema.h"

using plat::db::Engine;

namespace {

// Marks follow the order of `columns`, not that of the table: {2, 0} gives "c2 = ? AND c0 = ?".
// The indexes must lie within desc.columns, as they are not checked, and an empty list would leave
// the caller's WHERE with nothing after it.
std::string Conditions(const TableDesc& desc, const std::vector<int>& columns, Engine engine) {
  std::string out;
  for (size_t i = 0; i < columns.size(); ++i) {
    if (i > 0) out += " AND ";
    out += QuoteIdent(desc.columns[static_cast<size_t>(columns[i])].name, engine) + " = ?";
  }
  return out;
}

}  // namespace

std::vector<int> KeyColumns(const TableDesc& desc) {
  std::vector<int> key;
  for (int i = 0; i < desc.key_count; ++i) key.push_back(i);
  return key;
}

std::string BoundSelectWhere(const TableDesc& desc, const std::vector<int>& columns, Engine engine) {
  return "SELECT * FROM " + QuoteIdent(desc.name, engine) + " WHERE " +
         Conditions(desc, columns, engine);
}

namespace {

plat::db::ColumnKind KindOf(ColType type) {
  switch (type) {
    case ColType::Long: return plat::db::ColumnKind::Whole;
    case ColType::Bool: return plat::db::ColumnKind::Small;
    case ColType::Double: return plat::db::ColumnKind::Real;
    case ColType::Text: break;
  }
  // Text leaves the switch to arrive here, so a value outside the enumeration is also read as
  // text.
  return plat::db::ColumnKind::Text;
}

// A column's type in the server's PostgreSQL schema (CreateTableSql).
const char* PostgresType(ColType type) {
  switch (type) {
    case ColType::Long: return "INTEGER";
    case ColType::Bool: return "SMALLINT";
    case ColType::Double: return "DOUBLE PRECISION";
    case ColType::Text: break;
  }
  // BPCHAR without a length takes a string of any length, so the cast cuts nothing off.
  return "BPCHAR";
}

// A column as the read of a row selects it on PostgreSQL: as the type that the server's
// schema gives it, so that a column that a client's statement gave another type is read
// as the schema has it (one of no such type fails the read).
std::string RowValue(const ColumnDesc& c, Engine engine) {
  return "CAST(" + QuoteIdent(c.name, engine) + " AS " + PostgresType(c.type) + ")";
}

}  // namespace

std::vector<plat::db::Database::RowColumn> RowColumns(const TableDesc& desc, Engine engine) {
  std::vector<plat::db::Database::RowColumn> out;
  out.reserve(desc.columns.size());
  for (const ColumnDesc& c : desc.columns) {
    std::string name = QuoteIdent(c.name, engine);
    // The name goes out without its quotes: one character is cut from each end, so a quoted name
    // of 5 characters gives the 3 inside. The expression beside it keeps its quotes, as it is SQL.
    out.push_back({name.substr(1, name.size() - 2), KindOf(c.type), RowValue(c, engine)});
  }
  return out;
}

std::string BoundSelectRow(const TableDesc& desc, const std::vector<int>& columns, Engine engine) {
  const std::string where = " WHERE " + Conditions(desc, columns, engine);
  if (engine == Engine::Odbc) return "SELECT * FROM " + QuoteIdent(desc.name, engine) + where;
  if (engine == Engine::Sqlite) return "SELECT * FROM " + QuoteIdent(desc.name, engine) + where + " LIMIT 1";
  std::string list;
  for (const ColumnDesc& c : desc.columns) {
    list += (list.empty() ? "" : ", ") + RowValue(c, engine) + " AS " + QuoteIdent(c.name, engine);
  }
  // The table itself: no row of a table that a client made its child.
  return "SELECT " + list + " FROM ONLY " + QuoteIdent(desc.name, engine) + where + " LIMIT 1";
}

namespace {

// "INSERT INTO t (c1, ...) VALUES " and "(?, ...)" over every column.
void InsertParts(const TableDesc& desc, Engine engine, std::string& head, std::string& row) {
  std::string names, marks;
  for (size_t i = 0; i < desc.columns.size(); ++i) {
    if (i > 0) {
      names += ", ";
      marks += ", ";
    }
    names += QuoteIdent(desc.columns[i].name, engine);
    marks += "?";
  }
  head = "INSERT INTO " + QuoteIdent(desc.name, engine) + " (" + names + ") VALUES ";
  row = "(" + marks + ")";
}

}  // namespace

namespace {

// The statements of a table and engine, written once on each thread: the saves ask for
// them at every row.
template <class Text, class Make>
const Text& Kept(const TableDesc& desc, Engine engine, int kind, const Make& make) {
  // Equal hashes of different keys do no harm, since the map still compares the whole tuple.
  struct Hash {
    size_t operator()(const std::tuple<const TableDesc*, Engine, int>& k) const {
      return std::hash<const void*>()(std::get<0>(k)) ^ (static_cast<size_t>(std::get<1>(k)) << 4) ^
             static_cast<size_t>(std::get<2>(k));
    }
  };
  // Being thread_local, the map needs no lock, but a returned reference must not outlive its
  // thread. Later insertions leave it valid, because an unordered_map does not move its elements
  // when it rehashes.
  thread_local std::unordered_map<std::tuple<const TableDesc*, Engine, int>, Text, Hash> kept;
  // The key is the description's address, not its content: a description must stay in place and
  // unchanged once a statement was made from it, or the old text would be served.
  auto key = std::make_tuple(&desc, engine, kind);
  auto it = kept.find(key);
  if (it == kept.end()) it = kept.emplace(key, make()).first;
  return it->second;
}

std::string WriteInsert(const TableDesc& desc, Engine engine) {
  std::string head, row;
  InsertParts(desc, engine, head, row);
  return head + row;
}

std::string WriteUpdate(const TableDesc& desc, Engine engine) {
  std::string sets;
  // Starts past the key, so with key_count 2 of 4 columns the values are bound as c2, c3, then c0,
  // c1. At least one column outside the key is needed for SET to have anything to assign.
  for (size_t i = static_cast<size_t>(desc.key_count); i < desc.columns.size(); ++i) {
    if (!sets.empty()) sets += ", ";
    sets += QuoteIdent(desc.columns[i].name, engine) + " = ?";
  }
  // Without ONLY, PostgreSQL would also update rows with the same key in tables that inherit from
  // this one.
  return "UPDATE " + std::string(engine == Engine::Postgres ? "ONLY " : "") + QuoteIdent(desc.name, engine) + " SET " +
         sets + " WHERE " + Conditions(desc, KeyColumns(desc), engine);
}

plat::db::UpsertForm WriteUpsertForm(const TableDesc& desc, Engine engine) {
  plat::db::UpsertForm form;
  InsertParts(desc, engine, form.head, form.row);
  std::string key, sets;
  for (int i = 0; i < desc.key_count; ++i) {
    if (i > 0) key += ", ";
    key += QuoteIdent(desc.columns[static_cast<size_t>(i)].name, engine);
  }
  for (size_t i = static_cast<size_t>(desc.key_count); i < desc.columns.size(); ++i) {
    if (!sets.empty()) sets += ", ";
    const std::string name = QuoteIdent(desc.columns[i].name, engine);
    // EXCLUDED is the row that the insert proposed, so the update part takes its values from there
    // and adds no marks to bind.
    sets += name + " = EXCLUDED." + name;
  }
  // With key a and another column b this gives " ON CONFLICT (a) DO UPDATE SET b = EXCLUDED.b".
  // The database accepts it only where a unique index or primary key covers just the key's
  // columns.
  form.tail = " ON CONFLICT (" + key + ") DO " + (sets.empty() ? "NOTHING" : "UPDATE SET " + sets);
  form.key_count = static_cast<size_t>(desc.key_count);
  // False for a table that is all key: DO NOTHING then leaves an existing row unwritten.
  form.writes_every_row = !sets.empty();
  form.table = desc.name;
  return form;
}

std::string WriteDelete(const TableDesc& desc, Engine engine) {
  return "DELETE FROM " + std::string(engine == Engine::Postgres ? "ONLY " : "") + QuoteIdent(desc.name, engine) +
         " WHERE " + Conditions(desc, KeyColumns(desc), engine);
}

}  // namespace

const std::string& BoundInsert(const TableDesc& desc, Engine engine) {
  return Kept<std::string>(desc, engine, 0, [&] { return WriteInsert(desc, engine); });
}

const std::string& BoundUpdate(const TableDesc& desc, Engine engine) {
  return Kept<std::string>(desc, engine, 1, [&] { return WriteUpdate(desc, engine); });
}

const plat::db::UpsertForm& BoundUpsertForm(const TableDesc& desc, Engine engine) {
  return Kept<plat::db::UpsertForm>(desc, engine, 2, [&] { return WriteUpsertForm(desc, engine); });
}

std::string BoundUpsert(const TableDesc& desc, Engine engine) { return BoundUpsertForm(desc, engine).Text(1); }

const std::string& BoundDelete(const TableDesc& desc, Engine engine) {
  return Kept<std::string>(desc, engine, 3, [&] { return WriteDelete(desc, engine); });
}
