#include "tools/backup.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>

#include <stdlib.h>
#include <unistd.h>

#include "db/connection_renewal.h"
#include "db/credentials.h"
#include "db/gateway.h"
#include "message/value_access.h"
#include "platform/db/db.h"
#include "platform/files.h"
#include "tables/record.h"
#include "tables/registry.h"
#include "tables/schema.h"
#include "tools/table_transfer.h"

using plat::db::DbError;
using plat::db::RecordsetType;

std::unique_ptr<plat::db::Database> OpenReader(const AccountSetAccess& set) {
  // A data source that takes the connection and then stands still fails the connect after
  // the login timeout of a set's own connections.
  if (set.odbc) return plat::db::OpenOdbc(set.connect, CConnectionRenewal::kLoginTimeoutSeconds);
  return plat::db::OpenSqlite(set.file, /*create=*/false);
}

void RemoveDatabaseFile(const std::string& file) {
  std::error_code ec;
  for (const char* side : {"", "-wal", "-shm", "-journal"}) std::filesystem::remove(file + side, ec);
}

namespace {

// Progress of an online backup in pages, handed on.
std::function<void(long, long)> PageProgress(CToolProgress* progress) {
  if (progress == nullptr) return nullptr;
  return [progress](long done, long total) { progress->Report(done, total); };
}

// Gives the finished copy `part` the name `target`; stale side files of an earlier target
// would otherwise be taken for the new file's log.
void Publish(const std::string& part, const std::string& target) {
  for (const char* side : {"-wal", "-shm", "-journal"}) {
    std::error_code ec;
    std::filesystem::remove(target + side, ec);
  }
  std::filesystem::rename(part, target);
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

// Makes `file` a new empty file that only the server's user may read. SQLite takes the
// empty file as an empty database and gives its side files the same mode.
void NewPrivateFile(const std::string& file) {
  RemoveDatabaseFile(file);
  if (!plat::WritePrivateFile(file, std::string())) throw DbError("cannot create the file: " + file);
}

// Copies a checked backup `file` into `staged`, a new file only the server's user may
// read, and gives its described tables the columns that an older or pared backup lacks,
// each with its default (a blank text, a zero) in every row; CheckBackupFile has refused a
// file that lacks a column no default can stand for. The backup itself is left as it is.
void StageBackup(const std::string& file, const std::string& staged, const std::function<void(long, long)>& progress) {
  NewPrivateFile(staged);
  auto backup = plat::db::OpenSqlite(file, /*create=*/false);
  auto copy = plat::db::OpenSqlite(staged, /*create=*/false);
  plat::db::CopySqliteDatabase(*backup, *copy, progress);
  EnsureDescribedColumns(*copy);
}

// Restores an SQLite set from a checked backup. The backup is made ready in a copy beside
// the set (the columns it lacks added, its users logged out, the server's own tables that
// an older backup lacks or holds without some columns brought up to date, plain passwords
// hashed), whose pages the set then takes in one step: a restore that fails at any step
// leaves the set as it was.
void RestoreSqliteSet(CDbGateway& gateway, const std::string& set_file, const std::string& file,
                      CToolProgress* progress) {
  const std::string staged = set_file + ".restore";
  // The two copies each count for half of the progress.
  auto half = [progress](bool second) -> std::function<void(long, long)> {
    if (progress == nullptr) return nullptr;
    return [progress, second](long done, long total) { progress->Report(second ? total + done : done, 2 * total); };
  };
  try {
    StageBackup(file, staged, half(false));
    // A gateway of no account set: its change messages reach no client.
    CDbGateway ready(0);
    ready.OpenDao(staged);
    EnsureDescribedTables(ready.database());
    ConvertPlainPasswords(ready);
    plat::db::CopySqliteDatabase(ready.database(), gateway.database(), half(true));
  } catch (...) {
    RemoveDatabaseFile(staged);
    throw;
  }
  RemoveDatabaseFile(staged);
}

}  // namespace

void MakeEmptySetFile(const std::string& container, const std::string& file) {
  NewPrivateFile(file);
  auto empty = plat::db::OpenSqlite(container, /*create=*/false);
  auto copy = plat::db::OpenSqlite(file, /*create=*/true);
  plat::db::CopySqliteDatabase(*empty, *copy, nullptr);
}

void BackupAccountSet(const AccountSetAccess& set, const std::string& container, const std::string& target,
                      const std::string& exclusion, CToolProgress* progress, int limit_seconds) {
  const std::string part = target + ".part";
  try {
    if (!set.odbc) {
      // The copy holds the users' password hashes: only the server's user may read it.
      NewPrivateFile(part);
      auto source = plat::db::OpenSqlite(set.file, /*create=*/false);
      auto copy = plat::db::OpenSqlite(part, /*create=*/true);
      plat::db::CopySqliteDatabase(*source, *copy, PageProgress(progress));
    } else {
      MakeEmptySetFile(container, part);
      auto source = OpenReader(set);
      {
        std::optional<plat::db::ServingLimit> limit;
        if (limit_seconds >= 0) limit.emplace(limit_seconds);
        BeginSnapshot(*source);
      }
      // A gateway of no account set: its change messages reach no client. Closed before
      // the file takes its name, so that its log is written back into it.
      CDbGateway file(0);
      file.OpenDao(part);
      InToolTransaction(file, [&] {
        ClearAllTables(file);
        CopyAllTables(file, *source, exclusion, progress, limit_seconds);
      });
      source->Rollback();
    }
    Publish(part, target);
  } catch (...) {
    RemoveDatabaseFile(part);
    throw;
  }
}

bool CheckBackupFile(const std::string& file, std::string* problem) {
  try {
    if (!std::filesystem::is_regular_file(file)) throw DbError("no such file: " + file);
    auto db = plat::db::OpenSqlite(file, /*create=*/false);
    auto check = db->QueryBound("PRAGMA quick_check", {}, RecordsetType::ForwardOnly);
    if (check->IsEOF() || check->GetValue(0).AsText() != "ok") {
      throw DbError("the file is damaged: " + (check->IsEOF() ? std::string() : check->GetValue(0).AsText()));
    }
    check.reset();
    std::vector<std::string> names;
    for (const plat::db::TableDefInfo& t : db->TableDefs()) names.push_back(Lower(t.name));
    auto has = [&names](const std::string& table) {
      return std::find(names.begin(), names.end(), Lower(table)) != names.end();
    };
    if (!has("UserInfo")) throw DbError("the file holds no account set: " + file);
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
      std::vector<std::string> present;
      {
        auto rs = db->QueryBound("SELECT * FROM " + QuoteIdent(desc.name, plat::db::Engine::Sqlite) + " WHERE 1 = 0",
                                 {}, RecordsetType::ForwardOnly);
        for (int i = 0; i < rs->FieldCount(); ++i) present.push_back(UpperAscii(rs->FieldName(i)));
      }
      for (size_t i = 0; i < desc.columns.size(); ++i) {
        const ColumnDesc& c = desc.columns[i];
        if (std::find(present.begin(), present.end(), c.upper) != present.end()) continue;
        const bool key = static_cast<int>(i) < desc.key_count;
        if (!key && !(desc.name == std::string("UserInfo") && c.upper == "USERPASSWORD")) continue;
        throw DbError("the backup's table " + desc.name + " lacks its column " + c.name + ", which a restore cannot " +
                      (key ? "give a value (it is part of the table's key)" : "give a value (the users' passwords)") +
                      ": refused");
      }
    }
    return true;
  } catch (const std::exception& e) {
    if (problem != nullptr) *problem = e.what();
    return false;
  }
}

