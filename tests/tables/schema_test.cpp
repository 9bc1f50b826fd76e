#include "tables/schema.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <memory>

#include "tables/partners/DistrictCode.h"
#include "tables/record.h"
#include "tables/registry.h"

namespace {

using plat::db::Value;

TEST(Schema, DistrictCodeForEachEngine) {
  const TableDesc& d = CDistrictCodeRecord::Desc();
  EXPECT_EQ(CreateTableSql(d, SchemaFlavour::Sqlite),
            "CREATE TABLE \"DistrictCode\" (\"DistCode\" TEXT COLLATE RTRIM DEFAULT ' ' NOT NULL, "
            "\"CompCode\" TEXT COLLATE RTRIM DEFAULT ' ' NOT NULL, \"DistName\" TEXT COLLATE RTRIM "
            "DEFAULT ' ', \"PostCode\" TEXT COLLATE RTRIM DEFAULT ' ', \"PhoneCode\" TEXT COLLATE "
            "RTRIM DEFAULT ' ', \"Grade\" INTEGER DEFAULT 0, \"EndFlag\" INTEGER DEFAULT 0, \"Memo\" "
            "TEXT COLLATE RTRIM DEFAULT ' ', \"updatetime\" TEXT COLLATE RTRIM DEFAULT ' ', PRIMARY "
            "KEY (\"DistCode\", \"CompCode\"))");
  EXPECT_EQ(CreateTableSql(d, SchemaFlavour::Postgres),
            "CREATE TABLE \"districtcode\" (\"distcode\" BPCHAR DEFAULT ' ' NOT NULL, "
            "\"compcode\" BPCHAR DEFAULT ' ' NOT NULL, \"distname\" BPCHAR DEFAULT ' ', "
            "\"postcode\" BPCHAR DEFAULT ' ', \"phonecode\" BPCHAR DEFAULT ' ', \"grade\" "
            "INTEGER DEFAULT 0, \"endflag\" SMALLINT DEFAULT 0, \"memo\" BPCHAR DEFAULT ' ', "
            "\"updatetime\" BPCHAR DEFAULT ' ', PRIMARY KEY (\"distcode\", \"compcode\"))");
  EXPECT_EQ(CreateTableSql(d, SchemaFlavour::OtherOdbc),
            "CREATE TABLE \"districtcode\" (\"distcode\" VARCHAR(16) DEFAULT ' ' NOT NULL, "
            "\"compcode\" VARCHAR(16) DEFAULT ' ' NOT NULL, \"distname\" VARCHAR(20) DEFAULT ' ', "
            "\"postcode\" VARCHAR(16) DEFAULT ' ', \"phonecode\" VARCHAR(16) DEFAULT ' ', \"grade\" "
            "INTEGER DEFAULT 0, \"endflag\" SMALLINT DEFAULT 0, \"memo\" VARCHAR(100) DEFAULT ' ', "
            "\"updatetime\" VARCHAR(20) DEFAULT ' ', PRIMARY KEY (\"distcode\", \"compcode\"))");
}

// An in-memory SQLite database that runs statements and answers single numbers.
class MemoryDb {
 public:
  MemoryDb() { sqlite3_open(":memory:", &db_); }
  ~MemoryDb() { sqlite3_close(db_); }
  MemoryDb(const MemoryDb&) = delete;
  MemoryDb& operator=(const MemoryDb&) = delete;

  // "" when the statement ran, else the engine's message.
  std::string Run(const std::string& sql) {
    char* error = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error) == SQLITE_OK) return "";
    std::string message = error != nullptr ? error : "failed";
    sqlite3_free(error);
    return message;
  }
  long Count(const std::string& table) {
    long rows = -1;
    auto take = [](void* out, int, char** values, char**) {
      *static_cast<long*>(out) = values[0] != nullptr ? std::atol(values[0]) : -1;
      return 0;
    };
    sqlite3_exec(db_, ("SELECT count(*) FROM " + table).c_str(), take, &rows, nullptr);
    return rows;
  }
  // Rows of a query, or -1 when it fails.
  long Rows(const std::string& sql) {
    long rows = 0;
    auto count = [](void* out, int, char**, char**) {
      ++*static_cast<long*>(out);
      return 0;
    };
    return sqlite3_exec(db_, sql.c_str(), count, &rows, nullptr) == SQLITE_OK ? rows : -1;
  }

 private:
  sqlite3* db_ = nullptr;
};

// A record of the table with every column set: texts at their maximum length and with a
// quote in them, numbers from `seed`.
std::unique_ptr<CTableRecord> FilledRecord(const TableDesc& d, int seed) {
  std::unique_ptr<CTableRecord> r = d.make();
  for (size_t i = 0; i < d.columns.size(); ++i) {
    const ColumnDesc& c = d.columns[i];
    const int n = seed + static_cast<int>(i);
    switch (c.type) {
      case ColType::Text: {
        std::string v = c.length > 0 ? std::string(static_cast<size_t>(c.length), 'a') : "memo text";
        v[0] = static_cast<char>('a' + n % 26);
        if (v.size() > 1) v[1] = '\'';
        r->SetValue(static_cast<int>(i), Value::Text(v));
        break;
      }
      case ColType::Long: r->SetValue(static_cast<int>(i), Value::Long(n)); break;
      case ColType::Double: r->SetValue(static_cast<int>(i), Value::Double(n + 0.25)); break;
      case ColType::Bool: r->SetValue(static_cast<int>(i), Value::Bool(n % 2 == 1)); break;
    }
  }
  return r;
}

// The get statement of the gateway: "select * from " the table " where ", then each
// column as the schema spells it, unquoted, " = " and the record's value.
std::string SelectWhere(const CTableRecord& r, const std::vector<int>& columns) {
  std::string sql = "select * from " + r.desc().name + " where ";
  for (size_t i = 0; i < columns.size(); ++i) {
    const ColumnDesc& c = r.desc().columns[static_cast<size_t>(columns[i])];
    if (i > 0) sql += " and ";
    sql += std::string(c.name) + " = ";
    std::string v = r.ColumnText(columns[i]);
    if (c.type == ColType::Text) {
      std::string quoted = "'";
      for (char ch : v) quoted += ch == '\'' ? std::string("''") : std::string(1, ch);
      v = quoted + "'";
    }
    sql += v;
  }
  return sql;
}

// Every described table is created from its description and takes its record's insert;
// the key refuses a second row, and the row is found by the key and by the alternate key
// with the columns named as the gets name them (text, type, row, server, Position and
// field among them).
TEST(Schema, EveryDescribedTableIsCreatedAndFoundByItsKeys) {
  MemoryDb db;
  for (const TableEntry* e : DescribedTables()) {
    SCOPED_TRACE(e->name);
    const TableDesc& d = *e->desc();
    ASSERT_EQ(db.Run(CreateTableSql(d, SchemaFlavour::Sqlite)), "");

    std::unique_ptr<CTableRecord> r = FilledRecord(d, 1);
    ASSERT_EQ(r->CheckLengths(), 1);
    ASSERT_EQ(db.Run(r->BuildInsertSql(d.name)), "");
    EXPECT_NE(db.Run(r->BuildInsertSql(d.name)), "") << "the key admits a second row";
    EXPECT_EQ(db.Count(d.name), 1);

    std::vector<int> key;
    for (int i = 0; i < d.key_count; ++i) key.push_back(i);
    EXPECT_EQ(db.Rows(SelectWhere(*r, key)), 1);
    if (!d.alt_key.empty()) {
      EXPECT_EQ(db.Rows(SelectWhere(*r, d.alt_key)), 1);
    }
  }
}

}  // namespace
