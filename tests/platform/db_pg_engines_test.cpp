// The PostgreSQL engine (libpq) against the answers that the ODBC engine gave through
// psqlODBC to the same requests, recorded in pg_reference_answers.txt beside this file.
// Each case runs its steps in a schema of its own on the test data source, and every step
// must be answered as recorded: the result's field names, each value's kind and text (or
// null), the positions a recordset moves to, the rows a bound statement changed, or the
// C++ type and the text of what the step raised. The recorded answer is the one the
// clients know; where a step names what it is about (Want), that answer must hold it, so
// that a case cannot pass by failing early. Where the recorded answer was the driver's
// fault, the step names the answer given instead (Amended), which the recorded one must
// not be. A case may connect with more attributes in its connect text, or through a data
// source of its own.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/db/db.h"
#include "platform/db/postgres/pg_db.h"
#include "tests/support/db_fixture.h"
#include "tests/support/pg_proxy.h"

namespace {

using plat::db::Database;
using plat::db::RecordsetType;
using plat::db::Value;
using ::testing::HasSubstr;

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? std::string() : std::string(v);
}

bool PostgresConfigured() {
  return !Env("LEDGER_TEST_PG_DSN").empty() && !Env("LEDGER_TEST_PG_UID").empty() &&
         !Env("LEDGER_TEST_PG_PWD").empty();
}
constexpr const char* kNotConfigured = "LEDGER_TEST_PG_DSN/_UID/_PWD are not set";

// ---------------------------------------------------------------------------------------
// How an answer is written down: one text per step, equal on both engines or not.

// Bytes as a readable literal; a long text as its head, length, digest and tail, so that a
// difference anywhere in it still shows.
std::string Shown(const std::string& bytes) {
  const auto literal = [](const std::string& s) {
    std::string out;
    for (unsigned char c : s) {
      if (c == '\\' || c == '"') {
        out += '\\';
        out += static_cast<char>(c);
      } else if (c >= 0x20 && c < 0x7f) {
        out += static_cast<char>(c);
      } else {
        char buf[8];
        std::snprintf(buf, sizeof buf, "\\x%02x", c);
        out += buf;
      }
    }
    return out;
  };
  if (bytes.size() <= 160) return "\"" + literal(bytes) + "\"";
  uint64_t digest = 1469598103934665603ull;  // FNV-1a
  for (unsigned char c : bytes) digest = (digest ^ c) * 1099511628211ull;
  char mid[64];
  std::snprintf(mid, sizeof mid, "...(%zu bytes, fnv %016llx)...", bytes.size(),
                static_cast<unsigned long long>(digest));
  return "\"" + literal(bytes.substr(0, 60)) + mid + literal(bytes.substr(bytes.size() - 20)) + "\"";
}

std::string Shown(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Null:
      return "null";
    case Value::Kind::Long:
      return "long " + v.AsText();
    case Value::Kind::Double:
      return "double " + v.AsText();
    case Value::Kind::Bool:
      return "bool " + v.AsText();
    case Value::Kind::Text:
      return "text " + Shown(v.AsText());
  }
  return "?";
}

// What the exception in flight is: its most derived type of db.h and its text, and whether
// the connection is lost after it.
std::string Raised(const Database* db) {
  std::string out;
  try {
    throw;
  } catch (const plat::db::ResultTooLarge& e) {
    out = std::string("ResultTooLarge: ") + e.what();
  } catch (const plat::db::CommitUnknown& e) {
    out = std::string("CommitUnknown: ") + e.what();
  } catch (const plat::db::StatementStopped& e) {
    out = std::string("StatementStopped: ") + e.what();
  } catch (const plat::db::ReadOnlyRefusal& e) {
    out = std::string("ReadOnlyRefusal: ") + e.what();
  } catch (const plat::db::DbError& e) {
    out = std::string("DbError: ") + e.what();
  } catch (const std::exception& e) {
    out = std::string("std::exception: ") + e.what();
  }
  if (db != nullptr && db->lost()) out += " [connection lost]";
  return out;
}

// ---------------------------------------------------------------------------------------
// The cases.

struct Step {
  enum class Op {
    Execute,
    Query,
    ExecuteBound,
    QueryBound,
    Begin,
    BeginSnapshot,
    Commit,
    Rollback,
    Savepoint,
    RollbackToSavepoint,
    EndSession,        // the database server ends the connection's session
    ClientStatements,  // BeginClientSql(Statements) with a time limit of `seconds`
    ClientQuery,       // BeginClientSql(Query)
    EndClientSql,
    ColumnKinds,  // SetColumnKinds: a column "K" of the table `sql` (upper case)
  };
  Op op = Op::Execute;
  std::string sql;  // the statement, or the savepoint's name
  std::vector<Value> params;
  RecordsetType type = RecordsetType::Snapshot;
  // What is done with the recordset once open, a letter each, every position written
  // down: n MoveNext, p MovePrev, f MoveFirst, l MoveLast, g the first value, x the value
  // past the last column, r every row to the end, e to the end counting rows (a digest of
  // them written down, not each). The position after opening is written down first.
  std::string moves = "r";
  int seconds = 0;
  std::string want;  // what the ODBC engine's answer holds
  // Where the recorded answer was the driver's fault, the answer that the PostgreSQL
  // engine gives instead; the recorded one must differ from it.
  std::string amended;

  Step Want(std::string fragment) const {
    Step s = *this;
    s.want = std::move(fragment);
    return s;
  }
  Step Amended(std::string answer) const {
    Step s = *this;
    s.amended = std::move(answer);
    return s;
  }
};

Step Exec(std::string sql) {
  Step s;
  s.op = Step::Op::Execute;
  s.sql = std::move(sql);
  return s;
}
Step Rows(std::string sql, RecordsetType type = RecordsetType::Snapshot, std::string moves = "r") {
  Step s;
  s.op = Step::Op::Query;
  s.sql = std::move(sql);
  s.type = type;
  s.moves = std::move(moves);
  return s;
}
Step Changed(std::string sql, std::vector<Value> params) {
  Step s;
  s.op = Step::Op::ExecuteBound;
  s.sql = std::move(sql);
  s.params = std::move(params);
  return s;
}
Step BoundRows(std::string sql, std::vector<Value> params, RecordsetType type = RecordsetType::ForwardOnly,
               std::string moves = "r") {
  Step s;
  s.op = Step::Op::QueryBound;
  s.sql = std::move(sql);
  s.params = std::move(params);
  s.type = type;
  s.moves = std::move(moves);
  return s;
}
Step Do(Step::Op op, std::string name = std::string()) {
  Step s;
  s.op = op;
  s.sql = std::move(name);
  return s;
}
Step ClientStatements(int seconds) {
  Step s;
  s.op = Step::Op::ClientStatements;
  s.seconds = seconds;
  return s;
}

const Step kBegin = Do(Step::Op::Begin);
const Step kBeginSnapshot = Do(Step::Op::BeginSnapshot);
const Step kCommit = Do(Step::Op::Commit);
const Step kRollback = Do(Step::Op::Rollback);
const Step kEndSession = Do(Step::Op::EndSession);
const Step kClientQuery = Do(Step::Op::ClientQuery);
const Step kEndClientSql = Do(Step::Op::EndClientSql);

struct Case {
  std::string name;
  // Run first as written (not rewritten), on a read-write connection of its own; each
  // must succeed.
  std::vector<std::string> setup;
  std::vector<Step> steps;
  // The steps run on a read-only connection (OpenOdbcReader).
  bool read_only = false;
  // The bound of one row while the case runs (SetRowBytesLimit); 0: none.
  int64_t row_bytes = 0;
  // Attributes added to the end of the connect text ("KEY=value;KEY=value"); {schema}
  // stands for the case's schema.
  std::string connect{};
  // Lines added to the test's data source, in a data source of the case's own.
  std::vector<std::string> source{};
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

std::string TypeName(RecordsetType type) {
  switch (type) {
    case RecordsetType::Snapshot:
      return "Snapshot";
    case RecordsetType::Dynaset:
      return "Dynaset";
    case RecordsetType::Table:
      return "Table";
    case RecordsetType::ForwardOnly:
      return "ForwardOnly";
    case RecordsetType::Stream:
      return "Stream";
  }
  return "?";
}

std::string Describe(const Step& s) {
  static const char* const kOps[] = {"Execute",  "Query",    "ExecuteBound", "QueryBound",   "Begin",
                                     "BeginSnapshot", "Commit", "Rollback", "Savepoint", "RollbackToSavepoint",
                                     "EndSession", "ClientStatements", "ClientQuery", "EndClientSql", "ColumnKinds"};
  std::string out = kOps[static_cast<int>(s.op)];
  if (!s.sql.empty()) out += " " + Shown(s.sql);
  if (s.op == Step::Op::Query || s.op == Step::Op::QueryBound) out += " as " + TypeName(s.type) + " moving " + s.moves;
  if (!s.params.empty()) {
    out += " with";
    for (const Value& v : s.params) out += " [" + Shown(v) + "]";
  }
  return out;
}

// ---------------------------------------------------------------------------------------
// Running a case on one engine.

// The current position of `rs`: where it is, what it counts and the row it is on.
std::string Position(plat::db::Recordset& rs) {
  std::string out = std::string(rs.IsEOF() ? "eof" : "") + (rs.IsBOF() ? " bof" : "");
  try {
    out += " count=" + std::to_string(rs.RecordCount());
  } catch (...) {
    out += " count: " + Raised(nullptr);
  }
  if (!rs.IsEOF() && !rs.IsBOF()) {
    out += " [";
    for (int i = 0; i < rs.FieldCount(); ++i) {
      if (i > 0) out += ", ";
      try {
        out += Shown(rs.GetValue(i));
      } catch (...) {
        out += Raised(nullptr);
      }
    }
    out += "]";
  }
  return out;
}

std::string Read(plat::db::Recordset& rs, const std::string& moves, const Database& db) {
  std::string out = "fields [";
  for (int i = 0; i < rs.FieldCount(); ++i) out += (i > 0 ? ", " : "") + Shown(rs.FieldName(i));
  out += "]\nopen: " + Position(rs);
  for (char move : moves) {
    out += "\n";
    out += move;
    out += ": ";
    try {
      switch (move) {
        case 'n':
          rs.MoveNext();
          break;
        case 'p':
          rs.MovePrev();
          break;
        case 'f':
          rs.MoveFirst();
          break;
        case 'l':
          rs.MoveLast();
          break;
        case 'g':
          out += Shown(rs.GetValue(0));
          continue;
        case 'x':
          out += Shown(rs.GetValue(rs.FieldCount()));
          continue;
        case 'r':
          while (!rs.IsEOF()) {
            out += Position(rs) + "\n   ";
            rs.MoveNext();
          }
          break;
        case 'e': {
          long rows = 0;
          uint64_t digest = 1469598103934665603ull;
          while (!rs.IsEOF()) {
            for (int i = 0; i < rs.FieldCount(); ++i) {
              for (unsigned char c : Shown(rs.GetValue(i)) + "|") digest = (digest ^ c) * 1099511628211ull;
            }
            ++rows;
            rs.MoveNext();
          }
          char buf[64];
          std::snprintf(buf, sizeof buf, "passed %ld rows, fnv %016llx; ", rows,
                        static_cast<unsigned long long>(digest));
          out += buf;
          break;
        }
        default:
          ADD_FAILURE() << "no such move: " << move;
      }
      out += Position(rs);
    } catch (...) {
      out += Raised(&db);
    }
  }
  return out;
}

std::string Filled(std::string text, const std::string& key, const std::string& value) {
  for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size())) {
    text.replace(at, key.size(), value);
  }
  return text;
}

// The schema that a place's data source selects ("...;ConnSettings=SET search_path TO s").
std::string SchemaOf(const std::string& dsn) {
  const std::string to = " TO ";
  const size_t at = dsn.rfind(to);
  return at == std::string::npos ? std::string() : dsn.substr(at + to.size());
}

// A data source of a case's own while it lives: the test's data source with the case's lines
// added, in an odbc.ini of its own that ODBCINI names meanwhile. Its name is new in the
// process (and short, as ODBC's names of data sources are): unixODBC keeps what it read of
// a data source's setting for a while, by the names of the data source and the setting,
// whichever file ODBCINI names.
class CaseSource {
 public:
  explicit CaseSource(const std::vector<std::string>& lines) {
    static int made = 0;
    name_ = "ledger_case_" + std::to_string(++made);
    const char* was = std::getenv("ODBCINI");
    if (was != nullptr) was_ = was;
    std::string section;
    std::ifstream in(was_);
    bool ours = false;
    for (std::string line; std::getline(in, line);) {
      if (!line.empty() && line[0] == '[') {
        ours = line == "[" + Env("LEDGER_TEST_PG_DSN") + "]";
        continue;
      }
      if (ours) section += line + "\n";
    }
    for (const std::string& line : lines) section += line + "\n";
    char dir[] = "/tmp/pg_engines_source.XXXXXX";
    if (::mkdtemp(dir) == nullptr) {
      ADD_FAILURE() << "no folder for the data source";
      return;
    }
    dir_ = dir;
    std::ofstream(dir_ + "/odbc.ini") << "[" << name_ << "]\n" << section;
    ::setenv("ODBCINI", (dir_ + "/odbc.ini").c_str(), 1);
  }
  ~CaseSource() {
    ::setenv("ODBCINI", was_.c_str(), 1);
    if (dir_.empty()) return;
    std::remove((dir_ + "/odbc.ini").c_str());
    ::rmdir(dir_.c_str());
  }
  CaseSource(const CaseSource&) = delete;
  CaseSource& operator=(const CaseSource&) = delete;

