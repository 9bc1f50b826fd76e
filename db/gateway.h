// The database gateway of one account set: the only road from the server to that
// account set's business database, over an SQLite file (an SQLite account set) or an ODBC
// data source. Gets, upserts and deletes of every described table are driven by the
// table's description; every successful upsert announces the saved row.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "message/message.h"
#include "platform/db/db.h"

class CCommitBatch;
class CConnectionRenewal;
class CLocalDb;
class CTableRecord;
struct TableDesc;

// A write of a row (a save, a delete by its key) that the database took without a failure
// and did nothing of: a rule or trigger of the table did away with it. Its text names the
// row (RowOfKey).
class UnwrittenRow : public plat::db::DbError {
 public:
  using DbError::DbError;
};

class CDbGateway {
 public:
  // Receives every change message with the gateway's account-set number.
  using ChangeSink = std::function<void(const CMessageRecord& change, int account_set)>;
  // Receives the gateway's lines for the log view with its account-set number.
  using LogSink = std::function<void(const std::string& line, int account_set)>;

  explicit CDbGateway(int account_set);
  ~CDbGateway();
  CDbGateway(const CDbGateway&) = delete;
  CDbGateway& operator=(const CDbGateway&) = delete;

  // Opens the account set on an SQLite file (an already open gateway is closed first) in
  // the durable write-ahead log (UseDurableLog), then marks every user of it as not
  // logged in. Raises DbError on failure, the gateway left closed (is_open false).
  int OpenDao(const std::string& path);
  // Opens the account set on an ODBC data source, likewise: on `opened` where given (a
  // connection of the same data source made for the open), else on a connection of its own.
  int OpenOdbc(const std::string& dsn, const std::string& uid, const std::string& pwd,
               std::unique_ptr<plat::db::Database> opened = nullptr);

  // A second gateway of the same account set on a read-only connection of its own, for a
  // reader thread: its reads see what is committed; it writes nothing and announces
  // nothing. Raises DbError when the connection cannot be opened.
  std::unique_ptr<CDbGateway> OpenReadOnly() const;
  // How often the gateway's own connection has been opened again; a reader connection
  // opened before the last time is gone with the server session it belonged to.
  unsigned renewals() const { return renewals_.load(); }
  // On a reader gateway of `owner` (OpenReadOnly), by its own thread: a new read-only
  // connection in place of the one it holds. Raises DbError when none can be opened.
  void ReopenReadOnly(const CDbGateway& owner);

  // On PostgreSQL, the login of the client role (ClientLogin), as an ODBC connect text of
  // the set's data source: client statements run on connections that log in as it, the
  // set's one for its writing statements (ClientDatabase), and on each reader a read-only
  // one of its own for its client queries, beside the reader's connection of the server's
  // reads. Given in two steps, so that the set's connection of it opens beside the readers'
  // connections: NameClientLogin names it (readers made from then on take it; an empty
  // text names none), and OpenClientLogin opens that connection, raising DbError where it
  // cannot connect, nothing else changed; it reads nothing that readers being made change.
  // Until one is named (and after the next open) client statements run on the set's own
  // connections.
  void NameClientLogin(const std::string& connect);
  void OpenClientLogin();
  // On a reader gateway of `owner` (OpenReadOnly), before it serves: the client login the
  // owner names now, its own client connection closed.
  void FollowClientLogin(const CDbGateway& owner);
  // Frees what the gateway's SQLite connections hold in their page caches of pages no
  // statement uses (plat::db::Database::ReleaseMemory), on the thread that uses them.
  void ReleaseMemory();
  bool has_client_login() const { return !client_connect_.empty(); }
  // Client statements are refused, for `why` (the client role is another set's), until the
  // next open; readers made from then on refuse them too.
  void RefuseClientStatements(const std::string& why) { client_refused_ = why; }
  // The connection of client statements: the client role's (opened again in place, within
  // the serving limit of the thread, while it is lost); without one the gateway's own
  // (database()). Raises DbError when a reader's cannot be opened.
  plat::db::Database& ClientDatabase();
  // Whether ClientDatabase's connection is lost, renewing nothing.
  bool client_lost() const;
  // Runs one client statement in the Jet form on ClientDatabase, as ExecuteSql does.
  long ExecuteClientSql(const std::string& jet_sql);
  // Where client statements have the client role: a client statement (Jet form) that only
  // makes an index of a described table or gathers statistics (ServerStatementForClient)
  // runs on the gateway's own connection, which owns those tables, in a transaction and a
  // client scope (`limit`) of its own: true once it has committed. False, running nothing,
  // for every other statement and where there is no client role.
  bool RunForClient(const std::string& jet_sql, const plat::db::ClientSqlLimit& limit);
  // Opens a client query in the Jet form on ClientDatabase, as OpenStream does.
  std::unique_ptr<plat::db::Recordset> OpenClientStream(const std::string& jet_sql);

