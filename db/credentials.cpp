#include "db/credentials.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <latch>
#include <memory>
#include <optional>
#include <set>
#include <utility>

#include "db/gateway.h"
#include "message/value_access.h"
#include "platform/db/db.h"
#include "platform/password_hash.h"
#include "platform/task_pool.h"
#include "tables/schema.h"

using plat::db::Database;
using plat::db::RecordsetType;
using plat::db::Value;

namespace {

const char kTable[] = "UserCredential";

std::string Q(const Database& db, const char* name) { return QuoteIdent(name, db.engine()); }

bool OnPostgres(const Database& db) { return db.engine() == plat::db::Engine::Postgres; }

// The table as the server's statements reach it through the search path, for PostgreSQL's
// functions that take a relation's name as text.
Value TableName(const Database& db) { return Value::Text(Q(db, kTable)); }

// An identifier of PostgreSQL as written, case kept (a role's name).
std::string PgIdent(const std::string& name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

// While one lives, the server's statements on the credential table run as the table's
// owner, where that is a role that the connection's may become and is not (the table kept
// apart, KeepCredentialsApart): SET LOCAL ROLE as it begins, inside the server's own
// transaction (one of its own where none is open), and back to the session's role as it
// ends. The role is never left on the connection: a reset that fails leaves it to the
// transaction's end, which undoes a local setting whatever happened. Its own transaction is
// committed as it ends (Done raises a failed commit, for a write) or, when it ends by an
// exception, rolled back.
class KeeperTurn {
 public:
  explicit KeeperTurn(Database& db) : db_(db), unwinding_(std::uncaught_exceptions()) {
    if (!OnPostgres(db)) return;
    if (!db.in_transaction()) {
      db.Begin();
      own_ = true;
    }
    try {
      auto rs = db.QueryBound(
          "SELECT pg_catalog.set_config('role', o.rolname, true) FROM pg_catalog.pg_class c JOIN pg_catalog.pg_roles o "
          "ON o.oid = c.relowner WHERE c.oid = pg_catalog.to_regclass(?) AND o.rolname <> current_user AND "
          "pg_catalog.pg_has_role(c.relowner, 'MEMBER')",
          {TableName(db)}, RecordsetType::ForwardOnly);
      switched_ = !rs->IsEOF();
    } catch (...) {
      End(false);
      throw;
    }
  }
  ~KeeperTurn() {
    try {
      End(std::uncaught_exceptions() == unwinding_);
    } catch (const plat::db::DbError&) {
      // A read's commit, or a failed transaction's end: nothing of it to keep.
    }
  }
  // Ends the turn, committing its own transaction: raises DbError when that fails.
  void Done() { End(true); }
  KeeperTurn(const KeeperTurn&) = delete;
  KeeperTurn& operator=(const KeeperTurn&) = delete;

 private:
  void End(bool keep) {
    if (ended_) return;
    ended_ = true;
    if (switched_ && !own_) {
      try {
        db_.QueryBound("SELECT pg_catalog.set_config('role', 'none', true)", {}, RecordsetType::ForwardOnly);
      } catch (const plat::db::DbError&) {
        // A failed transaction: its end undoes the local setting.
      }
    }
    if (!own_) return;
    if (keep) {
      db_.Commit();
    } else {
      db_.Rollback();
    }
  }

  Database& db_;
  const int unwinding_;
  bool own_ = false;       // the turn's own transaction
  bool switched_ = false;
  bool ended_ = false;
};

// Whether the database has the credential table where the server's statements find it.
bool CredentialTablePresent(Database& db) {
  if (OnPostgres(db)) {
    // Also one that the connection's role holds no right on (information_schema would
    // leave it out).
    return db.QueryBound("SELECT pg_catalog.to_regclass(?) IS NOT NULL", {TableName(db)}, RecordsetType::ForwardOnly)
               ->GetValue(0)
               .AsLong() != 0;
  }
  const std::string upper = UpperAscii(kTable);
  for (const plat::db::TableDefInfo& t : db.TableDefs()) {
    if (UpperAscii(t.name) == upper) return true;
  }
  return false;
}

// The stored form of a key text: an empty text is one blank, as in every table.
Value Key(const std::string& v) { return Value::Text(v.empty() ? std::string(" ") : v); }

bool IsBlank(const std::string& v) { return v.empty() || v == " "; }

// A key text as the server's keys compare: its trailing blanks do not count (an empty one
// is one blank).
std::string KeyText(std::string v) {
  while (!v.empty() && v.back() == ' ') v.pop_back();
  return v;
}

void MarkPasswordAside(Database& db, const std::string& userid, const std::string& comp) {
  db.ExecuteBound("UPDATE " + Q(db, "UserInfo") + " SET " + Q(db, "userpassword") + " = NULL WHERE " +
                      Q(db, "userid") + " = ? AND " + Q(db, "CompCode") + " = ?",
                  {Key(userid), Key(comp)});
}

}  // namespace

const char* CredentialTable() { return kTable; }

void EnsureCredentialTable(Database& db) {
  if (CredentialTablePresent(db)) return;
  const std::string text = TextColumnType(FlavourOf(db), 200);
  db.ExecuteBound("CREATE TABLE " + Q(db, kTable) + " (" + Q(db, "userid") + " " + text + " NOT NULL, " +
                      Q(db, "CompCode") + " " + text + " NOT NULL, " + Q(db, "pwhash") + " " + text +
                      ", PRIMARY KEY (" + Q(db, "userid") + ", " + Q(db, "CompCode") + "))",
                  {});
}

void StoreCredential(Database& db, const std::string& userid, const std::string& comp,
                     const std::string& password) {
  StoreCredentialHash(db, userid, comp, plat::HashPassword(password));
}

void StoreCredentialHash(Database& db, const std::string& userid, const std::string& comp,
                         const std::string& hash) {
  const std::string where = " WHERE " + Q(db, "userid") + " = ? AND " + Q(db, "CompCode") + " = ?";
  KeeperTurn keeper(db);
  long changed = db.ExecuteBound("UPDATE " + Q(db, kTable) + " SET " + Q(db, "pwhash") + " = ?" + where,
                                 {Value::Text(hash), Key(userid), Key(comp)});
  if (changed == 0) {
    db.ExecuteBound("INSERT INTO " + Q(db, kTable) + " (" + Q(db, "userid") + ", " + Q(db, "CompCode") +
                        ", " + Q(db, "pwhash") + ") VALUES (?, ?, ?)",
                    {Key(userid), Key(comp), Value::Text(hash)});
  }
  keeper.Done();
}

bool SameKey(const std::string& a, const std::string& b) { return KeyText(a) == KeyText(b); }

bool ReadCredential(Database& db, const std::string& userid, const std::string& comp, std::string* hash) {
  const KeeperTurn keeper(db);
  // The rows that the table's comparison finds, and of them the one whose key is the key
  // asked for byte for byte: a collation of the table's is no match.
  auto rs = db.QueryBound("SELECT " + Q(db, "userid") + ", " + Q(db, "CompCode") + ", " + Q(db, "pwhash") +
                              " FROM " + Q(db, kTable) + " WHERE " + Q(db, "userid") + " = ? AND " +
                              Q(db, "CompCode") + " = ?",
                          {Key(userid), Key(comp)}, RecordsetType::ForwardOnly);
  for (; !rs->IsEOF(); rs->MoveNext()) {
    if (SameKey(rs->GetValue(0).AsText(), userid) && SameKey(rs->GetValue(1).AsText(), comp)) {
      *hash = rs->GetValue(2).AsText();
      return true;
    }
  }
  return false;
}

std::optional<Value> StoredPasswordColumn(Database& db, const std::string& userid, const std::string& comp) {
  auto rs = db.QueryBound("SELECT " + Q(db, "userid") + ", " + Q(db, "CompCode") + ", " + Q(db, "userpassword") +
                              " FROM " + Q(db, "UserInfo") + " WHERE " + Q(db, "userid") + " = ? AND " +
                              Q(db, "CompCode") + " = ?",
                          {Key(userid), Key(comp)}, RecordsetType::ForwardOnly);
  for (; !rs->IsEOF(); rs->MoveNext()) {
    if (SameKey(rs->GetValue(0).AsText(), userid) && SameKey(rs->GetValue(1).AsText(), comp)) {
      return rs->GetValue(2);
    }
  }
  return std::nullopt;
}

bool PasswordKeptAside(Database& db, const std::string& userid, const std::string& comp) {
  const std::optional<Value> stored = StoredPasswordColumn(db, userid, comp);
  return stored.has_value() && stored->IsNull();
}

void ClearCredentials(Database& db) {
  EnsureCredentialTable(db);
  KeeperTurn keeper(db);
  db.ExecuteBound("DELETE FROM " + Q(db, kTable), {});
  keeper.Done();
}

void CopyCredentials(Database& source, Database& target) {
  if (!CredentialTablePresent(source)) return;
  EnsureCredentialTable(target);
  std::unique_ptr<plat::db::Recordset> rs;
  {
    const KeeperTurn keeper(source);
    rs = source.QueryBound("SELECT " + Q(source, "userid") + ", " + Q(source, "CompCode") + ", " +
                               Q(source, "pwhash") + " FROM " + Q(source, kTable),
                           {}, RecordsetType::Snapshot);
  }
  const std::string where = " WHERE " + Q(target, "userid") + " = ? AND " + Q(target, "CompCode") + " = ?";
  KeeperTurn keeper(target);
  for (; !rs->IsEOF(); rs->MoveNext()) {
    const Value userid = Key(rs->GetValue(0).AsText()), comp = Key(rs->GetValue(1).AsText());
    const Value hash = Value::Text(rs->GetValue(2).AsText());
    long changed = target.ExecuteBound("UPDATE " + Q(target, kTable) + " SET " + Q(target, "pwhash") + " = ?" + where,
                                       {hash, userid, comp});
    if (changed == 0) {
      target.ExecuteBound("INSERT INTO " + Q(target, kTable) + " (" + Q(target, "userid") + ", " +
                              Q(target, "CompCode") + ", " + Q(target, "pwhash") + ") VALUES (?, ?, ?)",
                          {userid, comp, hash});
    }
  }
  keeper.Done();
}

void ConvertPlainPassword(Database& db, const std::string& userid, const std::string& comp,
                          const std::string& hash) {
  StoreCredentialHash(db, userid, comp, hash);
  MarkPasswordAside(db, userid, comp);
}

bool MatchesPlain(const std::string& plain, const std::string& password) {
  return IsBlank(plain) ? password.empty() : plain == password;
}

int ConvertPlainPasswords(CDbGateway& gateway, plat::TaskPool* pool) {
  Database& db = gateway.database();
  EnsureCredentialTable(db);
  auto rs = db.QueryBound("SELECT " + Q(db, "userid") + ", " + Q(db, "CompCode") + ", " +
                              Q(db, "userpassword") + " FROM " + Q(db, "UserInfo"),
                          {}, RecordsetType::Snapshot);
  struct Plain {
    std::string userid, comp, password, hash;
  };
  // The columns that do not say yet whether a hash is kept aside: blank, or a plain password.
  std::vector<Plain> unmarked;
  for (; !rs->IsEOF(); rs->MoveNext()) {
    const Value column = rs->GetValue(2);
    if (!column.IsNull()) unmarked.push_back({rs->GetValue(0).AsText(), rs->GetValue(1).AsText(), column.AsText(), ""});
  }
  rs.reset();
  std::set<std::pair<std::string, std::string>> kept;  // the users with a hash, by their keys' texts
  if (!unmarked.empty()) {
    const KeeperTurn keeper(db);
    auto hashes = db.QueryBound("SELECT " + Q(db, "userid") + ", " + Q(db, "CompCode") + " FROM " + Q(db, kTable),
                                {}, RecordsetType::Snapshot);
    for (; !hashes->IsEOF(); hashes->MoveNext()) {
      kept.emplace(KeyText(hashes->GetValue(0).AsText()), KeyText(hashes->GetValue(1).AsText()));
    }
  }
  // A user whose password is kept as a hash logs in by the hash alone: its column now says
  // so, whatever it holds. A blank one is what an earlier server left, so that the login never
  // takes it for an empty password should the hash be missing; a text beside the hash (written
  // by a statement, not by a save) is no password of the user's and never replaces the hash.
  std::vector<Plain> found;
  for (Plain& p : unmarked) {
    if (kept.count({KeyText(p.userid), KeyText(p.comp)}) != 0) {
      MarkPasswordAside(db, p.userid, p.comp);
    } else if (!IsBlank(p.password)) {
      found.push_back(std::move(p));
    }
  }
  // A few at a time, as many as the pool has threads: the pool is every account set's, and
  // another set's login checks are queued between these.
  const size_t window = pool != nullptr ? std::max<size_t>(1, pool->size()) : 0;
  for (size_t first = 0; pool != nullptr && first < found.size(); first += window) {
    const size_t end = std::min(found.size(), first + window);
    std::latch done(static_cast<std::ptrdiff_t>(end - first));
    for (size_t i = first; i < end; ++i) {
      Plain& p = found[i];
      pool->Submit([&p, &done] {
        try {
          p.hash = plat::HashPassword(p.password);
        } catch (const std::exception&) {
          // Left empty: hashed below on this thread, where a failure is reported.
        }
        done.count_down();
      });
    }
    done.wait();
  }
  for (Plain& p : found) {
    if (p.hash.empty()) p.hash = plat::HashPassword(p.password);
    ConvertPlainPassword(db, p.userid, p.comp, p.hash);
  }
  return static_cast<int>(found.size());
}

namespace {

// What the connection's role is and holds of the credential table, on PostgreSQL.
struct Keeping {
  std::string role;
  bool superuser = false;
  bool creates_roles = false;
  std::string owner;
  bool member = false;    // the role may become the owner (SET ROLE)
  bool inherits = false;  // the role holds the owner's rights without becoming it
  bool reachable = false;  // the role holds a right on the table
};

Keeping ReadKeeping(Database& db) {
  auto rs = db.QueryBound(
      "SELECT current_user, r.rolsuper, r.rolcreaterole, o.rolname, pg_catalog.pg_has_role(c.relowner, 'MEMBER'), "
      "pg_catalog.pg_has_role(c.relowner, 'USAGE'), pg_catalog.has_table_privilege(c.oid, "
      "'SELECT, INSERT, UPDATE, DELETE, TRUNCATE, REFERENCES, TRIGGER') FROM pg_catalog.pg_roles r, "
      "pg_catalog.pg_class c JOIN pg_catalog.pg_roles o ON o.oid = c.relowner WHERE r.rolname = current_user AND "
      "c.oid = pg_catalog.to_regclass(?)",
      {TableName(db)}, RecordsetType::ForwardOnly);
  Keeping k;
  if (rs->IsEOF()) return k;
  k.role = rs->GetValue(0).AsText();
  k.superuser = rs->GetValue(1).AsLong() != 0;
  k.creates_roles = rs->GetValue(2).AsLong() != 0;
  k.owner = rs->GetValue(3).AsText();
  k.member = rs->GetValue(4).AsLong() != 0;
  k.inherits = rs->GetValue(5).AsLong() != 0;
  k.reachable = rs->GetValue(6).AsLong() != 0;
  return k;
}

bool RoleExists(Database& db, const std::string& name) {
  return db.QueryBound("SELECT count(*) FROM pg_catalog.pg_roles WHERE rolname = ?", {Value::Text(name)},
                       RecordsetType::ForwardOnly)
             ->GetValue(0)
             .AsLong() != 0;
}

bool KeptApart(const Keeping& k) { return k.owner != k.role && k.member && !k.inherits && !k.reachable; }

// What the administrator does so that the server can keep the table apart.
std::string Remedy(const std::string& role) {
  const std::string keeper = PgIdent(role + kKeeperSuffix), way = PgIdent(role + kKeeperWaySuffix);
  return "make its two roles (CREATE ROLE " + keeper + " NOLOGIN; CREATE ROLE " + way + " NOLOGIN NOINHERIT; GRANT " +
         keeper + " TO " + way + "; GRANT " + way + " TO " + PgIdent(role) +
         ") or let the role create roles, and the server keeps the table apart at the set's next open";
}

// The schema of the credential table, as an identifier.
std::string TableSchema(Database& db) {
  return db.QueryBound("SELECT relnamespace::regnamespace::text FROM pg_catalog.pg_class WHERE oid = "
                       "pg_catalog.to_regclass(?)",
                       {TableName(db)}, RecordsetType::ForwardOnly)
      ->GetValue(0)
      .AsText();
}

// The table's keeper finds it in its schema: a schema other than public gives no role its
// use unless granted, and without it no name of the table resolves for the keeper.
void GrantSchemaUse(Database& db, const std::string& keeper) {
  db.ExecuteBound("GRANT USAGE ON SCHEMA " + TableSchema(db) + " TO " + PgIdent(keeper), {});
}

}  // namespace

std::string KeepCredentialsApart(Database& db) {
  if (!OnPostgres(db)) return std::string();
  EnsureCredentialTable(db);
  Keeping k = ReadKeeping(db);
  const std::string name = Q(db, kTable);
  const std::string table = "the users' password hashes (table " + name.substr(1, name.size() - 2) + ")";
  if (k.owner != k.role && KeptApart(k)) {
    try {
      plat::db::Transaction transaction(db);
      GrantSchemaUse(db, k.owner);
      transaction.Commit();
    } catch (const plat::db::DbError& e) {
      return table + " cannot be read by their keeper " + k.owner + ", which may not use their schema (" + e.what() +
             "): GRANT USAGE ON SCHEMA " + TableSchema(db) + " TO " + PgIdent(k.owner);
    }
  }
  // ANALYZE gathers nothing of the hashes, which pg_stats would show to whoever may read
  // the column (a superuser, a role that the table is not kept from).
  try {
    KeeperTurn keeper(db);
    db.ExecuteBound("ALTER TABLE " + Q(db, kTable) + " ALTER COLUMN " + Q(db, "pwhash") + " SET STATISTICS 0", {});
    keeper.Done();
  } catch (const plat::db::DbError&) {
    // A table that the role cannot reach is told below.
  }
  if (k.superuser) {
    return table + " are within reach of client statements: the role " + k.role +
           " is a superuser, whom no privilege holds back (give the set a role of its own that is none)";
  }
  if (k.owner != k.role) {
    if (KeptApart(k)) return std::string();
    if (!k.member) {
      return table + " belong to the role " + k.owner + ", which the role " + k.role +
             " cannot become: the server cannot read them, and no login of the set is accepted";
    }
    return table + " are within reach of client statements: the role " + k.role + " holds the rights of " + k.owner +
           ", their owner (grant it " + k.owner + " only through a role that does not inherit)";
  }
  if (k.role.size() + std::strlen(kKeeperWaySuffix) > 63) {
    return table + " are within reach of client statements: the role's name " + k.role +
           " is too long for the names of the roles that would keep them apart";
  }
  const std::string keeper = k.role + kKeeperSuffix, way = k.role + kKeeperWaySuffix;
  try {
    plat::db::Transaction transaction(db);
    if (!RoleExists(db, keeper)) {
      if (!k.creates_roles) {
        return table + " are within reach of client statements, whose role " + k.role + " owns them: " +
               Remedy(k.role);
      }
      db.ExecuteBound("CREATE ROLE " + PgIdent(keeper) + " NOLOGIN", {});
      if (!RoleExists(db, way)) db.ExecuteBound("CREATE ROLE " + PgIdent(way) + " NOLOGIN NOINHERIT", {});
      db.ExecuteBound("GRANT " + PgIdent(keeper) + " TO " + PgIdent(way), {});
      db.ExecuteBound("GRANT " + PgIdent(way) + " TO " + PgIdent(k.role), {});
    }
    db.ExecuteBound("REVOKE ALL ON " + Q(db, kTable) + " FROM PUBLIC", {});
    // A table's new owner must be able to create in its schema, for the moment it takes it,
    // and use it from then on.
    const std::string schema = TableSchema(db);
    GrantSchemaUse(db, keeper);
    db.ExecuteBound("GRANT CREATE ON SCHEMA " + schema + " TO " + PgIdent(keeper), {});
    db.ExecuteBound("ALTER TABLE " + Q(db, kTable) + " OWNER TO " + PgIdent(keeper), {});
    db.ExecuteBound("REVOKE CREATE ON SCHEMA " + schema + " FROM " + PgIdent(keeper), {});
    k = ReadKeeping(db);
    if (!KeptApart(k)) {
      return table + " are within reach of client statements: the role " + k.role + " holds the rights of " + keeper +
             " (grant it " + keeper + " only through " + way + ", a role that does not inherit)";
    }
    transaction.Commit();
  } catch (const plat::db::DbError& e) {
    return table + " are within reach of client statements, whose role " + k.role + " owns them (" + e.what() +
           "): " + Remedy(k.role);
  }
  return std::string();
}