  const std::string& name() const { return name_; }

 private:
  std::string name_, was_, dir_;
};

class Runner {
 public:
  // A schema of its own, the case's setup in it, and the engine's connection. Null (the
  // failure added) when that cannot be made.
  static std::unique_ptr<Runner> Make(const Case& c) {
    std::unique_ptr<Runner> r(new Runner());
    std::string why;
    r->place_ = testdb::Place::Make(testdb::Kind::Postgres, &why);
    if (!r->place_) {
      ADD_FAILURE() << "no schema: " << why;
      return nullptr;
    }
    try {
      auto setup = r->place_->Connect();
      for (const std::string& sql : c.setup) setup->ExecuteBound(sql, {});
    } catch (const plat::db::DbError& e) {
      ADD_FAILURE() << c.name << ": the setup failed: " << e.what();
      return nullptr;
    }
    std::string dsn = r->place_->dsn();
    if (!c.source.empty()) {
      std::vector<std::string> lines;
      for (const std::string& line : c.source) lines.push_back(Filled(line, "{schema}", SchemaOf(dsn)));
      r->source_ = std::make_unique<CaseSource>(lines);
      dsn.replace(0, Env("LEDGER_TEST_PG_DSN").size(), r->source_->name());
    }
    std::string connect = "ODBC;DSN=" + dsn + ";UID=" + r->place_->uid() + ";PWD=" + r->place_->pwd();
    if (!c.connect.empty()) connect += ";" + Filled(c.connect, "{schema}", SchemaOf(r->place_->dsn()));
    try {
      r->db_ = c.read_only ? plat::db::OpenOdbcReader(connect) : plat::db::OpenOdbc(connect);
      EXPECT_TRUE(plat::db::pg::IsPostgresEngine(*r->db_));
      r->pid_ = r->db_->QueryBound("SELECT pg_backend_pid()", {}, RecordsetType::ForwardOnly)->GetValue(0).AsLong();
    } catch (...) {
      // Each step is answered with the failure, which the recorded answer of the first shows,
      // the test cluster's port and user as the recorded answers name them.
      r->db_.reset();
      r->unconnected_ = "not connected: " + Raised(nullptr);
      if (!Env("LEDGER_TEST_PG_PORT").empty()) {
        r->unconnected_ = Filled(r->unconnected_, "port " + Env("LEDGER_TEST_PG_PORT") + " ", "port {pgport} ");
      }
    }
    return r;
  }

  ~Runner() {
    // The connection goes before its schema, whose drop would wait for its locks.
    db_.reset();
  }

  std::string Answer(const Step& s) {
    if (!db_) return unconnected_;
    Database& db = *db_;
    try {
      switch (s.op) {
        case Step::Op::Execute:
          db.Execute(s.sql);
          return "done";
        case Step::Op::Query:
          return Read(*db.Query(s.sql, s.type), s.moves, db);
        case Step::Op::ExecuteBound:
          return "changed " + std::to_string(db.ExecuteBound(s.sql, s.params));
        case Step::Op::QueryBound:
          return Read(*db.QueryBound(s.sql, s.params, s.type), s.moves, db);
        case Step::Op::Begin:
          db.Begin();
          return "done";
        case Step::Op::BeginSnapshot:
          db.BeginSnapshot();
          return "done";
        case Step::Op::Commit:
          db.Commit();
          return "done";
        case Step::Op::Rollback:
          db.Rollback();
          return "done";
        case Step::Op::Savepoint:
          db.Savepoint(s.sql);
          return "done";
        case Step::Op::RollbackToSavepoint:
          db.RollbackToSavepoint(s.sql);
          return "done";
        case Step::Op::EndSession: {
          // Another connection has the server end this one's session and waits for its end.
          auto admin = place_->Connect();
          auto ended = admin->QueryBound("SELECT pg_terminate_backend(?, 10000)", {Value::Long(pid_)},
                                         RecordsetType::ForwardOnly);
          return "session ended: " + ended->GetValue(0).AsText();
        }
        case Step::Op::ClientStatements: {
          plat::db::ClientSqlLimit limit;
          limit.seconds = s.seconds;
          db.BeginClientSql(Database::ClientAccess::Statements, limit);
          return "done";
        }
        case Step::Op::ClientQuery:
          db.BeginClientSql(Database::ClientAccess::Query);
          return "done";
        case Step::Op::EndClientSql:
          db.EndClientSql();
          return "done";
        case Step::Op::ColumnKinds:
          db.SetColumnKinds(std::make_shared<plat::db::ColumnKinds>(
              plat::db::ColumnKinds{{s.sql + ".K", plat::db::ColumnKind::Whole}}));
          return "done";
      }
    } catch (...) {
      return Raised(&db);
    }
    return "?";
  }

 private:
  Runner() = default;
  std::unique_ptr<testdb::Place> place_;
  std::unique_ptr<CaseSource> source_;
  std::unique_ptr<Database> db_;
  std::string unconnected_;  // why there is no connection
  long pid_ = 0;
};

std::vector<std::string> RunOn(const Case& c) {
  std::vector<std::string> answers;
  std::unique_ptr<Runner> runner = Runner::Make(c);
  if (!runner) return answers;
  plat::db::SetRowBytesLimit(c.row_bytes, "ResultMemoryLimit");
  for (const Step& s : c.steps) answers.push_back(runner->Answer(s));
  plat::db::SetRowBytesLimit(0, std::string());
  return answers;
}

// ---------------------------------------------------------------------------------------
// The recorded answers: for each step, a line "== <key>" and the answer's lines, each
// behind "| ". The key is the case's name and the step's number.

std::string ReferenceKey(const std::string& name, size_t step) { return name + " #" + std::to_string(step + 1); }

// The answers of the file; a key written twice is a failure of the file.
const std::map<std::string, std::string>& Reference() {
  static const std::map<std::string, std::string> answers = [] {
    std::map<std::string, std::string> out;
    std::ifstream in(LEDGER_PG_REFERENCE);
    EXPECT_TRUE(in) << "cannot read " << LEDGER_PG_REFERENCE;
    std::string line;
    std::string* answer = nullptr;
    bool first = false;
    while (std::getline(in, line)) {
      if (line.rfind("== ", 0) == 0) {
        const auto [at, fresh] = out.emplace(line.substr(3), std::string());
        EXPECT_TRUE(fresh) << "the key " << line.substr(3) << " is written twice";
        answer = &at->second;
        first = true;
      } else if (line.rfind("| ", 0) == 0 && answer != nullptr) {
        if (!first) *answer += "\n";
        *answer += line.substr(2);
        first = false;
      }
    }
    return out;
  }();
  return answers;
}

// The recorded answer of `key`.
std::string Expected(const std::string& key) {
  const auto& answers = Reference();
  const auto at = answers.find(key);
  if (at == answers.end()) {
    ADD_FAILURE() << "no recorded answer for " << key;
    return std::string();
  }
  return at->second;
}

class PgEnginesCase : public ::testing::TestWithParam<Case> {};

TEST_P(PgEnginesCase, AnswersAsTheOdbcEngine) {
  if (!PostgresConfigured()) GTEST_SKIP() << kNotConfigured;
  const Case& c = GetParam();
  const std::vector<std::string> pg = RunOn(c);
  ASSERT_EQ(pg.size(), c.steps.size());
  for (size_t i = 0; i < c.steps.size(); ++i) {
    const Step& s = c.steps[i];
    const std::string expected = Expected(ReferenceKey(c.name, i));
    if (!s.amended.empty()) {
      EXPECT_EQ(pg[i], s.amended) << "step " << i + 1 << ": " << Describe(s)
                                  << "\n(expected: the amended answer; actual: the PostgreSQL engine's)";
      EXPECT_NE(expected, s.amended) << "step " << i + 1 << " is amended but was answered so: " << Describe(s);
      continue;
    }
    EXPECT_EQ(pg[i], expected) << "step " << i + 1 << ": " << Describe(s)
                               << "\n(expected: the ODBC engine's answer; actual: the PostgreSQL engine's)";
    if (!s.want.empty()) {
      EXPECT_THAT(expected, HasSubstr(s.want)) << "step " << i + 1 << " is not what the case is about: " << Describe(s);
    }
  }
}

std::string CaseName(const ::testing::TestParamInfo<Case>& info) { return info.param.name; }

Value Text(const std::string& v) { return Value::Text(v); }
Value Long(int32_t v) { return Value::Long(v); }
Value Double(double v) { return Value::Double(v); }
Value Bool(bool v) { return Value::Bool(v); }
const Value kNull;

constexpr RecordsetType kSnapshot = RecordsetType::Snapshot;
constexpr RecordsetType kForwardOnly = RecordsetType::ForwardOnly;
constexpr RecordsetType kStream = RecordsetType::Stream;

// ---------------------------------------------------------------------------------------
// Values by type. The dialect step turns TRUE and FALSE into 1 and 0 and [..] into names:
// booleans come from comparisons and casts, arrays from their literals.

