#include "db/gateway.h"

#include <algorithm>
#include <functional>
#include <thread>
#include <unordered_map>

#include "db/bound_sql.h"
#include "db/client_role.h"
#include "db/commit_batch.h"
#include "db/connection_renewal.h"
#include "db/credentials.h"
#include "db/database_role.h"
#include "db/local_db.h"
#include "platform/db/sql_lexer.h"
#include "platform/process.h"
#include "message/sql_rewrite.h"
#include "message/text_utils.h"
#include "message/value_access.h"
#include "tables/record.h"
#include "tables/registry.h"
#include "tables/schema.h"

using plat::db::DbError;
using plat::db::Recordset;
using plat::db::RecordsetType;
using plat::db::Value;

CDbGateway::CDbGateway(int account_set) : accountSet(account_set) {}
CDbGateway::~CDbGateway() = default;

plat::db::Database& CDbGateway::database() {
  if (!db_) {
    throw DbError("account set " + std::to_string(accountSet) + " is not open");
  }
  if (loss_logged_ || db_->lost()) KeepConnected();
  // What serves a request waits for a renewal under way within the request's own limit:
  // it is then served as if nothing had happened, or stopped at its deadline, never
  // refused for the loss alone.
  // Not inside a transaction lost with the connection: that one is gone, and its end is
  // to meet the loss.
  plat::db::ServingLimit* limit = plat::db::ServingLimit::Current();
  if (db_->lost() && is_odbc() && !db_->in_transaction() && limit != nullptr &&
      limit->deadline() != std::chrono::steady_clock::time_point::max()) {
    // The set's own connection is renewed in the background; a reader's is opened again
    // here, on the reader's thread.
    const bool open = !connect_.empty() ? Reconnect(limit->deadline()) : ReopenUntil(limit->deadline());
    if (!open) {
      const char* why = limit->StopReason(std::chrono::steady_clock::now());
      limit->MarkStopped();
      throw plat::db::StatementStopped(why != nullptr ? why : plat::db::kServingTimeLimit);
    }
  }
  return *db_;
}

namespace {

// A lost connection opened again in place (what holds it keeps holding it), tried with the
// renewal's waits until `deadline` or the server's stop: true once it is open.
bool ReopenInPlace(plat::db::Database& db, std::chrono::steady_clock::time_point deadline) {
  if (std::chrono::steady_clock::now() >= deadline) return false;
  for (int failed = 0;; ++failed) {
    try {
      // Within the deadline.
      const auto left = std::chrono::ceil<std::chrono::seconds>(deadline - std::chrono::steady_clock::now()).count();
      const int seconds = static_cast<int>(std::clamp<long long>(left, 1, CConnectionRenewal::kLoginTimeoutSeconds));
      const plat::db::Database::Reconnect reconnect = db.Reconnector();
      if (!reconnect) return false;
      reconnect(seconds);
      return db.Renew();
    } catch (const DbError&) {
      // Tried again after the renewal's wait, while the deadline allows.
    }
    const auto now = std::chrono::steady_clock::now();
    const auto wait = CConnectionRenewal::Delay(failed);
    if (plat::StopRequested() || now + wait >= deadline) return false;
    std::this_thread::sleep_for(wait);
  }
}

}  // namespace

bool CDbGateway::ReopenUntil(std::chrono::steady_clock::time_point deadline) {
  if (source_.empty()) return false;
  return ReopenInPlace(*db_, deadline);
}

void CDbGateway::Log(const std::string& line) {
  if (log_) log_(line, accountSet);
}

void CDbGateway::ForgetConnection() {
  client_db_.reset();
  client_connect_.clear();
  client_refused_.clear();
  renewal_.reset();
  loss_logged_ = false;
  connected_ = false;
  connect_.clear();
}

void CDbGateway::LogAnsweringHost() {
  const std::string host = db_ ? db_->answering_host() : std::string();
  if (!host.empty()) Log("of the data source's database servers, " + host + " answered");
}

namespace {

// On PostgreSQL, when what became of a commit lost with its connection cannot be told for
// sure; empty otherwise.
std::string LostCommitWarning(const plat::db::Database& db) {
  if (!db.postgres()) return std::string();
  if (!db.tells_lost_commits()) {
    return "the database cannot tell what became of a commit lost with its connection (PostgreSQL before 10): "
           "the connections whose requests were in it are ended without an answer";
  }
  if (!db.marks_commits()) {
    return "the database keeps no marks of the server's commits (the table ledger_server.commit_mark could not be "
           "made or written): a commit lost with its connection is known only when it did not commit; else the "
           "connections whose requests were in it are ended without an answer";
  }
  return std::string();
}

}  // namespace

void CDbGateway::KeepConnected() {
  // A reader's gateway has no connect text of its own: its pool opens it again.
  if (!db_ || connect_.empty()) return;
  bool renewed = false;
  if (db_->lost()) {
    if (!loss_logged_) {
      loss_logged_ = true;
      connected_ = false;
      Log("the connection to the database is lost; it is being opened again");
    }
    if (!renewal_) {
      renewal_ = std::make_unique<CConnectionRenewal>(db_->Reconnector());
      return;
    }
    if (!renewal_->made()) return;
    renewal_.reset();
    if (!db_->Renew()) return;
    ++renewals_;
    renewed = true;
  }
  if (loss_logged_ && !db_->lost()) {
    loss_logged_ = false;
    connected_ = true;
    Log("the connection to the database is open again");
    LogAnsweringHost();
  }
  // As at the open: the new connection may be without the marks that the old one kept.
  if (renewed) {
    if (const std::string warning = LostCommitWarning(*db_); !warning.empty()) Log(warning);
  }
  // A commit whose outcome could not be known while its requests waited: logged once known.
  if (!settling_ && !db_->lost() && db_->lost_commit_pending()) {
    try {
      const plat::db::CommitOutcome outcome = db_->LostCommitOutcome(std::chrono::steady_clock::now());
      if (outcome != plat::db::CommitOutcome::Unknown || !db_->lost_commit_pending()) LogOutcome(outcome);
    } catch (const DbError&) {
      // Asked again at the next call.
    }
  }
}

