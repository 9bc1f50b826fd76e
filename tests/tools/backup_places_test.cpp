// Where a backup reads and writes: an SQLite set is copied from the database it serves,
// through its own connection, whatever became of its file's path; the copy is made on the
// target's file system after a check of its room, and an earlier backup with its journal
// stays whole until the new one has its name, also when the backup fails or is killed.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "db/gateway.h"
#include "platform/db/db.h"
#include "tables/partners/Customer.h"
#include "tests/support/sanitized.h"
#include "tests/tools/tool_fixture.h"
#include "tools/backup.h"
#include "tools/base_data_copy.h"
#include "tools/tool_files.h"

namespace {

using testdb::Kind;
using tooltest::Books;
using tooltest::Count;
using tooltest::Rows;
using tooltest::Tmpfs;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> Entries(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The bytes of the database that the SQLite connection serves.
long long DatabaseBytes(plat::db::Database& db) {
  auto pages = db.QueryBound("PRAGMA page_count", {}, plat::db::RecordsetType::ForwardOnly);
  auto size = db.QueryBound("PRAGMA page_size", {}, plat::db::RecordsetType::ForwardOnly);
  return static_cast<long long>(pages->GetValue(0).AsDouble() * size->GetValue(0).AsDouble());
}

// An older backup in rollback journal whose last transaction was cut off: its file holds
// half-written pages and its hot journal what they held. Whole only with the journal.
void MakeTornOlderBackup(const std::string& scratch, const std::string& file, long rows) {
  const std::string source = scratch + "/older-source.mdb";
  std::filesystem::remove(source);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(source.c_str(), &db), SQLITE_OK);
  std::string fill = "PRAGMA journal_mode=DELETE; CREATE TABLE t (n INTEGER PRIMARY KEY, v TEXT); BEGIN;";
  for (long i = 0; i < rows; ++i) fill += "INSERT INTO t (v) VALUES (hex(randomblob(200)));";
  fill += "COMMIT; PRAGMA cache_size = 2; BEGIN; UPDATE t SET v = 'torn';";
  ASSERT_EQ(sqlite3_exec(db, fill.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  // The transaction spilled its pages into the file: what a power cut leaves.
  std::filesystem::copy_file(source, file, std::filesystem::copy_options::overwrite_existing);
  std::filesystem::copy_file(source + "-journal", file + "-journal", std::filesystem::copy_options::overwrite_existing);
  sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(db);
}

// Whether a copy of the older backup and its journal, elsewhere, is whole with its rows.
void ExpectOlderBackupWhole(const std::string& file, const std::string& scratch, long rows) {
  const std::string look = scratch + "/look.mdb";
  std::filesystem::remove(look + "-journal");
  std::filesystem::copy_file(file, look, std::filesystem::copy_options::overwrite_existing);
  ASSERT_TRUE(std::filesystem::exists(file + "-journal")) << "the older backup's journal is gone";
  std::filesystem::copy_file(file + "-journal", look + "-journal");
  auto db = plat::db::OpenSqlite(look, false);
  auto check = db->QueryBound("PRAGMA integrity_check", {}, plat::db::RecordsetType::ForwardOnly);
  EXPECT_EQ(check->GetValue(0).AsText(), "ok");
  EXPECT_EQ(Count(*db, "t"), rows);
  EXPECT_EQ(Count(*db, "t where v = 'torn'"), 0);
}

class BackupPlaces : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    books_ = Books::Make(Kind::Sqlite, 1, &why);
    ASSERT_TRUE(books_) << why;
    tooltest::FillFixture(books_->gw());
    dir_ = books_->place().dir();
    container_ = tooltest::MakeWorkDatabase(dir_);
    std::filesystem::create_directories(dir_ + "/backups");
  }

  // Changes the set: a customer more, one less.
  void ChangeTheSet() {
    CCustomerRecord added;
    added.CusCode = "C77";
    added.CompCode = "001";
    books_->gw().Upsert(added);
    books_->gw().ExecuteSql("delete * from Customer where CusCode = \"C02\" ");
  }

  std::unique_ptr<Books> books_;
  std::string dir_, container_;
};

// The set's file replaced by an older copy while it serves, its log beside it, or removed:
// the backup is of what the set serves, and the set's log stays, so that it goes on
// serving (and saving) as before.
TEST_F(BackupPlaces, ASetWhoseFileWasReplacedOrRemovedIsBackedUpFromWhatItServes) {
  const std::string path = books_->place().path();
  for (const bool removed : {false, true}) {
    SCOPED_TRACE(removed ? "removed" : "replaced by an older copy");
    if (removed) {
      std::filesystem::remove(path);
    } else {
      std::filesystem::copy_file(path, dir_ + "/older.mdb", std::filesystem::copy_options::overwrite_existing);
      ChangeTheSet();
      std::filesystem::rename(dir_ + "/older.mdb", path);
    }
    const std::vector<std::string> serving = Rows(books_->db(), "Customer");
    const std::string file = dir_ + "/backups/s1.mdb";
    BackupAccountSet(books_->Access(), container_, file, " ", nullptr);
    auto copy = plat::db::OpenSqlite(file, false);
    EXPECT_EQ(Rows(*copy, "Customer"), serving);
    EXPECT_EQ(Count(*copy, "Customer where CusCode = 'C77'"), 1);
    if (!removed) {
      EXPECT_TRUE(std::filesystem::exists(path + "-wal"));
      EXPECT_TRUE(std::filesystem::exists(path + "-shm"));
    }
    // The set saves and reads as before.
    CCustomerRecord more;
    more.CusCode = removed ? "C91" : "C90";
    more.CompCode = "001";
    EXPECT_EQ(books_->gw().Upsert(more), 1);
    EXPECT_EQ(Count(books_->db(), "Customer where CusCode = '" + more.CusCode + "'"), 1);
  }
  // The copy of the served set also feeds a tool that reads it (the base-data copy).
  const std::string file = dir_ + "/served.mdb";
  CopyServingSet(books_->Access(), file, nullptr);
  auto copy = plat::db::OpenSqlite(file, false);
  EXPECT_EQ(Rows(*copy, "Customer"), Rows(books_->db(), "Customer"));
}

// The set's thread makes the copy's steps between its passes, each of which saves through
// the set's connection: the saves go on beside the copy, which is whole and holds the set
// as it was when it began.
TEST_F(BackupPlaces, TheCopyIsMadeInStepsOnTheSetsThreadBetweenItsPasses) {
  books_->db().Execute("CREATE TABLE Filler (v BLOB)");
  books_->db().Execute(
      "INSERT INTO Filler WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r WHERE n < 800) "
      "SELECT randomblob(4000) FROM r");
  std::mutex lock;
  std::condition_variable wake;
  std::vector<std::function<void()>> queue;
  bool stop = false;
  int passes = 0;
  std::thread set_thread([&] {
    std::unique_lock<std::mutex> hold(lock);
    for (;;) {
      wake.wait(hold, [&] { return stop || !queue.empty(); });
      if (queue.empty()) return;
      auto task = std::move(queue.front());
      queue.erase(queue.begin());
      hold.unlock();
      task();
      // A pass after the task: a save through the set's own connection.
      CCustomerRecord saved;
      saved.CusCode = "P" + std::to_string(passes);
      saved.CompCode = "001";
      books_->gw().Upsert(saved);
      hold.lock();
      ++passes;
    }
  });
  AccountSetAccess access = books_->Access();
  access.on_set = [&](std::function<void()> task) {
    std::lock_guard<std::mutex> hold(lock);
    queue.push_back(std::move(task));
    wake.notify_all();
  };
  const std::string file = dir_ + "/backups/s1.mdb";
  BackupAccountSet(access, container_, file, " ", nullptr);
  {
    std::lock_guard<std::mutex> hold(lock);
    stop = true;
    wake.notify_all();
  }
  set_thread.join();
  ASSERT_GT(passes, 3);  // the copy took several steps
  auto copy = plat::db::OpenSqlite(file, false);
  auto check = copy->QueryBound("PRAGMA integrity_check", {}, plat::db::RecordsetType::ForwardOnly);
  EXPECT_EQ(check->GetValue(0).AsText(), "ok");
  EXPECT_EQ(Count(*copy, "Customer where CusCode like 'P%'"), 0);
  EXPECT_EQ(Count(books_->db(), "Customer where CusCode like 'P%'"), passes);
  EXPECT_EQ(Count(*copy, "Filler"), 800);
}

// A backup onto an older one that has a hot journal, on a file system without room for the
// copy and the reserve: refused before it writes, naming the room it needs; the older
// backup and its journal as they were. With room it is refused too, the older backup and
// its journal as they were (a stop between the new file's rename and the journal's removal
// would leave the journal to be rolled into the new file); once the older backup's journal
// is rolled back, the new one takes the name and the old journal is gone.
TEST_F(BackupPlaces, ABackupWithoutRoomIsRefusedAndTheOlderBackupStaysWhole) {
  const long long copy = DatabaseBytes(books_->db());
  const std::string scratch = dir_ + "/scratch";
  std::filesystem::create_directories(scratch);
  const long rows = 300;
  // The older backup alone is some 150 KiB with its journal.
  Tmpfs small(dir_ + "/small", kBackupReserve + copy / 2 + (512 << 10));
  if (!small.mounted()) GTEST_SKIP() << small.why();
  const std::string older = small.dir() + "/s1.mdb";
  MakeTornOlderBackup(scratch, older, rows);
  const std::string file_before = ReadFile(older), journal_before = ReadFile(older + "-journal");
  try {
    BackupAccountSet(books_->Access(), container_, older, " ", nullptr, -1, dir_ + "/staging");
    ADD_FAILURE() << "backed up";
  } catch (const plat::db::DbError& e) {
    EXPECT_NE(std::string(e.what()).find("not enough room for the backup"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("MiB kept free"), std::string::npos) << e.what();
  }
  EXPECT_TRUE(ReadFile(older) == file_before);
  EXPECT_TRUE(ReadFile(older + "-journal") == journal_before);
  EXPECT_EQ(Entries(small.dir()), (std::vector<std::string>{"s1.mdb", "s1.mdb-journal"}));
  ExpectOlderBackupWhole(older, scratch, rows);
  // Nothing is left for the next start either.
  EXPECT_TRUE(std::filesystem::is_empty(dir_ + "/staging"));

  Tmpfs roomy(dir_ + "/roomy", kBackupReserve + 2 * copy + (4 << 20));
  ASSERT_TRUE(roomy.mounted()) << roomy.why();
  const std::string target = roomy.dir() + "/s1.mdb";
  MakeTornOlderBackup(scratch, target, rows);
  const std::string roomy_before = ReadFile(target), roomy_journal = ReadFile(target + "-journal");
  try {
    BackupAccountSet(books_->Access(), container_, target, " ", nullptr, -1, dir_ + "/staging");
    ADD_FAILURE() << "backed up over a journal that holds a transaction";
  } catch (const plat::db::DbError& e) {
    EXPECT_NE(std::string(e.what()).find("holds changes"), std::string::npos) << e.what();
  }
  EXPECT_TRUE(ReadFile(target) == roomy_before);
  EXPECT_TRUE(ReadFile(target + "-journal") == roomy_journal);
  EXPECT_EQ(Entries(roomy.dir()), (std::vector<std::string>{"s1.mdb", "s1.mdb-journal"}));
  ExpectOlderBackupWhole(target, scratch, rows);
  EXPECT_TRUE(std::filesystem::is_empty(dir_ + "/staging"));
  // Opened, the older backup rolls its journal back; a zeroed journal left beside it (as a
  // persistent journal leaves one) holds nothing and goes with the old file.
  {
    auto older_db = plat::db::OpenSqlite(target, false);
    EXPECT_EQ(Count(*older_db, "t"), rows);
  }
  {
    std::ofstream zeroed(target + "-journal", std::ios::binary | std::ios::trunc);
    zeroed << std::string(512, '\0');
  }
  BackupAccountSet(books_->Access(), container_, target, " ", nullptr, -1, dir_ + "/staging");
  EXPECT_EQ(Entries(roomy.dir()), std::vector<std::string>{"s1.mdb"});
  std::string problem;
  EXPECT_TRUE(CheckBackupFile(target, &problem)) << problem;
  EXPECT_TRUE(std::filesystem::is_empty(dir_ + "/staging"));
}

// An older backup in the write-ahead log whose last rows are in its log only: refused as a
// target (a stop after the rename would leave the log to be read into the new file), the
// file and its log as they were; a log that SQLite would not read is no reason.
TEST_F(BackupPlaces, ABackupOntoAnOlderOneWhoseLogHoldsPagesIsRefused) {
  const std::string source = dir_ + "/wal-source.mdb", older = dir_ + "/backups/s1.mdb";
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(source.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db,
                         "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0; CREATE TABLE t (v TEXT);"
                         "INSERT INTO t VALUES ('in the log only');",
                         nullptr, nullptr, nullptr),
            SQLITE_OK)
      << sqlite3_errmsg(db);
  std::filesystem::copy_file(source, older);
  std::filesystem::copy_file(source + "-wal", older + "-wal");
  sqlite3_close(db);
  const std::string file_before = ReadFile(older), log_before = ReadFile(older + "-wal");
  try {
    BackupAccountSet(books_->Access(), container_, older, " ", nullptr, -1, dir_ + "/staging");
    ADD_FAILURE() << "backed up over a log that holds pages";
  } catch (const plat::db::DbError& e) {
    EXPECT_NE(std::string(e.what()).find("holds changes"), std::string::npos) << e.what();
  }
  EXPECT_TRUE(ReadFile(older) == file_before);
  EXPECT_TRUE(ReadFile(older + "-wal") == log_before);
  EXPECT_EQ(Entries(dir_ + "/backups"), (std::vector<std::string>{"s1.mdb", "s1.mdb-wal"}));
  {
    std::filesystem::copy_file(older, dir_ + "/look.mdb");
    std::filesystem::copy_file(older + "-wal", dir_ + "/look.mdb-wal");
    auto look = plat::db::OpenSqlite(dir_ + "/look.mdb", false);
    EXPECT_EQ(Count(*look, "t where v = 'in the log only'"), 1);
  }
  // A link at the log's name, to a log elsewhere, is no log of the older backup's: it goes,
  // the log behind it as it was.
  for (const bool hard : {false, true}) {
    SCOPED_TRACE(hard ? "a hard link" : "a symbolic link");
    std::filesystem::remove(older + "-wal");
    std::filesystem::remove(dir_ + "/elsewhere-wal");
    std::ofstream(dir_ + "/elsewhere-wal", std::ios::binary) << log_before;
    if (hard) {
      std::filesystem::create_hard_link(dir_ + "/elsewhere-wal", older + "-wal");
    } else {
      std::filesystem::create_symlink(dir_ + "/elsewhere-wal", older + "-wal");
    }
    BackupAccountSet(books_->Access(), container_, older, " ", nullptr, -1, dir_ + "/staging");
    EXPECT_EQ(Entries(dir_ + "/backups"), std::vector<std::string>{"s1.mdb"});
    EXPECT_TRUE(ReadFile(dir_ + "/elsewhere-wal") == log_before);
  }
  std::ofstream(older + "-wal", std::ios::trunc) << "not a log";
  BackupAccountSet(books_->Access(), container_, older, " ", nullptr, -1, dir_ + "/staging");
  EXPECT_EQ(Entries(dir_ + "/backups"), std::vector<std::string>{"s1.mdb"});
}

// The base-data copy's copy of a serving set lies in a staging folder on the sets' own file
// system: one that would leave less than the reserve free there is refused before it writes.
TEST_F(BackupPlaces, ACopyOfAServingSetKeepsTheReserveFree) {
  const long long copy = DatabaseBytes(books_->db());
  Tmpfs small(dir_ + "/small", kBackupReserve + copy / 2 + (256 << 10));
  if (!small.mounted()) GTEST_SKIP() << small.why();
  const std::string file = small.dir() + "/source.mdb";
  try {
    CopyServingSet(books_->Access(), file, nullptr);
    ADD_FAILURE() << "copied";
  } catch (const plat::db::DbError& e) {
    EXPECT_NE(std::string(e.what()).find("not enough room for the copy of the account set"), std::string::npos)
        << e.what();
  }
  std::filesystem::remove(file);
  Tmpfs roomy(dir_ + "/roomy", kBackupReserve + 2 * copy + (4 << 20));
  ASSERT_TRUE(roomy.mounted()) << roomy.why();
  CopyServingSet(books_->Access(), roomy.dir() + "/source.mdb", nullptr);
  auto copied = plat::db::OpenSqlite(roomy.dir() + "/source.mdb", false);
  EXPECT_EQ(Rows(*copied, "Customer"), Rows(books_->db(), "Customer"));
}

// A backup killed halfway through its copy on another file system: the older backup as it
// was, and what the copy left (in its own folder beside the target) goes at the next start,
// so that the next backup finds the room it needs.
TEST_F(BackupPlaces, AKilledBackupLeavesTheOlderOneAndItsPartGoesAtTheNextStart) {
  // The backup runs in a forked child of this many-threaded process, which a sanitizer's
  // own locks, held by another thread at the fork, can leave hanging.
  if (testsupport::kSanitized) GTEST_SKIP() << "a forked child of a sanitized process may hang in the sanitizer's locks";
  books_->db().Execute("CREATE TABLE Filler (v BLOB)");
  books_->db().Execute(
      "INSERT INTO Filler WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r WHERE n < 1000) "
      "SELECT randomblob(4000) FROM r");
  const long long copy = DatabaseBytes(books_->db());
  Tmpfs other(dir_ + "/other", kBackupReserve + 2 * copy + (4 << 20));
  if (!other.mounted()) GTEST_SKIP() << other.why();
  const std::string target = other.dir() + "/s1.mdb", staging = dir_ + "/staging";
  BackupAccountSet(books_->Access(), container_, target, " ", nullptr, -1, staging);
  const std::string older = ReadFile(target);
  ChangeTheSet();
  // The backup in a child process, which is killed at 40% of its copy.
  class KillAt : public CToolProgress {
   public:
    void Report(long done, long total) override {
      if (total > 0 && done * 10 >= total * 4) ::kill(::getpid(), SIGKILL);
    }
  };
  ::fflush(nullptr);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    KillAt progress;
    try {
      BackupAccountSet(books_->Access(), container_, target, " ", &progress, -1, staging);
    } catch (...) {
    }
    ::_exit(3);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  EXPECT_TRUE(ReadFile(target) == older);
  std::vector<std::string> left = Entries(other.dir());
  ASSERT_EQ(left.size(), 2u);
  EXPECT_EQ(left[0].rfind(CPartFolder::kPrefix, 0), 0u) << left[0];
  EXPECT_EQ(::access((other.dir() + "/" + left[0]).c_str(), F_OK), 0);
  struct stat st {};
  ASSERT_EQ(::stat((other.dir() + "/" + left[0]).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // The next start clears it.
  EXPECT_EQ(ClearStaging(staging), "");
  EXPECT_EQ(Entries(other.dir()), std::vector<std::string>{"s1.mdb"});
  BackupAccountSet(books_->Access(), container_, target, " ", nullptr, -1, staging);
  auto copy_db = plat::db::OpenSqlite(target, false);
  EXPECT_EQ(Count(*copy_db, "Customer where CusCode = 'C77'"), 1);
  EXPECT_EQ(Entries(other.dir()), std::vector<std::string>{"s1.mdb"});
}

// A backup beside which a journal holds a transaction (a writer cut off halfway) is not its
// committed state: its restore is refused, asking to try again, whatever lock some program
// holds on it (here a reader's lock on the byte a writer holds); the set as it was.
TEST_F(BackupPlaces, ARestoreOfABackupWithAHotJournalIsRefused) {
  const std::string file = dir_ + "/backups/s1.mdb";
  BackupAccountSet(books_->Access(), container_, file, " ", nullptr);
  // A transaction of another program cut off in the backup: its journal is hot.
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "PRAGMA cache_size = 2; BEGIN; UPDATE Customer SET CusName = 'torn'; "
                               "CREATE TABLE Spill AS WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r "
                               "WHERE n < 2000) SELECT randomblob(1000) AS v FROM r",
                           nullptr, nullptr, nullptr),
              SQLITE_OK)
        << sqlite3_errmsg(db);
    const std::string cut = dir_ + "/cut";
    std::filesystem::create_directories(cut);
    std::filesystem::copy_file(file, cut + "/s1.mdb");
    std::filesystem::copy_file(file + "-journal", cut + "/s1.mdb-journal");
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    std::filesystem::remove(file);
    std::filesystem::copy_file(cut + "/s1.mdb", file);
    std::filesystem::copy_file(cut + "/s1.mdb-journal", file + "-journal");
  }
  ChangeTheSet();
  const std::vector<std::string> before = Rows(books_->db(), "Customer");
  const int locker = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(locker, 0);
  struct flock lock {};
  lock.l_type = F_RDLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0x40000001;  // the byte a writer holds while its transaction is open
  lock.l_len = 1;
  ASSERT_EQ(::fcntl(locker, F_OFD_SETLK, &lock), 0);
  try {
    RestoreAccountSet(books_->Access(), file, " ", nullptr);
    ADD_FAILURE() << "restored";
  } catch (const plat::db::DbError& e) {
    EXPECT_NE(std::string(e.what()).find("the backup is being written"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("try again: refused"), std::string::npos) << e.what();
  }
  ::close(locker);
  EXPECT_EQ(Rows(books_->db(), "Customer"), before);
  EXPECT_EQ(Count(books_->db(), "Customer where CusName = 'torn'"), 0);
}

// Where no read lease keeps writers off a backup (the check took none), a change that a
// program makes while the backup is read, through a shared mapping whose page it had
// written before (which moves none of the file's times), is seen by reading it twice: the
// restore is refused, the set as it was.
TEST_F(BackupPlaces, WithoutALeaseAChangeThroughAMappingIsSeenByReadingTwice) {
  books_->db().Execute("CREATE TABLE Filler (v BLOB)");
  books_->db().Execute(
      "INSERT INTO Filler WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r WHERE n < 700) "
      "SELECT randomblob(4000) FROM r");
  const std::string file = dir_ + "/backups/s1.mdb";
  BackupAccountSet(books_->Access(), container_, file, " ", nullptr);
  ChangeTheSet();
  const std::vector<std::string> before = Rows(books_->db(), "Customer");
  const int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  auto* map = static_cast<char*>(::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
  ::close(fd);
  ASSERT_NE(static_cast<void*>(map), MAP_FAILED);
  // The page written once before the check (its times move then, not at later writes).
  volatile char* page = map;
  page[4000] = static_cast<char>(page[4000] ^ 1);
  page[4000] = static_cast<char>(page[4000] ^ 1);
  {
    const CCheckedFile checked(file);  // no lease taken
    ASSERT_FALSE(checked.leased());
    class ChangeOnce : public CToolProgress {
     public:
      explicit ChangeOnce(char* at) : at_(at) {}
      void Report(long done, long) override {
        if (done > 0 && !changed_) {
          changed_ = true;
          volatile char* at = at_;
          *at = static_cast<char>(*at ^ 0x5a);
        }
      }

     private:
      char* at_;
      bool changed_ = false;
    } change(map + 4000);
    try {
      RestoreAccountSet(books_->Access(), checked, " ", &change);
      ADD_FAILURE() << "restored";
    } catch (const plat::db::DbError& e) {
      EXPECT_NE(std::string(e.what()).find("was written while it was read: refused"), std::string::npos) << e.what();
    }
  }
  ::munmap(map, 4096);
  EXPECT_EQ(Rows(books_->db(), "Customer"), before);
}

// The least room seen free on a folder's file system at each report of a tool's progress.
class LeastRoom : public CToolProgress {
 public:
  explicit LeastRoom(const std::string& folder) : folder_(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}
  ~LeastRoom() override { ::close(folder_); }
  void Report(long, long) override { Look(); }
  void Look() { least = std::min(least, FreeRoom(folder_)); }
  long long least = 1LL << 62;

 private:
  int folder_;
};

// Some MiB of customers in an account set, so that its copies take room.
void FillCustomers(plat::db::Database& db) {
  db.Execute(
      "WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r WHERE n < 20000) "
      "INSERT INTO Customer (CompCode, CusCode, Address) SELECT '001', 'F' || n, hex(randomblob(90)) FROM r");
}

// An SQLite account set of its own on the file system of `folder` (the sets' file system),
// its file made from the work database.
struct SetOn {
  SetOn(const std::string& folder, const std::string& container, int number) : file(folder + "/data.mdb") {
    MakeEmptySetFile(container, file);
    gw.OpenDao(file);
    tooltest::FillFixture(gw);
  }
  AccountSetAccess Access() {
    AccountSetAccess a;
    a.number = gw.account_set();
    a.gateway = &gw;
    a.open = true;
    a.file = file;
    return a;
  }
  std::string file;
  CDbGateway gw{2};
};

long long Bytes(const std::string& file) { return static_cast<long long>(std::filesystem::file_size(file)); }

// A restore or a base-data copy on a sets' file system without the room for what it
// writes there and the reserve: refused before it writes or as it writes, naming the room
// it needs, the set as it was and the reserve still free.
TEST(RoomOfTheSets, ARestoreOrABaseDataCopyWithoutRoomIsRefusedAndLeavesTheSetAsItWas) {
  std::string why;
  auto books = Books::Make(Kind::Sqlite, 1, &why);
  if (!books) GTEST_SKIP() << why;
  tooltest::FillFixture(books->gw());
  FillCustomers(books->db());
  const std::string dir = books->place().dir();
  const std::string container = tooltest::MakeWorkDatabase(dir);
  const std::string backup = dir + "/s1.mdb";
  BackupAccountSet(books->Access(), container, backup, " ", nullptr);
  const long long copy = Bytes(backup), empty = Bytes(container);
  struct Case {
    const char* name;
    long long room;  // beside the reserve and the set's file
    const char* refusal;
  };
  const Case cases[] = {
      {"a restore without room for its staged copy", copy / 2, "not enough room for the restore's staged copy"},
      {"a restore without room for the set's log", copy + copy / 2, "not enough room for the restore's log"},
      {"a base-data copy without room for its staged copy", empty + copy / 2, "the base-data copy's staged copy"},
      {"a base-data copy without room in its target", copy / 2, "not enough room for the base-data copy into"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string mount = dir + "/sets" + std::to_string(++n);
    const bool copying = std::string(c.name).find("base-data") != std::string::npos;
    const bool staging_short = std::string(c.refusal).find("staged") != std::string::npos;
    // The set's file first, on a file system of its size and the reserve and the room.
    std::string made = dir + "/made" + std::to_string(n);
    std::filesystem::create_directories(made);
    long long set_bytes = 0;
    {
      SetOn probe(made, container, 2);
      set_bytes = Bytes(probe.file) + Bytes(probe.file + "-wal");
    }
    Tmpfs sets(mount, kBackupReserve + set_bytes + c.room + (1 << 20));
    if (!sets.mounted()) GTEST_SKIP() << sets.why();
    SetOn set(sets.dir(), container, 2);
    const std::vector<std::string> before = Rows(set.gw.database(), "Customer");
    const std::string staging = sets.dir() + "/.ledgerd/staging";
    LeastRoom watch(sets.dir());
    try {
      if (!copying) {
        RestoreAccountSet(set.Access(), backup, " ", &watch, staging);
      } else {
        // The source's rows staged on the sets' file system, or (its target short of
        // room) elsewhere.
        const std::string stage_root = staging_short ? staging : dir + "/staging" + std::to_string(n);
        auto source = plat::db::OpenSqlite(backup, false);
        CBaseDataStage stage(*source, container, stage_root, -1, &watch);
        BaseDataCopy(set.gw, stage.database(), &watch, set.file, Bytes(stage.file()));
      }
      ADD_FAILURE() << "not refused";
    } catch (const plat::db::DbError& e) {
      EXPECT_NE(std::string(e.what()).find(c.refusal), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find("MiB"), std::string::npos) << e.what();
    }
    watch.Look();
    EXPECT_GE(watch.least, kBackupReserve);
    EXPECT_EQ(Rows(set.gw.database(), "Customer"), before);
  }
}

// A base-data copy of a PostgreSQL set whose staged file would leave the sets' file system
// less than the reserve: stopped as it fills, naming the room, the reserve still free and
// nothing of it left there.
TEST(RoomOfTheSets, ABaseDataCopyOfAPostgresSetWithoutRoomForItsStagedCopyIsStopped) {
  std::string why;
  auto books = Books::Make(Kind::Postgres, 1, &why);
  if (!books) GTEST_SKIP() << why;
  tooltest::FillFixture(books->gw());
  books->db().Execute(
      "INSERT INTO customer (compcode, cuscode, address) SELECT '001', 'F' || n, md5(n::text) || md5((n + 1)::text) "
      "|| md5((n + 2)::text) FROM generate_series(1, 40000) AS n");
  const std::string dir = books->place().dir();
  const std::string container = tooltest::MakeWorkDatabase(dir);
  Tmpfs sets(dir + "/sets", kBackupReserve + Bytes(container) + (2 << 20));
  if (!sets.mounted()) GTEST_SKIP() << sets.why();
  const std::string staging = sets.dir() + "/.ledgerd/staging";
  LeastRoom watch(sets.dir());
  try {
    auto reader = OpenReader(books->Access());
    CBaseDataStage stage(*reader, container, staging, -1, &watch);
    ADD_FAILURE() << "staged";
  } catch (const plat::db::DbError& e) {
    EXPECT_NE(std::string(e.what()).find("the base-data copy's staged copy"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("MiB"), std::string::npos) << e.what();
  }
  watch.Look();
  EXPECT_GE(watch.least, kBackupReserve);
  EXPECT_TRUE(std::filesystem::is_empty(staging));
}

// An ODBC set's backup writes its copy on the target's file system only: the sets' file
// system (where the tools stage their copies) keeps its room, whatever the copy's size.
TEST(BackupPlacesOdbc, TheSetsFileSystemKeepsItsRoom) {
  std::string why;
  auto books = Books::Make(Kind::Postgres, 1, &why);
  if (!books) GTEST_SKIP() << why;
  tooltest::FillFixture(books->gw());
  const std::string dir = books->place().dir();
  const std::string container = tooltest::MakeWorkDatabase(dir);
  const long long size = static_cast<long long>(std::filesystem::file_size(container));
  Tmpfs sets(dir + "/sets", kBackupReserve + size / 2);
  if (!sets.mounted()) GTEST_SKIP() << sets.why();
  const std::string staging = sets.dir() + "/.ledgerd/staging";
  std::filesystem::create_directories(staging);
  const int sets_folder = ::open(sets.dir().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(sets_folder, 0);
  class Watch : public CToolProgress {
   public:
    explicit Watch(int folder) : folder_(folder) {}
    void Report(long, long) override { least = std::min(least, FreeRoom(folder_)); }
    long long least = 1LL << 62;

   private:
    int folder_;
  } watch(sets_folder);
  std::filesystem::create_directories(dir + "/backups");
  BackupAccountSet(books->Access(), container, dir + "/backups/s1.mdb", " ", &watch, -1, staging);
  ::close(sets_folder);
  EXPECT_GE(watch.least, kBackupReserve);
  EXPECT_LT(watch.least, 1LL << 62);  // it was looked at
  std::string problem;
  EXPECT_TRUE(CheckBackupFile(dir + "/backups/s1.mdb", &problem)) << problem;
}

}  // namespace