const std::vector<Case> kValueCases = {
    {"Booleans", {}, {Rows("SELECT 1 = 1 AS yes, 1 = 2 AS no, 't'::boolean AS t, NULL::boolean AS unknown").Want("\"1\"")}},
    {"Integers",
     {},
     {Rows("SELECT 0::int2 AS zero, '-32768'::int2 AS smallest, 2147483647 AS largest, '-2147483648'::int4 AS "
           "negative, 9223372036854775807::int8 AS big, '-1'::int8 AS minus, 42::oid AS o, 1::int4 + 1::int2 AS sum")}},
    {"DoublePrecision",
     {},
     {Rows("SELECT 0.1::float8 AS tenth, (1.0 / 3)::float8 AS third, 1e300::float8 AS huge, 2.5e-300::float8 AS tiny, "
           "'-0'::float8 AS minus_zero, 123456789012345678::float8 AS long_digits, 100::float8 AS whole, "
           "'NaN'::float8 AS nan, 'Infinity'::float8 AS inf, '-Infinity'::float8 AS minus_inf, "
           "4.9e-324::float8 AS denormal")
          .Want("0.1")}},
    {"Real",
     {},
     {Rows("SELECT 3.14159::float4 AS pi, 0.1::float4 AS tenth, 16777217::float4 AS rounded, 1e-40::float4 AS denormal, "
           "'NaN'::float4 AS nan, '-Infinity'::float4 AS minus_inf")}},
    {"Numeric",
     {},
     {Rows("SELECT 123.4500::numeric AS scaled, '-0.001'::numeric(10, 4) AS typed, 1e30::numeric AS big, "
           "'NaN'::numeric AS nan, 'Infinity'::numeric AS inf, 0::numeric(5, 2) AS zero")}},
    {"Money", {}, {Rows("SELECT 12.34::money AS a, '-1234567.89'::money AS b")}},
    {"Texts",
     {},
     {Rows("SELECT 'abc'::text AS plain, ''::text AS empty, 'ab  '::bpchar AS blanks, 'ab'::char(5) AS padded, "
           "'x'::varchar(3) AS short, 'nm'::name AS a_name, E'line\\nnext' AS newline, E'cr\\r\\nlf' AS crlf, "
           "E'tab\\tand ''quote''' AS tab, ' ' AS one_blank")
          .Want("\"ab   \"")}},
    {"LongTexts",
     {},
     {Rows("SELECT repeat('0123456789', 1000) AS ten_thousand, repeat('x', 4095) AS under_buffer, "
           "repeat('y', 4096) AS a_buffer, repeat('z', 4097) AS over_buffer")}},
    {"GbkTexts",
     {},
     {Rows("SELECT '\xc4\xe3\xba\xc3' AS greeting, '\x81\x7b\x81\x7d' AS brace_trails, '\x95\x5c' AS backslash_trail, "
           "length('\xc4\xe3\xba\xc3') AS chars, octet_length('\xc4\xe3\xba\xc3') AS bytes")
          .Want("\\xc4\\xe3\\xba\\xc3")}},
    {"Bytea",
     {},
     {Rows("SELECT '\\x00ff10'::bytea AS hex, ''::bytea AS empty, 'abc'::bytea AS ascii, "
           "decode(repeat('ab', 5000), 'hex') AS long_one, '\\x5c'::bytea AS backslash")
          .Want("00ff10")}},
    {"Dates",
     {},
     {Rows("SELECT '2024-02-29'::date AS leap, '0001-01-01'::date AS first, '0044-03-15 BC'::date AS bc, "
           "'infinity'::date AS inf, '-infinity'::date AS minus_inf, '12345-06-07'::date AS far")
          .Want("2024-02-29")}},
    {"Timestamps",
     {},
     {Rows("SELECT '2024-02-29 13:14:15'::timestamp AS plain, '2024-02-29 13:14:15.5'::timestamp AS half, "
           "'2024-02-29 13:14:15.123456'::timestamp AS micro, '2000-01-01 00:00:00.000001'::timestamp AS one_micro, "
           "'2024-02-29 13:14:15.25'::timestamp(1) AS typed, '0044-03-15 12:00:00 BC'::timestamp AS bc, "
           "'infinity'::timestamp AS inf, '-infinity'::timestamp AS minus_inf, "
           "'12345-06-07 01:02:03'::timestamp AS far")
          .Want("2024-02-29 13:14:15")}},
    {"TimestampsWithTimeZone",
     {},
     {Exec("SET TimeZone = 'Asia/Kolkata'"),
      Rows("SELECT '2024-02-29 13:14:15+00'::timestamptz AS utc, '2024-07-01 00:30:00.75+05:30'::timestamptz AS local, "
           "'infinity'::timestamptz AS inf, '0044-03-15 12:00:00+00 BC'::timestamptz AS bc"),
      Exec("SET TimeZone = 'America/St_Johns'"),
      Rows("SELECT '2024-02-29 13:14:15+00'::timestamptz AS utc"),
      Exec("SET TimeZone = 'Europe/Amsterdam'"),
      Rows("SELECT '1850-01-01 12:00:00'::timestamptz AS seconds_offset, '2024-07-01 12:00:00'::timestamptz AS "
           "summer")}},
    {"TimesAndIntervals",
     {},
     {Rows("SELECT '13:14:15'::time AS t, '13:14:15.5'::time AS half, '24:00:00'::time AS midnight, "
           "'13:14:15+02'::timetz AS tz, '13:14:15.25-03:30'::timetz AS tz_frac, "
           "'1 day 02:03:04.5'::interval AS day_time, '-1 year -2 mons'::interval AS negative, "
           "'0'::interval AS zero")}},
    {"OtherTypes",
     {},
     {Rows("SELECT '{\"a\": [1, 2]}'::json AS j, "
           "'{\"b\": 1, \"a\": 2}'::jsonb AS jb, '192.168.0.1/24'::inet AS ip, '{1,2,NULL}'::_int4 AS ints, "
           "'{\"a b\",c}'::_text AS texts, (1, 'x') AS pair, '(1,2)'::point AS p, B'1010' AS bits, "
           "'a fat cat'::tsvector AS words, int4range(1, 5) AS span, 'pg_class'::regclass AS rel")
          .Want("192.168.0.1/24")}},
    {"Uuids",
     {"CREATE TABLE uu (id uuid)", "INSERT INTO uu VALUES ('a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11')"},
     {Rows("SELECT 'a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11'::uuid AS id, NULL::uuid AS none"),
      BoundRows("SELECT id FROM uu WHERE id = ?", {Text("A0EEBC99-9C0B-4EF8-BB6D-6BB9BD380A11")}).Want("BB6D"),
      Rows("SELECT id::text AS as_text FROM uu").Want("a0eebc99")}},
    {"NullsOfEveryType",
     {},
     {Rows("SELECT NULL AS untyped, NULL::int AS i, NULL::float8 AS d, NULL::date AS dt, NULL::timestamp AS ts, "
           "NULL::bytea AS b, NULL::text AS t, NULL::boolean AS y, NULL::bpchar AS c")
          .Want("null")}},
    {"ColumnNames",
     {},
     {Rows("SELECT 1, 2 AS \"Mixed Case\", 3 AS a, 4 AS a, count(*), 'x' AS \"\xc4\xe3\", "
           "5 AS abcdefghijklmnopqrstuvwxyz_abcdefghijklmnopqrstuvwxyz_abcdefghijklmnopqrstuvwxyz, "
           "current_date IS NOT NULL, upper('a'), 6 AS \"a b\"")
          .Want("?column?")}},
    {"StoredColumns",
     {"CREATE TABLE stored (k bpchar PRIMARY KEY, d DOUBLE PRECISION, n INTEGER, y SMALLINT, day DATE, at TIMESTAMP, "
      "raw BYTEA, ok BOOLEAN)",
      "INSERT INTO stored VALUES ('a  ', 0.30000000000000004, -7, 1, '2024-01-02', '2024-01-02 03:04:05.06', "
      "'\\xdeadbeef', true)",
      "INSERT INTO stored VALUES ('b', NULL, NULL, NULL, NULL, NULL, NULL, NULL)"},
     {Rows("SELECT * FROM stored ORDER BY k").Want("0.30000000000000004")}},
    {"EmptyResult", {}, {Rows("SELECT 1 AS a, 'x' AS b WHERE 1 = 2")}},
    {"StatementsWithoutRows",
     {},
     {Rows("CREATE TABLE made (a int)"), Rows("INSERT INTO made VALUES (1), (2) RETURNING a * 10 AS tens"),
      Rows("UPDATE made SET a = a + 1"), Rows("SELECT a FROM made ORDER BY a")}},
    {"FirstResultOfSeveral", {}, {Rows("SELECT 1 AS first; SELECT 2 AS second"), Rows("SHOW DateStyle")}},
    {"SessionSettings",
     {},
     {Rows("SELECT name, setting FROM pg_settings WHERE name IN ('DateStyle', 'extra_float_digits', "
           "'client_encoding', 'standard_conforming_strings', 'backslash_quote', 'synchronous_commit', 'TimeZone', "
           "'IntervalStyle', 'bytea_output', 'application_name', 'default_transaction_read_only', "
           "'default_transaction_isolation', 'statement_timeout', 'lock_timeout', "
           "'idle_in_transaction_session_timeout', 'client_connection_check_interval', 'geqo') ORDER BY name")
          .Want("GB18030")}},
};

// ---------------------------------------------------------------------------------------
// ODBC escapes and parameter markers in texts run without parameters.

const std::vector<Case> kEscapeCases = {
    {"DateAndTimeLiterals",
     {},
     {Rows("SELECT {d '2024-01-02'} AS d, {t '13:14:15'} AS t, {ts '2024-01-02 13:14:15.5'} AS ts, "
           "{d '2024-01-02'} + 1 AS next_day")
          .Want("2024-01-02 13:14:15.5")}},
    {"EscapesInAnyCaseAndSpacing",
     {},
     {Rows("SELECT {D '2024-01-02'} AS d, { ts '2024-01-02 03:04:05' } AS ts, {fn ucase('abc')} AS u, "
           "{ fn  lcase ( 'ABC' ) } AS l, {FN Length('ab')} AS n")}},
    {"StringFunctions",
     {},
     {Rows("SELECT {fn UCASE('abc')}, {fn LCASE('ABC')}, {fn LENGTH('abc  ')}, {fn CONCAT('ab', 'cd')}, "
           "{fn CONCAT(1, 2)}, {fn SUBSTRING('abcdef', 2, 3)}, {fn SPACE(3)} || '|', {fn CHAR(65)}, "
           "{fn ASCII('A')}, {fn LTRIM('  x')}, {fn RTRIM('x  ')} || '|', {fn REPEAT('ab', 3)}, "
           "{fn REPLACE('aXbX', 'X', '-')}, {fn OCTET_LENGTH('ab')}, {fn CHAR_LENGTH('abc')}")
          .Want("ABC")}},
    {"Locate",
     {},
     {Rows("SELECT {fn LOCATE('b', 'abcb')} AS two_args, {fn LOCATE('b', 'abcb', 3)} AS three_args, "
           "{fn LOCATE('z', 'abc', 2)} AS not_found, 10 * {fn LOCATE('b', 'abcb', 3)} AS in_product")}},
    {"InsertFunction", {}, {Rows("SELECT {fn INSERT('abcdef', 3, 2, 'XY')} AS ins").Want("abXYef")}},
    {"NumericFunctions",
     {},
     {Rows("SELECT {fn CEILING(1.2)}, {fn FLOOR(1.8)}, {fn LOG(10)}, {fn LOG10(1000)}, {fn TRUNCATE(1.567, 1)}, "
           "{fn ROUND(1.567, 2)}, {fn MOD(7, 3)}, {fn ABS(-2)}, {fn SIGN(-3)}, {fn POWER(2, 10)}, {fn SQRT(16)}, "
           "{fn PI()}, {fn RAND()} < 1 AS rand, {fn EXP(0)}, {fn DEGREES(0)}")}},
    {"DateFields",
     {},
     {Rows("SELECT {fn YEAR({d '2024-03-04'})} AS y, {fn MONTH({d '2024-03-04'})} AS m, "
           "{fn DAYOFMONTH({d '2024-03-04'})} AS dm, {fn DAYOFWEEK({d '2024-01-07'})} AS dw, "
           "{fn DAYOFYEAR({d '2024-03-04'})} AS dy, {fn QUARTER({d '2024-03-04'})} AS q, "
           "{fn WEEK({d '2024-03-04'})} AS w, {fn HOUR({t '13:14:15'})} AS h, {fn MINUTE({t '13:14:15'})} AS mi, "
           "{fn SECOND({ts '2024-01-02 03:04:05.9'})} AS s, {fn DAYNAME({d '2024-01-07'})} AS dn, "
           "{fn MONTHNAME({d '2024-01-07'})} AS mn, {fn EXTRACT(YEAR FROM {d '2024-03-04'})} AS ey")
          .Want("2024")}},
    {"CurrentDateAndTime",
     {},
     {Rows("SELECT {fn CURDATE()} = current_date AS curdate, {fn CURTIME()} IS NOT NULL AS curtime, "
           "{fn CURRENT_DATE()} = current_date AS cd, {fn CURRENT_TIME()} IS NOT NULL AS ct, "
           "{fn CURRENT_TIMESTAMP()} IS NOT NULL AS cts")}},
    {"LocalTimes",
     {},
     {Rows("SELECT {fn LOCALTIME()} IS NOT NULL AS lt, {fn LOCALTIMESTAMP()} IS NOT NULL AS lts").Want("\"1\"")}},
    {"User", {}, {Rows("SELECT {fn USER()} = current_user AS u").Want("\"1\"")}},
    {"CurrentAndSessionUser",
     {},
     {Rows("SELECT {fn CURRENT_USER()} = current_user AS cu, {fn SESSION_USER()} = session_user AS su").Want("\"1\"")}},
    {"TimestampAdd",
     {},
     {Rows("SELECT {fn TIMESTAMPADD(SQL_TSI_DAY, 3, {ts '2024-01-30 10:00:00'})} AS d, "
           "{fn TIMESTAMPADD(SQL_TSI_MONTH, 1, {ts '2024-01-31 10:00:00'})} AS m, "
           "{fn TIMESTAMPADD(SQL_TSI_YEAR, 1, {ts '2024-02-29 10:00:00'})} AS y, "
           "{fn TIMESTAMPADD(SQL_TSI_HOUR, 2, {ts '2024-01-30 23:00:00'})} AS h, "
           "{fn TIMESTAMPADD(SQL_TSI_MINUTE, 5, {ts '2024-01-30 10:00:00'})} AS mi, "
           "{fn TIMESTAMPADD(SQL_TSI_SECOND, 7, {ts '2024-01-30 10:00:00'})} AS s, "
           "{fn TIMESTAMPADD(SQL_TSI_WEEK, 1, {ts '2024-01-30 10:00:00'})} AS w")
          .Want("2024-02-02 10:00:00")}},
    // TIMESTAMPDIFF in fractions of a second is left out: the driver counts the fraction
    // alone (250000 for 1.25 s), which the PostgreSQL engine does not copy (1250000).
    {"FractionsOfSeconds",
     {},
     {Rows("SELECT {fn TIMESTAMPADD(SQL_TSI_FRAC_SECOND, 500000, {ts '2024-01-30 10:00:00'})} AS f")}},
    {"TimestampDiff",
     {},
     {Rows("SELECT {fn TIMESTAMPDIFF(SQL_TSI_DAY, {ts '2024-01-01 00:00:00'}, {ts '2024-01-03 12:00:00'})} AS d, "
           "{fn TIMESTAMPDIFF(SQL_TSI_HOUR, {ts '2024-01-01 00:00:00'}, {ts '2024-01-03 12:00:00'})} AS h, "
           "{fn TIMESTAMPDIFF(SQL_TSI_MINUTE, {ts '2024-01-01 00:00:00'}, {ts '2024-01-01 01:30:00'})} AS mi, "
           "{fn TIMESTAMPDIFF(SQL_TSI_SECOND, {ts '2024-01-01 00:00:00'}, {ts '2024-01-01 00:01:30'})} AS s")
          .Want("60")}},
    {"TimestampDiffInWeeks",
     {},
     {Rows("SELECT {fn TIMESTAMPDIFF(SQL_TSI_WEEK, {ts '2024-01-01 00:00:00'}, {ts '2024-01-22 00:00:00'})} AS w")}},
    {"TimestampDiffInMonths",
     {},
     {Rows("SELECT {fn TIMESTAMPDIFF(SQL_TSI_MONTH, {ts '2024-01-01 00:00:00'}, {ts '2024-03-01 00:00:00'})} AS m")}},
    {"Convert",
     {},
     {Rows("SELECT {fn CONVERT('12', SQL_INTEGER)} + 1 AS i, {fn CONVERT(12, SQL_VARCHAR)} AS v, "
           "{fn CONVERT('2024-01-02', SQL_DATE)} AS d, {fn CONVERT(1.5, SQL_DOUBLE)} AS f, "
           "{fn CONVERT('1', SQL_BIT)} AS b, {fn CONVERT(7, SQL_BIGINT)} AS big")
          .Want("13")}},
    {"IfNullAndNesting",
     {},
     {Rows("SELECT {fn IFNULL(NULL, 'x')} AS a, {fn IFNULL('a', 'x')} AS b, "
           "{fn UCASE({fn CONCAT('a', {fn LCASE('B')})})} AS nested")
          .Want("AB")}},
    {"FunctionsWithoutMapping",
     {},
     {Rows("SELECT {fn md5('a')} AS h, {fn greatest(1, 2)} AS g, {fn coalesce(NULL, 3)} AS c"),
      Rows("SELECT {fn DATABASE()} AS db")}},
    {"OuterJoin",
     {"CREATE TABLE ea (k int)", "CREATE TABLE eb (k int, v text)", "INSERT INTO ea VALUES (1), (2)",
      "INSERT INTO eb VALUES (1, 'one')"},
     {Rows("SELECT ea.k, eb.v FROM {oj ea LEFT OUTER JOIN eb ON ea.k = eb.k} ORDER BY ea.k").Want("one")}},
    {"LikeEscape",
     {"CREATE TABLE el (k text)", "INSERT INTO el VALUES ('a_b'), ('axb')"},
     {Rows("SELECT k FROM el WHERE k LIKE 'a!_b' {escape '!'} ORDER BY k"),
      Rows("SELECT 'a_b' LIKE 'a#_%' {escape '#'} AS matched")}},
    {"CallEscape", {}, {Rows("{call upper('abc')}")}},
    {"BracesLeftAlone",
     {},
     {Rows("SELECT '{fn ucase(1)}' AS lit, 1 AS \"{d x}\", '{d ''2024-01-02''}' AS quoted /* {fn ucase('a')} */, "
           "$${ts '1'}$$ AS dollar -- {t '1'}\n, 2 AS after"),
      Rows("SELECT {x 1} AS unknown_escape")}},
    {"EscapesInWrites",
     {"CREATE TABLE ew (d date, t text)"},
     {Exec("INSERT INTO ew VALUES ({d '2024-05-06'}, {fn UCASE('x')})"), Rows("SELECT d, t FROM ew").Want("2024-05-06")}},
    {"MarkersWithoutParameters",
     {"CREATE TABLE mk (k int)"},
     {Exec("SELECT ?").Want("07002"), Rows("SELECT ? AS q"), Rows("SELECT 1 AS a WHERE 1 = ?"),
      Exec("INSERT INTO mk VALUES (?)"), Rows("SELECT count(*) FROM mk")}},
    {"QuestionMarksThatAreNoMarkers",
     {},
     {Rows("SELECT '?' AS q, 1 AS \"a?\" -- ?\n, 2 AS b /* ? */").Want("\"?\""), Rows("SELECT $$?$$ AS dollar"),
      Rows("SELECT $tag$ ? $tag$ AS tagged"), Rows("SELECT E'\\\\?' AS e_literal")}},
    {"QuestionMarkOperators", {}, {Rows("SELECT '{\"a\": 1}'::jsonb ? 'a' AS has")}},
    {"SeveralStatements",
     {"CREATE TABLE mm (k int)"},
     {Exec("INSERT INTO mm VALUES (1); INSERT INTO mm VALUES ({fn ABS(-2)})"), Rows("SELECT k FROM mm ORDER BY k")}},
};

