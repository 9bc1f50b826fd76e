// Backup and restore of a whole account set into and from an SQLite file.
//
// An SQLite account set is backed up as a copy of its file made with SQLite's online
// backup, so a file that the server goes on writing is never copied torn; an ODBC set as
// its rows, copied into a copy of the empty container (the local work database file). A
// backup is written in a staged copy and takes the target's name only once complete, so a
// failed backup leaves the old one in place; it is readable by the server's user only.
#pragma once

#include <string>

#include "tools/account_set_access.h"
#include "tools/progress.h"
#include "tools/tool_files.h"

// The room a backup leaves free on the file system it writes on: a backup that would
// leave less is refused before it writes, or stopped, the earlier backup as it was.
constexpr long long kBackupReserve = 16LL << 20;

// The file system of a folder that a tool writes on (a staged copy, an account set's file
// and its log), its room checked with the reserve kept free (kBackupReserve): before the
// tool writes (Check) and as it writes (Keep). A refusal raises DbError naming `what` and
// the room it needs.
class CRoomKeeper {
 public:
  CRoomKeeper(const std::string& folder, std::string what);  // the folder opened now; raises DbError
  ~CRoomKeeper();
  CRoomKeeper(const CRoomKeeper&) = delete;
  CRoomKeeper& operator=(const CRoomKeeper&) = delete;

  // Refuses `bytes` to be written that would leave less than the reserve free.
  void Check(long long bytes) const;
  // Stops a tool at work whose next `bytes` would leave less than the reserve free.
  void Keep(long long bytes) const;

 private:
  int folder_;
  std::string what_;
};

// A tool's progress handed on, the room that `room` keeps looked at with each report (the
// rows of a table come in batches of no more than a few MiB).
class CRoomWatch : public CToolProgress {
 public:
  CRoomWatch(CToolProgress* inner, const CRoomKeeper& room) : inner_(inner), room_(room) {}
  void Report(long done, long total) override;
  void Reached(const std::string& point) override;

 private:
  CToolProgress* inner_;
  const CRoomKeeper& room_;
};

// Backs up `set` into `target`, replacing it; runs beside the requests of the set. An
// SQLite set is copied from the database it serves, through its own connection
// (CopyServingSet); an ODBC set through a connection of the tool's own, each statement on
// its rows stopping after `limit_seconds` (0: only at the server's stop; negative: never),
// so that a set that stands still ends the backup. The copy is made on the target's file
// system, in a folder of the server's own in the target's folder as its check opened it
// (CPartFolder, its record under `staging_root`, StagingRoot, when given), after its room
// is checked (kBackupReserve), in SQLite's rollback journal; it then takes the target's
// name by a rename (a link planted there meanwhile is replaced, never followed), and only
// then do the earlier target's side files go. A target whose path names another folder
// than the one checked is refused, nothing written. Raises DbError or std::runtime_error.
void BackupAccountSet(const AccountSetAccess& set, const std::string& container, const CCheckedPath& target,
                      const std::string& exclusion, CToolProgress* progress, int limit_seconds = -1,
                      const std::string& staging_root = std::string());
// The same for a target not checked before: its folder is opened now.
void BackupAccountSet(const AccountSetAccess& set, const std::string& container, const std::string& target,
                      const std::string& exclusion, CToolProgress* progress, int limit_seconds = -1,
                      const std::string& staging_root = std::string());

// Makes `file`, a new file only the server's user may read, a copy of the database that the
// SQLite set serves: SQLite's online backup from the set's own connection, in steps that
// the set's thread makes between its passes (AccountSetAccess::on_set), so that the copy
// is of what the set serves, whatever became of its file's path meanwhile; no other
// connection opens the set's file or its log. A copy that would leave less than
// kBackupReserve free on the file system it is written on is refused before it writes, or
// stopped. Raises DbError.
void CopyServingSet(const AccountSetAccess& set, const std::string& file, CToolProgress* progress);

// Makes `file` (replaced, never through a link) a copy of `container`, the empty account
// set of the local work database, readable by the server's user only (it is to hold the
// users' password hashes); its identity. Raises DbError.
FileId MakeEmptySetFile(const std::string& container, const std::string& file);

// Raises DbError unless the SQLite connection `db` has the file `id` open, as `file` (its
// path) names it still: a file that a tool made and then opened by its name is that file.
void ExpectOpenedFile(plat::db::Database& db, const FileId& id, const std::string& file);

// Whether `file` is a sound SQLite file holding an account set as the server would use it:
// alone (no log or journal beside it but an empty log), in the sets' text encoding, every
// table of one, each described column it has of the server's affinity and each key the
// server's; the reason when not (it names the tables and columns). The file is read as it
// lies, never changed.
bool CheckBackupFile(const std::string& file, std::string* problem);

// Restores `set` from the backup `file`, open since its check and checked first. The file
// is read as it lies (never changed, nothing beside it read) into a staged copy in a folder
// of its own under `staging_root` (StagingRoot; empty: the temporary directory's), in one
// step under a read lock as SQLite's readers take it, so that the copy is the file at one
// moment: a change that the lock does not hold off refuses the backup, and so does a path
// that names another file now than the one checked. An SQLite set takes the whole staged
// copy through the online backup into its open database (its sessions see the restored
// books at once); an ODBC set is emptied and filled with its rows through its upserts, in
// one transaction. Either way the set is replaced only when the copy is complete: a failure
// leaves it as it was. The users come back logged out and plain passwords become hashes.
// The caller holds the set (its gateway is used). Raises.
void RestoreAccountSet(const AccountSetAccess& set, const CCheckedFile& file, const std::string& exclusion,
                       CToolProgress* progress, const std::string& staging_root = std::string());
// The same for a file not opened before: it is opened now.
void RestoreAccountSet(const AccountSetAccess& set, const std::string& file, const std::string& exclusion,
                       CToolProgress* progress, const std::string& staging_root = std::string());

// Raises DbError, naming the table and the row by its key, where the SQLite file `db` (a
// tool's own) holds in a described table a row that an SQLite account set cannot hold
// (SqliteSetRowBytes); `what` names the file for the console.
void CheckValuesFit(plat::db::Database& db, const std::string& what);

// Removes `file` and the side files of its write-ahead log; a missing one is no error.
void RemoveDatabaseFile(const std::string& file);