  // Runs one statement in the Jet form (rewritten for ODBC on an ODBC account set).
  // Returns the rows that the database says it changed (0 when none); raises DbError when
  // the database refuses it.
  long ExecuteSql(const std::string& jet_sql);
  // Runs "delete * from <table> <jet_where>" and then looks the rows up: raises
  // UnwrittenRow naming them when a row of them is still there (a rule or trigger of the
  // table did away with the delete, whatever count the statement gave).
  void DeleteAll(const std::string& table, const std::string& jet_where);
  // Opens a query in the Jet form: a snapshot on SQLite, forward-only on ODBC.
  std::unique_ptr<plat::db::Recordset> OpenQuery(const std::string& jet_sql);
  // ExecuteSql, DeleteAll and OpenQuery of a statement whose values are `?` markers, bound
  // to `params` in their order: the text is rewritten for the engine once and the
  // statement kept prepared, whatever values a call binds (the server's frequent reads and
  // writes of its own tables).
  long ExecuteSql(const std::string& jet_sql, const std::vector<plat::db::Value>& params);
  void DeleteAll(const std::string& table, const std::string& jet_where, const std::vector<plat::db::Value>& params);
  std::unique_ptr<plat::db::Recordset> OpenQuery(const std::string& jet_sql,
                                                 const std::vector<plat::db::Value>& params);
  // The same, forward-only on both, each row read as the recordset moves onto it.
  std::unique_ptr<plat::db::Recordset> OpenStream(const std::string& jet_sql);

  // Loads the row whose key (alternate key, company and short name) the record holds.
  // 1 when found and loaded; 0 when there is none, leaving the record as it was.
  int Get(CTableRecord& record);
  int GetByAltKey(CTableRecord& record);
  int GetCustomerByShort(CTableRecord& record);
  int GetVendorByShort(CTableRecord& record);

  // Stamps updatetime, inserts or updates the row by its key, and announces it.
  // 0 without touching anything when the record fails its length check. A write that the
  // database says changed no row raises UnwrittenRow; a row held for a later write
  // (Database::UpsertLater) is counted when it is written.
  int Upsert(CTableRecord& record);
  // The same for a row that the caller knows to be stored (it has just read it) or not
  // (its key is new): where the engine has no upsert statement the write goes without
  // looking the row up first. A stored row that the update does not find is looked up and
  // written as Upsert writes it; a row known new that is stored after all is refused by its
  // key, as an insert is, where the write is one.
  enum class Known { Stored, New };
  int UpsertKnown(CTableRecord& record, Known known);
  // The same for a row that a tool copies from another database, without the length check
  // of a save: the row's values are stored as they were read (updatetime stamped anew, as
  // every upsert does), and what the database refuses or does not store raises.
  void UpsertCopied(CTableRecord& record) { Write(record, std::nullopt); }
  // Whether Upsert of a row of the table is one statement: the engine upserts in one, and
  // no password of the row is stored beside it (UserInfo).
  bool UpsertsInOneStatement(const TableDesc& desc) const;

  // Deletes the row with the record's key; returns the number of rows deleted.
  long DeleteByKey(const CTableRecord& record);

  // Whether the database says that it has no table or view that the unqualified name
  // `table` reaches, as the server's statements look it up (PostgreSQL: through the
  // search path; SQLite: its schema; another ODBC data source: its base tables).
  bool TableAbsent(const std::string& table);

  void SetChangeSink(ChangeSink sink) { sink_ = std::move(sink); }
  void SetLogSink(LogSink sink) { log_ = std::move(sink); }

  // Keeps an ODBC account set connected. A lost connection (plat::db::Database::lost) is
  // logged once and opened again off the calling thread (CConnectionRenewal: a try at
  // once, then after 0.5 s, 1 s, 2 s, ... at most 10 s apart), every use of the database
  // failing at once meanwhile; the first call after a try has succeeded puts the new
  // connection in place and logs that once. On the thread that uses the gateway (the main
  // thread, or a tool's while it holds the account set): database() calls it while the
  // connection is lost, and the server's timer, so that a loss is seen without requests.
  void KeepConnected();