// The one row of one text column that a query answers, as Read writes it down.
std::string OneRow(const std::string& field, const std::string& value) {
  return "fields [\"" + field + "\"]\nopen:  count=1 [text \"" + value + "\"]\nr:  count=1 [text \"" + value +
         "\"]\n   eof count=1";
}

// The escapes that ODBC defines beside those: a procedure's call without a list of
// arguments or with the value it returns ({?= call ...}), and CONVERT to each of ODBC's
// types.

// A CONVERT of `type` of a column, an expression and a literal of its kind, from "cv".
Step ConvertTo(const std::string& type) {
  struct Sample {
    std::vector<std::string> types;
    const char *column, *expression, *literal;
  };
  static const std::vector<Sample> kSamples = {
      {{"SQL_TINYINT", "SQL_SMALLINT", "SQL_INTEGER", "SQL_BIGINT", "SQL_DOUBLE", "SQL_FLOAT", "SQL_REAL", "SQL_NUMERIC",
        "SQL_DECIMAL"},
       "g", "g+1", "-1"},
      {{"SQL_BIT"}, "g", "g+1", "'1'"},
      {{"SQL_CHAR", "SQL_VARCHAR", "SQL_LONGVARCHAR", "SQL_WCHAR", "SQL_WVARCHAR", "SQL_WLONGVARCHAR"}, "s", "g+1", "-1"},
      {{"SQL_BINARY", "SQL_VARBINARY", "SQL_LONGVARBINARY"}, "b", "b || b", "'xy'"},
      {{"SQL_GUID"}, "u", "s || 'x'", "'a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11'"},
      {{"SQL_DATE", "SQL_TYPE_DATE"}, "d", "d + 1", "'2024-01-02'"},
      {{"SQL_TIME", "SQL_TYPE_TIME"}, "t", "t + interval '1 hour'", "'03:04:05'"},
      {{"SQL_TIMESTAMP", "SQL_TYPE_TIMESTAMP"}, "ts", "ts + interval '1 hour'", "'2024-01-02 03:04:05'"},
      {{"SQL_INTERVAL_MONTH", "SQL_INTERVAL_YEAR", "SQL_INTERVAL_YEAR_TO_MONTH", "SQL_INTERVAL_DAY", "SQL_INTERVAL_HOUR",
        "SQL_INTERVAL_MINUTE", "SQL_INTERVAL_SECOND", "SQL_INTERVAL_DAY_TO_HOUR", "SQL_INTERVAL_DAY_TO_MINUTE",
        "SQL_INTERVAL_DAY_TO_SECOND", "SQL_INTERVAL_HOUR_TO_MINUTE", "SQL_INTERVAL_HOUR_TO_SECOND",
        "SQL_INTERVAL_MINUTE_TO_SECOND"},
       "i", "i + i", "'1 day'"},
  };
  for (const Sample& sample : kSamples) {
    if (std::find(sample.types.begin(), sample.types.end(), type) == sample.types.end()) continue;
    return Rows("SELECT {fn CONVERT(" + std::string(sample.column) + ", " + type + ")} AS col, {fn CONVERT(" +
                sample.expression + ", " + type + ")} AS expr, {fn CONVERT(" + sample.literal + ", " + type +
                ")} AS lit FROM cv");
  }
  ADD_FAILURE() << "no sample for " << type;
  return Rows("SELECT 1");
}

std::vector<Case> MoreEscapeCases() {
  const std::vector<std::string> functions = {
      "CREATE FUNCTION two() RETURNS int LANGUAGE sql AS 'SELECT 2'",
      "CREATE FUNCTION sets() RETURNS SETOF int LANGUAGE sql AS 'SELECT generate_series(1, 3)'"};
  std::vector<Case> out = {
      {"CallWithoutAList",
       functions,
       {Rows("{call two}").Want("\"2\""), Rows("{ CALL sets }"), Rows("{call sets} ORDER BY 1 DESC"),
        Rows("{call two()} AS x"), Rows("SELECT {call two} AS v"), Rows("SELECT 1 AS a FROM {call sets} s"),
        Rows("SELECT 1 AS a WHERE 2 = {call two}"), Rows("SELECT {call upper('q')} AS v"), Exec("{call two}"),
        Rows("{call}").Want("escape convert error")}},
      // A client's statement goes with its limit's setting in front of it, a text of two
      // statements: there the driver ran the call; a text of one given no value for the
      // returned value it refused.
      {"CallOfAReturnedValue",
       functions,
       {ClientStatements(30), Exec("{?= call abs(-5)}").Want("done"), Exec("{?=call abs(-5)}"),
        Exec("{ ? = call abs(-5)}"), Exec("{?= call two}"), Exec("SELECT 1 WHERE 2 = {?= call two}"), kEndClientSql,
        ClientStatements(0), Exec("{?= call abs(-5)}").Want("07002"), kEndClientSql,
        Rows("{?= call two}").Want("07002")}},
      // With no values the driver's words differ as the text holds one statement or more.
      {"MarkersOfAClientsStatements",
       {"CREATE TABLE mc (k int)"},
       {ClientStatements(30), Exec("SELECT ?").Want("binded"), Exec("SELECT ?::text"),
        Exec("SELECT '{}'::jsonb ?| '{a}'::_text"), Exec("INSERT INTO mc VALUES (?)"),
        Exec("SELECT {fn LOCATE(?, 'abc')}"), kEndClientSql, ClientStatements(0), Exec("SELECT ?").Want("binded"),
        Exec("INSERT INTO mc VALUES (?)").Want("IPD"), kEndClientSql, kClientQuery, Rows("SELECT ? AS q", kStream).Want("binded"), kEndClientSql,
        Rows("SELECT 1 AS a; SELECT ?").Want("binded"), Rows("SELECT count(*) FROM mc")}},
      // The driver passed a literal by as it was, where a cast is what CONVERT means.
      {"ConvertOfALiteralIsACast",
       {},
       {Rows("SELECT {fn CONVERT('abc', SQL_INTEGER)} AS i")
            .Amended("DbError: [22P02] ERROR: invalid input syntax for type integer: \"abc\";\n"
                     "Error while executing the query"),
        Rows("SELECT {fn CONVERT(1.5, SQL_INTEGER)} AS i").Amended(OneRow("i", "2")),
        // A value that begins with a minus sign, the driver took for a literal too.
        Rows("SELECT {fn CONVERT(-g, SQL_INTEGER)} AS i FROM (SELECT 7 AS g) s").Amended(OneRow("i", "-7"))}},
  };
  Case convert{"ConvertToEachType",
               {"CREATE TABLE cv (g int, s text, b bytea, u uuid, d date, t time, ts timestamp, i interval)",
                "INSERT INTO cv VALUES (7, 'abc', '\\x4142', 'a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11', '2024-01-02', "
                "'03:04:05', '2024-01-02 03:04:05', '1 day 02:00:00')"},
               {}};
  for (const char* type :
       {"SQL_BIGINT", "SQL_BINARY", "SQL_BIT", "SQL_CHAR", "SQL_DATE", "SQL_DECIMAL", "SQL_DOUBLE", "SQL_FLOAT",
        "SQL_INTEGER", "SQL_INTERVAL_MONTH", "SQL_INTERVAL_YEAR", "SQL_INTERVAL_YEAR_TO_MONTH", "SQL_INTERVAL_DAY",
        "SQL_INTERVAL_HOUR", "SQL_INTERVAL_MINUTE", "SQL_INTERVAL_SECOND", "SQL_INTERVAL_DAY_TO_HOUR",
        "SQL_INTERVAL_DAY_TO_MINUTE", "SQL_INTERVAL_DAY_TO_SECOND", "SQL_INTERVAL_HOUR_TO_MINUTE",
        "SQL_INTERVAL_HOUR_TO_SECOND", "SQL_INTERVAL_MINUTE_TO_SECOND", "SQL_LONGVARBINARY", "SQL_LONGVARCHAR",
        "SQL_NUMERIC", "SQL_REAL", "SQL_SMALLINT", "SQL_TIME", "SQL_TIMESTAMP", "SQL_TINYINT", "SQL_VARBINARY",
        "SQL_VARCHAR", "SQL_WCHAR", "SQL_WLONGVARCHAR", "SQL_WVARCHAR", "SQL_GUID", "SQL_TYPE_DATE", "SQL_TYPE_TIME",
        "SQL_TYPE_TIMESTAMP"}) {
    convert.steps.push_back(ConvertTo(type));
  }
  // The first argument bracketed; a name of no type of ODBC's, or another case of one,
  // passes the value on as the driver did.
  for (const char* text : {"SELECT {fn CONVERT(g * 2 + 1, SQL_VARCHAR)} AS a FROM cv",
                           "SELECT {fn CONVERT(g, sql_integer)} AS a, {fn CONVERT(s, SQL_NOSUCH)} AS b FROM cv"}) {
    convert.steps.push_back(Rows(text));
  }
  out.push_back(std::move(convert));
  return out;
}

// ---------------------------------------------------------------------------------------
// Text read as PostgreSQL reads it: nothing inside a literal, a dollar quote or a comment
// changes, keywords stay keywords, a subscript stays one. The driver's answers here come of
// the dialect step before this one, which read PostgreSQL's text as SQLite would.