void CDbGateway::LogOutcome(plat::db::CommitOutcome outcome) {
  const char* what = outcome == plat::db::CommitOutcome::Committed      ? "committed"
                     : outcome == plat::db::CommitOutcome::NotCommitted ? "did not commit"
                     : db_->lost_commit_pending()                       ? "is not known yet"
                                                                        : "can no longer be known";
  Log(std::string("the commit lost with the connection to the database ") + what);
}

plat::db::CommitOutcome CDbGateway::SettleLostCommit(plat::db::Database& db,
                                                      std::chrono::steady_clock::time_point deadline) {
  using plat::db::CommitOutcome;
  if (client_db_ != nullptr && client_db_.get() == &db) return SettleClientCommit(deadline);
  if (db_.get() != &db || connect_.empty()) return CommitOutcome::Unknown;
  if (!db_->lost_commit_pending()) {
    // Nothing to look up: the database cannot tell it (LostCommitWarning).
    Log("the commit lost with the connection to the database cannot be looked up: it is not known");
    return CommitOutcome::Unknown;
  }
  // Its own deadline bounds it, whatever limit the caller runs under.
  plat::db::ServingLimit::Apart apart;
  settling_ = true;
  struct Settled {
    bool& flag;
    ~Settled() { flag = false; }
  } settled{settling_};
  while (Reconnect(deadline)) {
    try {
      const CommitOutcome outcome = db_->LostCommitOutcome(deadline);
      LogOutcome(outcome);
      return outcome;
    } catch (const DbError&) {
      // Not asked: the connection is lost again (renewed again at the next round), or it
      // cannot be asked at all.
      if (!db_->lost()) break;
    }
    if (std::chrono::steady_clock::now() >= deadline || plat::StopRequested()) break;
  }
  LogOutcome(CommitOutcome::Unknown);
  return CommitOutcome::Unknown;
}

plat::db::CommitOutcome CDbGateway::SettleClientCommit(std::chrono::steady_clock::time_point deadline) {
  using plat::db::CommitOutcome;
  plat::db::Database& db = *client_db_;
  if (!db.lost_commit_pending()) {
    Log("the commit lost with the connection of client statements cannot be looked up: it is not known");
    return CommitOutcome::Unknown;
  }
  plat::db::ServingLimit::Apart apart;
  const auto logged = [&](CommitOutcome outcome) {
    const char* what = outcome == CommitOutcome::Committed      ? "committed"
                       : outcome == CommitOutcome::NotCommitted ? "did not commit"
                       : db.lost_commit_pending()               ? "is not known yet"
                                                                : "can no longer be known";
    Log(std::string("the commit lost with the connection of client statements ") + what);
    return outcome;
  };
  while (ReopenInPlace(db, deadline)) {
    try {
      return logged(db.LostCommitOutcome(deadline));
    } catch (const DbError&) {
      if (!db.lost()) break;
    }
    if (std::chrono::steady_clock::now() >= deadline || plat::StopRequested()) break;
  }
  return logged(CommitOutcome::Unknown);
}

bool CDbGateway::Reconnect(std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    KeepConnected();  // starts the renewal, or puts its new connection in place
    if (!db_->lost()) return true;
    if (std::chrono::steady_clock::now() >= deadline || plat::StopRequested()) return false;
    if (renewal_) {
      renewal_->WaitUntil(deadline);
    } else {
      KeepConnected();  // the renewal starts here; it is waited for at the next round
    }
  }
}

bool CDbGateway::AwaitConnection(plat::db::Database& db, std::chrono::steady_clock::time_point deadline) {
  if (db_.get() != &db) return !db.lost();
  if (connect_.empty()) return !db_->lost();
  KeepConnected();  // starts the renewal, or puts its new connection in place
  if (!db_->lost()) return true;
  // Only the renewal's first try: a database server that has been unreachable for a while
  // fails what runs again at once, as every other use of it.
  if (renewal_) renewal_->WaitForFirstTry(deadline);
  KeepConnected();
  return !db_->lost();
}

bool CDbGateway::RenewConnection(plat::db::Database& connection) const {
  if (!connection.lost()) return true;
  if (!connected_) return false;
  const plat::db::Database::Reconnect reconnect = connection.Reconnector();
  if (!reconnect) return false;
  try {
    reconnect(CConnectionRenewal::kLoginTimeoutSeconds);
  } catch (const DbError&) {
    return false;
  }
  return connection.Renew();
}

namespace {

// Whether the table's rows keep their passwords beside them (UserInfo), not in the row.
bool KeepsPasswordsAside(const TableDesc& desc) { return desc.name == "UserInfo"; }

}  // namespace

// A UserInfo row never keeps its password: one given is stored as a hash beside the row,
// and an empty one leaves the stored password as it is. The row's column is written as
// returned: NULL once the password is kept aside (PasswordKeptAside), for an empty one the
// column as stored (blank for a new row).
std::optional<CDbGateway::ColumnValue> CDbGateway::SetPasswordAside(CTableRecord& record) {
  plat::db::Database& db = database();
  const TableDesc& desc = record.desc();
  const int column = desc.FindColumn("userpassword");
  if (column < 0) return std::nullopt;
  std::string& password = record.*(desc.columns[static_cast<size_t>(column)].text);
  const std::string userid = record.GetValue(0).AsText();
  const std::string comp = record.GetValue(1).AsText();
  Value stored = Value::Text(" ");
  if (!password.empty() && password != " ") {
    if (!prepared_password_.empty() && password == prepared_password_) {
      StoreCredentialHash(db, userid, comp, prepared_hash_);
    } else {
      StoreCredential(db, userid, comp, password);
    }
    stored = Value();
  } else if (std::optional<Value> column_now = StoredPasswordColumn(db, userid, comp)) {
    stored = column_now->IsNull() ? Value() : Value::Text(column_now->AsText().empty() ? " " : column_now->AsText());
  }
  password.clear();
  return ColumnValue{column, std::move(stored)};
}

