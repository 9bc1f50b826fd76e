// Backup and restore: an SQLite set through SQLite's online backup, an ODBC set through the
// empty container and the table transfer; a backup takes its name only when complete, and a
// restore replaces the set only with a checked file.
#include "tools/backup.h"
#include "tools/base_data_copy.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>

#include <sqlite3.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "db/credentials.h"
#include "db/gateway.h"
#include "db/local_db.h"
#include "platform/files.h"
#include "platform/socket.h"
#include "platform/text.h"
#include "rules/layer_takes.h"
#include "tables/partners/Customer.h"
#include "tables/system/UserInfo.h"
#include "tests/tools/tool_fixture.h"

namespace {

using testdb::Kind;
using tooltest::Books;
using tooltest::Count;
using tooltest::Rows;

class Recorder : public CToolProgress {
 public:
  void Report(long done, long total) override {
    ++reports;
    last_done = done;
    last_total = total;
  }
  int reports = 0;
  long last_done = -1, last_total = -1;
};

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class BackupTest : public ::testing::TestWithParam<Kind> {
 protected:
  void SetUp() override {
    std::string why;
    books_ = Books::Make(GetParam(), 1, &why);
    if (!books_) GTEST_SKIP() << why;
    tooltest::FillFixture(books_->gw());
    dir_ = books_->place().dir() + "/backups";
    std::filesystem::create_directories(dir_);
    container_ = tooltest::MakeWorkDatabase(books_->place().dir());
  }

  // Changes the set after its backup: a customer more, one less, a new password.
  void ChangeTheSet() {
    CCustomerRecord added;
    added.CusCode = "C77";
    added.CompCode = "001";
    books_->gw().Upsert(added);
    books_->gw().ExecuteSql("delete * from Customer where CusCode = \"C02\" ");
    StoreCredential(books_->db(), "ADMIN", "001", "changed");
  }

  std::unique_ptr<Books> books_;
  std::string dir_, container_;
};

TEST_P(BackupTest, BackupHoldsTheSetAndRestoreBringsItBack) {
  const std::string file = dir_ + "/s1.mdb";
  std::map<std::string, std::vector<std::string>> before;
  for (const std::string& t : tooltest::FixtureTables()) before[t] = Rows(books_->db(), t);

  Recorder progress;
  BackupAccountSet(books_->Access(), container_, file, " ", &progress);
  EXPECT_GT(progress.reports, 0);
  EXPECT_EQ(progress.last_done, progress.last_total);
  EXPECT_FALSE(std::filesystem::exists(file + ".part"));
  std::string problem;
  ASSERT_TRUE(CheckBackupFile(file, &problem)) << problem;
  {
    auto copy = plat::db::OpenSqlite(file, false);
    for (const std::string& t : tooltest::FixtureTables()) {
      // The copy marks its users logged out; everything else is as in the set.
      if (t != "UserInfo") {
        EXPECT_EQ(Rows(*copy, t), before[t]) << t;
      }
    }
    EXPECT_EQ(Count(*copy, "UserInfo"), 2);
    EXPECT_TRUE(tooltest::PasswordIs(*copy, "ADMIN", "secret-1"));
  }

  ChangeTheSet();
  // A session's connection opened before the restore sees the restored books.
  auto session = books_->place().Connect();
  Recorder restored;
  RestoreAccountSet(books_->Access(), file, " ", &restored);
  EXPECT_GT(restored.reports, 0);
  EXPECT_EQ(restored.last_done, restored.last_total);
  for (const std::string& t : tooltest::FixtureTables()) {
    if (t != "UserInfo") {
      EXPECT_EQ(Rows(books_->db(), t), before[t]) << t;
    }
  }
  EXPECT_EQ(Rows(*session, "Customer"), before["Customer"]);
  EXPECT_TRUE(tooltest::PasswordIs(books_->db(), "ADMIN", "secret-1"));
  EXPECT_FALSE(tooltest::PasswordIs(books_->db(), "ADMIN", "changed"));
  EXPECT_EQ(Count(books_->db(), "UserInfo where active <> 'N'"), 0);
  // The set opens again on the restored books, as after a restart.
  books_->Reopen();
  EXPECT_EQ(Rows(books_->db(), "Customer"), before["Customer"]);
}

TEST_P(BackupTest, AFailedBackupLeavesTheEarlierOneInPlace) {
  const std::string file = dir_ + "/s1.mdb";
  BackupAccountSet(books_->Access(), container_, file, " ", nullptr);
  const std::string earlier = ReadFile(file);
  AccountSetAccess broken = books_->Access();
  broken.file = dir_ + "/missing/none.mdb";
  broken.gateway = nullptr;  // an SQLite set is copied from its open connection only
  broken.connect = "ODBC;DSN=no-such-source;UID=x;PWD=y";
  EXPECT_ANY_THROW(BackupAccountSet(broken, container_, file, " ", nullptr));
  EXPECT_EQ(ReadFile(file), earlier);
  EXPECT_FALSE(std::filesystem::exists(file + ".part"));
}

// The set's warehouses replaced by a view that never ends, as a client's statement can plant
// it. An SQLite set is copied by its pages, where no view runs; an ODBC set's reads of its
// rows stop at the limit, the earlier backup left in place.
TEST_P(BackupTest, ABackupOfASetThatStandsStillEndsAtItsLimit) {
  const std::string file = dir_ + "/s1.mdb";
  BackupAccountSet(books_->Access(), container_, file, " ", nullptr, 1);
  const std::string earlier = ReadFile(file);
  if (GetParam() == Kind::Postgres) {
    books_->db().Execute("DROP TABLE warehouse");
    books_->db().Execute("CREATE VIEW warehouse AS SELECT ''::varchar(20) AS whcode FROM pg_sleep(3600)");
  } else {
    books_->db().Execute("DROP TABLE Warehouse");
    books_->db().Execute(
        "CREATE VIEW Warehouse AS WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r) "
        "SELECT n AS WhCode FROM r WHERE n < 0");
  }
  Recorder progress;
  if (GetParam() == Kind::Sqlite) {
    BackupAccountSet(books_->Access(), container_, file, " ", &progress, 1);
    EXPECT_NE(ReadFile(file), earlier);
    return;
  }
  try {
    BackupAccountSet(books_->Access(), container_, file, " ", &progress, 1);
    ADD_FAILURE() << "the backup ended";
  } catch (const plat::db::StatementStopped& e) {
    EXPECT_NE(std::string(e.what()).find("reading Warehouse: "), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find(plat::db::kServingTimeLimit), std::string::npos) << e.what();
  }
  EXPECT_EQ(ReadFile(file), earlier);
  EXPECT_FALSE(std::filesystem::exists(file + ".part"));
}

TEST_P(BackupTest, ARestoreFromABadFileChangesNothing) {
  const std::string good = dir_ + "/good.mdb";
  BackupAccountSet(books_->Access(), container_, good, " ", nullptr);
  const std::string text = dir_ + "/notes.mdb";
  std::ofstream(text) << "not a database at all, but long enough to look like a header...";
  const std::string torn = dir_ + "/torn.mdb";
  {
    const std::string bytes = ReadFile(good);
    std::ofstream(torn, std::ios::binary) << bytes.substr(0, bytes.size() / 2);
  }
  const std::string other = dir_ + "/other.mdb";
  {
    auto db = plat::db::OpenSqlite(other, true);
    db->Execute("create table Something (a text)");
  }
  ChangeTheSet();
  const std::vector<std::string> customers = Rows(books_->db(), "Customer");
  for (const std::string& bad : {text, torn, other, dir_ + "/absent.mdb"}) {
    std::string problem;
    EXPECT_FALSE(CheckBackupFile(bad, &problem)) << bad;
    EXPECT_FALSE(problem.empty());
    EXPECT_ANY_THROW(RestoreAccountSet(books_->Access(), bad, " ", nullptr)) << bad;
    EXPECT_EQ(Rows(books_->db(), "Customer"), customers) << bad;
  }
  EXPECT_TRUE(tooltest::PasswordIs(books_->db(), "ADMIN", "changed"));
}

TEST_P(BackupTest, ABackupIsReadableByTheServersUserOnly) {
  // It replaces a file that others could read.
  const std::string file = dir_ + "/private.mdb";
  std::ofstream(file) << "an earlier file";
  ASSERT_EQ(chmod(file.c_str(), 0644), 0);
  BackupAccountSet(books_->Access(), container_, file, " ", nullptr);
  EXPECT_EQ(plat::FileMode(file), 0600);
  std::string problem;
  EXPECT_TRUE(CheckBackupFile(file, &problem)) << problem;
}

TEST_P(BackupTest, ARestoreFromABackupLackingATableIsRefusedWithTheTablesNamed) {
  const std::string file = dir_ + "/partial.mdb";
  BackupAccountSet(books_->Access(), container_, file, " ", nullptr);
  {
    auto copy = plat::db::OpenSqlite(file, false);
    copy->Execute("drop table VendorClass");
    copy->Execute("drop table Vendor");
  }
  ChangeTheSet();
  std::map<std::string, std::vector<std::string>> before;
  for (const std::string& t : tooltest::FixtureTables()) before[t] = Rows(books_->db(), t);
  const std::string lacks = "the backup lacks tables of the account set: Vendor, VendorClass";
  std::string problem;
  EXPECT_FALSE(CheckBackupFile(file, &problem));
  EXPECT_EQ(problem, lacks);
  try {
    RestoreAccountSet(books_->Access(), file, " ", nullptr);
    ADD_FAILURE() << "restored";
  } catch (const std::exception& e) {
    EXPECT_EQ(std::string(e.what()), lacks);
  }
  for (const std::string& t : tooltest::FixtureTables()) EXPECT_EQ(Rows(books_->db(), t), before[t]) << t;
  EXPECT_TRUE(tooltest::PasswordIs(books_->db(), "ADMIN", "changed"));
}

TEST_P(BackupTest, PlainPasswordsOfABackupBecomeHashes) {
  // A backup made before passwords were hashed: the password in its UserInfo row.
  const std::string file = dir_ + "/old.mdb";
  BackupAccountSet(books_->Access(), container_, file, " ", nullptr);
  {
    auto old = plat::db::OpenSqlite(file, false);
    old->Execute("delete from UserCredential");
    old->Execute("update UserInfo set userpassword = \"plain-9\" where userid = \"U02\"");
  }
  RestoreAccountSet(books_->Access(), file, " ", nullptr);
  EXPECT_TRUE(tooltest::PasswordIs(books_->db(), "U02", "plain-9"));
  EXPECT_EQ(Count(books_->db(), "UserInfo where userpassword <> ' '"), 0);
}

// The journal mode that an SQLite file's header names: 1 the rollback journal, 2 the
// write-ahead log; 0 when it cannot be read.
int JournalOf(const std::string& file) {
  const std::string bytes = ReadFile(file);
  return bytes.size() > 18 ? bytes[18] : 0;
}

// A backup goes into the folder that its check opened, whatever its path names later: a
// folder swapped for a link to another refuses it, nothing written in either; links planted
// at the target's name and its log's are replaced and removed, the files they lead to as
// they were. Through the staging folder on the target's file system or on another one.
TEST_P(BackupTest, ABackupReachesOnlyTheFolderItsCheckOpened) {
  const std::string victim = dir_ + "/victim";
  std::filesystem::create_directories(victim);
  std::ofstream(victim + "/v.mdb") << "a file of the server's";
  std::ofstream(victim + "/v.mdb-wal") << "its log";
  std::filesystem::create_directories(dir_ + "/d");
  {
    const CCheckedPath target(dir_ + "/d/s1.mdb");
    std::filesystem::rename(dir_ + "/d", dir_ + "/d.old");
    std::filesystem::create_directory_symlink(victim, dir_ + "/d");
    try {
      BackupAccountSet(books_->Access(), container_, target, " ", nullptr);
      ADD_FAILURE() << "backed up";
    } catch (const plat::db::DbError& e) {
      EXPECT_NE(std::string(e.what()).find("is no longer the folder that was checked"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(std::filesystem::exists(victim + "/s1.mdb"));
    EXPECT_TRUE(std::filesystem::is_empty(dir_ + "/d.old"));
  }
  // Another file system for the staged copies, where there is one.
  std::vector<std::string> stagings{dir_ + "/staging"};
  FileId here, shm;
  if (IdOf(dir_, &here) && IdOf("/dev/shm", &shm) && here.dev != shm.dev && ::access("/dev/shm", W_OK) == 0) {
    stagings.push_back("/dev/shm/ledger-staging-" + std::to_string(::getpid()));
  }
  for (const std::string& staging : stagings) {
    SCOPED_TRACE(staging);
    const std::string folder = dir_ + "/e";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    const CCheckedPath target(folder + "/s1.mdb");
    std::filesystem::create_symlink(victim + "/v.mdb", folder + "/s1.mdb");
    std::filesystem::create_hard_link(victim + "/v.mdb-wal", folder + "/s1.mdb-wal");
    BackupAccountSet(books_->Access(), container_, target, " ", nullptr, -1, staging);
    EXPECT_EQ(ReadFile(victim + "/v.mdb"), "a file of the server's");
    EXPECT_EQ(ReadFile(victim + "/v.mdb-wal"), "its log");
    EXPECT_FALSE(std::filesystem::is_symlink(folder + "/s1.mdb"));
    EXPECT_FALSE(std::filesystem::exists(folder + "/s1.mdb-wal"));
    std::string problem;
    EXPECT_TRUE(CheckBackupFile(folder + "/s1.mdb", &problem)) << problem;
    // Nothing else is left beside it.
    std::vector<std::string> beside;
    for (const auto& e : std::filesystem::directory_iterator(folder)) beside.push_back(e.path().filename().string());
    EXPECT_EQ(beside, std::vector<std::string>{"s1.mdb"});
    std::filesystem::remove_all(staging);
  }
}

// A backup is in the rollback journal, so that a reader of it leaves nothing beside it, and
// it is restored so; an empty log and its shared memory beside a backup (what a reader of
// one in the write-ahead log leaves) hold nothing and are no reason to refuse it. The
// restored SQLite set keeps its write-ahead log.
TEST_P(BackupTest, ABackupReadByAnotherReaderIsRestored) {
  const std::string file = dir_ + "/s1.mdb";
  BackupAccountSet(books_->Access(), container_, file, " ", nullptr);
  EXPECT_EQ(JournalOf(file), 1);
  {
    sqlite3* reader = nullptr;
    ASSERT_EQ(sqlite3_open_v2(file.c_str(), &reader, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(reader, "select count(*) from Customer", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(reader);
  }
  for (const char* side : {"-wal", "-shm", "-journal"}) EXPECT_FALSE(std::filesystem::exists(file + side)) << side;
  const std::vector<std::string> customers = Rows(books_->db(), "Customer");
  for (const bool log_beside : {false, true}) {
    SCOPED_TRACE(log_beside ? "an empty log beside it" : "alone");
    if (log_beside) {
      std::ofstream(file + "-wal");
      std::ofstream(file + "-shm") << std::string(32768, '\0');
    }
    ChangeTheSet();
    RestoreAccountSet(books_->Access(), file, " ", nullptr);
    EXPECT_EQ(Rows(books_->db(), "Customer"), customers);
    if (GetParam() == Kind::Sqlite) EXPECT_EQ(JournalOf(books_->place().path()), 2);
  }
  EXPECT_EQ(ReadFile(file + "-wal"), "");
}

// Reports nothing; runs `then` when the tool reaches `point`.
class AtPoint : public CToolProgress {
 public:
  AtPoint(std::string point, std::function<void()> then) : point_(std::move(point)), then_(std::move(then)) {}
  void Report(long, long) override {}
  void Reached(const std::string& point) override {
    if (point == point_) then_();
  }

 private:
  std::string point_;
  std::function<void()> then_;
};

// A restore reads the backup that its check opened, as it was checked: a backup that
// another program holds open for writing (a writer at work, a shared mapping of it) is
// refused, and so is one that a program would open for writing while it is read (the read
// lease held from the check), one written in place after the check, and one that a link
// took the place of after the check; the set as it was each time.
TEST_P(BackupTest, ARestoreReadsTheCheckedBackupAtOneMoment) {
  const std::string file = dir_ + "/s1.mdb", other = dir_ + "/other.mdb";
  BackupAccountSet(books_->Access(), container_, file, " ", nullptr);
  ChangeTheSet();
  BackupAccountSet(books_->Access(), container_, other, " ", nullptr);
  const std::vector<std::string> before = Rows(books_->db(), "Customer");
  auto refused = [&](const std::string& says, CToolProgress* progress, const CCheckedFile* checked = nullptr) {
    try {
      if (checked != nullptr) {
        RestoreAccountSet(books_->Access(), *checked, " ", progress);
      } else {
        RestoreAccountSet(books_->Access(), file, " ", progress);
      }
      ADD_FAILURE() << "restored";
    } catch (const plat::db::DbError& e) {
      EXPECT_NE(std::string(e.what()).find(says), std::string::npos) << e.what();
    }
    EXPECT_EQ(Rows(books_->db(), "Customer"), before);
  };
  sqlite3* writer = nullptr;
  ASSERT_EQ(sqlite3_open_v2(file.c_str(), &writer, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(writer, "BEGIN IMMEDIATE; INSERT INTO Customer (CusCode, CompCode) VALUES ('W1', '001')",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  refused("holds the file " + file + " open for writing: refused", nullptr);
  EXPECT_EQ(sqlite3_exec(writer, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(writer);
  std::string problem;
  EXPECT_TRUE(CheckBackupFile(file, &problem)) << problem;  // the writer has gone
  {
    // A shared mapping that can write the file, its descriptor closed.
    const int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    void* map = ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    ASSERT_NE(map, MAP_FAILED);
    refused("open for writing: refused", nullptr);
    ::munmap(map, 4096);
  }
  {
    // A program that would open it for writing while it is read: its open waits for the
    // lease (here it does not wait, and is told so), and the restore is refused.
    CCheckedFile checked(file);
    ASSERT_EQ(checked.HoldReadLease(), "");
    if (!checked.leased()) std::cout << "no read lease on this file system: the case of a writer's open is not run\n";
    if (checked.leased()) {
      int opened = 0;
      AtPoint writing("backup-read", [&] {
        opened = ::open(file.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (opened >= 0) ::close(opened);
      });
      refused("was written while it was read: refused", &writing, &checked);
      EXPECT_LT(opened, 0);
    }
  }
  {
    // Written in place after the check (the same file, other bytes).
    CCheckedFile checked(file);
    ASSERT_EQ(checked.HoldReadLease(), "");
    const std::string bytes = ReadFile(other);
    if (checked.leased()) {
      // The lease keeps writers off: the change is made as the lease's end lets it.
      ::fcntl(checked.fd(), F_SETLEASE, F_UNLCK);
    }
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
    refused("was changed since it was checked: refused", nullptr, &checked);
  }
  RestoreAccountSet(books_->Access(), file, " ", nullptr);
  EXPECT_EQ(Count(books_->db(), "Customer where CusCode = 'W1'"), 0);  // the other backup's rows now
  BackupAccountSet(books_->Access(), container_, other, " ", nullptr);
  ChangeTheSet();
  const CCheckedFile checked(other);
  std::filesystem::remove(other);
  std::filesystem::create_symlink(file, other);
  try {
    RestoreAccountSet(books_->Access(), checked, " ", nullptr);
    ADD_FAILURE() << "restored";
  } catch (const plat::db::DbError& e) {
    EXPECT_NE(std::string(e.what()).find("is no longer the file that was checked"), std::string::npos) << e.what();
  }
  EXPECT_EQ(Rows(books_->db(), "Customer"), before);
}

// A serving SQLite set whose clients write between every two steps of its backup: the
// copy reads the moment it began to its end in one pass of its pages, the writes answered
// meanwhile, and the backup holds the set as it was at that moment.
TEST(ServingSqliteBackup, EndsInOnePassWhileAnotherConnectionWritesBetweenItsSteps) {
  std::string why;
  auto books = Books::Make(Kind::Sqlite, 1, &why);
  if (!books) GTEST_SKIP() << why;
  tooltest::FillFixture(books->gw());
  const std::string dir = books->place().dir() + "/backups";
  std::filesystem::create_directories(dir);
  const std::string container = tooltest::MakeWorkDatabase(books->place().dir());
  // Some MiB of customers, so that the copy takes many steps.
  books->db().Execute(
      "WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r WHERE n < 4000) "
      "INSERT INTO Customer (CompCode, CusCode, Address) SELECT '001', 'F' || n, hex(randomblob(90)) FROM r");
  books->db().Execute("UPDATE Customer SET LastMoney = 0 WHERE CusCode = 'C01'");
  // A client's connection of its own, as client statements have.
  auto client = books->place().Connect();
  class Writing : public CToolProgress {
   public:
    explicit Writing(plat::db::Database& db) : db_(db) {}
    void Report(long done, long total) override {
      ++reports;
      went_back = went_back || done < last;
      last = done;
      pages = total;
      // Far more steps than its pages take: it began again.
      if (reports > 1000) throw ToolStopped();
      db_.Execute("UPDATE Customer SET LastMoney = LastMoney + 1 WHERE CusCode = 'C01'");
    }
    int reports = 0;
    long last = 0, pages = 0;
    bool went_back = false;

   private:
    plat::db::Database& db_;
  } writing(*client);
  const std::string file = dir + "/s1.mdb";
  BackupAccountSet(books->Access(), container, file, " ", &writing);
  EXPECT_FALSE(writing.went_back);
  EXPECT_GT(writing.pages, 3 * 256);
  EXPECT_LE(writing.reports, writing.pages / 256 + 2);
  std::string problem;
  ASSERT_TRUE(CheckBackupFile(file, &problem)) << problem;
  auto copy = plat::db::OpenSqlite(file, false);
  EXPECT_EQ(Count(*copy, "Customer"), 4002);
  EXPECT_EQ(Count(*copy, "Customer where CusCode = 'C01' and LastMoney = 0"), 1);
  EXPECT_EQ(Count(books->db(), "Customer where CusCode = 'C01' and LastMoney = " + std::to_string(writing.reports)), 1);
}

INSTANTIATE_TEST_SUITE_P(Engines, BackupTest, ::testing::Values(Kind::Sqlite, Kind::Postgres),
                         [](const ::testing::TestParamInfo<Kind>& i) { return testdb::KindName(i.param); });

TEST(RestoreAcrossEngines, ABackupOfAnSqliteSetFillsAnOdbcSet) {
  std::string why;
  auto jet = Books::Make(Kind::Sqlite, 1, &why);
  auto odbc = Books::Make(Kind::Postgres, 2, &why);
  if (!odbc) GTEST_SKIP() << why;
  tooltest::FillFixture(jet->gw());
  const std::string file = jet->place().dir() + "/jet.mdb";
  BackupAccountSet(jet->Access(), tooltest::MakeWorkDatabase(jet->place().dir()), file, " ", nullptr);
  CCustomerRecord stray;
  stray.CusCode = "STRAY";
  stray.CompCode = "001";
  odbc->gw().Upsert(stray);
  odbc->changes.clear();
  RestoreAccountSet(odbc->Access(), file, " ", nullptr);
  for (const std::string& t : tooltest::FixtureTables()) {
    if (t != "UserInfo") {
      EXPECT_EQ(Rows(odbc->db(), t), Rows(jet->db(), t)) << t;
    }
  }
  EXPECT_EQ(Count(odbc->db(), "UserInfo where active = 'N'"), 2);
  EXPECT_TRUE(tooltest::PasswordIs(odbc->db(), "U02", "secret-2"));
  // The restored rows were announced to the set's clients.
  EXPECT_FALSE(odbc->changes.empty());
}

// What a client's statements may store in a PostgreSQL set's columns, which the records
// of the set cannot all hold: a rate that is NaN, an infinity, the least and the largest
// doubles, a minus zero; a yes/no of any whole number of its column. The backup carries
// each (a NaN as its text, which SQLite cannot hold as a number) and its restore gives the
// same rows.
TEST(BackupValues, EveryValueOfAPostgresSetComesBackAsItWasStored) {
  std::string why;
  auto books = Books::Make(Kind::Postgres, 1, &why);
  if (!books) GTEST_SKIP() << why;
  tooltest::FillFixture(books->gw());
  plat::db::Database& db = books->db();
  db.ExecuteBound(
      "INSERT INTO exchange (fcurrency, compcode, fname, exchange) VALUES ('NAN', '001', 'nan', 'NaN'), "
      "('INF', '001', 'inf', 'Infinity'), ('MIN', '001', 'minf', '-Infinity'), ('TNY', '001', 'tiny', 5e-324), "
      "('MAX', '001', 'max', 1.7976931348623157e308), ('NGZ', '001', 'negz', '-0'), ('ONE', '001', 'one', 1)",
      {});
  db.ExecuteBound(
      "INSERT INTO districtcode (distcode, compcode, distname, grade, endflag) VALUES ('D2', '001', 'a', 1, 2), "
      "('DM1', '001', 'b', 1, -1), ('DMAX', '001', 'c', 1, 32767), ('DMIN', '001', 'd', 1, -32768)",
      {});
  auto held = [&db] {
    std::vector<std::string> rows;
    for (const char* sql : {"SELECT fname || '=' || exchange::text FROM exchange ORDER BY fname",
                            "SELECT distcode || '=' || endflag::text FROM districtcode ORDER BY distcode"}) {
      auto rs = db.QueryBound(sql, {}, plat::db::RecordsetType::ForwardOnly);
      for (; !rs->IsEOF(); rs->MoveNext()) rows.push_back(rs->GetValue(0).AsText());
    }
    return rows;
  };
  const std::vector<std::string> stored = held();
  ASSERT_EQ(stored.size(), 11u);
  const std::string dir = books->place().dir();
  const std::string file = dir + "/values.mdb";
  BackupAccountSet(books->Access(), tooltest::MakeWorkDatabase(dir), file, " ", nullptr);
  std::string problem;
  ASSERT_TRUE(CheckBackupFile(file, &problem)) << problem;
  {
    auto copy = plat::db::OpenSqlite(file, false);
    EXPECT_EQ(Count(*copy, "Exchange where FName = 'nan' and Exchange = 'NaN'"), 1);
    EXPECT_EQ(Count(*copy, "Exchange where FName = 'inf' and Exchange = 9e999"), 1);
    EXPECT_EQ(Count(*copy, "Exchange where FName = 'minf' and Exchange = -9e999"), 1);
    EXPECT_EQ(Count(*copy, "Exchange where FName = 'negz' and Exchange = 'MinusZero'"), 1);
    EXPECT_EQ(Count(*copy, "DistrictCode where DistCode = 'DMIN' and EndFlag = -32768"), 1);
  }
  db.ExecuteBound("UPDATE exchange SET exchange = 0", {});
  db.ExecuteBound("UPDATE districtcode SET endflag = 0", {});
  RestoreAccountSet(books->Access(), file, " ", nullptr);
  EXPECT_EQ(held(), stored);
}

// Rows longer than an SQLite set's connections hold, stored by a client on PostgreSQL: the
// backup carries them, a restore into a PostgreSQL set brings them back whole, and a
// restore or a base-data copy into an SQLite set refuses them naming the row, the set as
// it was.
TEST(BackupValues, ALongRowOfAPostgresSetIsCarriedWholeOrRefusedNamingIt) {
  std::string why;
  auto books = Books::Make(Kind::Postgres, 1, &why);
  if (!books) GTEST_SKIP() << why;
  tooltest::FillFixture(books->gw());
  auto sqlite = Books::Make(Kind::Sqlite, 2, &why);
  ASSERT_TRUE(sqlite) << why;
  tooltest::FillFixture(sqlite->gw());
  const std::string dir = books->place().dir();
  const std::string container = tooltest::MakeWorkDatabase(dir);
  struct Case {
    const char* name;
    const char* update;
  };
  const Case cases[] = {
      {"a memo of 1,100,000 bytes", "UPDATE customer SET memo = repeat('m', 1100000) WHERE cuscode = 'C01'"},
      {"two texts of 600,000 bytes",
       "UPDATE customer SET memo = repeat('m', 600000), address = repeat('a', 600000) WHERE cuscode = 'C01'"},
  };
  plat::db::Database& db = books->db();
  auto lengths = [&db] {
    auto rs = db.QueryBound("SELECT length(memo) + length(address) FROM customer WHERE cuscode = 'C01'", {},
                            plat::db::RecordsetType::ForwardOnly);
    return rs->IsEOF() ? -1L : static_cast<long>(rs->GetValue(0).AsDouble());
  };
  const std::vector<std::string> kept = Rows(sqlite->db(), "Customer");
  // A client's result reads no row past 1 MiB; a tool's reads are not a client's.
  plat::db::SetRowBytesLimit(1 << 20, "ResultMemoryLimit");
  struct Unbound {
    ~Unbound() { plat::db::SetRowBytesLimit(0, std::string()); }
  } unbound;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    db.ExecuteBound(c.update, {});
    const long stored = lengths();
    ASSERT_GT(stored, 1L << 20);
    const std::string file = dir + "/long.mdb";
    BackupAccountSet(books->Access(), container, file, " ", nullptr);
    std::string problem;
    EXPECT_TRUE(CheckBackupFile(file, &problem)) << problem;
    db.ExecuteBound("UPDATE customer SET memo = '', address = '' WHERE cuscode = 'C01'", {});
    RestoreAccountSet(books->Access(), file, " ", nullptr);
    EXPECT_EQ(lengths(), stored);
    const std::string refusal = "table Customer holds a row (CusCode C01, CompCode 001) of ";
    try {
      RestoreAccountSet(sqlite->Access(), file, " ", nullptr);
      ADD_FAILURE() << "restored into SQLite";
    } catch (const plat::db::DbError& e) {
      EXPECT_NE(std::string(e.what()).find("the backup's " + refusal), std::string::npos) << e.what();
    }
    EXPECT_EQ(Rows(sqlite->db(), "Customer"), kept);
    try {
      const plat::db::ThreadRowBound row_bound(0, "SqliteMemoryLimit");
      auto reader = OpenReader(books->Access());
      CBaseDataStage stage(*reader, container, std::string(), -1, nullptr);
      BaseDataCopy(sqlite->gw(), stage.database(), nullptr, sqlite->place().path(), 0);
      ADD_FAILURE() << "copied into SQLite";
    } catch (const plat::db::DbError& e) {
      EXPECT_NE(std::string(e.what()).find("the source account set's " + refusal), std::string::npos) << e.what();
    }
    EXPECT_EQ(Rows(sqlite->db(), "Customer"), kept);
  }
}

// The installation's work file made before the postings kept their layer marks: without
// CostLayerMade and without CostLayerTake's Mark. The backup of an ODBC set (PostgreSQL, and
// another ODBC data source) into it carries those rows too, whether the server has opened
// the file since, which brings it up to date, or not: the copy brings its target up to date.
TEST(BackupOfAnOdbcSet, FromAnOlderContainerCarriesTheLayerMarks) {
  struct OdbcSet {
    std::unique_ptr<Books> pg;
    std::unique_ptr<testdb::SqliteOdbcSource> other;
    std::unique_ptr<CDbGateway> gw;
    AccountSetAccess access;
    std::string dir;
  };
  std::vector<OdbcSet> sets;
  std::string why;
  if (auto pg = Books::Make(Kind::Postgres, 1, &why)) {
    OdbcSet s;
    s.access = pg->Access();
    s.dir = pg->place().dir();
    s.pg = std::move(pg);
    sets.push_back(std::move(s));
  }
  if (auto other = testdb::SqliteOdbcSource::Make(&why)) {
    OdbcSet s;
    EnsureDescribedTables(*other->Connect());
    s.gw = std::make_unique<CDbGateway>(1);
    s.gw->OpenOdbc(other->dsn(), "", "");
    s.access.number = 1;
    s.access.gateway = s.gw.get();
    s.access.open = true;
    s.access.odbc = true;
    s.access.connect = OdbcConnectText(other->dsn(), "", "");
    s.dir = std::filesystem::path(other->file()).parent_path().string();
    s.other = std::move(other);
    sets.push_back(std::move(s));
  }
  if (sets.empty()) GTEST_SKIP() << why;
  for (OdbcSet& set : sets) {
    CDbGateway& gw = *set.access.gateway;
    CCostLayerMadeRecord made;
    made.IDKey = "L1";
    made.Mark = "00000000000000000042";
    ASSERT_EQ(gw.Upsert(made), 1);
    CCostLayerTakeRecord take;
    take.OutKey = "O1";
    take.LayerTable = "FIFOCost";
    take.IDKey = "L1";
    take.Qty = 2;
    take.Mark = made.Mark;
    ASSERT_EQ(gw.Upsert(take), 1);
    const std::string fresh = tooltest::MakeWorkDatabase(set.dir);
    for (const bool opened : {false, true}) {
      SCOPED_TRACE(std::string(set.pg ? "PostgreSQL" : "other ODBC") + (opened ? ", opened" : ", not opened"));
      const std::string container = set.dir + "/old.mdb";
      const std::string file = set.dir + "/s1.mdb";
      RemoveDatabaseFile(container);
      std::filesystem::copy_file(fresh, container);
      {
        auto old = plat::db::OpenSqlite(container, /*create=*/false);
        old->Execute("DROP TABLE CostLayerMade");
        old->Execute("ALTER TABLE CostLayerTake DROP COLUMN Mark");
      }
      if (opened) {
        CLocalDb work;
        ASSERT_EQ(work.Open(container, ""), 1);
      }
      BackupAccountSet(set.access, container, file, " ", nullptr);
      auto copy = plat::db::OpenSqlite(file, /*create=*/false);
      for (const char* table : {"CostLayerMade", "CostLayerTake"}) {
        EXPECT_EQ(Rows(*copy, table), Rows(gw.database(), table)) << table;
        EXPECT_EQ(Count(*copy, table), 1) << table;
      }
      EXPECT_EQ(Count(*copy, "CostLayerTake where Mark = '00000000000000000042'"), 1);
    }
  }
}

// A tool's connection of its own to an ODBC set whose database takes the connection and then
// never answers (a listener that accepts nothing) fails at the login timeout of a set's own
// connections instead of holding the tool thread.
TEST(ToolReaders, AConnectThatIsNeverAnsweredFails) {
  std::string why;
  auto place = testdb::Place::Make(Kind::Postgres, &why);
  if (!place) GTEST_SKIP() << why;
  plat::TcpListener silent;
  ASSERT_TRUE(silent.Open(0, 5, &why)) << why;
  AccountSetAccess set;
  set.odbc = true;
  set.connect = OdbcConnectText(place->dsn() + ";Servername=127.0.0.1;Port=" + std::to_string(silent.LocalPort()),
                                place->uid(), place->pwd());
  EXPECT_THROW(OpenReader(set), plat::db::DbError);
}

TEST(BackupFiles, RemoveTakesTheSideFilesToo) {
  std::string why;
  auto books = Books::Make(Kind::Sqlite, 1, &why);
  const std::string file = books->place().dir() + "/x.mdb";
  for (const char* side : {"", "-wal", "-shm"}) std::ofstream(file + side) << "x";
  RemoveDatabaseFile(file);
  for (const char* side : {"", "-wal", "-shm"}) EXPECT_FALSE(std::filesystem::exists(file + side));
}

}  // namespace
