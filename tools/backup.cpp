#include "tools/backup.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "db/connection_renewal.h"
#include "db/credentials.h"
#include "db/gateway.h"
#include "message/value_access.h"
#include "platform/db/db.h"
#include "platform/files.h"
#include "platform/mutex.h"
#include "platform/process.h"
#include "tables/record.h"
#include "tables/registry.h"
#include "tables/schema.h"
#include "tools/table_transfer.h"
#include "tools/tool_files.h"

using plat::db::DbError;
using plat::db::RecordsetType;

std::unique_ptr<plat::db::Database> OpenReader(const AccountSetAccess& set) {
  // A data source that takes the connection and then stands still fails the connect after
  // the login timeout of a set's own connections.
  if (set.odbc) return plat::db::OpenOdbc(set.connect, CConnectionRenewal::kLoginTimeoutSeconds);
  // Opened by its path, an SQLite set's file could be another than the one the set serves
  // (replaced or removed meanwhile), and the connection would take its log for its own.
  throw DbError("an SQLite account set is read through its own connection only");
}

void RemoveDatabaseFile(const std::string& file) {
  std::error_code ec;
  std::filesystem::remove(file, ec);
  for (const std::string& side : SideFileSuffixes()) std::filesystem::remove(file + side, ec);
}

namespace {

// The text encoding of every SQLite file the server makes.
constexpr const char* kSetEncoding = "UTF-8";

std::string Errno() { return std::strerror(errno); }

// A whole number of MiB, rounded up, for the console.
std::string Mib(long long bytes) { return std::to_string((std::max(bytes, 0LL) + (1LL << 20) - 1) >> 20); }

// Refuses a copy of `bytes` (`what`, as the console is told of it) that would leave less
// than the reserve free on the file system of the open folder `folder`, before anything
// is written there.
void CheckRoom(int folder, const std::string& what, long long bytes) {
  const long long free = FreeRoom(folder);
  if (free < 0) throw DbError("the free room of the file system of " + what + " cannot be read: " + Errno());
  if (free - bytes >= kBackupReserve) return;
  throw DbError("not enough room for " + what + ": it needs " + Mib(bytes + kBackupReserve) + " MiB (its copy of " +
                Mib(bytes) + " MiB and " + Mib(kBackupReserve) + " MiB kept free), " + Mib(free) +
                " MiB are free: nothing was written");
}
void CheckRoom(const CCheckedPath& target, long long bytes) {
  CheckRoom(target.folder(), "the backup " + ShownPath(target.path()), bytes);
}

// Stops a copy whose file system would keep less than the reserve free once `next` more
// bytes are written.
void KeepRoom(int folder, const std::string& what, long long next) {
  const long long free = FreeRoom(folder);
  if (free >= 0 && free - next >= kBackupReserve) return;
  throw DbError(what + " stopped: its file system would keep less than " + Mib(kBackupReserve) + " MiB free (" +
                Mib(free) + " MiB are free): nothing was written");
}
void KeepRoom(const CCheckedPath& target, long long next) {
  KeepRoom(target.folder(), "the backup " + ShownPath(target.path()), next);
}

// What a tool writes at most between two reports of its progress.
constexpr long long kRoomWatchStep = 4LL << 20;

// A backup's progress handed on, the room of the target's file system looked at with each
// report (the rows of an ODBC set come in batches of no more than a few MiB).
class RoomWatch : public CToolProgress {
 public:
  RoomWatch(CToolProgress* inner, const CCheckedPath& target) : inner_(inner), target_(target) {}
  void Report(long done, long total) override {
    KeepRoom(target_, kRoomWatchStep);
    if (inner_ != nullptr) inner_->Report(done, total);
  }
  void Reached(const std::string& point) override { ReachPoint(inner_, point); }

