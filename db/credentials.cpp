#include "db/credentials.h"

#include <algorithm>
#include <latch>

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

// The stored form of a key text: an empty text is one blank, as in every table.
Value Key(const std::string& v) { return Value::Text(v.empty() ? std::string(" ") : v); }

bool IsBlank(const std::string& v) { return v.empty() || v == " "; }

void BlankPlainPassword(Database& db, const std::string& userid, const std::string& comp) {
  db.ExecuteBound("UPDATE " + Q(db, "UserInfo") + " SET " + Q(db, "userpassword") + " = ' ' WHERE " +
                      Q(db, "userid") + " = ? AND " + Q(db, "CompCode") + " = ?",
                  {Key(userid), Key(comp)});
}

}  // namespace

void EnsureCredentialTable(Database& db) {
  const std::string upper = UpperAscii(kTable);
  for (const plat::db::TableDefInfo& t : db.TableDefs()) {
    if (UpperAscii(t.name) == upper) return;
  }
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
  long changed = db.ExecuteBound("UPDATE " + Q(db, kTable) + " SET " + Q(db, "pwhash") + " = ?" + where,
                                 {Value::Text(hash), Key(userid), Key(comp)});
  if (changed == 0) {
    db.ExecuteBound("INSERT INTO " + Q(db, kTable) + " (" + Q(db, "userid") + ", " + Q(db, "CompCode") +
                        ", " + Q(db, "pwhash") + ") VALUES (?, ?, ?)",
                    {Key(userid), Key(comp), Value::Text(hash)});
  }
}

bool ReadCredential(Database& db, const std::string& userid, const std::string& comp, std::string* hash) {
  auto rs = db.QueryBound("SELECT " + Q(db, "pwhash") + " FROM " + Q(db, kTable) + " WHERE " +
                              Q(db, "userid") + " = ? AND " + Q(db, "CompCode") + " = ?",
                          {Key(userid), Key(comp)}, RecordsetType::ForwardOnly);
  if (rs->IsEOF()) return false;
  *hash = rs->GetValue(0).AsText();
  return true;
}

void ClearCredentials(Database& db) {
  EnsureCredentialTable(db);
  db.ExecuteBound("DELETE FROM " + Q(db, kTable), {});
}

void CopyCredentials(Database& source, Database& target) {
  const std::string upper = UpperAscii(kTable);
  bool present = false;
  for (const plat::db::TableDefInfo& t : source.TableDefs()) present = present || UpperAscii(t.name) == upper;
  if (!present) return;
  EnsureCredentialTable(target);
  auto rs = source.QueryBound("SELECT " + Q(source, "userid") + ", " + Q(source, "CompCode") + ", " +
                                  Q(source, "pwhash") + " FROM " + Q(source, kTable),
                              {}, RecordsetType::Snapshot);
  const std::string where = " WHERE " + Q(target, "userid") + " = ? AND " + Q(target, "CompCode") + " = ?";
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
}

void ConvertPlainPassword(Database& db, const std::string& userid, const std::string& comp,
                          const std::string& hash) {
  StoreCredentialHash(db, userid, comp, hash);
  BlankPlainPassword(db, userid, comp);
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
  std::vector<Plain> found;
  for (; !rs->IsEOF(); rs->MoveNext()) {
    std::string password = rs->GetValue(2).AsText();
    if (!IsBlank(password)) found.push_back({rs->GetValue(0).AsText(), rs->GetValue(1).AsText(), password, ""});
  }
  rs.reset();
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