namespace {

// What each column of the described tables takes, as their PostgreSQL schema does.
std::shared_ptr<const plat::db::ColumnKinds> DescribedColumnKinds() {
  static const std::shared_ptr<const plat::db::ColumnKinds> kinds = [] {
    auto all = std::make_shared<plat::db::ColumnKinds>();
    for (const TableDesc* desc : AllTableDescs()) {
      for (const ColumnDesc& c : desc->columns) {
        plat::db::ColumnKind kind = plat::db::ColumnKind::Text;
        switch (c.type) {
          case ColType::Text: kind = plat::db::ColumnKind::Text; break;
          case ColType::Long: kind = plat::db::ColumnKind::Whole; break;
          case ColType::Double: kind = plat::db::ColumnKind::Real; break;
          case ColType::Bool: kind = plat::db::ColumnKind::Small; break;
        }
        (*all)[desc->upper + "." + c.upper] = kind;
      }
    }
    return all;
  }();
  return kinds;
}

}  // namespace

namespace {

// The tables that no client statement reaches in any way: the credential table, and on
// SQLite the server's own tables beside the books, which no client names (what the
// postings note of the cost layers).
std::vector<std::string> ClientUnreachableTables(const plat::db::Database& db) {
  std::vector<std::string> tables{CredentialTable()};
  if (db.engine() != plat::db::Engine::Sqlite) return tables;
  for (std::string& name : ServerOwnTableNames()) tables.push_back(std::move(name));
  return tables;
}

bool SameName(const std::string& a, const std::string& b) { return UpperAscii(a) == UpperAscii(b); }

// The index that holds the name of the server's `index` but is not it (on another table or
// other columns, unique, partial, of an expression, of another collation or kind): its
// definition as the database gives it; "" when no index holds the name or the server's does.
std::string IndexTakingName(plat::db::Database& db, const ServerIndex& index) {
  if (FlavourOf(db) == SchemaFlavour::Sqlite) {
    std::string name, table, sql;
    {
      auto rs = db.QueryBound(
          "SELECT name, tbl_name, coalesce(sql, '') FROM sqlite_master WHERE type = 'index' AND name = ? COLLATE NOCASE",
          {Value::Text(index.name)}, RecordsetType::ForwardOnly);
      if (rs->IsEOF()) return std::string();
      name = rs->GetValue(0).AsText();
      table = rs->GetValue(1).AsText();
      sql = rs->GetValue(2).AsText();
    }
    if (!SameName(table, index.table)) return sql;
    {
      auto rs = db.QueryBound("SELECT \"unique\", partial FROM pragma_index_list(?) WHERE name = ?",
                              {Value::Text(table), Value::Text(name)}, RecordsetType::ForwardOnly);
      if (rs->IsEOF() || rs->GetValue(0).AsLong() != 0 || rs->GetValue(1).AsLong() != 0) return sql;
    }
    std::string collation = "BINARY";
    for (const plat::db::SqliteColumnInfo& c : plat::db::SqliteTableColumns(db, table)) {
      if (SameName(c.name, index.column) && !c.collation.empty()) collation = c.collation;
    }
    auto rs = db.QueryBound("SELECT coalesce(name, ''), coalesce(coll, '') FROM pragma_index_xinfo(?) WHERE key = 1",
                            {Value::Text(name)}, RecordsetType::ForwardOnly);
    if (rs->IsEOF() || !SameName(rs->GetValue(0).AsText(), index.column) ||
        !SameName(rs->GetValue(1).AsText(), collation)) {
      return sql;
    }
    rs->MoveNext();
    return rs->IsEOF() ? std::string() : sql;
  }
  if (FlavourOf(db) != SchemaFlavour::Postgres) return std::string();
  auto rs = db.QueryBound(
      "SELECT coalesce((t.relname = lower(?) AND t.relnamespace = i.relnamespace AND x.indnatts = 1 AND NOT x.indisunique "
      "AND x.indpred IS NULL AND x.indexprs IS NULL AND am.amname = 'btree' AND a.attname = lower(?) AND "
      "x.indcollation[0] = a.attcollation AND x.indoption[0] = 0)::int, 0), pg_catalog.pg_get_indexdef(i.oid) "
      "FROM pg_catalog.pg_class i JOIN pg_catalog.pg_index x ON x.indexrelid = i.oid "
      "JOIN pg_catalog.pg_class t ON t.oid = x.indrelid JOIN pg_catalog.pg_am am ON am.oid = i.relam "
      "LEFT JOIN pg_catalog.pg_attribute a ON a.attrelid = t.oid AND a.attnum = x.indkey[0] "
      "WHERE i.relnamespace = current_schema()::regnamespace AND i.relname = ?",
      {Value::Text(index.table), Value::Text(index.column), Value::Text(index.name)}, RecordsetType::ForwardOnly);
  if (rs->IsEOF() || rs->GetValue(0).AsLong() == 1) return std::string();
  return rs->GetValue(1).AsText();
}

// Where an index that is not the server's holds the name of one of the server's indexes (a
// client's, made before client statements were kept from those names), drops it and makes
// the server's: the server's statements look their rows up by it, and its making goes by the
// name. Each is logged; one that cannot be (the set's role does not own the table) too.
void ReclaimServerIndexes(plat::db::Database& db, const std::function<void(const std::string&)>& log) {
  for (const ServerIndex& index : ServerIndexes(FlavourOf(db))) {
    const std::string taken = IndexTakingName(db, index);
    if (taken.empty()) continue;
    try {
      plat::db::Transaction transaction(db);
      db.ExecuteBound("DROP INDEX " + QuoteIdent(index.name, db.engine()), {});
      db.ExecuteBound(index.sql, {});
      transaction.Commit();
      log("the index " + index.name + " was not the server's (" + taken + "): dropped, and the server's made (" +
          index.sql + ")");
    } catch (const plat::db::DbError& e) {
      log("the index " + index.name + " is not the server's (" + taken +
          "), and it could not be dropped and the server's made: " + std::string(e.what()));
    }
  }
}

}  // namespace

void CDbGateway::AfterOpen() {
  try {
    db_->SetColumnKinds(DescribedColumnKinds());
    db_->SetSecretTables(ClientUnreachableTables(*db_));
    plat::db::UseDurableLog(*db_);
    ExecuteSql("Update UserInfo set UserInfo.active = \"N\" ");
    EnsureCredentialTable(*db_);
    ReclaimServerIndexes(*db_, [this](const std::string& line) { Log(line); });
  } catch (...) {
    // An account set that could not be made ready is not open: nothing is served on it.
    ForgetConnection();
    db_.reset();
    throw;
  }
}