const std::vector<Case> kQuotedTextCases = {
    {"QuotedTextStaysAsWritten",
     {},
     {Rows("SELECT $$ [x] TRUE $$ AS d").Amended(OneRow("d", " [x] TRUE ")),
      Rows("SELECT $q$ Now() [y] $q$ AS d").Amended(OneRow("d", " Now() [y] ")),
      Rows("SELECT $a$ $b$ [x] $b$ $a$ AS d").Amended(OneRow("d", " $b$ [x] $b$ ")),
      Rows("SELECT 'it''s [x] TRUE Now()' AS s"), Rows("SELECT 1 AS a /* [x] TRUE Now() */"),
      Rows("SELECT 1 AS a /* /* */ [x] TRUE */"), Rows("SELECT 1 AS a -- [x] TRUE Now()\n"),
      Rows("SELECT 1 AS \"[x] TRUE\""), Rows("SELECT E'[x]\\\\' AS e"),
      // Outside them the dialect's rewrites hold as before.
      Rows("SELECT [a b] FROM (SELECT TRUE AS \"a b\") s WHERE TRUE")}},
    {"KeywordsStayKeywords",
     {"CREATE TABLE ct (c varchar(5), type int, year int)", "INSERT INTO ct VALUES ('x', 1, 2)"},
     {Exec("ALTER TABLE ct ALTER COLUMN c TYPE text").Amended("done"),
      Exec("ALTER TABLE ct ALTER c SET DATA TYPE varchar(9)").Amended("done"),
      Rows("SELECT type, c, Year FROM ct WHERE Type = 1"),
      Exec("CREATE TYPE mood AS ENUM ('a')").Amended("done"), Exec("DROP TYPE mood").Amended("done"),
      Rows("SELECT 1 AS a FETCH FIRST 1 ROW ONLY").Amended(OneRow("a", "1")),
      Rows("SELECT INTERVAL '2' YEAR AS y").Amended(OneRow("y", "2 years")),
      Rows("SELECT 1 AS a; SHOW search_path").Amended(OneRow("a", "1"))}},
    {"SubscriptsAndArrays",
     {},
     {Rows("SELECT (ARRAY[1, 2])[2] AS a").Amended(OneRow("a", "2")),
      Rows("SELECT x[1] AS f FROM (SELECT ARRAY[5] AS x) s").Amended(OneRow("f", "5")),
      Rows("SELECT ('{1,2}'::int[])[2] AS a").Amended(OneRow("a", "2")),
      Rows("SELECT '{3,4}'::int[] AS a").Amended(OneRow("a", "{3,4}")),
      Rows("SELECT [col one] FROM (SELECT 1 AS \"col one\") s")}},
};

// ---------------------------------------------------------------------------------------
// The connect keywords of the data source, in the connect text and in the data source,
// each read as the driver read it.

Case Connecting(std::string name, std::string connect, std::vector<Step> steps,
                std::vector<std::string> setup = {}) {
  Case c{std::move(name), std::move(setup), std::move(steps)};
  c.connect = std::move(connect);
  return c;
}
Case FromTheSource(std::string name, std::vector<std::string> lines, std::vector<Step> steps,
                   std::vector<std::string> setup = {}) {
  Case c{std::move(name), std::move(setup), std::move(steps)};
  c.source = std::move(lines);
  return c;
}

std::vector<Case> ConnectKeywordCases() {
  const Step one = Rows("SELECT 1 AS a");
  const std::string booleans = "SELECT 1 = 1 AS yes, 1 = 2 AS no, NULL::boolean AS unknown";
  const std::string lines =
      "SELECT E'a\\nb' AS t, E'a\\r\\nb\\n\\n' AS crlf, E'a\\nb'::bpchar AS c, E'{\"a\":\\n1}'::json AS j, "
      "ROW(E'a\\nb') AS r, 1 AS n, E'\\\\x0a'::bytea AS y";
  const std::vector<Step> line_steps = {
      Rows(lines).Want("a\\x0d\\x0ab"), Rows(lines, kStream), kClientQuery, Rows(lines, kStream), kEndClientSql,
      // Values sent and the statement's own text go as they are.
      Changed("INSERT INTO lf VALUES (1, ?)", {Text("a\r\nb\n")}), Exec("INSERT INTO lf VALUES (2, 'c\r\nd\ne')"),
      Rows("SELECT k, octet_length(t) AS n, replace(replace(t, E'\\r', 'R'), E'\\n', 'N') AS shown FROM lf ORDER BY k"),
      BoundRows("SELECT ? AS echo", {Text("x\ny")})};
  const std::vector<Step> error_steps = {
      Rows("SELECT nosuch_function(1)").Want("HINT"), Rows("SELECT 1 +"),
      Exec("DO $$ BEGIN RAISE EXCEPTION USING MESSAGE = 'm', DETAIL = 'd', HINT = 'h', SCHEMA = 's', TABLE = 't', "
           "COLUMN = 'c', DATATYPE = 'dt'; END $$"),
      Exec("DO $$ BEGIN EXECUTE 'SELECT nosuch'; END $$"), BoundRows("SELECT 1 / ? AS q", {Long(0)})};
  return {
      // A keepalive's leading whole number, in seconds.
      Connecting("KeepalivesWithUnits", "KeepaliveTime=15s;KeepaliveInterval=7x", {one.Want("\"1\"")}),
      Connecting("KeepalivesByAbbreviation", "D1=15min;D2=+5", {one}),
      FromTheSource("KeepalivesOfTheDataSource", {"KeepaliveTime=15s", "KeepaliveInterval=7 seconds"}, {one}),
      Connecting("KeepaliveBeyondTheSystemsBound", "KeepaliveTime=99999", {one.Want("TCP_KEEPIDLE")}),
      // ReadOnly: the driver refused the server's own session settings, so the connection
      // never served; a value that does not begin with 1 leaves it read-write.
      Connecting("ReadOnly", "ReadOnly=1", {one.Want("Connection is readonly")}),
      Connecting("ReadOnlyByAbbreviation", "A0=1x", {one.Want("Connection is readonly")}),
      FromTheSource("ReadOnlyOfTheDataSource", {"ReadOnly=1"}, {one.Want("Connection is readonly")}),
      Connecting("ReadOnlyOff", "ReadOnly=Yes;A0=01", {Exec("INSERT INTO ro VALUES (1)").Want("done")},
                 {"CREATE TABLE ro (k int)"}),
      Connecting("TrueIsMinus1", "TrueIsMinus1=1",
                 {Rows(booleans).Want("\"-1\""), Rows(booleans, kStream), kClientQuery, Rows(booleans, kStream),
                  kEndClientSql, BoundRows("SELECT b FROM tm WHERE ? = 1", {Bool(true)})},
                 {"CREATE TABLE tm (b boolean)", "INSERT INTO tm VALUES (true)"}),
      FromTheSource("TrueIsMinus1OfTheDataSource", {"TrueIsMinus1=2"}, {Rows(booleans).Want("\"-1\"")}),
      Connecting("TrueIsMinus1ByAbbreviation", "C6=1", {Rows(booleans).Want("\"-1\"")}),
      Connecting("LFConversion", "LFConversion=1", line_steps, {"CREATE TABLE lf (k int, t text)"}),
      FromTheSource("LFConversionOfTheDataSource", {"LFConversion=1"}, {Rows(lines).Want("a\\x0d\\x0ab")}),
      // The connect text's ConnSettings URL-decoded, a braced value as written.
      Connecting("ConnSettingsDecoded", "ConnSettings=SET+search_path+TO+{schema}%3BSET+application_name+TO+'a+b%41c'",
                 {Rows("SELECT current_setting('application_name') AS app, count(*) AS n FROM cs").Want("a bAc")},
                 {"CREATE TABLE cs (k int)"}),
      Connecting("ConnSettingsBraced", "A6={SET search_path TO {schema}; SET application_name TO 'a+b%41c'}",
                 {Rows("SELECT current_setting('application_name') AS app, count(*) AS n FROM cs").Want("a+b%41c")},
                 {"CREATE TABLE cs (k int)"}),
      Connecting("OptionalErrors", "OptionalErrors=1", error_steps),
      Connecting("OptionalErrorsByAbbreviation", "D7=1", {error_steps.front()}),
      // The SSL mode by its first letter; anything else no SSL (the test cluster has none).
      Connecting("SslModeByItsFirstLetter", "SSLmode=r", {one.Want("SSL was required")}),
      Connecting("SslModeOfNoMeaning", "SSLmode=Require", {one.Want("\"1\"")}),
      // Keywords of no effect on the answers, and one that the driver did not know.
      Connecting("KeywordsOfNoEffect",
                 "BoolsAsChar=0;MaxVarcharSize=3;MaxLongVarcharSize=5;TextAsLongVarchar=0;UnknownsAsLongVarchar=1;"
                 "BI=8;NumericAs=8;ByteaAsLongVarBinary=1;UseDeclareFetch=1;Fetch=5;Protocol=7.4-2;"
                 "UseServerSidePrepare=0;Parse=1;Optimizer=1;Ksqo=1;ShowOidColumn=1;RowVersioning=1;Debug=0;"
                 "NoSuchKeyword=1",
                 {Rows("SELECT v, n, b, i, y, 1 = 1 AS c FROM ke").Want("abcdefgh"),
                  BoundRows("SELECT v FROM ke WHERE i = ?", {Text("9007199254740993")})},
                 {"CREATE TABLE ke (v varchar(10), n numeric, b boolean, i int8, y bytea)",
                  "INSERT INTO ke VALUES ('abcdefgh', 1.5, true, 9007199254740993, '\\x0102')"}),
  };
}

// ---------------------------------------------------------------------------------------
// Bound parameters: every value sent as text, its type left to the server.

const std::vector<Case> kBoundCases = {
    {"TextParameterTakesTheColumnsType",
     {"CREATE TABLE bp (k bpchar PRIMARY KEY, v int)", "INSERT INTO bp VALUES ('ab', 1)"},
     {BoundRows("SELECT v FROM bp WHERE k = ?", {Text("ab  ")}).Want("\"1\""),
      BoundRows("SELECT v FROM bp WHERE k = ?", {Text("ab")}), BoundRows("SELECT v FROM bp WHERE k = ?", {Text(" ab")}),
      BoundRows("SELECT k || '|' AS k FROM bp WHERE k LIKE ?", {Text("a%")})}},
    {"LongParameterType", {}, {BoundRows("SELECT ? = '05' AS same, ? || 'x' AS joined", {Long(5), Long(-7)})}},
    {"DoubleParameterType", {}, {BoundRows("SELECT ? = '2.50' AS same, ? || 'x' AS joined", {Double(2.5), Double(0.1)})}},
    {"BoolParameterType", {}, {BoundRows("SELECT ? = '1' AS one, ? || 'x' AS joined", {Bool(true), Bool(false)})}},
    {"NullParameter",
     {},
     {BoundRows("SELECT ? IS NULL AS is_null, coalesce(?, 'default') AS c", {kNull, kNull}).Want("42P18"),
      BoundRows("SELECT ?::text IS NULL AS is_null, coalesce(?::int, 7) AS c", {kNull, kNull}).Want("\"7\"")}},
    {"ValuesRoundTrip",
     {"CREATE TABLE rt (k int PRIMARY KEY, t bpchar, d DOUBLE PRECISION, l INTEGER, y SMALLINT)"},
     {Changed("INSERT INTO rt (k, t, d, l, y) VALUES (?, ?, ?, ?, ?)",
              {Long(1), Text("\xc4\xe3\xba\xc3 "), Double(0.1), Long(-2147483647 - 1), Bool(true)}),
      Changed("INSERT INTO rt (k, t, d, l, y) VALUES (?, ?, ?, ?, ?)",
              {Long(2), Text(""), Double(1.0 / 3), Long(0), Bool(false)}),
      Changed("INSERT INTO rt (k, t, d, l, y) VALUES (?, ?, ?, ?, ?)",
              {Long(3), Text(std::string(10000, 'w')), Double(1e300), kNull, kNull}),
      Changed("INSERT INTO rt (k, t, d, l, y) VALUES (?, ?, ?, ?, ?)",
              {Long(4), Text("it's \"q\" \\ ?"), Double(-0.0), Long(7), Long(0)}),
      Changed("INSERT INTO rt (k, t, d) VALUES (?, ?, ?)", {Long(5), Text("inf"), Double(INFINITY)}),
      Changed("INSERT INTO rt (k, t, d) VALUES (?, ?, ?)", {Long(6), Text("nan"), Double(NAN)}),
      BoundRows("SELECT k, t, d, l, y FROM rt WHERE k > ? ORDER BY k", {Long(0)}, kSnapshot).Want("0.1")}},
    {"TooFewValues",
     {"CREATE TABLE tf (k int, v text)"},
     {BoundRows("SELECT ? AS a, ? AS b", {Text("x")}).Want("07002"),
      Changed("INSERT INTO tf (k, v) VALUES (?, ?)", {Long(1)}), Changed("INSERT INTO tf (k, v) VALUES (?, ?)", {}),
      Rows("SELECT count(*) FROM tf")}},
    {"MoreValuesThanMarkers",
     {},
     {BoundRows("SELECT ? AS a", {Text("x"), Text("y")}), BoundRows("SELECT 1 AS a", {Text("x")})}},
    {"RowsChangedByWrites",
     {"CREATE TABLE rc (k int PRIMARY KEY, v int)", "INSERT INTO rc SELECT g, 0 FROM generate_series(1, 5) g"},
     {Changed("UPDATE rc SET v = ? WHERE k <= ?", {Long(9), Long(3)}).Want("changed 3"),
      Changed("DELETE FROM rc WHERE k > ?", {Long(100)}),
      Changed("INSERT INTO rc SELECT g, 1 FROM generate_series(?::int, ?::int) g", {Long(10), Long(13)}),
      Changed("INSERT INTO rc (k, v) VALUES (?, ?) ON CONFLICT (k) DO UPDATE SET v = excluded.v", {Long(1), Long(5)}),
      Changed("INSERT INTO rc (k, v) VALUES (?, ?) ON CONFLICT (k) DO NOTHING", {Long(1), Long(6)}),
      Changed("DELETE FROM rc WHERE k >= ?", {Long(10)}), Changed("UPDATE rc SET v = v WHERE k = ?", {Long(99)})}},
    {"RowsChangedByOtherStatements",
     {"CREATE TABLE ro (k int)", "INSERT INTO ro VALUES (1), (2)"},
     {Changed("SELECT * FROM generate_series(1, 3)", {}), Changed("CREATE TABLE ro2 (k int)", {}),
      Changed("TRUNCATE ro2", {}), Changed("SELECT k FROM ro WHERE k = ?", {Long(1)}),
      Changed("WITH d AS (DELETE FROM ro WHERE k = ? RETURNING k) SELECT k FROM d", {Long(2)}),
      Changed("SET search_path TO public", {})}},
    {"SeveralStatementsInOneBoundText",
     {"CREATE TABLE sb (k int)"},
     {Changed("INSERT INTO sb VALUES (1); INSERT INTO sb VALUES (2)", {}),
      Changed("INSERT INTO sb VALUES (?); INSERT INTO sb VALUES (?)", {Long(3), Long(4)}),
      Changed("INSERT INTO sb VALUES (?); INSERT INTO sb VALUES (?)", {Long(5)}).Want("07002"),
      Changed("INSERT INTO sb VALUES (?, ?); INSERT INTO sb VALUES (?)", {Long(6)}).Want("07002"),
      Changed("INSERT INTO sb VALUES (7); INSERT INTO sb VALUES (?)", {}).Want("07002"),
      Rows("SELECT k FROM sb ORDER BY k")}},
    {"EscapesInABoundText",
     {},
     {BoundRows("SELECT {fn UCASE(?)} AS u, {d '2024-01-02'} AS d", {Text("abc")}).Want("ABC")}},
    {"QuestionMarksInABoundText",
     {},
     {BoundRows("SELECT '?' AS lit, ? AS v, \"?\" FROM (SELECT 1 AS \"?\") s -- ?", {Text("x")}).Want("\"x\"")}},
    {"PreparationFails",
     {"CREATE TABLE pf (k int)"},
     {BoundRows("SELECT no_such_column FROM pf WHERE k = ?", {Long(1)}).Want("42703"),
      BoundRows("SELECT no_such_column FROM pf WHERE k = ?", {Long(1)}),
      Changed("INSERT INTO no_such_table VALUES (?)", {Long(1)}), Changed("SELEC ?", {Long(1)}),
      BoundRows("SELECT k FROM pf WHERE k = ?", {Long(1)})}},
    {"ExecutionFailsAfterPreparation",
     {},
     {BoundRows("SELECT 10 / ? AS q", {Long(2)}), BoundRows("SELECT 10 / ? AS q", {Long(0)}).Want("22012"),
      BoundRows("SELECT 10 / ? AS q", {Long(5)}), BoundRows("SELECT ?::int AS i", {Text("x")}),
      BoundRows("SELECT ?::int AS i", {Text("12")})}},
    {"ConstraintFailures",
     {"CREATE TABLE cf (k int PRIMARY KEY, v text NOT NULL CHECK (v <> 'bad'))", "INSERT INTO cf VALUES (1, 'a')"},
     {Changed("INSERT INTO cf (k, v) VALUES (?, ?)", {Long(1), Text("b")}).Want("DETAIL"),
      Changed("INSERT INTO cf (k, v) VALUES (?, ?)", {Long(2), kNull}),
      Changed("INSERT INTO cf (k, v) VALUES (?, ?)", {Long(3), Text("bad")}),
      Changed("INSERT INTO cf (k, v) VALUES (?, ?)", {Text("x"), Text("c")}), Rows("SELECT k, v FROM cf")}},
};

