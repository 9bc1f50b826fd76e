// A local work database: an SQLite database holding tables of the same names and columns
// as the business tables. Each ODBC account set has one of its own (CDbGateway::LocalDb),
// a private temporary database that its posting rules use as a scratch area: empty a
// table, copy rows into it through the local upserts, then walk the copy. The
// installation's file of the same form (Data/SampleData.mdb) holds the templates that the
// tools read and is the empty container of an ODBC set's backup.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "message/message.h"
#include "platform/db/db.h"

class CCommitBatch;
class CTableRecord;
class CGlobalConfigRecord;

class CLocalDb {
 public:
  using ChangeSink = std::function<void(const CMessageRecord& change, int account_set)>;

  CLocalDb() = default;
  CLocalDb(const CLocalDb&) = delete;
  CLocalDb& operator=(const CLocalDb&) = delete;

  // Opens the file, creating it with every described table when it is missing and adding
  // to an existing one the described tables it lacks, and the server's own tables and
  // their columns that it lacks (EnsureServerTables), in the durable write-ahead log
  // (UseDurableLog), and finds the tables of the local table list in it (owner prefixes
  // such as dbo_ allowed).
  int Open(const std::string& path, const std::string& connect);
  // Opens a private temporary database with every described table in place of a file:
  // SQLite removes it when it closes, keeps it in memory while it is small, and never
  // syncs it. Nothing in it outlives the process, nor is anything meant to.
  void OpenScratch();

  // Runs one statement in the Jet form; 1 also when no row changes.
  int Execute(const std::string& jet_sql);

  // Saves the record by its key and announces it (to account set 0, which reaches no
  // client). FIFOCost and FILOCost are stamped and selected by key; every other table is
  // sought on its table recordset and keeps its own updatetime. 0 when the record fails
  // its length check; 1 when saved, or when the file lacks the table.
  int UpsertAndNotify(CTableRecord& record);
  // As UpsertAndNotify, without the change message and without stamping.
  int UpsertQuiet(CTableRecord& record);
  // Saves the record that a message carries, by its table code; 0 for an unknown code.
  int ApplyMessage(const CMessageRecord& message);
  // Looks up one settings row by its key: 1 when found and loaded; 0 when the file has no
  // GlobalConfig table or no such row, its value columns then cleared (ResetValues).
  int GetGlobalConfig(CGlobalConfigRecord& record);

  // The table-type recordset of a table of the local list, or nullptr when the file has
  // no such table (or the table is not on the list).
  plat::db::Recordset* TableRecordset(const std::string& table);

  // Every operation above (and database() itself) joins the current batch, when one is
  // active, as a write that commits first (CCommitBatch::WriteFirst): the local copies
  // belong to the request that makes them.
  plat::db::Database& database();
  void SetChangeSink(ChangeSink sink) { sink_ = std::move(sink); }
  // The batch of the request pass that its account set's gateway joins; null: every
  // statement commits alone.
  void SetBatch(CCommitBatch* batch) { batch_ = batch; }

  int accountSet = 0;

 private:
  int Upsert(CTableRecord& record, bool notify);
  // Finds the tables of the local list among the open database's definitions.
  void FindTables();

  std::unique_ptr<plat::db::Database> db_;
  // Local list table name -> name of its definition in the file.
  std::map<std::string, std::string> present_;
  std::map<std::string, std::unique_ptr<plat::db::Recordset>> recordsets_;
  ChangeSink sink_;
  CCommitBatch* batch_ = nullptr;
};

// The table name a definition of the local file stands for: "dbo_SaleOrders" and
// "SaleOrders" give "SaleOrders"; "SaleOrders_" gives "SaleOrders".
std::string LocalTableName(const std::string& definition);