void CDbGateway::SetBatch(CCommitBatch* batch) {
  batch_ = batch;
  if (local_db_) local_db_->SetBatch(batch);
}

CLocalDb& CDbGateway::LocalDb() {
  if (!local_db_) {
    auto made = std::make_unique<CLocalDb>();
    made->OpenScratch();
    made->SetBatch(batch_);
    local_db_ = std::move(made);
  }
  return *local_db_;
}

int CDbGateway::OpenDao(const std::string& path) {
  ForgetConnection();
  db_.reset();
  odbcFlag = "N";
  db_ = plat::db::OpenSqlite(path, /*create=*/false);
  source_ = path;
  AfterOpen();
  return 1;
}

int CDbGateway::OpenOdbc(const std::string& dsn, const std::string& uid, const std::string& pwd,
                         std::unique_ptr<plat::db::Database> opened) {
  ForgetConnection();
  db_.reset();
  odbcFlag = "Y";
  connect_ = OdbcConnectText(dsn, uid, pwd);
  source_ = connect_;
  if (const std::string note = plat::db::OdbcKeywordsNote(connect_); !note.empty()) Log(note);
  // As every connect of a set: one that the database does not answer ends in time.
  db_ = opened ? std::move(opened) : plat::db::OpenOdbc(connect_, CConnectionRenewal::kLoginTimeoutSeconds);
  connected_ = true;
  AfterOpen();
  if (const std::string warning = WideRoleWarning(*db_); !warning.empty()) Log(warning);
  if (const std::string warning = LostCommitWarning(*db_); !warning.empty()) Log(warning);
  LogAnsweringHost();
  return 1;
}

namespace {

// The login limit of a reader's connect: that of a set's connects, and no later than the
// deadline of the request it is made for (the serving limit of the thread). Raises
// StatementStopped when that deadline has passed.
int ReaderLoginSeconds() {
  int seconds = CConnectionRenewal::kLoginTimeoutSeconds;
  if (const plat::db::ServingLimit* limit = plat::db::ServingLimit::Current();
      limit != nullptr && limit->deadline() != std::chrono::steady_clock::time_point::max()) {
    const auto left = limit->deadline() - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) throw plat::db::StatementStopped(plat::db::kServingTimeLimit);
    seconds = static_cast<int>(std::min<long long>(std::chrono::ceil<std::chrono::seconds>(left).count(), seconds));
  }
  return seconds;
}

}  // namespace

std::unique_ptr<CDbGateway> CDbGateway::OpenReadOnly() const {
  if (!db_) throw DbError("account set " + std::to_string(accountSet) + " is not open");
  auto reader = std::make_unique<CDbGateway>(accountSet);
  reader->odbcFlag = odbcFlag;
  reader->source_ = source_;
  reader->db_ = is_odbc() ? plat::db::OpenOdbcReader(source_, ReaderLoginSeconds()) : plat::db::OpenSqliteReader(source_);
  reader->db_->SetSecretTables(ClientUnreachableTables(*reader->db_));
  reader->reader_ = true;
  reader->client_connect_ = client_connect_;
  reader->client_refused_ = client_refused_;
  return reader;
}

void CDbGateway::ReopenReadOnly(const CDbGateway& owner) {
  db_ = is_odbc() ? plat::db::OpenOdbcReader(owner.source_, ReaderLoginSeconds())
                  : plat::db::OpenSqliteReader(owner.source_);
  db_->SetSecretTables(ClientUnreachableTables(*db_));
  // The client role's connection went with the server session of the old one.
  client_db_.reset();
  client_connect_ = owner.client_connect_;
}

std::unique_ptr<plat::db::Database> CDbGateway::OpenClientConnection() const {
  auto db = reader_ ? plat::db::OpenOdbcReader(client_connect_, ReaderLoginSeconds(), true)
                    : plat::db::OpenOdbcClient(client_connect_, CConnectionRenewal::kLoginTimeoutSeconds);
  db->SetColumnKinds(DescribedColumnKinds());
  db->SetSecretTables(ClientUnreachableTables(*db));
  return db;
}

void CDbGateway::NameClientLogin(const std::string& connect) {
  client_db_.reset();
  client_connect_ = connect;
}

void CDbGateway::FollowClientLogin(const CDbGateway& owner) {
  client_db_.reset();
  client_connect_ = owner.client_connect_;
  client_refused_ = owner.client_refused_;
}

void CDbGateway::ReleaseMemory() {
  if (db_) db_->ReleaseMemory();
  if (client_db_) client_db_->ReleaseMemory();
}

void CDbGateway::OpenClientLogin() {
  client_db_ = OpenClientConnection();
  if (client_db_->tells_lost_commits() && !client_db_->marks_commits()) {
    Log("the client role's connection keeps no marks of its commits (the functions ledger_server.client_commit_mark "
        "and client_commit_seen could not be made or run): a client statement's commit lost with its connection is "
        "known only when it did not commit");
  }
}

plat::db::Database& CDbGateway::ClientDatabase() {
  if (!client_refused_.empty()) throw DbError(client_refused_);
  if (client_connect_.empty()) return database();
  // Opened (a reader's at its first client query, on the reader's thread) or opened again
  // here, within the limit of the request it serves, with the renewal's waits: stopped at
  // that limit, never refused for the loss alone.
  plat::db::ServingLimit* limit = plat::db::ServingLimit::Current();
  const auto deadline = limit != nullptr ? limit->deadline() : std::chrono::steady_clock::time_point::max();
  const bool limited = deadline != std::chrono::steady_clock::time_point::max();
  const auto stopped = [&] {
    const char* why = limit->StopReason(std::chrono::steady_clock::now());
    limit->MarkStopped();
    return plat::db::StatementStopped(why != nullptr ? why : plat::db::kServingTimeLimit);
  };
  for (int failed = 0; !client_db_; ++failed) {
    try {
      client_db_ = OpenClientConnection();
    } catch (const plat::db::StatementStopped&) {
      throw;
    } catch (const DbError&) {
      if (!limited) throw;
      const auto wait = CConnectionRenewal::Delay(failed);
      if (plat::StopRequested() || std::chrono::steady_clock::now() + wait >= deadline) throw stopped();
      std::this_thread::sleep_for(wait);
    }
  }
  if (client_db_->lost() && !client_db_->in_transaction() && limited && !ReopenInPlace(*client_db_, deadline)) {
    throw stopped();
  }
  return *client_db_;
}