 private:
  CToolProgress* inner_;
  const CCheckedPath& target_;
};

// The bytes of the file `path`; 0 when it cannot be told.
long long FileBytes(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : 0;
}

// The folder of the file `path`.
std::string FolderOf(const std::string& path) {
  const std::string where = std::filesystem::path(path).parent_path().string();
  return where.empty() ? std::string(".") : where;
}

// Whether the side file `name` in the open folder `folder` would be rolled into a database
// file given its name beside it: a journal or a log that starts as SQLite's do (what starts
// otherwise, or is zeroed, is set aside unread by SQLite). Followed where it is a link, as
// SQLite would follow it; where it cannot be read, it is taken to hold something.
bool SideFileHolds(int folder, const std::string& name, bool log) {
  const int fd = ::openat(folder, name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return errno != ENOENT;
  struct stat st {};
  unsigned char head[8] = {};
  const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  const ssize_t n = regular ? ::pread(fd, head, sizeof head, 0) : 0;
  const int saved = errno;
  ::close(fd);
  if (n < 0) {
    errno = saved;
    return true;
  }
  if (n < static_cast<ssize_t>(sizeof head)) return false;
  static const unsigned char kJournal[8] = {0xd9, 0xd5, 0x05, 0xf9, 0x20, 0xa1, 0x63, 0xd7};
  if (!log) return std::memcmp(head, kJournal, sizeof kJournal) == 0;
  return head[0] == 0x37 && head[1] == 0x7f && head[2] == 0x06 && (head[3] == 0x82 || head[3] == 0x83);
}

// Refuses to replace an earlier backup beside which a journal holds a transaction or a log
// holds pages: once the new file had the target's name, a stop before they were removed
// would leave them beside it, and its next reader would roll them into the new file. A
// link at a side file's name (a symbolic one, or a name of a file that has others) is no
// file of the earlier backup's: it goes now, which harms nothing behind it. Side files
// that hold nothing SQLite would read go after the rename.
void ClearEarlierSideFiles(const CCheckedPath& target) {
  for (const char* side : {"-wal", "-journal"}) {
    const std::string name = target.name() + side;
    struct stat st {};
    if (::fstatat(target.folder(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        (S_ISLNK(st.st_mode) || (S_ISREG(st.st_mode) && st.st_nlink > 1))) {
      if (::unlinkat(target.folder(), name.c_str(), 0) != 0 && errno != ENOENT) {
        throw DbError("the backup cannot remove " + ShownPath(target.path() + side) + ": " + Errno() +
                      ": nothing was written");
      }
      continue;
    }
    if (!SideFileHolds(target.folder(), name, std::string(side) == "-wal")) continue;
    throw DbError("the earlier backup " + ShownPath(target.path()) + " has a journal or log that holds changes (" +
                  ShownPath(target.path() + side) +
                  "): open it to finish them, or remove it, and try again: nothing was written");
  }
}

// Puts the finished copy, `staged` in the copy's folder `part` (in the target's folder, on
// its file system), in the place of the target, in the target's folder as its check opened
// it: a link planted there meanwhile is replaced, not followed, and a folder swapped into
// the target's path reaches nothing. The side files of the earlier target (its log, its
// journal) are removed only once the new file has the target's name: until then the
// earlier backup stays as it was, whatever fails or stops the backup. One that SQLite would
// read into the new file refuses it before (ClearEarlierSideFiles).
void Publish(const CPartFolder& part, const std::string& staged, const CCheckedPath& target) {
  if (std::string why = target.Changed(); !why.empty()) throw DbError(why + ": nothing was written");
  ClearEarlierSideFiles(target);
  {
    const int copy = ::openat(part.fd(), staged.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    const bool synced = copy >= 0 && ::fsync(copy) == 0;
    const std::string why = synced ? std::string() : Errno();
    if (copy >= 0) ::close(copy);
    if (!synced) throw DbError("the backup's copy cannot be written: " + why + ": nothing was written");
  }
  const int folder = target.folder();
  if (::renameat(part.fd(), staged.c_str(), folder, target.name().c_str()) != 0) {
    throw DbError("the backup cannot take its name " + ShownPath(target.path()) + ": " + Errno() +
                  ": nothing was written");
  }
  ::fsync(folder);
  std::string left;
  for (const std::string& side : SideFileSuffixes()) {
    const std::string name = target.name() + side;
    if (::unlinkat(folder, name.c_str(), 0) != 0 && errno != ENOENT && left.empty()) {
      left = ShownPath(target.path() + side) + ": " + Errno();
    }
  }
  ::fsync(folder);
  if (!left.empty()) {
    throw DbError("the backup was written, but the earlier backup's side file cannot be removed: " + left);
  }
}

// Gives a finished copy the rollback journal, so that a reader of it (an administrator's
// look at it with sqlite3) leaves no log beside it.
void InRollbackJournal(const std::string& file, const FileId& id) {
  auto db = plat::db::OpenSqlite(file, /*create=*/false);
  ExpectOpenedFile(*db, id, file);
  auto mode = db->QueryBound("PRAGMA journal_mode=DELETE", {}, RecordsetType::ForwardOnly);
  const std::string now = mode->IsEOF() ? std::string() : mode->GetValue(0).AsText();
  if (now != "delete") throw DbError("the backup cannot leave the write-ahead log: its journal mode is " + now);
}

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// One read transaction over every table, so the tables of an ODBC backup agree with one
// another although the requests go on writing (repeatable read where the data source
// offers it).
void BeginSnapshot(plat::db::Database& db) {
  db.Begin();
  try {
    db.Execute("SET TRANSACTION ISOLATION LEVEL REPEATABLE READ");
  } catch (const plat::db::StatementStopped&) {
    throw;  // the data source stands still: no other level would do better
  } catch (const DbError&) {
    db.Rollback();
    db.Begin();
  }
}

// Makes `file` a new empty file that only the server's user may read (never through a
// link); its identity. SQLite takes the empty file as an empty database and gives its
// side files the same mode.
FileId NewPrivateFile(const std::string& file) {
  RemoveDatabaseFile(file);
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  FileId id;
  const bool known = fd >= 0 && IdOf(fd, &id);
  if (fd >= 0) ::close(fd);
  if (!known) throw DbError("cannot create the file: " + ShownPath(file));
  return id;
}

// The affinity that the server gives a column of `type` on SQLite.
const char* ServerAffinity(ColType type) {
  switch (type) {
    case ColType::Text: return "TEXT";
    case ColType::Long:
    case ColType::Bool: return "INTEGER";
    case ColType::Double: return "REAL";
  }
  return "TEXT";
}

// Refuses a described table of the backup whose columns the server would not use as it
// makes them: a column of another affinity (its values would compare and sort as that one
// does), or a primary key other than the table's key, its texts compared without their
// trailing blanks (the server's saves find their rows by it). Columns the backup lacks are
// the restore's to add.
void CheckTableSchema(const TableDesc& desc, const std::vector<plat::db::SqliteColumnInfo>& columns) {
  std::vector<std::string> key;
  for (int position = 1;; ++position) {
    auto c = std::find_if(columns.begin(), columns.end(),
                          [position](const plat::db::SqliteColumnInfo& i) { return i.key_position == position; });
    if (c == columns.end()) break;
    key.push_back(c->name);
  }
  std::string want, have;
  for (int i = 0; i < desc.key_count; ++i) {
    const ColumnDesc& c = desc.columns[static_cast<size_t>(i)];
    want += std::string(i == 0 ? "" : ", ") + c.name;
  }
  for (size_t i = 0; i < key.size(); ++i) have += std::string(i == 0 ? "" : ", ") + key[i];
  bool same_key = key.size() == static_cast<size_t>(desc.key_count);
  for (int i = 0; same_key && i < desc.key_count; ++i) {
    same_key = UpperAscii(key[static_cast<size_t>(i)]) == desc.columns[static_cast<size_t>(i)].upper;
  }
  if (!same_key) {
    throw DbError("the backup's table " + desc.name + " has " + (key.empty() ? "no primary key" : "the primary key (" + have + ")") +
                  ", where the account set's is (" + want + "): refused");
  }
  for (const plat::db::SqliteColumnInfo& info : columns) {
    const int i = desc.FindColumn(info.name);
    if (i < 0) continue;
    const ColumnDesc& c = desc.columns[static_cast<size_t>(i)];
    const std::string affinity = plat::db::SqliteAffinity(info.declared_type);
    if (affinity != ServerAffinity(c.type)) {
      throw DbError("the backup's table " + desc.name + " holds its column " + c.name + " as " +
                    (info.declared_type.empty() ? std::string("no type") : info.declared_type) + " (" + affinity +
                    "), where the account set holds " + ServerAffinity(c.type) + ": refused");
    }
    if (i < desc.key_count && c.type == ColType::Text && UpperAscii(info.collation) != "RTRIM") {
      throw DbError("the backup's table " + desc.name + " compares its key column " + c.name + " by " + info.collation +
                    ", where the account set compares it without trailing blanks (RTRIM): refused");
    }
  }
}

// SQLite's locks of a database file (its file format): the byte whose lock a writer takes
// before it waits for the readers to go (the byte after it a writer holds while its
// transaction is open), and the bytes each reader holds a read lock on.
constexpr off_t kPendingByte = 0x40000000;
constexpr off_t kSharedFirst = kPendingByte + 2;
constexpr off_t kSharedSize = 510;

// Refuses `file` unless it lies alone: a log or journal beside it would be taken for part
// of it, and a backup is the file as the backup left it. What holds nothing is no reason:
// an empty log (a reader of a file in the write-ahead log leaves one, with its shared
// memory), and a journal that is empty, zeroed, or that of a writer at work, which holds
// the file's reserved lock and commits only once the backup's readers let it, as long as
// its journal's header is still zeroed. A journal that holds a transaction refuses it.
void CheckBackupAlone(const CCheckedFile& file) {
  for (const char* side : {"-wal", "-journal"}) {
    const bool log = std::string(side) == "-wal";
    struct stat st {};
    const std::string name = file.name() + side;
    if (::fstatat(file.folder(), name.c_str(), &st, 0) != 0) {
      if (errno == ENOENT) continue;
    } else if (S_ISREG(st.st_mode) && st.st_size == 0) {
      continue;
    } else if (!log && S_ISREG(st.st_mode)) {
      char first = 1;
      const int journal = ::openat(file.folder(), name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
      if (journal >= 0) {
        if (::pread(journal, &first, 1, 0) != 1) first = 1;
        ::close(journal);
      }
      if (first == 0) continue;
      // A journal that holds a transaction: a writer at work, or one that stopped halfway
      // (whatever lock some program holds), and the file is not its committed state.
      throw DbError("the backup is being written (a journal that holds a transaction lies beside it: " +
                    ShownPath(file.where() + side) + "), try again: refused");
    }
    throw DbError("a log lies beside the backup, which would be read as part of it: " + ShownPath(file.where() + side) +
                  ": refused");
  }
}

// Refuses a backup (open as `db`, the file `file`) that the server could not use as an
// account set as it makes its own: damaged, in another text encoding, lacking a table, a
// key's column or the passwords, or holding a described table otherwise (CheckTableSchema).
void CheckBackupContent(plat::db::Database& db, const std::string& file) {
  auto check = db.QueryBound("PRAGMA quick_check", {}, RecordsetType::ForwardOnly);
  if (check->IsEOF() || check->GetValue(0).AsText() != "ok") {
    throw DbError("the file is damaged: " + (check->IsEOF() ? std::string() : check->GetValue(0).AsText()));
  }
  check.reset();
  {
    // The restore takes the file's pages on SQLite, and a set's files keep their texts in
    // UTF-8, which the server's connections expect.
    auto encoding = db.QueryBound("PRAGMA encoding", {}, RecordsetType::ForwardOnly);
    const std::string text = encoding->IsEOF() ? std::string() : encoding->GetValue(0).AsText();
    if (text != kSetEncoding) {
      throw DbError("the backup keeps its texts in " + text + ", where an account set keeps them in " + kSetEncoding +
                    ": refused");
    }
  }
  std::vector<std::string> names;
  for (const plat::db::TableDefInfo& t : db.TableDefs()) names.push_back(Lower(t.name));
  auto has = [&names](const std::string& table) {
    return std::find(names.begin(), names.end(), Lower(table)) != names.end();
  };
  if (!has("UserInfo")) throw DbError("the file holds no account set: " + ShownPath(file));
  // A restore would leave a table the file lacks empty: such a file is refused whole.
  std::string missing;
  for (const TableEntry* e : DescribedTables()) {
    if (!has(e->name)) missing += (missing.empty() ? "" : ", ") + std::string(e->name);
  }
  if (!missing.empty()) throw DbError("the backup lacks tables of the account set: " + missing);
  // A column that a restore cannot give a value: a key's (every row would get the same
  // one) and the users' passwords (a default would open every account). Any other
  // column that the file lacks is restored with its default, a blank text or a zero.
  for (const TableEntry* e : DescribedTables()) {
    const TableDesc& desc = *e->desc();
    const std::vector<plat::db::SqliteColumnInfo> columns = plat::db::SqliteTableColumns(db, desc.name);
    std::vector<std::string> present;
    for (const plat::db::SqliteColumnInfo& c : columns) present.push_back(UpperAscii(c.name));
    for (size_t i = 0; i < desc.columns.size(); ++i) {
      const ColumnDesc& c = desc.columns[i];
      if (std::find(present.begin(), present.end(), c.upper) != present.end()) continue;
      const bool key = static_cast<int>(i) < desc.key_count;
      if (!key && !(desc.name == std::string("UserInfo") && c.upper == "USERPASSWORD")) continue;
      throw DbError("the backup's table " + desc.name + " lacks its column " + c.name + ", which a restore cannot " +
                    (key ? "give a value (it is part of the table's key)" : "give a value (the users' passwords)") +
                    ": refused");
    }
    CheckTableSchema(desc, columns);
  }
}

// How long a restore waits for a writer of the backup to let it be read.
constexpr auto kBackupLockWait = std::chrono::seconds(10);

bool FileLock(int fd, short type, off_t start, off_t length) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = start;
  lock.l_len = length;
  return ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

// A read lock on a database file as SQLite's readers take it, for as long as the object
// lives: another program that writes the file in SQLite's rollback journal waits for it
// (or is told that the file is busy) before it changes a byte of the file.
class ReadLock {
 public:
  explicit ReadLock(int fd) : fd_(fd) {
    const auto until = std::chrono::steady_clock::now() + kBackupLockWait;
    for (;;) {
      // A reader takes its lock only while no writer waits for the readers to go.
      if (FileLock(fd_, F_RDLCK, kPendingByte, 1)) {
        const bool shared = FileLock(fd_, F_RDLCK, kSharedFirst, kSharedSize);
        FileLock(fd_, F_UNLCK, kPendingByte, 1);
        if (shared) return;
      }
      if (errno != EAGAIN && errno != EACCES && errno != EINTR) {
        throw DbError("the backup cannot be locked for reading: " + Errno());
      }
      if (plat::StopRequested()) throw ToolStopped();
      if (std::chrono::steady_clock::now() >= until) {
        throw DbError("another program is writing the backup and does not let it be read: refused");
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ~ReadLock() { FileLock(fd_, F_UNLCK, kSharedFirst, kSharedSize); }
  ReadLock(const ReadLock&) = delete;
  ReadLock& operator=(const ReadLock&) = delete;

 private:
  int fd_;
};

// What tells that a file changed: its identity, size, and times of change.
bool SameState(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
         a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// Whether the open file `fd` holds, read again, the bytes of the file `copy`: where no lease
// keeps writers off a backup while it is read, a change made meanwhile by a means that
// moves none of its times (a shared mapping's writes) is seen so.
bool SameBytes(int fd, const std::string& copy) {
  const int other = ::open(copy.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (other < 0) return false;
  std::vector<char> a(1 << 20), b(1 << 20);
  bool same = true;
  for (off_t at = 0; same;) {
    const ssize_t n = ::pread(fd, a.data(), a.size(), at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      same = false;
      break;
    }
    ssize_t m = 0;
    while (m < n) {
      const ssize_t got = ::pread(other, b.data() + m, static_cast<size_t>(n - m), at + m);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      m += got;
    }
    if (n == 0) {
      char extra = 0;
      same = ::pread(other, &extra, 1, at) == 0;
      break;
    }
    same = m == n && std::equal(a.begin(), a.begin() + n, b.begin());
    at += n;
  }
  ::close(other);
  return same;
}

// Only the reached points of a tool's progress are passed on.
class PointsOnly : public CToolProgress {
 public:
  explicit PointsOnly(CToolProgress* inner) : inner_(inner) {}
  void Report(long, long) override {}
  void Reached(const std::string& point) override { ReachPoint(inner_, point); }

 private:
  CToolProgress* inner_;
};

// Copies the backup `file` (open since its check) into `staged`, a new file in a private
// folder, in one step under a read lock: the copy is the file at one moment, the file that
// was checked. A change the lock cannot hold off (a writer that takes no lock, the file
// replaced, a log begun beside it) is seen by the file's state before and after and
// refuses the backup. The backup itself is only read.
FileId CopyBackup(const CCheckedFile& file, const std::string& staged, CToolProgress* progress,
                  const CRoomKeeper* room) {
  if (std::string why = file.Changed(); !why.empty()) throw DbError(why + ": refused");
  if (std::string why = file.Modified(); !why.empty()) throw DbError(why + ": refused");
  if (file.LeaseBroken()) {
    throw DbError("the backup " + ShownPath(file.path()) + " was opened for writing since it was checked: refused");
  }
  CheckBackupAlone(file);
  const ReadLock lock(file.fd());
  CheckBackupAlone(file);
  struct stat before {};
  if (::fstat(file.fd(), &before) != 0) throw DbError("the backup cannot be read: " + Errno());
  ReachPoint(progress, "backup-read");
  if (room != nullptr) room->Check(static_cast<long long>(before.st_size));
  const int out = ::open(staged.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  FileId made;
  if (out < 0 || !IdOf(out, &made)) {
    if (out >= 0) ::close(out);
    throw DbError("cannot create the staged copy: " + Errno());
  }
  std::string why;
  std::vector<char> buffer(1 << 20);
  off_t at = 0;
  while (why.empty()) {
    const ssize_t n = ::pread(file.fd(), buffer.data(), buffer.size(), at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) why = "the backup cannot be read: " + Errno();
    if (n <= 0) break;
    for (ssize_t done = 0; why.empty() && done < n;) {
      const ssize_t w = ::write(out, buffer.data() + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) why = "the staged copy cannot be written: " + Errno();
      if (w > 0) done += w;
    }
    at += n;
    if (why.empty() && (progress != nullptr || room != nullptr)) {
      try {
        // The room for the next piece, as the other sets go on saving on that file system.
        if (room != nullptr) room->Keep(static_cast<long long>(buffer.size()));
        if (progress != nullptr) progress->Report(static_cast<long>(at >> 10), static_cast<long>(std::max<off_t>(before.st_size, at) >> 10));
      } catch (...) {
        ::close(out);
        throw;
      }
    }
  }
  if (::close(out) != 0 && why.empty()) why = "the staged copy cannot be written: " + Errno();
  if (!why.empty()) throw DbError(why);
  struct stat after {};
  if (::fstat(file.fd(), &after) != 0 || !SameState(before, after) || at != before.st_size || file.LeaseBroken() ||
      !file.Modified().empty() || (!file.leased() && !SameBytes(file.fd(), staged))) {
    throw DbError("the backup " + ShownPath(file.path()) + " was written while it was read: refused");
  }
  CheckBackupAlone(file);
  return made;
}

// Copies the backup `file` into `staged`, a new file only the server's user may read;
// checks the copy, which nothing else can change, as the server will use it
// (CheckBackupContent); and gives its described tables the columns that an older or pared
// backup lacks, each with its default (a blank text, a zero) in every row. The backup
// itself is left as it is.
FileId StageBackup(const CCheckedFile& file, const std::string& staged, CToolProgress* progress,
                   const CRoomKeeper* room = nullptr) {
  const FileId made = CopyBackup(file, staged, progress, room);
  auto copy = plat::db::OpenSqlite(staged, /*create=*/false);
  ExpectOpenedFile(*copy, made, staged);
  plat::db::TakeAnyValue(*copy);
  CheckBackupContent(*copy, file.path());
  EnsureDescribedColumns(*copy);
  return made;
}

// One of the two halves of a tool's work, its progress passed on as part of the whole.
class HalfProgress : public CToolProgress {
 public:
  HalfProgress(CToolProgress* inner, bool second) : inner_(inner), second_(second) {}
  void Report(long done, long total) override {
    if (inner_ != nullptr) inner_->Report(second_ ? total + done : done, 2 * total);
  }
  void Reached(const std::string& point) override { ReachPoint(inner_, point); }

 private:
  CToolProgress* inner_;
  bool second_;
};

// Restores an SQLite set from a checked backup. The backup is made ready in a staged copy
// (the columns it lacks added, its users logged out, the server's own tables that an older
// backup lacks or holds without some columns brought up to date, plain passwords hashed),
// whose pages the set then takes in one step: a restore that fails at any step leaves the
// set as it was. The set keeps its write-ahead log, whatever journal the backup has.
void RestoreSqliteSet(CDbGateway& gateway, const std::string& set_file, const std::string& staged,
                      const CCheckedFile& file, CToolProgress* progress) {
  HalfProgress first(progress, false), second(progress, true);
  const CRoomKeeper staging(FolderOf(staged), "the restore's staged copy " + ShownPath(staged));
  const FileId made = StageBackup(file, staged, &first, &staging);
  // A gateway of no account set: its change messages reach no client.
  CDbGateway ready(0);
  ready.OpenDao(staged);
  ExpectOpenedFile(ready.database(), made, staged);
  plat::db::TakeAnyValue(ready.database());
  EnsureDescribedTables(ready.database());
  ConvertPlainPasswords(ready);
  CheckValuesFit(ready.database(), "the backup");
  // The set takes every page of the copy into its log, and then into its file where the
  // copy is the larger: room for both on the set's file system, kept while the copy is
  // made (the other sets go on saving there), before anything of the set is replaced.
  const long long pages = FileBytes(staged), log = pages + std::max(0LL, pages - FileBytes(set_file));
  const CRoomKeeper room(FolderOf(set_file), "the restore's log of the account set " + ShownPath(set_file));
  room.Check(log);
  plat::db::CopySqliteDatabase(ready.database(), gateway.database(), [&second, &room, log](long done, long total) {
    // What is still to be written: the pages already taken may be in the log by now.
    room.Keep(total > 0 ? log - log / total * done : log);
    second.Report(done, total);
  });
  plat::db::UseDurableLog(gateway.database());
}

}  // namespace

void CheckValuesFit(plat::db::Database& db, const std::string& what) {
  const long long most = plat::db::SqliteSetRowBytes();
  for (const TableEntry* e : DescribedTables()) {
    const TableDesc& desc = *e->desc();
    const std::vector<plat::db::SqliteColumnInfo> columns = plat::db::SqliteTableColumns(db, desc.name);
    if (columns.empty()) continue;
    auto quoted = [](const std::string& name) {
      std::string q = "\"";
      for (char c : name) q += c == '"' ? std::string("\"\"") : std::string(1, c);
      return q + "\"";
    };
    // What the row takes: its values, and a few bytes of its header for each.
    std::string size = "0";
    for (const plat::db::SqliteColumnInfo& c : columns) {
      size += " + coalesce(length(CAST(" + quoted(c.name) + " AS BLOB)), 0) + 9";
    }
    std::string keys;
    std::vector<std::string> key_names;
    for (int i = 0; i < desc.key_count; ++i) {
      const std::string& name = desc.columns[static_cast<size_t>(i)].name;
      keys += quoted(name) + ", ";
      key_names.push_back(name);
    }
    auto rs = db.QueryBound("SELECT " + keys + "(" + size + ") FROM " + quoted(desc.name) + " WHERE (" + size +
                                ") > ? LIMIT 1",
                            {plat::db::Value::Double(static_cast<double>(most))}, RecordsetType::ForwardOnly);
    if (rs->IsEOF()) continue;
    std::string row;
    for (size_t i = 0; i < key_names.size(); ++i) {
      row += (i == 0 ? "" : ", ") + key_names[i] + " " + rs->GetValue(static_cast<int>(i)).AsText();
    }
    const long long bytes = static_cast<long long>(rs->GetValue(static_cast<int>(key_names.size())).AsDouble());
    throw DbError(what + "'s table " + desc.name + " holds a row (" + row + ") of " + std::to_string(bytes) +
                  " bytes, more than an SQLite account set holds in one row (" + Mib(most) +
                  " MiB): refused, nothing was replaced");
  }
}

CRoomKeeper::CRoomKeeper(const std::string& folder, std::string what) : what_(std::move(what)) {
  folder_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder_ < 0) throw DbError("the folder of " + what_ + " cannot be opened: " + Errno());
}

CRoomKeeper::~CRoomKeeper() { ::close(folder_); }

void CRoomKeeper::Check(long long bytes) const { CheckRoom(folder_, what_, bytes); }

void CRoomKeeper::Keep(long long bytes) const { KeepRoom(folder_, what_, bytes); }

void CRoomWatch::Report(long done, long total) {
  room_.Keep(kRoomWatchStep);
  if (inner_ != nullptr) inner_->Report(done, total);
}

void CRoomWatch::Reached(const std::string& point) { ReachPoint(inner_, point); }

void ExpectOpenedFile(plat::db::Database& db, const FileId& id, const std::string& file) {
  if (!plat::db::SqliteFileIs(db, id.dev, id.ino)) {
    throw DbError("the file opened is not the one the tool made (it was replaced since): " + ShownPath(file));
  }
}

FileId MakeEmptySetFile(const std::string& container, const std::string& file) {
  const FileId made = NewPrivateFile(file);
  auto empty = plat::db::OpenSqlite(container, /*create=*/false);
  auto copy = plat::db::OpenSqlite(file, /*create=*/true);
  ExpectOpenedFile(*copy, made, file);
  plat::db::CopySqliteDatabase(*empty, *copy, nullptr);
  return made;
}

namespace {

// The pages of a serving set that one step of its copy takes, on the set's thread.
constexpr int kServingPagesPerStep = 256;

// A copy of a serving SQLite set between the tool's thread, which waits for each step,
// and the set's thread, which makes it between its passes.
struct ServingCopy {
  plat::Mutex lock;
  std::condition_variable answered_cv;
  bool answered GUARDED_BY(lock) = false;
  bool complete GUARDED_BY(lock) = false;
  bool busy GUARDED_BY(lock) = false;
  bool ended GUARDED_BY(lock) = false;
  long done GUARDED_BY(lock) = 0;
  long total GUARDED_BY(lock) = 0;
  long long page_size GUARDED_BY(lock) = 0;
  std::string error GUARDED_BY(lock);
  std::unique_ptr<plat::db::Database> target GUARDED_BY(lock);
  std::unique_ptr<plat::db::SqliteStepCopy> copy GUARDED_BY(lock);
};

// On the set's thread: the copy begun (its size told) or taken one step on.
void ServingStep(const std::shared_ptr<ServingCopy>& c, CDbGateway* gateway) {
  plat::MutexLock hold(c->lock);
  if (c->ended) {
    // The tool gave up: the copy ends here, where the set's connection may be used.
    c->copy.reset();
    c->target.reset();
    return;
  }
  try {
    if (gateway == nullptr || !gateway->is_open()) throw DbError("the account set is not open");
    if (!c->copy) {
      plat::db::Database& source = gateway->database();
      auto pragma = [&source](const char* text) {
        auto rs = source.QueryBound(text, {}, RecordsetType::ForwardOnly);
        return rs->IsEOF() ? 0LL : static_cast<long long>(rs->GetValue(0).AsDouble());
      };
      c->page_size = pragma("PRAGMA page_size");
      c->total = static_cast<long>(pragma("PRAGMA page_count"));
      c->copy = std::make_unique<plat::db::SqliteStepCopy>(source, *c->target);
    } else {
      c->complete = c->copy->Step(kServingPagesPerStep);
      c->busy = c->copy->busy();
      c->done = c->copy->done();
      c->total = c->copy->total();
      if (c->complete) {
        c->copy->Finish();
        c->copy.reset();
      }
    }
  } catch (const std::exception& e) {
    c->error = e.what();
    c->copy.reset();
  }
  c->answered = true;
  c->answered_cv.notify_all();
}

// Makes `file`, made by the tool (`made`), a copy of the database that the SQLite set
// serves: SQLite's online backup of the file the set's own connection holds open, in
// steps that the set's thread makes between its passes, read in one read transaction of
// the copy's own from its first step to its last (SqliteStepCopy): the copy is of one
// moment of what the set serves, whatever became of its file's path, and the set's saves
// and its clients' statements go on beside it without starting it again. `before_step` hears the copy's size in bytes before it begins and the bytes of one
// step before each, and may raise to stop it.
void CopyServing(const AccountSetAccess& set, const std::string& file, const FileId& made, CToolProgress* progress,
                 const std::function<void(long long bytes, bool first)>& before_step) {
  if (set.odbc) throw DbError("an ODBC set is not copied by its pages");
  if (set.gateway == nullptr || !set.gateway->is_open()) throw DbError("the account set is not open");
  auto c = std::make_shared<ServingCopy>();
  {
    plat::MutexLock hold(c->lock);
    c->target = plat::db::OpenSqlite(file, /*create=*/false);
    ExpectOpenedFile(*c->target, made, file);
  }
  CDbGateway* gateway = set.gateway;
  const auto run = [&set](std::function<void()> task) {
    if (set.on_set) {
      set.on_set(std::move(task));
    } else {
      task();
    }
  };
  // Whatever ends the copy before its end, the set's thread ends it.
  struct Ending {
    std::shared_ptr<ServingCopy> c;
    std::function<void(std::function<void()>)> run;
    bool done = false;
    ~Ending() {
      if (done) return;
      {
        plat::MutexLock hold(c->lock);
        c->ended = true;
      }
      run([c = c] { ServingStep(c, nullptr); });
    }
  } ending{c, run};
  long reached = 0;
  for (bool first = true;; first = false) {
    {
      plat::MutexLock hold(c->lock);
      c->answered = false;
    }
    run([c, gateway] { ServingStep(c, gateway); });
    bool busy = false, complete = false;
    {
      plat::MutexLock hold(c->lock);
      while (!c->answered) {
        c->answered_cv.wait_for(hold.native(), std::chrono::milliseconds(100));
        if (!c->answered && plat::StopRequested()) throw ToolStopped();
      }
      if (!c->error.empty()) throw DbError(c->error);
      busy = c->busy;
      complete = c->complete;
      // The copy reads one moment of the set to its end, so each step that copies takes it
      // on: one that began again would not end in the time its pages take.
      if (!first && !busy && c->done <= reached) throw DbError("the copy of the account set began again: stopped");
      reached = c->done;
      if (!first && progress != nullptr) {
        const long done = c->done, total = c->total;
        hold.Unlock();
        progress->Report(done, total);
      }
    }
    if (complete) break;
    if (before_step) {
      plat::MutexLock hold(c->lock);
      const long long page = c->page_size;
      const long long bytes = first ? page * c->total : page * kServingPagesPerStep;
      before_step(bytes, first);
    }
    // The set's own write transaction holds its pages: the next step waits a moment.
    if (busy) {
      if (plat::StopRequested()) throw ToolStopped();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  ending.done = true;
  std::unique_ptr<plat::db::Database> target;
  {
    plat::MutexLock hold(c->lock);
    target = std::move(c->target);
  }
  ExpectOpenedFile(*target, made, file);
}

}  // namespace

void CopyServingSet(const AccountSetAccess& set, const std::string& file, CToolProgress* progress) {
  // The copy lies in a staging folder, on the file system of the sets themselves: it keeps
  // the reserve free there, so that the sets can go on saving.
  const std::string where = std::filesystem::path(file).parent_path().string();
  const int folder = ::open(where.empty() ? "." : where.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) throw DbError("the folder of the copy " + ShownPath(file) + " cannot be opened: " + Errno());
  try {
    const FileId made = NewPrivateFile(file);
    const std::string what = "the copy of the account set " + ShownPath(file);
    CopyServing(set, file, made, progress, [folder, &what](long long bytes, bool first) {
      if (first) {
        CheckRoom(folder, what, bytes);
      } else {
        KeepRoom(folder, what, bytes);
      }
    });
  } catch (...) {
    ::close(folder);
    throw;
  }
  ::close(folder);
}

void BackupAccountSet(const AccountSetAccess& set, const std::string& container, const CCheckedPath& target,
                      const std::string& exclusion, CToolProgress* progress, int limit_seconds,
                      const std::string& staging_root) {
  if (std::string why = target.Changed(); !why.empty()) throw DbError(why + ": nothing was written");
  // The copy is made on the target's file system, in a folder of its own beside the
  // target that only the server's user may enter (it holds the users' password hashes),
  // and takes the target's name once complete.
  std::unique_ptr<CPartFolder> folder;
  try {
    folder = std::make_unique<CPartFolder>(target, staging_root);
  } catch (const std::runtime_error& e) {
    throw DbError(e.what());
  }
  const std::string staged = CPartFolder::kCopyName, part = folder->path() + "/" + staged;
  FileId made;
  if (!set.odbc) {
    made = NewPrivateFile(part);
    CopyServing(set, part, made, progress, [&target](long long bytes, bool first) {
      if (first) {
        CheckRoom(target, bytes);
      } else {
        KeepRoom(target, bytes);
      }
    });
  } else {
    {
      struct stat st {};
      CheckRoom(target, ::stat(container.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : 0);
    }
    made = MakeEmptySetFile(container, part);
    // A row as long as the set's share of SQLite's memory, which the copy holds it in, not
    // a client's result's bound.
    const plat::db::ThreadRowBound row_bound(plat::db::SqliteMemoryShare(set.number), "SqliteMemoryLimit");
    auto source = OpenReader(set);
    {
      std::optional<plat::db::ServingLimit> limit;
      if (limit_seconds >= 0) limit.emplace(limit_seconds);
      BeginSnapshot(*source);
    }
    // A gateway of no account set: its change messages reach no client. Closed before
    // the file takes its name, so that its log is written back into it.
    RoomWatch watched(progress, target);
    CDbGateway file(0);
    file.OpenDao(part);
    ExpectOpenedFile(file.database(), made, part);
    plat::db::TakeAnyValue(file.database());
    InToolTransaction(file, [&] {
      ClearAllTables(file);
      CopyAllTables(file, *source, exclusion, &watched, limit_seconds);
    });
    source->Rollback();
    // The copy's log goes back into its file as the gateway closes: room for it too.
    std::error_code ec;
    const auto log = std::filesystem::file_size(part + "-wal", ec);
    KeepRoom(target, ec ? 0 : static_cast<long long>(log));
  }
  InRollbackJournal(part, made);
  Publish(*folder, staged, target);
}

void BackupAccountSet(const AccountSetAccess& set, const std::string& container, const std::string& target,
                      const std::string& exclusion, CToolProgress* progress, int limit_seconds,
                      const std::string& staging_root) {
  std::unique_ptr<CCheckedPath> checked;
  try {
    checked = std::make_unique<CCheckedPath>(target);
  } catch (const std::runtime_error& e) {
    throw DbError(e.what());
  }
  BackupAccountSet(set, container, *checked, exclusion, progress, limit_seconds, staging_root);
}

bool CheckBackupFile(const std::string& file, std::string* problem) {
  try {
    CCheckedFile checked(file);
    if (std::string why = checked.HoldReadLease(); !why.empty()) throw DbError(why + ": refused");
    const CStagingFolder folder{std::string()};
    StageBackup(checked, folder.path() + "/backup.mdb", nullptr);
    return true;
  } catch (const std::exception& e) {
    if (problem != nullptr) *problem = e.what();
    return false;
  }
}

void RestoreAccountSet(const AccountSetAccess& set, const CCheckedFile& file, const std::string& exclusion,
                       CToolProgress* progress, const std::string& staging_root) {
  if (set.gateway == nullptr || !set.gateway->is_open()) throw DbError("the account set is not open");
  CDbGateway& gateway = *set.gateway;
  // The copy lies in a folder of its own that only the server's user may enter, so that
  // nothing planted beside it is read with it, and that a start after a kill removes it.
  const CStagingFolder folder(staging_root);
  const std::string staged = folder.path() + "/backup.mdb";
  if (!set.odbc) {
    RestoreSqliteSet(gateway, set.file, staged, file, progress);
    return;
  }
  // The file is read from the staged copy, as a gateway of no account set opens it, which
  // also marks its users logged out, so their rows come back that way.
  {
    PointsOnly points(progress);
    const CRoomKeeper staging(FolderOf(staged), "the restore's staged copy " + ShownPath(staged));
    const FileId made = StageBackup(file, staged, &points, &staging);
    CDbGateway backup(0);
    backup.OpenDao(staged);
    ExpectOpenedFile(backup.database(), made, staged);
    plat::db::TakeAnyValue(backup.database());
    InToolTransaction(gateway, [&] {
      ClearAllTables(gateway);
      CopyAllTables(gateway, backup.database(), exclusion, progress);
    });
  }
  ConvertPlainPasswords(gateway);
}

void RestoreAccountSet(const AccountSetAccess& set, const std::string& file, const std::string& exclusion,
                       CToolProgress* progress, const std::string& staging_root) {
  std::unique_ptr<CCheckedFile> checked;
  try {
    checked = std::make_unique<CCheckedFile>(file);
  } catch (const std::runtime_error& e) {
    throw DbError(e.what());
  }
  if (std::string why = checked->HoldReadLease(); !why.empty()) throw DbError(why + ": refused");
  RestoreAccountSet(set, *checked, exclusion, progress, staging_root);
}
