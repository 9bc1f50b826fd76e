/*
 * Gives tests a throwaway database on either engine and takes it away again. Open makes a folder
 * or a schema with a random name and keeps the path, or the connection string and schema name,
 * from which Reopen and OpenReader later reach the same data. CreateSql and Id put names through
 * the same lower-casing and quoting, so a bound statement's identifiers match the tables created
 * here. The destructor undoes what Open made.
 */
#include "tests/platform/db_test_util.h"

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <random>

#include "message/sql_rewrite.h"

namespace dbtest {

using plat::db::Database;

std::string Name(Which w) { return w == Which::Sqlite ? "Sqlite" : "Postgres"; }

namespace {
// Random digits keep test runs that go on at once out of each other's folder or schema, and can
// stand in an unquoted schema name.
std::string UniqueSuffix() {
  std::random_device rd;
  return std::to_string(rd()) + std::to_string(rd() % 100000);
}

std::string Lower(std::string s) {
  // The cast to unsigned char is needed because std::tolower is undefined for a negative char.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}
}  // namespace

std::unique_ptr<TestDb> TestDb::Open(Which w, std::string& skip_reason) {
  auto t = std::unique_ptr<TestDb>(new TestDb);
  t->which_ = w;
  if (w == Which::Sqlite) {
    t->dir_ = (std::filesystem::temp_directory_path() / ("ledger-dbtest-" + UniqueSuffix())).string();
    std::filesystem::create_directories(t->dir_);
    t->path_ = t->dir_ + "/data1.mdb";
    t->db_ = plat::db::OpenSqlite(t->path_, true);
    return t;
  }
  const char* dsn = std::getenv("LEDGER_TEST_PG_DSN");
  const char* uid = std::getenv("LEDGER_TEST_PG_UID");
  const char* pwd = std::getenv("LEDGER_TEST_PG_PWD");
  // Checked before the texts are joined, since a null pointer must not reach std::string. A
  // variable set to an empty text passes.
  if (!dsn || !uid || !pwd) {
    skip_reason = "LEDGER_TEST_PG_DSN/_UID/_PWD are not set";
    return nullptr;
  }
  t->connect_ = std::string("ODBC;DSN=") + dsn + ";UID=" + uid + ";PWD=" + pwd;
  t->db_ = plat::db::OpenOdbc(t->connect_);
  t->schema_ = "dbtest_" + UniqueSuffix();
  t->db_->Execute("DROP SCHEMA IF EXISTS " + t->schema_ + " CASCADE");
  t->db_->Execute("CREATE SCHEMA " + t->schema_);
  // The search path belongs to the session, so each further connection has to set it again to find
  // the tables by their bare names.
  t->db_->Execute("SET search_path TO " + t->schema_);
  return t;
}

TestDb::~TestDb() {
  // db_ is null here when OpenOdbc threw inside Open.
  if (which_ == Which::Postgres && db_) {
    try {
      db_->Execute("DROP SCHEMA IF EXISTS " + schema_ + " CASCADE");
    } catch (const plat::db::DbError&) {
    }
  }
  // Closed by hand, as the member would otherwise outlive this body and the folder would go from
  // under an open connection.
  db_.reset();
  if (!dir_.empty()) std::filesystem::remove_all(dir_);
}

std::string TestDb::CreateSql(const std::string& table, const std::vector<Col>& cols,
                              const std::vector<std::string>& key) const {
  std::string sql = "CREATE TABLE \"" + Lower(table) + "\" (";
  for (const Col& c : cols) {
    std::string type = c.type;
    std::string engine_type;
    // Only the first letter counts: "T20" gives BPCHAR on PostgreSQL, with no length.
    if (type[0] == 'T') {
      engine_type = which_ == Which::Sqlite ? "TEXT COLLATE RTRIM" : "BPCHAR";  // as the server's tables
    } else if (type == "D") {
      engine_type = which_ == Which::Sqlite ? "REAL" : "DOUBLE PRECISION";
    } else if (type == "L") {
      engine_type = "INTEGER";
    } else {
      engine_type = which_ == Which::Sqlite ? "INTEGER" : "SMALLINT";
    }
    sql += '"';
    sql += Lower(c.name);
    sql += "\" ";
    sql += engine_type;
    sql += ", ";
  }
  sql += "PRIMARY KEY (";
  // A key of A and B ends the statement with PRIMARY KEY ("a", "b")), so at least one key column
  // is needed.
  for (size_t i = 0; i < key.size(); ++i) sql += (i ? ", \"" : "\"") + Lower(key[i]) + "\"";
  return sql + "))";
}

void TestDb::Create(const std::string& table, const std::vector<Col>& cols,
                    const std::vector<std::string>& key) {
  plat::db::CreateTables(*db_, {CreateSql(table, cols, key)});
}

void TestDb::Jet(const std::string& sql) {
  db_->Execute(which_ == Which::Sqlite ? sql : ToOdbcSql(sql, db_->postgres()));
}

std::unique_ptr<plat::db::Recordset> TestDb::JetQuery(const std::string& sql,
                                                      plat::db::RecordsetType type) {
  if (which_ == Which::Sqlite) return db_->Query(sql, type);
  return db_->Query(ToOdbcSql(sql, db_->postgres()), type);
}

std::string TestDb::Id(const std::string& name) const {
  std::string out = "\"";
  out += Lower(name);
  return out += '"';
}

std::unique_ptr<Database> TestDb::Reopen() const {
  if (which_ == Which::Sqlite) return plat::db::OpenSqlite(path_, false);
  auto db = plat::db::OpenOdbc(connect_);
  db->Execute("SET search_path TO " + schema_);
  return db;
}

std::unique_ptr<Database> TestDb::OpenReader() const {
  if (which_ == Which::Sqlite) return plat::db::OpenSqliteReader(path_);
  auto db = plat::db::OpenOdbcReader(connect_);
  db->Execute("SET search_path TO " + schema_);
  return db;
}

// Leaves `rs` at its end; a recordset already there gives an empty list.
std::vector<std::vector<std::string>> AllRows(plat::db::Recordset& rs) {
  std::vector<std::vector<std::string>> out;
  for (; !rs.IsEOF(); rs.MoveNext()) {
    std::vector<std::string> row;
    for (int i = 0; i < rs.FieldCount(); ++i) row.push_back(rs.GetValue(i).AsText());
    out.push_back(std::move(row));
  }
  return out;
}

}  // namespace dbtest