bool CDbGateway::client_lost() const { return client_db_ != nullptr ? client_db_->lost() : lost(); }

long CDbGateway::ExecuteClientSql(const std::string& jet_sql) {
  plat::db::Database& db = ClientDatabase();
  return db.Execute(is_odbc() ? ToOdbcSql(jet_sql, db.postgres()) : jet_sql);
}

bool CDbGateway::RunForClient(const std::string& jet_sql, const plat::db::ClientSqlLimit& limit) {
  if (client_connect_.empty() || !is_odbc()) return false;
  plat::db::Database& db = database();
  const std::string own = ServerStatementForClient(ToOdbcSql(jet_sql, db.postgres()));
  if (own.empty()) return false;
  plat::db::Transaction transaction(db);
  {
    plat::db::ClientSql scope(db, plat::db::Database::ClientAccess::Statements, limit);
    db.ExecuteBound(own, {});
    scope.End();
  }
  try {
    transaction.Commit();
  } catch (const plat::db::CommitUnknown& e) {
    // Its index or statistics are there or not, which the client sees at its next look.
    throw DbError(std::string(e.what()));
  }
  return true;
}

std::unique_ptr<Recordset> CDbGateway::OpenClientStream(const std::string& jet_sql) {
  plat::db::Database& db = ClientDatabase();
  return db.Query(is_odbc() ? ToOdbcSql(jet_sql, db.postgres()) : jet_sql, RecordsetType::Stream);
}

long CDbGateway::ExecuteSql(const std::string& jet_sql) {
  plat::db::Database& db = database();
  return db.Execute(is_odbc() ? ToOdbcSql(jet_sql, db.postgres()) : jet_sql);
}

namespace {

// `jet_sql` (with `?` markers) as the engine of `db` takes it, rewritten once a thread.
const std::string& EngineText(plat::db::Database& db, bool odbc, const std::string& jet_sql) {
  thread_local std::unordered_map<std::string, std::string> written[3];
  std::unordered_map<std::string, std::string>& of_engine = written[!odbc ? 0 : db.postgres() ? 1 : 2];
  auto it = of_engine.find(jet_sql);
  if (it != of_engine.end()) return it->second;
  // The texts come from the server's code: a bound keeps a caller that builds many apart.
  if (of_engine.size() >= 4096) of_engine.clear();
  std::string text = odbc ? ToOdbcSql(jet_sql, db.postgres()) : plat::db::sql::JetToSqlite(jet_sql);
  return of_engine.emplace(jet_sql, std::move(text)).first->second;
}

void RefuseStillThere(const std::string& table, const std::string& jet_where) {
  std::string rows = "the rows of table " + table + jet_where;
  while (!rows.empty() && rows.back() == ' ') rows.pop_back();
  throw UnwrittenRow(rows + " are still there: a rule or trigger of the table did away with their delete");
}

}  // namespace

void CDbGateway::DeleteAll(const std::string& table, const std::string& jet_where) {
  ExecuteSql("delete * from " + table + " " + jet_where);
  auto rs = OpenQuery("select count(*) from " + table + " " + jet_where);
  if (rs->IsEOF() || rs->GetValue(0).AsLong() == 0) return;
  RefuseStillThere(table, jet_where);
}

long CDbGateway::ExecuteSql(const std::string& jet_sql, const std::vector<Value>& params) {
  plat::db::Database& db = database();
  return db.ExecuteBound(EngineText(db, is_odbc(), jet_sql), params);
}

void CDbGateway::DeleteAll(const std::string& table, const std::string& jet_where, const std::vector<Value>& params) {
  ExecuteSql("delete * from " + table + " " + jet_where, params);
  auto rs = OpenQuery("select count(*) from " + table + " " + jet_where, params);
  if (rs->IsEOF() || rs->GetValue(0).AsLong() == 0) return;
  RefuseStillThere(table, jet_where);
}

std::unique_ptr<Recordset> CDbGateway::OpenQuery(const std::string& jet_sql, const std::vector<Value>& params) {
  plat::db::Database& db = database();
  return db.QueryBound(EngineText(db, is_odbc(), jet_sql), params,
                       is_odbc() ? RecordsetType::ForwardOnly : RecordsetType::Snapshot);
}

std::unique_ptr<Recordset> CDbGateway::OpenStream(const std::string& jet_sql) {
  plat::db::Database& db = database();
  return db.Query(is_odbc() ? ToOdbcSql(jet_sql, db.postgres()) : jet_sql, RecordsetType::Stream);
}

std::unique_ptr<Recordset> CDbGateway::OpenQuery(const std::string& jet_sql) {
  plat::db::Database& db = database();
  if (is_odbc()) return db.Query(ToOdbcSql(jet_sql, db.postgres()), RecordsetType::ForwardOnly);
  return db.Query(jet_sql, RecordsetType::Snapshot);
}

namespace {

// The first row of `desc` that `params`, the values of `columns`, pick (BoundSelectRow),
// measured before it arrives where the engine can.
std::unique_ptr<Recordset> ReadRow(plat::db::Database& db, const TableDesc& desc, const std::vector<int>& columns,
                                   const std::vector<Value>& params, RecordsetType type) {
  const plat::db::Engine engine = db.engine();
  // Written once for each table and engine on each thread: reads by key are the most
  // frequent of all.
  struct Written {
    plat::db::Engine engine;
    std::vector<int> columns;
    std::string text;
    std::vector<plat::db::Database::RowColumn> row;
  };
  thread_local std::unordered_map<const TableDesc*, std::vector<Written>> written;
  std::vector<Written>& of_table = written[&desc];
  const Written* found = nullptr;
  for (const Written& w : of_table) {
    if (w.engine == engine && w.columns == columns) found = &w;
  }
  if (found == nullptr) {
    of_table.push_back({engine, columns, BoundSelectRow(desc, columns, engine),
                        engine == plat::db::Engine::Postgres ? RowColumns(desc, engine)
                                                             : std::vector<plat::db::Database::RowColumn>()});
    found = &of_table.back();
  }
  return db.QueryBoundRow(found->text, params, found->row, type);
}

}  // namespace

