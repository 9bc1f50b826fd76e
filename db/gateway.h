// The database gateway of one account set: the only road from the server to that
// account set's business database, over an SQLite file ("Jet" account sets) or an ODBC
// data source. Gets, upserts and deletes of every described table are driven by the
// table's description; every successful upsert announces the saved row.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "message/message.h"
#include "platform/db/db.h"

class CTableRecord;
struct TableDesc;

class CDbGateway {
 public:
  // Receives every change message with the gateway's account-set number.
  using ChangeSink = std::function<void(const CMessageRecord& change, int account_set)>;

  explicit CDbGateway(int account_set);
  ~CDbGateway();
  CDbGateway(const CDbGateway&) = delete;
  CDbGateway& operator=(const CDbGateway&) = delete;

  // Opens the account set on an SQLite file (an already open gateway is closed first) in
  // the durable write-ahead log (UseDurableLog), then marks every user of it as not
  // logged in. Raises DbError on failure.
  int OpenDao(const std::string& path);
  // Opens the account set on an ODBC data source, likewise.
  int OpenOdbc(const std::string& dsn, const std::string& uid, const std::string& pwd);

  // A second gateway of the same account set on a read-only connection of its own, for a
  // reader thread: its reads see what is committed; it writes nothing and announces
  // nothing. Raises DbError when the connection cannot be opened.
  std::unique_ptr<CDbGateway> OpenReadOnly() const;

  // Runs one statement in the Jet form (rewritten for ODBC on an ODBC account set).
  // Returns 1, also when no row changes; raises DbError when the database refuses it.
  int ExecuteSql(const std::string& jet_sql);
  // Opens a query in the Jet form: a snapshot on SQLite, forward-only on ODBC.
  std::unique_ptr<plat::db::Recordset> OpenQuery(const std::string& jet_sql);
  // The same, forward-only on both, each row read as the recordset moves onto it.
  std::unique_ptr<plat::db::Recordset> OpenStream(const std::string& jet_sql);

  // Loads the row whose key (alternate key, company and short name) the record holds.
  // 1 when found and loaded; 0 when there is none, leaving the record as it was.
  int Get(CTableRecord& record);
  int GetByAltKey(CTableRecord& record);
  int GetCustomerByShort(CTableRecord& record);
  int GetVendorByShort(CTableRecord& record);

  // Stamps updatetime, inserts or updates the row by its key, and announces it.
  // 0 without touching anything when the record fails its length check.
  int Upsert(CTableRecord& record);

  // Deletes the row with the record's key; returns the number of rows deleted.
  long DeleteByKey(const CTableRecord& record);

  void SetChangeSink(ChangeSink sink) { sink_ = std::move(sink); }

  // The hash that UserInfo upserts store for `password` in place of hashing it themselves:
  // made beforehand off the main thread. An empty password clears it.
  void SetPasswordHash(const std::string& password, const std::string& hash) {
    prepared_password_ = password;
    prepared_hash_ = hash;
  }

  // While held, the change messages of upserts wait: SendHeldChanges hands them on (once
  // their transaction has committed), DropHeldChanges forgets them (it rolled back), so no
  // client hears of a row that was never stored.
  void HoldChanges() { holding_ = true; }
  void SendHeldChanges();
  void DropHeldChanges();

  // A unit of work nested in the open transaction (a savepoint), so that part of a request
  // can be undone alone. Its change messages wait for its end: EndUnit(true) keeps the
  // work and passes them on; EndUnit(false) undoes the work since BeginUnit and forgets
  // them. Units nest and end innermost first; EndUnit ends the unit also when it raises.
  void BeginUnit();
  void EndUnit(bool keep);

  bool is_open() const { return db_ != nullptr; }
  bool is_odbc() const { return odbcFlag == "Y"; }
  int account_set() const { return accountSet; }
  // The open database; raises DbError when the gateway was never opened.
  plat::db::Database& database();

  std::string odbcFlag;  // "Y" on ODBC, "N" on SQLite, empty before either
  int accountSet;

 private:
  int GetWhere(CTableRecord& record, const std::vector<int>& columns);
  void AfterOpen();

  void Announce(const CMessageRecord& change);

  void SetPasswordAside(CTableRecord& record);

  std::unique_ptr<plat::db::Database> db_;
  // What the database was opened on: the file, or the ODBC connect text.
  std::string source_;
  ChangeSink sink_;
  std::string prepared_password_;
  std::string prepared_hash_;
  bool holding_ = false;
  std::vector<CMessageRecord> held_;
  // Per open unit, where its change messages begin in unit_held_.
  std::vector<size_t> units_;
  std::vector<CMessageRecord> unit_held_;
};

// The connect text of an ODBC account set: "ODBC;DSN=...;UID=...;PWD=...". A user name or
// password holding ';', '{' or '}' is braced as ODBC reads it, so it stays one value.
std::string OdbcConnectText(const std::string& dsn, const std::string& uid, const std::string& pwd);

// The change message announcing a saved record: its header and body, the table's code in
// msgtype, "TS", sendto " " and sendroute "FIRM".
CMessageRecord ChangeMessage(const CTableRecord& record);

// Creates, in an open database, every described table that it lacks, the server's own
// tables (which no client names) included.
void EnsureDescribedTables(plat::db::Database& db);
