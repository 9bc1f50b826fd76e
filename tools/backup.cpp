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
#include "tools/tool_files.h"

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
  std::filesystem::remove(file, ec);
  for (const std::string& side : SideFileSuffixes()) std::filesystem::remove(file + side, ec);
}

namespace {

// The text encoding of every SQLite file the server makes.
constexpr const char* kSetEncoding = "UTF-8";

// Progress of an online backup in pages, handed on.
std::function<void(long, long)> PageProgress(CToolProgress* progress) {
  if (progress == nullptr) return nullptr;
  return [progress](long done, long total) { progress->Report(done, total); };
}

// Gives the finished copy `part` the name `target`; stale side files of an earlier target
// would otherwise be taken for the new file's log.
void Publish(const std::string& part, const std::string& target) {
  for (const std::string& side : SideFileSuffixes()) {
    std::error_code ec;
    std::filesystem::remove(target + side, ec);
  }
  std::error_code ec;
  std::filesystem::rename(part, target, ec);
  if (ec) throw DbError("the backup cannot take its name " + ShownPath(target) + ": " + ec.message());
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
  if (!plat::WritePrivateFile(file, std::string())) throw DbError("cannot create the file: " + ShownPath(file));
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

// Refuses `file` unless it is a file that lies alone: a log or journal beside it would be
// taken for part of it, and a backup is the file as the backup left it.
void CheckBackupAlone(const std::string& file) {
  if (!std::filesystem::is_regular_file(file)) throw DbError("no such file: " + ShownPath(file));
  for (const char* side : {"-wal", "-journal"}) {
    std::error_code ec;
    if (std::filesystem::exists(file + side, ec)) {
      throw DbError("a log lies beside the backup, which would be read as part of it: " + ShownPath(file + side) +
                    ": refused");
    }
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

// Copies the backup `file`, which lies alone (CheckBackupAlone), into `staged`, a new file
// only the server's user may read; checks the copy, which nothing else can change, as the
// server will use it (CheckBackupContent); and gives its described tables the columns that
// an older or pared backup lacks, each with its default (a blank text, a zero) in every
// row. The backup itself is left as it is.
void StageBackup(const std::string& file, const std::string& staged, const std::function<void(long, long)>& progress) {
  NewPrivateFile(staged);
  auto copy = plat::db::OpenSqlite(staged, /*create=*/false);
  {
    auto backup = plat::db::OpenSqliteAsIs(file);
    plat::db::CopySqliteDatabase(*backup, *copy, progress);
  }
  CheckBackupContent(*copy, file);
  EnsureDescribedColumns(*copy);
}

// Restores an SQLite set from a checked backup. The backup is made ready in a staged copy
// (the columns it lacks added, its users logged out, the server's own tables that an older
// backup lacks or holds without some columns brought up to date, plain passwords hashed),
// whose pages the set then takes in one step: a restore that fails at any step leaves the
// set as it was.
void RestoreSqliteSet(CDbGateway& gateway, const std::string& staged, const std::string& file,
                      CToolProgress* progress) {
  // The two copies each count for half of the progress.
  auto half = [progress](bool second) -> std::function<void(long, long)> {
    if (progress == nullptr) return nullptr;
    return [progress, second](long done, long total) { progress->Report(second ? total + done : done, 2 * total); };
  };
  StageBackup(file, staged, half(false));
  // A gateway of no account set: its change messages reach no client.
  CDbGateway ready(0);
  ready.OpenDao(staged);
  EnsureDescribedTables(ready.database());
  ConvertPlainPasswords(ready);
  plat::db::CopySqliteDatabase(ready.database(), gateway.database(), half(true));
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
    CheckBackupAlone(file);
    auto db = plat::db::OpenSqliteAsIs(file);
    CheckBackupContent(*db, file);
    return true;
  } catch (const std::exception& e) {
    if (problem != nullptr) *problem = e.what();
    return false;
  }
}

void RestoreAccountSet(const AccountSetAccess& set, const std::string& file, const std::string& exclusion,
                       CToolProgress* progress, const std::string& staging_root) {
  if (set.gateway == nullptr || !set.gateway->is_open()) throw DbError("the account set is not open");
  CheckBackupAlone(file);
  CDbGateway& gateway = *set.gateway;
  // The copy lies in a folder of its own that only the server's user may enter, so that
  // nothing planted beside it is read with it, and that a start after a kill removes it.
  const CStagingFolder folder(staging_root);
  const std::string staged = folder.path() + "/backup.mdb";
  if (!set.odbc) {
    RestoreSqliteSet(gateway, staged, file, progress);
    return;
  }
  // The file is read from the staged copy, as a gateway of no account set opens it, which
  // also marks its users logged out, so their rows come back that way.
  {
    StageBackup(file, staged, nullptr);
    CDbGateway backup(0);
    backup.OpenDao(staged);
    InToolTransaction(gateway, [&] {
      ClearAllTables(gateway);
      CopyAllTables(gateway, backup.database(), exclusion, progress);
    });
  }
  ConvertPlainPasswords(gateway);
}