int CDbGateway::GetWhere(CTableRecord& record, const std::vector<int>& columns) {
  plat::db::Database& db = database();
  const TableDesc& desc = record.desc();
  std::vector<Value> params;
  params.reserve(columns.size());
  for (int c : columns) params.push_back(record.GetValue(c));
  auto rs = ReadRow(db, desc, columns, params, is_odbc() ? RecordsetType::ForwardOnly : RecordsetType::Snapshot);
  if (rs->IsEOF()) return 0;
  if (is_odbc()) {
    record.GetFieldsOdbc(*rs);
  } else {
    record.GetFieldsDao(*rs);
  }
  return 1;
}

int CDbGateway::Get(CTableRecord& record) { return GetWhere(record, KeyColumns(record.desc())); }

int CDbGateway::GetByAltKey(CTableRecord& record) {
  const TableDesc& desc = record.desc();
  if (desc.alt_key.empty()) throw DbError("table " + desc.name + " has no alternate key");
  return GetWhere(record, desc.alt_key);
}

namespace {

std::vector<int> ShortNameColumns(const TableDesc& desc, const char* table, const char* short_column) {
  int comp = desc.FindColumn("CompCode");
  int shortname = desc.FindColumn(short_column);
  if (desc.name != table || comp < 0 || shortname < 0) {
    throw DbError("table " + desc.name + " has no read by short name");
  }
  return {comp, shortname};
}

}  // namespace

int CDbGateway::GetCustomerByShort(CTableRecord& record) {
  return GetWhere(record, ShortNameColumns(record.desc(), "Customer", "CusShort"));
}

int CDbGateway::GetVendorByShort(CTableRecord& record) {
  return GetWhere(record, ShortNameColumns(record.desc(), "Vendor", "VenShort"));
}

namespace {

std::vector<Value> ColumnValues(const CTableRecord& record) {
  std::vector<Value> values;
  for (size_t i = 0; i < record.desc().columns.size(); ++i) values.push_back(record.GetValue(static_cast<int>(i)));
  return values;
}

// The record's values, one column written as `written` says (the password column of a
// UserInfo row), where it is given.
std::vector<Value> ColumnValues(const CTableRecord& record, const std::optional<CDbGateway::ColumnValue>& written) {
  std::vector<Value> values = ColumnValues(record);
  if (written) values[static_cast<size_t>(written->column)] = written->value;
  return values;
}

// Why a write of the record's row stored nothing.
UnwrittenRow Unstored(const CTableRecord& record) {
  return UnwrittenRow(RowOfKey(record) + " was not stored: a rule or trigger of the table did away with its write");
}

}  // namespace

namespace {

// Whether the row stored under the record's key (as the database compares keys) holds the
// record's other values: a write that changed no row (a trigger that passes by a row left
// as it was, a row that is all key) stored it all the same.
bool StoredAsWritten(plat::db::Database& db, const CTableRecord& record) {
  const TableDesc& desc = record.desc();
  auto rs = ReadRow(db, desc, KeyColumns(desc), record.KeyValues(), RecordsetType::ForwardOnly);
  if (rs->IsEOF()) return false;
  const std::unique_ptr<CTableRecord> stored = desc.make();
  if (db.engine() == plat::db::Engine::Sqlite) {
    stored->GetFieldsDao(*rs);
  } else {
    stored->GetFieldsOdbc(*rs);
  }
  for (size_t i = static_cast<size_t>(desc.key_count); i < desc.columns.size(); ++i) {
    if (!(stored->GetValue(static_cast<int>(i)) == record.GetValue(static_cast<int>(i)))) return false;
  }
  return true;
}

}  // namespace

// The insert or update of a row by its key where the engine has no upsert statement: the
// stored row looked up first. Either writes one row, or nothing was stored.
// A caller that knows whether the row is stored spares the lookup.
void CDbGateway::UpsertBySelect(plat::db::Database& db, CTableRecord& record,
                                const std::optional<ColumnValue>& written, std::optional<Known> known) {
  const TableDesc& desc = record.desc();
  const std::vector<Value> key = record.KeyValues();
  const bool all_key = static_cast<size_t>(desc.key_count) == desc.columns.size();
  auto update = [&]() {
    std::vector<Value> params;
    for (size_t i = static_cast<size_t>(desc.key_count); i < desc.columns.size(); ++i) {
      params.push_back(written && written->column == static_cast<int>(i) ? written->value
                                                                          : record.GetValue(static_cast<int>(i)));
    }
    params.insert(params.end(), key.begin(), key.end());
    return db.ExecuteBound(BoundUpdate(desc, db.engine()), params);
  };
  bool exists;
  if (known == Known::New) {
    exists = false;
  } else if (known == Known::Stored && !all_key && update() != 0) {
    return;
  } else {
    auto rs = ReadRow(db, desc, KeyColumns(desc), key, RecordsetType::ForwardOnly);
    exists = !rs->IsEOF();
  }
  if (exists) {
    if (all_key) return;  // nothing but the key
    if (update() == 0 && !StoredAsWritten(db, record)) throw Unstored(record);
    return;
  }
  if (db.ExecuteBound(BoundInsert(desc, db.engine()), ColumnValues(record, written)) == 0) throw Unstored(record);
}

void CDbGateway::CheckUpserted(plat::db::Database& db, const CTableRecord& record, const plat::db::UpsertForm& form,
                               long changed) {
  if (changed != 0) return;
  // Nothing changed: a row that is all key (DO NOTHING) whose key is there already, or an
  // update that a trigger passed by as the row stood as written. The stored row tells.
  if (StoredAsWritten(db, record)) return;
  throw Unstored(record);
}

bool CDbGateway::UpsertsInOneStatement(const TableDesc& desc) const {
  return db_ != nullptr && db_->upserts() && !KeepsPasswordsAside(desc);
}

int CDbGateway::Upsert(CTableRecord& record) {
  if (record.CheckLengths() == 0) return 0;
  Write(record, std::nullopt);
  return 1;
}

int CDbGateway::UpsertKnown(CTableRecord& record, Known known) {
  if (record.CheckLengths() == 0) return 0;
  Write(record, known);
  return 1;
}