  // After a commit of `db`, the gateway's own database or its client statements'
  // (ClientDatabase), that raised plat::db::CommitUnknown: renews the connection (as
  // KeepConnected does, the client statements' one in place) and asks what
  // became of the commit, until `deadline` or the server's stop; logs the outcome. Unknown
  // when it could not be known by then (or `db` is not the gateway's): its outcome is then
  // looked up by the later calls of KeepConnected and logged once known. On the thread that
  // uses the gateway.
  plat::db::CommitOutcome SettleLostCommit(plat::db::Database& db, std::chrono::steady_clock::time_point deadline);
  // After `db`, the gateway's own database, was lost: renews the connection (as
  // KeepConnected does) and waits for the renewal's first try, until `deadline` or the
  // server's stop, so that what runs again after a loss runs on the new connection when
  // the database server can be reached at once. True when it is open. On the thread that
  // uses the gateway.
  bool AwaitConnection(plat::db::Database& db, std::chrono::steady_clock::time_point deadline);
  // Whether the gateway's own connection is lost, renewing nothing.
  bool lost() const { return db_ != nullptr && db_->lost(); }

  // The renewal of the account set's other connections (reader threads'), for a
  // connection opened on this gateway's data source (OdbcConnectText of its open): true
  // when `connection` can be used, because it is not lost or has just been renewed. It is
  // renewed, connecting on the calling thread, only while the gateway's own connection is
  // open; while that is lost, false at once. Any thread, between the gateway's open and
  // its next open or end.
  bool RenewConnection(plat::db::Database& connection) const;

  // The hash that UserInfo upserts store for `password` in place of hashing it themselves:
  // made beforehand on the password threads, off the set's thread. An empty password clears it.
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
  // In a batch whose requests share their transaction without savepoints
  // (CCommitBatch::SharesTransaction) a unit sets none either: one undone spoils the
  // batch, whose requests then run again one by one, with savepoints.
  void BeginUnit();
  void EndUnit(bool keep);
  // The batch of the set's request passes; null: units always set savepoints and upserts
  // are written at once. Null while a tool holds the set (set on the tool's thread, under
  // the set's lane lock, at the hold's start and end: the runtime's set guard), so that the
  // tool's saves on its thread read nothing of the batch that the set's thread changes
  // meanwhile. The
  // account set's local work database joins the same batch.
  void SetBatch(CCommitBatch* batch);

  // The account set's own local work database, the scratch area of its rules on ODBC
  // (CLocalDb::OpenScratch): made at its first use, on the thread that uses the gateway,
  // and kept until the gateway goes; it joins the gateway's batch, committing first.
  // Raises DbError when it cannot be made.
  CLocalDb& LocalDb();

  bool is_open() const { return db_ != nullptr; }
  // Why the account set, which is to open, is not open (its database cannot be reached
  // yet); empty once it is open, or when it is not to open at all.
  const std::string& unavailable() const { return unavailable_; }
  void SetUnavailable(std::string reason) { unavailable_ = std::move(reason); }
  bool is_odbc() const { return odbcFlag == "Y"; }
  int account_set() const { return accountSet; }
  // The open database; raises DbError when the gateway was never opened.
  plat::db::Database& database();
  // The connect text of an ODBC open; empty on SQLite.
  const std::string& connect_text() const { return connect_; }

  std::string odbcFlag;  // "Y" on ODBC, "N" on SQLite, empty before either
  int accountSet;

 public:
  // A value that a write of a row puts into one of its columns in place of the record's.
  struct ColumnValue {
    int column;
    plat::db::Value value;
  };

 private:
  int GetWhere(CTableRecord& record, const std::vector<int>& columns);
  // Upsert's write of the record, `known` as UpsertKnown's.
  void Write(CTableRecord& record, std::optional<Known> known);
  void UpsertBySelect(plat::db::Database& db, CTableRecord& record, const std::optional<ColumnValue>& written,
                      std::optional<Known> known);
  // After the upsert of the record's row by `form` changed `changed` rows: raises
  // UnwrittenRow when it stored nothing.
  void CheckUpserted(plat::db::Database& db, const CTableRecord& record, const plat::db::UpsertForm& form,
                     long changed);
  // The rest of an open, once db_ is connected: the engine's settings, every user marked
  // logged off, the credential table. A failure closes the gateway again and raises.
  void AfterOpen();

  void Announce(const CMessageRecord& change);