// ---------------------------------------------------------------------------------------
// Failures, and transactions with their commits.

const std::vector<Case> kFailureCases = {
    {"SyntaxError", {}, {Exec("SELEC 1").Want("42601"), Rows("SELECT * FROM")}},
    {"MissingObjects",
     {},
     {Rows("SELECT * FROM no_such_table").Want("42P01"), Rows("SELECT no_such_function(1)"),
      Exec("DROP TABLE no_such_table")}},
    {"FailureInsideTheResult",
     {},
     {Rows("SELECT 1 / (3 - x) AS q FROM generate_series(1, 5) x").Want("22012"),
      Rows("SELECT 1 / (3 - x) AS q FROM generate_series(1, 5) x", kForwardOnly),
      BoundRows("SELECT 1 / (3 - x) AS q FROM generate_series(1, ?) x", {Long(5)})}},
    {"RaisedWithDetailAndHint",
     {},
     {Exec("DO $$BEGIN RAISE EXCEPTION 'boom' USING DETAIL = 'the detail', HINT = 'the hint'; END$$").Want("boom"),
      Exec("DO $$BEGIN RAISE EXCEPTION USING ERRCODE = '22023', MESSAGE = 'own state'; END$$"),
      Exec("DO $$BEGIN RAISE EXCEPTION 'multi' USING DETAIL = E'line one\\nline two'; END$$")}},
    {"NoticesAndWarningsPass",
     {},
     {Exec("DO $$BEGIN RAISE NOTICE 'note'; RAISE WARNING 'warn'; END$$").Want("done"),
      Rows("SELECT 1 AS a; DO $$BEGIN RAISE NOTICE 'note'; END$$")}},
    {"UniqueViolation",
     {"CREATE TABLE uv (k int PRIMARY KEY)", "INSERT INTO uv VALUES (1)"},
     {Exec("INSERT INTO uv VALUES (1)").Want("Key (k)=(1) already exists."), Rows("SELECT count(*) FROM uv")}},
    {"LaterStatementOfATextFails",
     {"CREATE TABLE lf (k int)"},
     {Exec("INSERT INTO lf VALUES (1); SELECT 1 / 0").Want("22012"), Rows("SELECT count(*) FROM lf"),
      Rows("SELECT 1 AS a; SELECT 1 / 0 AS b"), Exec("INSERT INTO lf VALUES (2); INSERT INTO lf VALUES ('x')"),
      Rows("SELECT count(*) FROM lf")}},
    {"DeferredUniqueFailsAtCommit",
     {"CREATE TABLE du (k int UNIQUE DEFERRABLE INITIALLY DEFERRED)", "INSERT INTO du VALUES (1)"},
     {kBegin, Exec("INSERT INTO du VALUES (1)").Want("done"), kCommit.Want("23505"), Rows("SELECT count(*) FROM du"),
      kBegin, Changed("INSERT INTO du VALUES (?)", {Long(1)}), kCommit.Want("23505"), kBegin,
      Changed("INSERT INTO du VALUES (?)", {Long(2)}), kCommit.Want("done"), Rows("SELECT k FROM du ORDER BY k")}},
    {"CommitAfterAFailedStatement",
     {"CREATE TABLE ct (k int PRIMARY KEY)", "INSERT INTO ct VALUES (1)"},
     {kBegin, Exec("INSERT INTO ct VALUES (1)").Want("23505"), Rows("SELECT 1 AS a").Want("25P02"), kCommit,
      Rows("SELECT count(*) FROM ct"), kBegin, Exec("INSERT INTO ct VALUES (2)"), Exec("INSERT INTO ct VALUES (1)"),
      kCommit, Rows("SELECT k FROM ct ORDER BY k"), kBegin,
      Changed("INSERT INTO ct VALUES (?)", {Long(1)}).Want("23505"), Changed("INSERT INTO ct VALUES (?)", {Long(3)}),
      kCommit, Rows("SELECT k FROM ct ORDER BY k")}},
    {"RollbackAfterAFailedStatement",
     {"CREATE TABLE rb (k int PRIMARY KEY)"},
     {kBegin, Exec("INSERT INTO rb VALUES (1)"), Exec("INSERT INTO rb VALUES ('x')").Want("22P02"), kRollback,
      Rows("SELECT count(*) FROM rb"), kRollback}},
    {"Savepoints",
     {"CREATE TABLE sp (k int PRIMARY KEY)", "INSERT INTO sp VALUES (1)"},
     {kBegin, Exec("INSERT INTO sp VALUES (2)"), Do(Step::Op::Savepoint, "s1"),
      Exec("INSERT INTO sp VALUES (1)").Want("23505"), Do(Step::Op::RollbackToSavepoint, "s1").Want("done"),
      Exec("INSERT INTO sp VALUES (3)"), kCommit.Want("done"), Rows("SELECT k FROM sp ORDER BY k").Want("\"3\""),
      kBegin, Do(Step::Op::RollbackToSavepoint, "no_such_savepoint").Want("3B001"), kCommit}},
    {"TransactionCallsOutsideATransaction",
     {},
     {kCommit.Want("no transaction is active"), kRollback, Do(Step::Op::Savepoint, "s1"), Exec("COMMIT"),
      Exec("ROLLBACK")}},
    {"SnapshotTransaction",
     {"CREATE TABLE st (k int)", "INSERT INTO st VALUES (1)"},
     {kBeginSnapshot, Rows("SELECT count(*) FROM st"), Rows("SELECT 1 / 0 AS a").Want("22012"),
      Rows("SELECT count(*) FROM st"), Exec("INSERT INTO st VALUES (2)"), kCommit, Rows("SELECT count(*) FROM st")}},
    {"StatementTimeout",
     {},
     {Exec("SET statement_timeout = 200"),
      Rows("SELECT count(*) FROM generate_series(1, 1000000000)").Want("canceling statement due to statement timeout"),
      BoundRows("SELECT count(*) FROM generate_series(1, ?::bigint)", {Long(1000000000)}),
      Exec("SET statement_timeout = 0"), Rows("SELECT 1 AS a")}},
    {"DeferredTriggerRaisesAtCommit",
     {"CREATE TABLE dt (k int)",
      "CREATE FUNCTION dt_check() RETURNS trigger LANGUAGE plpgsql AS "
      "$$BEGIN IF NEW.k < 0 THEN RAISE EXCEPTION 'negative %', NEW.k USING DETAIL = 'checked at commit'; END IF; "
      "RETURN NULL; END$$",
      "CREATE CONSTRAINT TRIGGER dt_positive AFTER INSERT ON dt DEFERRABLE INITIALLY DEFERRED FOR EACH ROW "
      "EXECUTE FUNCTION dt_check()"},
     {kBegin, Exec("INSERT INTO dt VALUES (-1)").Want("done"), kCommit.Want("checked at commit"),
      Rows("SELECT count(*) FROM dt"), kBegin, Changed("INSERT INTO dt VALUES (?)", {Long(-2)}), kCommit,
      kBegin, Exec("INSERT INTO dt VALUES (1)"), Exec("SET CONSTRAINTS ALL IMMEDIATE"),
      Exec("INSERT INTO dt VALUES (-3)").Want("negative -3"), kCommit, Rows("SELECT count(*) FROM dt")}},
    // Row level security turned on by a client's statements: refused before the commit on
    // one of the server's tables (SetColumnKinds), run on another.
    {"ClientRowSecurity",
     {"CREATE TABLE rt (k int)", "CREATE TABLE ro (k int)"},
     {Do(Step::Op::ColumnKinds, "RT"), kBegin, ClientStatements(0), Exec("ALTER TABLE rt ENABLE ROW LEVEL SECURITY"),
      kEndClientSql.Want("turned on row level security on table rt"), kRollback, kBegin, ClientStatements(0),
      Exec("ALTER TABLE ro ENABLE ROW LEVEL SECURITY"), kEndClientSql.Want("done"), kCommit,
      Rows("SELECT relname, relrowsecurity::int FROM pg_class WHERE relname IN ('ro', 'rt') AND "
           "relnamespace = current_schema()::regnamespace ORDER BY relname")
          .Want("\"1\"")}},
    {"ClientTimeLimit",
     {},
     {kBegin, ClientStatements(1),
      Exec("SELECT count(*) FROM generate_series(1, 1000000000000)").Want(plat::db::kClientSqlTimeLimit),
      kEndClientSql, kRollback, Rows("SELECT 1 AS a")}},
    {"LostConnection",
     {},
     {Rows("SELECT 1 AS a"), kEndSession.Want("session ended: 1"), Rows("SELECT 2 AS b").Want("connection lost"),
      Rows("SELECT 3 AS c"), BoundRows("SELECT ? AS d", {Long(4)}), kCommit}},
    {"LostConnectionOfABoundStatement",
     {"CREATE TABLE lb (k int)"},
     {Changed("INSERT INTO lb VALUES (?)", {Long(1)}), kEndSession.Want("session ended: 1"),
      Changed("INSERT INTO lb VALUES (?)", {Long(2)}).Want("connection lost"),
      Changed("INSERT INTO lb VALUES (?)", {Long(3)})}},
    {"LostConnectionInATransaction",
     {"CREATE TABLE lt (k int)"},
     {kBegin, Exec("INSERT INTO lt VALUES (1)"), kEndSession.Want("session ended: 1"),
      kCommit.Want("connection lost"), kRollback, Rows("SELECT 1 AS a")}},
};