void CDbGateway::Write(CTableRecord& record, std::optional<Known> known) {
  plat::db::Database& db = database();
  const TableDesc& desc = record.desc();
  const int updatetime = desc.FindColumn("updatetime");
  const std::string before =
      updatetime >= 0 ? record.*(desc.columns[static_cast<size_t>(updatetime)].text) : std::string();
  if (updatetime >= 0) record.SetValue(updatetime, Value::Text(NowStamp()));
  try {
    std::optional<ColumnValue> written;
    if (KeepsPasswordsAside(desc)) written = SetPasswordAside(record);
    if (db.upserts()) {
      const plat::db::UpsertForm form = BoundUpsertForm(desc, db.engine());
      // The rows changed come with the statement's own result; -1: held.
      long changed;
      if (batch_ != nullptr && batch_->SharesTransaction(db)) {
        // The requests of a batch share its transaction, which commits before any of them
        // is answered: their rows can go to the database together, each statement's count
        // compared with its rows (Database::WriteHeld).
        changed = db.UpsertLater(form, ColumnValues(record, written));
      } else {
        changed = db.ExecuteBound(form.Text(1), ColumnValues(record, written));  // one round trip
      }
      CheckUpserted(db, record, form, changed);
    } else {
      UpsertBySelect(db, record, written, known);
    }
  } catch (...) {
    // A refused save leaves the record as it came.
    if (updatetime >= 0) record.SetValue(updatetime, Value::Text(before));
    throw;
  }

  CMessageRecord change = ChangeMessage(record);
  change.logtime = "0";
  Announce(change);
}

void CDbGateway::Announce(const CMessageRecord& change) {
  if (!units_.empty()) {
    unit_held_.push_back(change);
  } else if (holding_) {
    held_.push_back(change);
  } else if (sink_) {
    sink_(change, accountSet);
  }
}

void CDbGateway::SendHeldChanges() {
  holding_ = false;
  std::vector<CMessageRecord> held;
  held.swap(held_);
  for (const CMessageRecord& change : held) Announce(change);
}

void CDbGateway::DropHeldChanges() {
  holding_ = false;
  held_.clear();
}

namespace {

std::string UnitName(size_t depth) { return "ledger_unit" + FormatInt(static_cast<int64_t>(depth)); }

}  // namespace

void CDbGateway::BeginUnit() {
  plat::db::Database& db = database();
  const bool savepoint = batch_ == nullptr || !batch_->SharesTransaction(db);
  if (savepoint) db.Savepoint(UnitName(units_.size() + 1));
  units_.push_back(Unit{unit_held_.size(), savepoint});
}

void CDbGateway::EndUnit(bool keep) {
  if (units_.empty()) throw DbError("no unit of work is open");
  const std::string name = UnitName(units_.size());
  const Unit unit = units_.back();
  units_.pop_back();
  try {
    if (!keep) unit_held_.resize(unit.held);
    if (!unit.savepoint) {
      // Nothing to undo it by: the batch is done again, request by request.
      if (!keep && batch_ != nullptr) batch_->Spoil(database());
    } else {
      if (!keep) database().RollbackToSavepoint(name);
      database().ReleaseSavepoint(name);
    }
  } catch (...) {
    if (units_.empty()) unit_held_.clear();
    throw;
  }
  if (!units_.empty()) return;
  std::vector<CMessageRecord> held;
  held.swap(unit_held_);
  for (const CMessageRecord& change : held) Announce(change);
}

bool CDbGateway::TableAbsent(const std::string& table) {
  plat::db::Database& db = database();
  switch (db.engine()) {
    case plat::db::Engine::Postgres:
      return db.QueryBound("SELECT to_regclass(?) IS NULL", {Value::Text(QuoteIdent(table, db.engine()))},
                           RecordsetType::ForwardOnly)
                 ->GetValue(0)
                 .AsLong() != 0;
    case plat::db::Engine::Sqlite:
      return db.QueryBound("SELECT count(*) FROM sqlite_master WHERE type IN ('table', 'view') AND name = ? COLLATE "
                           "NOCASE",
                           {Value::Text(table)}, RecordsetType::ForwardOnly)
                 ->GetValue(0)
                 .AsLong() == 0;
    case plat::db::Engine::Odbc: break;
  }
  const std::string upper = UpperAscii(table);
  for (const plat::db::TableDefInfo& t : db.TableDefs()) {
    if (UpperAscii(t.name) == upper) return false;
  }
  return true;
}

long CDbGateway::DeleteByKey(const CTableRecord& record) {
  plat::db::Database& db = database();
  return db.ExecuteBound(BoundDelete(record.desc(), db.engine()), record.KeyValues());
}

namespace {

std::string ConnectValue(const std::string& v) {
  if (v.find_first_of(";{}") == std::string::npos) return v;
  std::string out = "{";
  for (char c : v) {
    if (c == '}') out += '}';
    out += c;
  }
  return out + "}";
}

}  // namespace

std::string RowOfKey(const CTableRecord& record) {
  std::string text = "the row of table " + record.desc().name + " whose key is (";
  const std::vector<Value> key = record.KeyValues();
  for (size_t i = 0; i < key.size(); ++i) text += (i == 0 ? "" : ", ") + key[i].AsText();
  return text + ")";
}

std::string OdbcConnectText(const std::string& dsn, const std::string& uid, const std::string& pwd) {
  return "ODBC;DSN=" + dsn + ";UID=" + ConnectValue(uid) + ";PWD=" + ConnectValue(pwd);
}

CMessageRecord ChangeMessage(const CTableRecord& record) {
  CMessageRecord change;
  record.ToText(change);
  const TableEntry* entry = FindTableByName(record.desc().name);
  change.msgtype = entry != nullptr ? entry->code : " ";
  change.msgcode = "TS";
  change.sendto = " ";
  change.sendroute = "FIRM";
  return change;
}