void RestoreAccountSet(const AccountSetAccess& set, const std::string& file, const std::string& exclusion,
                       CToolProgress* progress) {
  if (set.gateway == nullptr || !set.gateway->is_open()) throw DbError("the account set is not open");
  std::string problem;
  if (!CheckBackupFile(file, &problem)) throw DbError(problem);
  CDbGateway& gateway = *set.gateway;
  if (!set.odbc) {
    RestoreSqliteSet(gateway, set.file, file, progress);
    return;
  }
  // The file is read from a staged copy, as a gateway of no account set opens it, which also
  // marks its users logged out, so their rows come back that way; the copy lies in a folder
  // of its own that only the server's user may enter, so that nothing planted beside it (a
  // log of SQLite's) is read with it.
  std::string folder = (std::filesystem::temp_directory_path() / "ledger-restore-XXXXXX").string();
  if (::mkdtemp(folder.data()) == nullptr) throw DbError("cannot create a folder for the restore's copy");
  const std::string staged = folder + "/backup.mdb";
  auto remove = [&folder] {
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
  };
  try {
    StageBackup(file, staged, nullptr);
    CDbGateway backup(0);
    backup.OpenDao(staged);
    InToolTransaction(gateway, [&] {
      ClearAllTables(gateway);
      CopyAllTables(gateway, backup.database(), exclusion, progress);
    });
  } catch (...) {
    remove();
    throw;
  }
  remove();
  ConvertPlainPasswords(gateway);
}