  std::optional<ColumnValue> SetPasswordAside(CTableRecord& record);
  // Before an open: ends the renewal of the connection it replaces.
  void ForgetConnection();
  void Log(const std::string& line);
  // Where the data source names several hosts: which of them the connection reached.
  void LogAnsweringHost();
  void LogOutcome(plat::db::CommitOutcome outcome);
  // SettleLostCommit of the client statements' connection.
  plat::db::CommitOutcome SettleClientCommit(std::chrono::steady_clock::time_point deadline);
  // Renews the lost connection and waits for it until `deadline` or the server's stop:
  // true once it is open. Needs a connect text.
  bool Reconnect(std::chrono::steady_clock::time_point deadline);
  // A reader's lost connection opened again on the calling thread, tried with the
  // renewal's waits until `deadline` or the server's stop: true once it is open.
  bool ReopenUntil(std::chrono::steady_clock::time_point deadline);
  // A connection that logs in as the client role: read-only on a reader.
  std::unique_ptr<plat::db::Database> OpenClientConnection() const;

  std::unique_ptr<plat::db::Database> db_;
  std::string connect_;
  // The client role's login and the connection of client statements (SetClientLogin): the
  // set's, or a reader's own (opened at its first client query).
  std::string client_connect_;
  std::string client_refused_;  // RefuseClientStatements
  std::unique_ptr<plat::db::Database> client_db_;
  bool reader_ = false;  // made by OpenReadOnly
  std::unique_ptr<CConnectionRenewal> renewal_;  // while the connection is lost
  bool loss_logged_ = false;
  bool settling_ = false;  // in SettleLostCommit, which looks the outcome up itself
  // Whether the gateway's own connection is open, for the threads of RenewConnection.
  std::atomic<bool> connected_{false};
  std::atomic<unsigned> renewals_{0};
  LogSink log_;
  // What the database was opened on: the file, or the ODBC connect text.
  std::string source_;
  std::string unavailable_;
  ChangeSink sink_;
  std::string prepared_password_;
  std::string prepared_hash_;
  bool holding_ = false;
  std::vector<CMessageRecord> held_;
  struct Unit {
    size_t held;     // where its change messages begin in unit_held_
    bool savepoint;  // false: inside a batch's shared transaction
  };
  std::vector<Unit> units_;
  CCommitBatch* batch_ = nullptr;
  std::vector<CMessageRecord> unit_held_;
  std::unique_ptr<CLocalDb> local_db_;
};

// A row as a refusal names it: "the row of table T whose key is (k1, k2)", the key's
// values as texts.
std::string RowOfKey(const CTableRecord& record);

// The connect text of an ODBC account set: "ODBC;DSN=...;UID=...;PWD=...". A user name or
// password holding ';', '{' or '}' is braced as ODBC reads it, so it stays one value.
std::string OdbcConnectText(const std::string& dsn, const std::string& uid, const std::string& pwd);

// The change message announcing a saved record: its header and body, the table's code in
// msgtype, "TS", sendto " " and sendroute "FIRM".
CMessageRecord ChangeMessage(const CTableRecord& record);

// Creates, in an open database, every described table that it lacks, the server's own
// tables (which no client names) included, the indexes that the server's statements look
// rows up by (ServerIndexes, tables/schema.h), and on PostgreSQL the functions of client SQL
// (plat::db::EnsureJetFunctions). Returns why those functions could not be made, or "".
std::string EnsureDescribedTables(plat::db::Database& db);

// Adds to every described table of the database the columns it lacks, each with its
// default (a blank text, a zero) in every row. Opens no transaction.
void EnsureDescribedColumns(plat::db::Database& db);

// Creates the server's own tables (which the registry does not list) that the database
// lacks, and adds to one that an older server made the columns it lacks. Opens no
// transaction: it joins the caller's, if any.
void EnsureServerTables(plat::db::Database& db);

// On PostgreSQL, the text columns of the server's tables that an older server made
// VARCHAR(n) or TEXT become BPCHAR, so that they compare without their trailing blanks
// as the tables made now do (see tables/schema.h): one statement a table, which keeps its
// rows unchanged and builds its indexes again. A table whose key holds two texts that
// differ only in trailing blanks stays as it was. Returns the lines for the log: how many
// tables changed, and each table left as it was and why. Nothing on another engine.
// Raises DbError when the connection is lost, StatementStopped when the server stops.
std::vector<std::string> CompareTextsWithoutTrailingBlanks(plat::db::Database& db);