namespace {

void AddMissingColumns(plat::db::Database& db, const TableDesc& desc) {
  const plat::db::Engine engine = db.engine();
  std::vector<std::string> present;
  {
    auto rs = db.QueryBound("SELECT * FROM " + QuoteIdent(desc.name, engine) + " WHERE 1 = 0", {},
                            RecordsetType::ForwardOnly);
    for (int i = 0; i < rs->FieldCount(); ++i) present.push_back(UpperAscii(rs->FieldName(i)));
  }
  for (size_t i = 0; i < desc.columns.size(); ++i) {
    if (std::find(present.begin(), present.end(), desc.columns[i].upper) != present.end()) continue;
    db.ExecuteBound(AddColumnSql(desc, static_cast<int>(i), FlavourOf(db)), {});
  }
}

// Creates the table when the database lacks it; whether it was there.
bool EnsureTable(plat::db::Database& db, const std::vector<std::string>& existing, const TableDesc& desc) {
  bool found = false;
  for (const std::string& name : existing) found = found || name == desc.upper;
  // Portable text: the schema is written for the engine and must not be rewritten.
  if (!found) db.ExecuteBound(CreateTableSql(desc, FlavourOf(db)), {});
  return found;
}

std::vector<std::string> ExistingTables(plat::db::Database& db) {
  std::vector<std::string> existing;
  for (const plat::db::TableDefInfo& t : db.TableDefs()) existing.push_back(UpperAscii(t.name));
  return existing;
}

void EnsureServerTablesIn(plat::db::Database& db, const std::vector<std::string>& existing) {
  for (const TableDesc* desc : AllTableDescs()) {
    if (FindTableByName(desc->name) == nullptr && EnsureTable(db, existing, *desc)) AddMissingColumns(db, *desc);
  }
}

// Makes the indexes that the server's statements look rows up by where they are missing
// (portable text, as the tables' schema). On PostgreSQL only the tables' owner may make one:
// a set opened by a role that does not own them serves without a missing index, its saves
// slower, until a role that owns them opens it.
void EnsureServerIndexes(plat::db::Database& db) {
  const SchemaFlavour flavour = FlavourOf(db);
  for (const ServerIndex& index : ServerIndexes(flavour)) {
    if (flavour != SchemaFlavour::Postgres) {
      db.ExecuteBound(index.sql, {});
      continue;
    }
    {
      auto rs = db.QueryBound(
          "SELECT 1 FROM pg_catalog.pg_indexes WHERE schemaname = current_schema() AND indexname = ?",
          {Value::Text(index.name)}, RecordsetType::ForwardOnly);
      if (!rs->IsEOF()) continue;
    }
    constexpr const char* kSavepoint = "ledger_server_index";
    db.Savepoint(kSavepoint);
    try {
      db.ExecuteBound(index.sql, {});
      db.ReleaseSavepoint(kSavepoint);
    } catch (const plat::db::DbError& e) {
      db.RollbackToSavepoint(kSavepoint);
      db.ReleaseSavepoint(kSavepoint);
      if (e.sqlstate() != "42501") throw;  // not a want of privilege
    }
  }
}

}  // namespace

void EnsureServerTables(plat::db::Database& db) { EnsureServerTablesIn(db, ExistingTables(db)); }

void EnsureDescribedColumns(plat::db::Database& db) {
  const std::vector<std::string> existing = ExistingTables(db);
  for (const TableEntry* e : DescribedTables()) {
    const TableDesc& desc = *e->desc();
    if (std::find(existing.begin(), existing.end(), desc.upper) != existing.end()) AddMissingColumns(db, desc);
  }
}

std::string EnsureDescribedTables(plat::db::Database& db) {
  // One transaction: a new account set gets all its tables with one commit, or none.
  plat::db::Transaction transaction(db);
  const std::vector<std::string> existing = ExistingTables(db);
  for (const TableEntry* e : DescribedTables()) EnsureTable(db, existing, *e->desc());
  EnsureServerTablesIn(db, existing);
  EnsureServerIndexes(db);
  EnsureCredentialTable(db);
  const std::string without_functions = plat::db::EnsureJetFunctions(db);
  transaction.Commit();
  return without_functions;
}

std::vector<std::string> CompareTextsWithoutTrailingBlanks(plat::db::Database& db) {
  if (FlavourOf(db) != SchemaFlavour::Postgres) return {};
  // The server's tables, as the schema names them.
  std::vector<std::string> ours{"USERCREDENTIAL"};
  for (const TableDesc* desc : AllTableDescs()) ours.push_back(desc->upper);
  // The text columns that an older server made VARCHAR(n) or TEXT, of the tables that
  // unqualified names reach.
  std::vector<std::pair<std::string, std::string>> columns;
  {
    auto rs = db.QueryBound(
        "SELECT c.relname, a.attname FROM pg_catalog.pg_attribute a JOIN pg_catalog.pg_class c ON c.oid = a.attrelid "
        "WHERE c.relkind = 'r' AND pg_catalog.pg_table_is_visible(c.oid) AND a.attnum > 0 AND NOT a.attisdropped "
        "AND a.atttypid IN ('pg_catalog.varchar'::pg_catalog.regtype, 'pg_catalog.text'::pg_catalog.regtype) "
        "ORDER BY c.relname, a.attnum",
        {}, RecordsetType::ForwardOnly);
    for (; !rs->IsEOF(); rs->MoveNext()) {
      const std::string table = rs->GetValue(0).AsText();
      if (std::find(ours.begin(), ours.end(), UpperAscii(table)) == ours.end()) continue;
      columns.emplace_back(table, rs->GetValue(1).AsText());
    }
  }
  std::vector<std::string> lines;
  int changed = 0;
  for (size_t i = 0; i < columns.size();) {
    const std::string& table = columns[i].first;
    // One statement a table: its rows stay as they are, its indexes are built again.
    std::string sql = "ALTER TABLE " + QuoteIdent(table, plat::db::Engine::Postgres);
    size_t j = i;
    for (; j < columns.size() && columns[j].first == table; ++j) {
      sql += (j == i ? " ALTER COLUMN " : ", ALTER COLUMN ") + QuoteIdent(columns[j].second, plat::db::Engine::Postgres) +
             " TYPE BPCHAR";
    }
    try {
      db.ExecuteBound(sql, {});
      ++changed;
    } catch (const plat::db::StatementStopped&) {
      throw;  // the server stops: the next start changes the table
    } catch (const DbError& e) {
      if (db.lost()) throw;
      // Mostly two keys that differ only in trailing blanks, which are one key now.
      lines.push_back("table " + table + " keeps texts that compare with their trailing blanks: " + e.what());
    }
    i = j;
  }
  if (changed > 0) {
    lines.insert(lines.begin(), "the texts of " + FormatInt(changed) + " tables now compare without trailing blanks");
  }
  return lines;
}