// ---------------------------------------------------------------------------------------
// Read-only connections: every write refused with ReadOnlyRefusal.

const std::vector<Case> kReadOnlyCases = {
    {"WritesRefused",
     {"CREATE TABLE rw (k int)", "INSERT INTO rw VALUES (1)", "CREATE SEQUENCE rw_seq"},
     {Exec("INSERT INTO rw VALUES (2)").Want("ReadOnlyRefusal: [25006]"),
      Changed("UPDATE rw SET k = ?", {Long(3)}).Want("ReadOnlyRefusal"), Exec("CREATE TABLE rw2 (a int)"),
      Exec("DELETE FROM rw"), Rows("SELECT nextval('rw_seq')"),
      Rows("WITH w AS (INSERT INTO rw VALUES (5) RETURNING k) SELECT k FROM w"), Rows("SELECT k FROM rw")},
     true},
    {"ReadsPass",
     {"CREATE TABLE rr (k int, v text)", "INSERT INTO rr VALUES (1, 'a'), (2, NULL)"},
     {Rows("SELECT k, v FROM rr ORDER BY k").Want("\"a\""), BoundRows("SELECT v FROM rr WHERE k = ?", {Long(1)}),
      Rows("SELECT k FROM rr ORDER BY k", kStream, "nnn"), Exec("SELECT 1")},
     true},
    {"RefusalInASnapshot",
     {"CREATE TABLE rs (k int)", "INSERT INTO rs VALUES (1)"},
     {kBeginSnapshot, Rows("SELECT count(*) FROM rs"), Exec("INSERT INTO rs VALUES (2)").Want("ReadOnlyRefusal"),
      Rows("SELECT count(*) FROM rs"), Changed("INSERT INTO rs VALUES (?)", {Long(3)}), kCommit,
      Rows("SELECT count(*) FROM rs")},
     true},
    // A client's query on the read-write connection runs read-only, in a transaction or a
    // savepoint of its own.
    {"ClientQueryRefusesWrites",
     {"CREATE TABLE cq (k int)", "INSERT INTO cq VALUES (1)"},
     {kClientQuery, Rows("SELECT k FROM cq"), Rows("INSERT INTO cq VALUES (2) RETURNING k").Want("ReadOnlyRefusal"),
      Rows("SELECT k FROM cq ORDER BY k", kStream, "nn"), kEndClientSql, kBegin, Exec("INSERT INTO cq VALUES (3)"),
      kClientQuery, Rows("SELECT count(*) FROM cq"), Rows("UPDATE cq SET k = 4 RETURNING k"),
      Rows("SELECT k FROM cq ORDER BY k", kStream, "nnn"), kEndClientSql, Exec("INSERT INTO cq VALUES (5)"), kCommit,
      Rows("SELECT k FROM cq ORDER BY k").Want("\"5\"")}},
};

// ---------------------------------------------------------------------------------------
// How each recordset type moves and counts: over three rows and over none, from a text and
// from a bound statement.

std::vector<Case> MovementCases() {
  struct Type {
    const char* name;
    RecordsetType type;
  };
  const Type kTypes[] = {{"Snapshot", RecordsetType::Snapshot},
                         {"Dynaset", RecordsetType::Dynaset},
                         {"Table", RecordsetType::Table},
                         {"ForwardOnly", RecordsetType::ForwardOnly},
                         {"Stream", RecordsetType::Stream}};
  // To the end and beyond, back, to either end and before the first, then past the columns.
  const std::string moves = "gxnnppplfnnnngpfp";
  const std::vector<std::string> setup = {"CREATE TABLE mv (k int, v text)",
                                          "INSERT INTO mv VALUES (1, 'a'), (2, NULL), (3, 'c')"};
  std::vector<Case> out;
  for (const Type& t : kTypes) {
    const std::string name = t.name;
    out.push_back({name + "Rows", setup, {Rows("SELECT k, v FROM mv ORDER BY k", t.type, moves).Want("\"c\"")}});
    out.push_back(
        {name + "BoundRows", setup, {BoundRows("SELECT k, v FROM mv WHERE k > ? ORDER BY k", {Long(0)}, t.type, moves)}});
    out.push_back({name + "NoRows", setup, {Rows("SELECT k, v FROM mv WHERE k > 3", t.type, moves)}});
    out.push_back({name + "InATransaction",
                   setup,
                   {kBegin, Rows("SELECT k, v FROM mv ORDER BY k", t.type, moves), kCommit}});
  }
  return out;
}

const std::vector<Case> kStreamCases = {
    {"LongStream",
     {},
     {Rows("SELECT g, repeat('s', g % 7) AS s FROM generate_series(1, 2500) g", kStream, "nne").Want("passed 2498 rows"),
      kBegin, Rows("SELECT g FROM generate_series(1, 40) g", kStream, "e"), kCommit}},
    // A cursor held beyond its transaction is computed whole at its declaration, one inside
    // a transaction as it is fetched. No move follows the one that failed: the ODBC engine's
    // recordset keeps no statement after a fetch that failed.
    {"StreamFailsOnTheWay",
     {},
     {Rows("SELECT 10 / (4 - x) AS q FROM generate_series(1, 6) x", kStream, "nnn").Want("22012"),
      Rows("SELECT 1 AS a"), kBegin, Rows("SELECT 10 / (2 - x) AS q FROM generate_series(1, 6) x", kStream, "n"),
      Rows("SELECT 1 AS a"), kRollback}},
    {"StreamLeftUnfinished",
     {},
     {Rows("SELECT g FROM generate_series(1, 100) g", kStream, "nn"),
      Rows("SELECT count(*) FROM pg_cursors").Want("\"0\"")}},
    {"StreamOfAnotherStatement", {}, {Rows("SHOW DateStyle", kStream, "nn"), Rows("VALUES (1), (2)", kStream, "nnn")}},
};

// ---------------------------------------------------------------------------------------
// Under a bound of one row, which the PostgreSQL engine has the database server check
// before it sends a row of a stream: the same values, names, failures and positions as
// without it, and a row past the bound refused as the ODBC engine refuses it.

constexpr int64_t kRowBound = 1 << 20;

// The cases of values by type, every query of them read as a stream, a client's and the
// server's own.
std::vector<Case> BoundValueCases() {
  std::vector<Case> out;
  for (const Case& c : kValueCases) {
    Case streamed = c;
    streamed.name += "Streamed";
    streamed.row_bytes = kRowBound;
    std::vector<Step> steps;
    for (const Step& s : c.steps) {
      if (s.op != Step::Op::Query) {
        steps.push_back(s);
        continue;
      }
      Step stream = s;
      stream.type = kStream;
      steps.push_back(stream);
      steps.push_back(kClientQuery);
      steps.push_back(stream);
      steps.push_back(kEndClientSql);
    }
    streamed.steps = std::move(steps);
    out.push_back(std::move(streamed));
  }
  return out;
}

Case Bounded(Case c) {
  c.row_bytes = kRowBound;
  return c;
}

const std::vector<Case> kBoundStreamCases = {
    Bounded({"SyntaxErrors",
             {},
             {Rows("SELECT * FROM", kStream).Want("42601"), Rows("SELECT 1 AS a FROM pg_class WHERE", kStream),
              Rows("SELECT 'unclosed", kStream), Rows("SELECT 1 AS a, (2 AS b", kStream), kClientQuery,
              Rows("SELECT * FROM", kStream), Rows("SELECT 'unclosed", kStream), kEndClientSql}}),
    Bounded({"MissingObjectsUnderABound",
             {"CREATE TABLE mo (k int)"},
             {Rows("SELECT no_such_column FROM mo", kStream).Want("42703"),
              Rows("SELECT * FROM no_such_table", kStream).Want("42P01"), kClientQuery,
              Rows("SELECT k, no_such_column FROM mo", kStream), kEndClientSql}}),
    Bounded({"FailuresOnTheWay",
             {},
             {Rows("SELECT 10 / (4 - x) AS q, repeat('t', x) AS t FROM generate_series(1, 6) x", kStream, "nnn")
                  .Want("22012"),
              kBegin, Rows("SELECT 10 / (2 - x) AS q, repeat('t', x) AS t FROM generate_series(1, 6) x", kStream, "n"),
              kRollback, kClientQuery,
              Rows("SELECT 10 / (3 - x) AS q, repeat('t', x) AS t FROM generate_series(1, 6) x", kStream, "nnn"),
              kEndClientSql, Rows("SELECT 1 AS a")}}),
    Bounded({"OrderLimitLocksAndSets",
             {"CREATE TABLE ol (k int, v text)", "INSERT INTO ol SELECT g, repeat('v', g) FROM generate_series(1, 9) g"},
             {Rows("SELECT k, v FROM ol ORDER BY k DESC LIMIT 4 OFFSET 1", kStream),
              Rows("SELECT v, k FROM ol ORDER BY v LIMIT 3", kStream),
              Rows("SELECT generate_series(1, 3) AS g, 'x' AS x", kStream),
              Rows("SELECT k, v FROM ol WHERE k < 3 ORDER BY k FOR UPDATE", kStream),
              Rows("WITH w AS (SELECT k, v FROM ol WHERE k > 6) SELECT v, v AS v FROM w ORDER BY k", kStream),
              Rows("(SELECT v FROM ol WHERE k = 2) UNION ALL (SELECT v FROM ol WHERE k = 1)", kStream),
              Rows("VALUES (1, 'a'), (2, 'b')", kStream), Rows("TABLE ol", kStream, "nn"),
              Rows("SELECT k FROM ol WHERE k = 1 -- a comment at the end", kStream), kClientQuery,
              Rows("SELECT k, v FROM ol ORDER BY k FOR UPDATE", kStream).Want("25006"), kEndClientSql, kClientQuery,
              Rows("SELECT k, v FROM ol ORDER BY k DESC", kStream), kEndClientSql}}),
    Bounded({"RowPastTheBound",
             {},
             {Rows("SELECT g, CASE WHEN g = 3 THEN repeat('x', 1100000) ELSE 'short' END AS t "
                   "FROM generate_series(1, 4) g",
                   kStream, "nnn")
                  .Want("ResultTooLarge"),
              Rows("SELECT 1 AS a"), kClientQuery,
              Rows("SELECT string_agg(repeat('y', 1000), '') AS t FROM generate_series(1, 2000)", kStream),
              kEndClientSql, Rows("SELECT decode(repeat('ab', 600000), 'hex') AS b", kStream),
              // The driver's dialect step read ARRAY[...] as a [name]; it is an array, past the bound.
              Rows("SELECT ARRAY[repeat('z', 600000), repeat('z', 600000)] AS a", kStream)
                  .Amended("ResultTooLarge: a row of the result is longer than the 1 MiB that one row may take "
                           "(ResultMemoryLimit): it was read no further"),
              Rows("SELECT 2 AS b")}}),
    // Rows of exactly the bound and one byte past it, as the connection receives them: a
    // text, a text with trailing blanks, Chinese texts (three bytes a character in the
    // database, two as received) and a column of a client's own type; a client's query and
    // the server's own.
    Bounded({"RowsAtTheBound",
             {"CREATE DOMAIN memo AS text",
              "CREATE TABLE at_bound (k int, m memo, b bpchar)",
              "INSERT INTO at_bound VALUES (1, repeat('m', 1048576), NULL), (2, repeat('m', 1048577), NULL), "
              "(3, NULL, repeat('b', 1048566) || '          '), (4, NULL, repeat('b', 1048567) || '          ')"},
             {Rows("SELECT length(m) AS n, m FROM at_bound WHERE k = 1", kStream),
              Rows("SELECT m FROM at_bound WHERE k = 1", kStream),
              Rows("SELECT m FROM at_bound WHERE k = 2", kStream).Want("ResultTooLarge"),
              Rows("SELECT b FROM at_bound WHERE k = 3", kStream),
              Rows("SELECT b FROM at_bound WHERE k = 4", kStream).Want("ResultTooLarge"),
              Rows("SELECT repeat(chr(20013), 524288) AS t", kStream),
              Rows("SELECT repeat(chr(20013), 524288) || 'x' AS t", kStream).Want("ResultTooLarge"),
              Rows("SELECT k, m FROM at_bound ORDER BY k", kStream, "nnn"), kClientQuery,
              Rows("SELECT m FROM at_bound WHERE k = 1", kStream),
              Rows("SELECT k, b FROM at_bound WHERE k > 2 ORDER BY k", kStream, "nnn"),
              Rows("SELECT repeat(chr(20013), 400000) AS t, 'x' AS u", kStream), kEndClientSql}}),
};

INSTANTIATE_TEST_SUITE_P(BoundValues, PgEnginesCase, ::testing::ValuesIn(BoundValueCases()), CaseName);
INSTANTIATE_TEST_SUITE_P(BoundStreams, PgEnginesCase, ::testing::ValuesIn(kBoundStreamCases), CaseName);
INSTANTIATE_TEST_SUITE_P(ValuesByType, PgEnginesCase, ::testing::ValuesIn(kValueCases), CaseName);
INSTANTIATE_TEST_SUITE_P(EscapesAndMarkers, PgEnginesCase, ::testing::ValuesIn(kEscapeCases), CaseName);
INSTANTIATE_TEST_SUITE_P(MoreEscapes, PgEnginesCase, ::testing::ValuesIn(MoreEscapeCases()), CaseName);
INSTANTIATE_TEST_SUITE_P(QuotedText, PgEnginesCase, ::testing::ValuesIn(kQuotedTextCases), CaseName);
INSTANTIATE_TEST_SUITE_P(ConnectKeywords, PgEnginesCase, ::testing::ValuesIn(ConnectKeywordCases()), CaseName);
INSTANTIATE_TEST_SUITE_P(BoundParameters, PgEnginesCase, ::testing::ValuesIn(kBoundCases), CaseName);
INSTANTIATE_TEST_SUITE_P(FailuresAndTransactions, PgEnginesCase, ::testing::ValuesIn(kFailureCases), CaseName);
INSTANTIATE_TEST_SUITE_P(ReadOnly, PgEnginesCase, ::testing::ValuesIn(kReadOnlyCases), CaseName);
INSTANTIATE_TEST_SUITE_P(RecordsetMovement, PgEnginesCase, ::testing::ValuesIn(MovementCases()), CaseName);
INSTANTIATE_TEST_SUITE_P(Streams, PgEnginesCase, ::testing::ValuesIn(kStreamCases), CaseName);

// ---------------------------------------------------------------------------------------
// Connects that fail: the same text from both engines.

struct ConnectCase {
  std::string name;
  // Appended to "ODBC;DSN=<the data source>"; {uid}, {pwd} and {port} (a port of the
  // loopback address where nothing listens) are filled in.
  std::string attributes;
  std::string want;
};

void PrintTo(const ConnectCase& c, std::ostream* os) { *os << c.name; }

// A loopback port bound by this test and not listening: a connect to it is refused, and no
// other program takes it meanwhile.
class SilentPort {
 public:
  SilentPort() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
      port_ = ntohs(a.sin_port);
    }
  }
  ~SilentPort() {
    if (fd_ >= 0) ::close(fd_);
  }
  int port() const { return port_; }
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

class PgEnginesConnect : public ::testing::TestWithParam<ConnectCase> {};

TEST_P(PgEnginesConnect, FailsWithTheOdbcEnginesText) {
  if (!PostgresConfigured()) GTEST_SKIP() << kNotConfigured;
  SilentPort silent;
  ASSERT_GT(silent.port(), 0);
  std::string connect = "ODBC;DSN=" + Env("LEDGER_TEST_PG_DSN") + GetParam().attributes;
  connect = Filled(connect, "{uid}", Env("LEDGER_TEST_PG_UID"));
  connect = Filled(connect, "{pwd}", Env("LEDGER_TEST_PG_PWD"));
  connect = Filled(connect, "{port}", std::to_string(silent.port()));
  // The answer with what differs from one cluster or run to another as the names of the
  // connect text's own places, as it was recorded.
  const auto attempt = [&] {
    std::string answer;
    try {
      auto db = plat::db::OpenOdbc(connect);
      answer = "connected";
    } catch (...) {
      answer = Raised(nullptr);
    }
    answer = Filled(answer, "port " + std::to_string(silent.port()) + " ", "port {port} ");
    if (!Env("LEDGER_TEST_PG_PORT").empty()) {
      answer = Filled(answer, "port " + Env("LEDGER_TEST_PG_PORT") + " ", "port {pgport} ");
    }
    return Filled(answer, "\"" + Env("LEDGER_TEST_PG_UID") + "\"", "\"{uid}\"");
  };
  const std::string pg = attempt();
  const std::string expected = Expected("connect " + GetParam().name);
  EXPECT_EQ(pg, expected) << "(expected: the ODBC engine's answer; actual: the PostgreSQL engine's)";
  EXPECT_THAT(expected, HasSubstr(GetParam().want));
}

INSTANTIATE_TEST_SUITE_P(
    ConnectFailures, PgEnginesConnect,
    ::testing::ValuesIn(std::vector<ConnectCase>{
        {"WrongPassword", ";UID={uid};PWD=not-the-password", "password authentication failed"},
        {"NoSuchRole", ";UID=ledger_no_such_role;PWD=x", "password authentication failed"},
        {"NothingListens", ";Servername=127.0.0.1;Port={port};UID={uid};PWD={pwd}", "Connection refused"},
        {"NoSuchDatabase", ";Database=ledger_no_such_database;UID={uid};PWD={pwd}", "does not exist"},
    }),
    [](const ::testing::TestParamInfo<ConnectCase>& info) { return info.param.name; });

// A data source that names several hosts is served by the first that answers: one that
// never answers takes only its share of the connect's time, a name that does not resolve
// and a port where nothing listens are passed over; the connection says which host it
// reached. When none answers, the failure names each host's.
TEST(PgEngines, AHostListIsServedByTheFirstHostThatAnswers) {
  if (!PostgresConfigured()) GTEST_SKIP() << kNotConfigured;
  const std::string port = Env("LEDGER_TEST_PG_PORT");
  if (port.empty()) GTEST_SKIP() << "LEDGER_TEST_PG_PORT is not set";
  SilentPort refused;
  SilentPort silent;  // listening, never accepting: the connect's startup goes unanswered
  ASSERT_GT(silent.port(), 0);
  ASSERT_EQ(::listen(silent.fd(), 8), 0);
  const std::string account = ";UID=" + Env("LEDGER_TEST_PG_UID") + ";PWD=" + Env("LEDGER_TEST_PG_PWD");
  struct Case {
    const char* name;
    std::string hosts, ports;
  } cases[] = {
      {"a silent first host", "127.0.0.1,127.0.0.1", std::to_string(silent.port()) + "," + port},
      {"a first name that does not resolve", "ledger-no-such-host.invalid,127.0.0.1", port + "," + port},
      {"nothing listens at the first", "127.0.0.1,127.0.0.1", std::to_string(refused.port()) + "," + port},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string connect =
        "ODBC;DSN=" + Env("LEDGER_TEST_PG_DSN") + ";Servername=" + c.hosts + ";Port=" + c.ports + account;
    std::unique_ptr<Database> db;
    try {
      db = plat::db::OpenOdbc(connect, 2);
    } catch (const plat::db::DbError& e) {
      FAIL() << e.what();
    }
    EXPECT_EQ(db->answering_host(), "127.0.0.1:" + port);
    EXPECT_EQ(db->QueryBound("SELECT 1", {}, RecordsetType::ForwardOnly)->GetValue(0).AsLong(), 1);
  }
  const std::string none = "ODBC;DSN=" + Env("LEDGER_TEST_PG_DSN") + ";Servername=127.0.0.1,127.0.0.1;Port=" +
                           std::to_string(silent.port()) + "," + std::to_string(refused.port()) + account;
  try {
    plat::db::OpenOdbc(none, 2);
    ADD_FAILURE() << "connected";
  } catch (const plat::db::DbError& e) {
    EXPECT_THAT(e.what(), HasSubstr("port " + std::to_string(silent.port()) + " failed: timeout expired"));
    EXPECT_THAT(e.what(), HasSubstr("Connection refused"));
  }
  // One host answers as it always did: nobody is named.
  auto single = plat::db::OpenOdbc("ODBC;DSN=" + Env("LEDGER_TEST_PG_DSN") + account, 2);
  EXPECT_EQ(single->answering_host(), "");
}

// Four hosts, each answering a new connection only once the test lets it: each is begun
// once the one before has had its share of the connect's 8 s, and goes on beside the next,
// so that the first, let answer after all four have begun, serves the connect with what is
// left of its time.
TEST(PgEngines, AHostThatAnswersLateKeepsWhatIsLeftOfTheConnectTime) {
  if (!PostgresConfigured()) GTEST_SKIP() << kNotConfigured;
  const std::string port = Env("LEDGER_TEST_PG_PORT");
  if (port.empty()) GTEST_SKIP() << "LEDGER_TEST_PG_PORT is not set";
  std::vector<std::unique_ptr<testdb::PgProxy>> hosts;
  std::string ports;
  for (int i = 0; i < 4; ++i) {
    std::string why;
    hosts.push_back(testdb::PgProxy::Start(std::atoi(port.c_str()), &why));
    ASSERT_TRUE(hosts.back()) << why;
    hosts.back()->HoldNew(true);
    ports += (i == 0 ? "" : ",") + std::to_string(hosts.back()->port());
  }
  const std::string connect = "ODBC;DSN=" + Env("LEDGER_TEST_PG_DSN") +
                              ";Servername=127.0.0.1,127.0.0.1,127.0.0.1,127.0.0.1;Port=" + ports + ";UID=" +
                              Env("LEDGER_TEST_PG_UID") + ";PWD=" + Env("LEDGER_TEST_PG_PWD");
  std::unique_ptr<Database> db;
  std::string failure;
  std::thread opening([&] {
    try {
      db = plat::db::OpenOdbc(connect, 8);
    } catch (const plat::db::DbError& e) {
      failure = e.what();
    }
  });
  // Until the last host's startup has come: every host has been begun.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (hosts.back()->Startups() == 0 && failure.empty() && std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  hosts.front()->HoldNew(false);
  opening.join();
  ASSERT_TRUE(db) << failure;
  EXPECT_EQ(db->answering_host(), "127.0.0.1:" + std::to_string(hosts.front()->port()));
  EXPECT_EQ(db->QueryBound("SELECT 1", {}, RecordsetType::ForwardOnly)->GetValue(0).AsLong(), 1);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(hosts[static_cast<size_t>(i)]->Startups(), 1) << i;
}

// ---------------------------------------------------------------------------------------
// Which engine OpenOdbc chooses.

TEST(PgEngines, OpenOdbcChoosesThePostgresEngineForPostgresDataSources) {
  if (!PostgresConfigured()) GTEST_SKIP() << kNotConfigured;
  std::string why;
  auto place = testdb::Place::Make(testdb::Kind::Postgres, &why);
  ASSERT_TRUE(place) << why;
  const std::string connect = "ODBC;DSN=" + place->dsn() + ";UID=" + place->uid() + ";PWD=" + place->pwd();
  auto chosen = plat::db::OpenOdbc(connect);
  auto reader = plat::db::OpenOdbcReader(connect);
  EXPECT_TRUE(plat::db::pg::IsPostgresEngine(*chosen));
  EXPECT_TRUE(plat::db::pg::IsPostgresEngine(*reader));
  EXPECT_TRUE(chosen->postgres());
}

// The server's texts are prepared on the connection once used a few times, the least
// recently used deallocated past the bound: a text that comes after hundreds of others and
// is used much is prepared as the first ones were, and what the connection holds prepared
// stays within the bound.
TEST(PgEngines, TheTextsPreparedAreThoseUsedMostRecently) {
  if (!PostgresConfigured()) GTEST_SKIP() << kNotConfigured;
  std::string why;
  auto place = testdb::Place::Make(testdb::Kind::Postgres, &why);
  ASSERT_TRUE(place) << why;
  auto db = plat::db::OpenOdbc("ODBC;DSN=" + place->dsn() + ";UID=" + place->uid() + ";PWD=" + place->pwd());
  const auto prepared = [&](const std::string& statement) {
    return db
        ->QueryBound("SELECT count(*) FROM pg_prepared_statements WHERE statement = ?", {Value::Text(statement)},
                     RecordsetType::ForwardOnly)
        ->GetValue(0)
        .AsLong();
  };
  const auto use = [&](int n, int times) {
    for (int i = 0; i < times; ++i) {
      EXPECT_EQ(db->QueryBound("SELECT ? + " + std::to_string(n), {Value::Long(i)}, RecordsetType::ForwardOnly)
                    ->GetValue(0)
                    .AsLong(),
                i + n);
    }
  };
  use(0, 1);
  EXPECT_EQ(prepared("SELECT $1 + 0"), 0) << "a text used once is not prepared";
  for (int n = 1; n <= 300; ++n) use(n, 3);
  EXPECT_EQ(prepared("SELECT $1 + 300"), 1) << "a late text used again and again is prepared";
  EXPECT_EQ(prepared("SELECT $1 + 1"), 0) << "the least recently used has gone";
  const long all = db->QueryBound("SELECT count(*) FROM pg_prepared_statements", {}, RecordsetType::ForwardOnly)
                       ->GetValue(0)
                       .AsLong();
  EXPECT_LE(all, 256);
  EXPECT_GE(all, 200);
}

TEST(PgEngines, AnotherDataSourceKeepsTheOdbcEngine) {
  std::string why;
  std::unique_ptr<testdb::SqliteOdbcSource> source = testdb::SqliteOdbcSource::Make(&why);
  if (!source) GTEST_SKIP() << why;
  std::unique_ptr<Database> db = plat::db::OpenOdbc("ODBC;DSN=" + source->dsn());
  EXPECT_FALSE(plat::db::pg::IsPostgresEngine(*db));
  EXPECT_FALSE(db->postgres());
  auto rs = db->Query("select 6 * 7 as answer", RecordsetType::ForwardOnly);
  ASSERT_EQ(rs->FieldCount(), 1);
  EXPECT_EQ(rs->FieldName(0), "answer");
  ASSERT_FALSE(rs->IsEOF());
  EXPECT_EQ(Shown(rs->GetValue(0)), "text \"42\"");
  rs->MoveNext();
  EXPECT_TRUE(rs->IsEOF());
}

}  // namespace
