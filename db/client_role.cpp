#include "db/client_role.h"

#include <algorithm>
#include <fstream>
#include <vector>

#include "db/credentials.h"
#include "message/value_access.h"
#include "platform/db/postgres/postgres_session.h"
#include "platform/db/sql_lexer.h"
#include "platform/files.h"
#include "tables/record.h"
#include "tables/registry.h"
#include "tables/schema.h"

using plat::db::Database;
using plat::db::RecordsetType;
using plat::db::Value;

namespace {

constexpr size_t kMaxName = 63;
constexpr size_t kPasswordLength = 32;
const char kPasswordAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// An identifier of PostgreSQL as written, case kept.
std::string Ident(const std::string& name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

// A literal of PostgreSQL (standard_conforming_strings is on on the server's sessions).
std::string Literal(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') out += '\'';
    out += c;
  }
  return out + "'";
}

std::string TableIdent(const std::string& name) { return QuoteIdent(name, plat::db::Engine::Postgres); }

// The name of a table as PostgreSQL keeps it: in lower case.
std::string Lower(std::string name) {
  for (char& c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return name;
}

struct Place {
  std::string role;      // the set's
  bool creates_roles = false;
  std::string database;
  std::string schema;    // of the server's tables
};

Place ReadPlace(Database& db) {
  auto rs = db.QueryBound(
      "SELECT current_user::text, r.rolsuper OR r.rolcreaterole, current_database()::text, "
      "coalesce((SELECT n.nspname::text FROM pg_catalog.pg_class c JOIN pg_catalog.pg_namespace n ON n.oid = "
      "c.relnamespace WHERE c.oid = pg_catalog.to_regclass(?)), pg_catalog.current_schema()::text) FROM "
      "pg_catalog.pg_roles r WHERE r.rolname = current_user",
      {Value::Text(TableIdent("DistrictCode"))}, RecordsetType::ForwardOnly);
  Place p;
  if (rs->IsEOF()) return p;
  p.role = rs->GetValue(0).AsText();
  p.creates_roles = rs->GetValue(1).AsLong() != 0;
  p.database = rs->GetValue(2).AsText();
  p.schema = rs->GetValue(3).AsText();
  return p;
}

bool RoleExists(Database& db, const std::string& name) {
  return db.QueryBound("SELECT count(*) FROM pg_catalog.pg_roles WHERE rolname = ?", {Value::Text(name)},
                       RecordsetType::ForwardOnly)
             ->GetValue(0)
             .AsLong() != 0;
}

// The tables that the server's statements name: the described ones and its own.
std::vector<std::string> ServerTables() {
  std::vector<std::string> out;
  for (const TableDesc* desc : AllTableDescs()) out.push_back(desc->name);
  return out;
}

std::vector<std::string> Described() {
  std::vector<std::string> out;
  for (const TableEntry* e : DescribedTables()) out.push_back(e->desc()->name);
  return out;
}

// The tables of `names` that stand in the schema, quoted.
std::vector<std::string> Standing(Database& db, const std::string& schema, const std::vector<std::string>& names) {
  std::string list;
  for (const std::string& n : names) list += (list.empty() ? "" : ",") + Lower(n);
  auto rs = db.QueryBound(
      "SELECT c.relname::text FROM pg_catalog.pg_class c JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace "
      "WHERE n.nspname = ? AND c.relkind IN ('r', 'p') AND c.relname = ANY (pg_catalog.string_to_array(?, ','))",
      {Value::Text(schema), Value::Text(list)}, RecordsetType::ForwardOnly);
  std::vector<std::string> out;
  for (; !rs->IsEOF(); rs->MoveNext()) out.push_back(Ident(rs->GetValue(0).AsText()));
  return out;
}

std::string Joined(const std::vector<std::string>& names, const std::string& schema) {
  std::string out;
  for (const std::string& n : names) out += (out.empty() ? "" : ", ") + Ident(schema) + "." + n;
  return out;
}

std::string MakePassword() { return plat::RandomText(kPasswordLength, kPasswordAlphabet); }

std::string ReadPassword(const std::string& path) {
  if (path.empty() || !plat::FileExists(path)) return std::string();
  std::ifstream in(path);
  std::string kept;
  std::getline(in, kept);
  // Written back through the private writer, which narrows a mode left open to others.
  if (kept.empty() || !plat::WritePrivateFile(path, kept + "\n")) return std::string();
  return kept;
}

// What an administrator runs where the server may not make the role.
// What a role's comment says of the set whose client role it is.
std::string ClaimText(const std::string& database, const std::string& schema) {
  return "client role of the account set of database " + database + ", schema " + schema;
}

std::string AdministratorSql(const std::string& client, const std::string& set_role, const std::string& database,
                             const std::string& schema) {
  return "CREATE ROLE " + Ident(client) + " LOGIN NOINHERIT PASSWORD '...'; COMMENT ON ROLE " + Ident(client) +
         " IS " + Literal(ClaimText(database, schema)) + "; GRANT " + Ident(client) + " TO " + Ident(set_role) +
         "; and give the set its login (ClientUID and ClientPWD)";
}

// Why the role may not serve client SQL: it holds more than a client may; empty when not.
std::string Unfit(Database& db, const std::string& client, const std::string& set_role) {
  auto rs = db.QueryBound(
      "SELECT r.rolsuper, r.rolcreaterole, r.rolcreatedb, r.rolbypassrls, r.rolcanlogin, "
      "pg_catalog.pg_has_role(r.oid, (SELECT oid FROM pg_catalog.pg_roles WHERE rolname = current_user), 'MEMBER'), "
      "coalesce((SELECT pg_catalog.pg_has_role(r.oid, c.relowner, 'MEMBER') FROM pg_catalog.pg_class c WHERE c.oid "
      "= pg_catalog.to_regclass(?)), false), "
      "pg_catalog.pg_has_role(current_user, r.oid, 'MEMBER') FROM pg_catalog.pg_roles r WHERE r.rolname = ?",
      {Value::Text(TableIdent(CredentialTable())), Value::Text(client)}, RecordsetType::ForwardOnly);
  if (rs->IsEOF()) return "the role " + client + " is missing";
  const char* held[] = {"is a superuser", "may create roles", "may create databases", "passes row level security"};
  for (int i = 0; i < 4; ++i) {
    if (rs->GetValue(i).AsLong() != 0) return "the role " + client + " " + held[i];
  }
  if (rs->GetValue(4).AsLong() == 0) return "the role " + client + " may not log in";
  if (rs->GetValue(5).AsLong() != 0) return "the role " + client + " is a member of the set's role " + set_role;
  if (rs->GetValue(6).AsLong() != 0) {
    return "the role " + client + " may become the owner of the users' password hashes";
  }
  if (rs->GetValue(7).AsLong() == 0) {
    return "the set's role " + set_role + " is not a member of the role " + client;
  }
  return std::string();
}

}  // namespace

std::string ClientPasswords::Settle(const std::string& role, const std::string& kept, std::string (*make)()) {
  plat::MutexLock hold(lock_);
  const auto settled = by_role_.find(role);
  if (settled != by_role_.end()) return settled->second;
  const std::string password = !kept.empty() ? kept : make != nullptr ? make() : std::string();
  if (!password.empty()) by_role_.emplace(role, password);
  return password;
}

plat::Mutex& ClientPasswords::Arranging(const std::string& role) {
  plat::MutexLock hold(lock_);
  std::unique_ptr<plat::Mutex>& arranging = arranging_[role];
  if (!arranging) arranging = std::make_unique<plat::Mutex>();
  return *arranging;
}

std::string DefaultClientRole(const std::string& database, const std::string& schema) {
  // The length of the database's name tells the two names apart: no other database and
  // schema give the same name ("acc1_x" in public and "acc1" in schema "x" do not).
  const std::string name = schema == "public" ? database + "_client"
                                              : database + "_" + schema + "_client_" + std::to_string(database.size());
  return name.size() > kMaxName ? std::string() : name;
}

std::string ClientPasswords::Claim(const std::string& role, const std::string& place) {
  plat::MutexLock hold(lock_);
  auto [it, made] = claims_.emplace(role, place);
  return made || it->second == place ? std::string() : it->second;
}

std::string ArrangeClientRole(Database& db, const ClientLogin& configured, const std::string& password_file,
                              ClientPasswords& passwords, ClientLogin* login) {
  *login = ClientLogin{};
  if (db.engine() != plat::db::Engine::Postgres) return std::string();
  const std::string without = "client statements run as the set's role ";
  try {
    const Place place = ReadPlace(db);
    const std::string client =
        configured.uid.empty() ? DefaultClientRole(place.database, place.schema) : configured.uid;
    if (client.empty()) {
      return without + place.role + ": the name of a client role after its database would be too long (give the "
                       "set one, ClientUID and ClientPWD)";
    }
    if (client == place.role) {
      return without + place.role + ": the client role given (ClientUID) is the set's own";
    }
    plat::MutexLock arranging(passwords.Arranging(client));
    const bool exists = RoleExists(db, client);
    // One set's data, one client role: a role that another database or schema of the
    // cluster claims (its comment), or that another set of this server arranged, is not
    // this set's; its client statements are refused then rather than share it, before
    // anything of the role (its password, this set's file of it) is touched. The claim is
    // this server's only once the role is found to be no other's.
    const std::string claim = ClaimText(place.database, place.schema);
    std::string claimed;
    if (exists) {
      claimed = db.QueryBound("SELECT coalesce(pg_catalog.shobj_description(oid, 'pg_authid'), '') FROM "
                              "pg_catalog.pg_roles WHERE rolname = ?",
                              {Value::Text(client)}, RecordsetType::ForwardOnly)
                    ->GetValue(0)
                    .AsText();
      if (claimed == claim || claimed.rfind("client role of the account set of ", 0) != 0) claimed.clear();
    }
    if (claimed.empty()) claimed = passwords.Claim(client, claim);
    if (!claimed.empty()) {
      const std::string own = DefaultClientRole(place.database, place.schema);
      login->refused = "client statements are refused on this account set: its client role " + client + " is the " +
                       claimed + " (a role of its own: " +
                       AdministratorSql(own.empty() ? client : own, place.role, place.database, place.schema) + ")";
      return login->refused;
    }
    std::string password = configured.pwd;
    if (configured.uid.empty()) {
      // A password of the server's own, one for the role whichever of the server's sets
      // names it, kept where only the server's user reads it; made where none is kept and
      // the set's role may give it. A set's role that may not give it has only the kept one.
      const std::string kept = ReadPassword(password_file);
      const std::string settled = passwords.Settle(client, kept, place.creates_roles ? MakePassword : nullptr);
      password = place.creates_roles ? settled : kept;
      if (!place.creates_roles && (!exists || password.empty())) {
        return without + place.role + ", which may not create the client role " + client +
               (exists ? " nor give it a password" : "") + ": " + AdministratorSql(client, place.role, place.database, place.schema);
      }
      if (password != kept && !plat::WritePrivateFile(password_file, password + "\n")) {
        return without + place.role + ": the client role's password cannot be kept in " + password_file;
      }
    } else if (!place.creates_roles && !exists) {
      return without + place.role + ", which may not create the client role " + client + ": " +
             AdministratorSql(client, place.role, place.database, place.schema);
    }
    if (!exists) {
      db.ExecuteBound("CREATE ROLE " + Ident(client) + " LOGIN NOINHERIT NOSUPERUSER NOCREATEDB NOCREATEROLE "
                      "NOREPLICATION PASSWORD " + Literal(password),
                      {});
    } else if (configured.uid.empty() && place.creates_roles) {
      // The password is the one kept now, at each open: another installation made the role,
      // or a client changed its own role's, which would leave client statements to the set's
      // role at the next open.
      db.ExecuteBound("ALTER ROLE " + Ident(client) + " PASSWORD " + Literal(password), {});
    }
    if (place.creates_roles) db.ExecuteBound("COMMENT ON ROLE " + Ident(client) + " IS " + Literal(claim), {});
    if (place.creates_roles &&
        db.QueryBound("SELECT pg_catalog.pg_has_role(current_user, ?, 'MEMBER')", {Value::Text(client)},
                      RecordsetType::ForwardOnly)
                ->GetValue(0)
                .AsLong() == 0) {
      db.ExecuteBound("GRANT " + Ident(client) + " TO " + Ident(place.role), {});
    }
    if (const std::string unfit = Unfit(db, client, place.role); !unfit.empty()) {
      return without + place.role + ": " + unfit;
    }
    plat::db::Transaction transaction(db);
    const std::vector<std::string> described = Standing(db, place.schema, Described());
    const std::vector<std::string> server = Standing(db, place.schema, ServerTables());
    const std::vector<std::string> secret = Standing(db, place.schema, {CredentialTable()});
    db.ExecuteBound("GRANT USAGE, CREATE ON SCHEMA " + Ident(place.schema) + " TO " + Ident(client), {});
    // The server's tables are the set's role's: one that the client role was given back.
    // The credential table, where the set's role holds it (else its keeper holds it apart).
    const bool secret_held =
        !secret.empty() &&
        db.QueryBound("SELECT pg_catalog.pg_has_role(current_user, c.relowner, 'USAGE') FROM pg_catalog.pg_class c "
                      "WHERE c.oid = pg_catalog.to_regclass(?)",
                      {Value::Text(TableIdent(CredentialTable()))}, RecordsetType::ForwardOnly)
                ->GetValue(0)
                .AsLong() != 0;
    for (const std::vector<std::string>* tables : {&server, &secret}) {
      if (tables->empty() || (tables == &secret && !secret_held)) continue;
      const std::string list = Joined(*tables, place.schema);
      std::string bare;
      for (const std::string& t : *tables) bare += (bare.empty() ? "" : ",") + t.substr(1, t.size() - 2);
      auto owned = db.QueryBound(
          "SELECT c.oid::regclass::text FROM pg_catalog.pg_class c JOIN pg_catalog.pg_roles o ON o.oid = c.relowner "
          "JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace WHERE o.rolname = ? AND n.nspname = ? AND "
          "c.relname = ANY (pg_catalog.string_to_array(?, ','))",
          {Value::Text(client), Value::Text(place.schema), Value::Text(bare)}, RecordsetType::Snapshot);
      for (; !owned->IsEOF(); owned->MoveNext()) {
        db.ExecuteBound("ALTER TABLE " + owned->GetValue(0).AsText() + " OWNER TO " + Ident(place.role), {});
      }
      db.ExecuteBound("REVOKE ALL ON TABLE " + list + " FROM " + Ident(client), {});
      // What every role holds the client role holds too, whether it inherits or not: the
      // server's tables beside the books and the hashes are no one's but the server's.
      std::string apart;
      for (const std::string& t : *tables) {
        if (tables == &secret || std::find(described.begin(), described.end(), t) == described.end()) {
          apart += (apart.empty() ? "" : ", ") + Ident(place.schema) + "." + t;
        }
      }
      if (!apart.empty()) db.ExecuteBound("REVOKE ALL ON TABLE " + apart + " FROM PUBLIC", {});
    }
    // Nor, through every role's rights, may a client change the described tables' shape or
    // what the server's writes run.
    if (!described.empty()) {
      db.ExecuteBound("REVOKE TRUNCATE, REFERENCES, TRIGGER ON TABLE " + Joined(described, place.schema) +
                          " FROM PUBLIC",
                      {});
    }
    if (!described.empty()) {
      db.ExecuteBound("GRANT SELECT, INSERT, UPDATE, DELETE ON TABLE " + Joined(described, place.schema) + " TO " +
                          Ident(client),
                      {});
    }
    if (!secret.empty() &&
        db.QueryBound("SELECT pg_catalog.has_table_privilege(?, pg_catalog.to_regclass(?), 'SELECT, INSERT, UPDATE, "
                      "DELETE, TRUNCATE, REFERENCES, TRIGGER')",
                      {Value::Text(client), Value::Text(TableIdent(CredentialTable()))}, RecordsetType::ForwardOnly)
                ->GetValue(0)
                .AsLong() != 0) {
      return without + place.role + ": the role " + client + " holds a right on the users' password hashes";
    }
    // What clients made before they had a role of their own is theirs now.
    std::string known;
    for (const std::string& n : ServerTables()) known += (known.empty() ? "" : ",") + Lower(n);
    known += "," + Lower(CredentialTable());
    auto theirs = db.QueryBound(
        "SELECT c.oid::regclass::text, c.relkind::text FROM pg_catalog.pg_class c JOIN pg_catalog.pg_namespace n ON "
        "n.oid = c.relnamespace WHERE n.nspname = ? AND c.relkind IN ('r', 'p', 'v', 'm', 'f') AND c.relowner = "
        "(SELECT oid FROM pg_catalog.pg_roles WHERE rolname = current_user) AND NOT c.relispartition AND NOT "
        "c.relname = ANY (pg_catalog.string_to_array(?, ','))",
        {Value::Text(place.schema), Value::Text(known)}, RecordsetType::Snapshot);
    for (; !theirs->IsEOF(); theirs->MoveNext()) {
      const std::string kind = theirs->GetValue(1).AsText();
      const char* what = kind == "v" ? "VIEW" : kind == "m" ? "MATERIALIZED VIEW" : kind == "f" ? "FOREIGN TABLE"
                                                                                                : "TABLE";
      db.ExecuteBound(std::string("ALTER ") + what + " " + theirs->GetValue(0).AsText() + " OWNER TO " + Ident(client),
                      {});
    }
    transaction.Commit();
    // The functions through which its commits leave their marks; without them a commit of
    // its lost with its connection is known only when it did not commit.
    try {
      plat::db::Transaction marks(db);
      for (const std::string& sql : plat::db::odbc::ClientMarkFunctions(Ident(client))) db.ExecuteBound(sql, {});
      marks.Commit();
    } catch (const plat::db::DbError&) {
      // Told by the gateway once the client role's connection is open.
    }
    login->uid = client;
    login->pwd = password;
    return std::string();
  } catch (const plat::db::DbError& e) {
    return without + "(the client role could not be made ready: " + std::string(e.what()) + ")";
  }
}

namespace {

namespace sql = plat::db::sql;

// The significant tokens of a text, without one ";" at its end.
std::vector<sql::Token> Significant(const std::string& text) {
  std::vector<sql::Token> out;
  for (sql::Token& t : sql::Tokenize(text, sql::Dialect::Postgres)) {
    if (t.kind != sql::Tok::Space) out.push_back(std::move(t));
  }
  if (!out.empty() && out.back().kind == sql::Tok::Punct && out.back().text == ";") out.pop_back();
  return out;
}

// The name a token gives as PostgreSQL reads it: a word in lower case, a quoted name as
// written; empty for anything else (a keyword is taken as the caller expects it).
std::string NameOf(const sql::Token& t) {
  if (t.unclosed) return std::string();
  if (t.kind == sql::Tok::Word) return Lower(t.text);
  if (t.kind == sql::Tok::DoubleQuoted) return sql::QuotedValue(t);
  return std::string();
}

const TableDesc* DescribedNamed(const std::string& name) {
  for (const TableEntry* e : DescribedTables()) {
    if (Lower(e->desc()->name) == name) return e->desc();
  }
  return nullptr;
}

bool IsPunct(const std::vector<sql::Token>& t, size_t i, const char* p) {
  return i < t.size() && t[i].kind == sql::Tok::Punct && t[i].text == p;
}

bool IsWordAt(const std::vector<sql::Token>& t, size_t i, const char* w) { return i < t.size() && sql::IsWord(t[i], w); }

std::string AnalyzeFor(const std::vector<sql::Token>& t) {
  size_t i = 1;
  std::string out = "ANALYZE";
  if (IsWordAt(t, i, "VERBOSE")) ++i;
  bool first = true;
  while (i < t.size()) {
    if (!first) {
      if (!IsPunct(t, i, ",")) return std::string();
      ++i;
    }
    if (i >= t.size()) return std::string();
    const std::string name = NameOf(t[i]);
    if (name.empty() || DescribedNamed(name) == nullptr) return std::string();
    out += std::string(first ? " " : ", ") + Ident(name);
    first = false;
    ++i;
  }
  return out;
}

// The widest entry that a B-tree index of PostgreSQL holds (version 4, 8 kB pages): a
// row whose entry would be wider is refused by the database at its save.
constexpr int kBtreeEntryBytes = 2704;

// Why a B-tree index of `columns` of `desc` would refuse a row the table takes (empty: it
// would not). Each column is counted at its widest on the server: a text of `length` GBK
// bytes at 3 UTF-8 bytes for each 2 (rounded up) after a 4-byte length header and up to 3
// bytes of alignment, a number at 8 bytes aligned to 8; the entry's own header (with a map of
// nulls) 16 bytes, the whole rounded up to 8. A text described without a length has no bound.
std::string BtreeEntryRefusal(const TableDesc& desc, const std::vector<const ColumnDesc*>& columns) {
  int bytes = 16;
  for (const ColumnDesc* c : columns) {
    if (c->type == ColType::Text) {
      if (c->length <= 0) {
        return "an index of column " + std::string(c->name) + " of " + desc.name +
               " refused: its texts have no bounded length, and an entry of a B-tree index holds at most " +
               std::to_string(kBtreeEntryBytes) + " bytes (an index USING hash has no such bound)";
      }
      bytes = (bytes + 3) / 4 * 4 + 4 + (c->length * 3 + 1) / 2;
    } else {
      bytes = (bytes + 7) / 8 * 8 + 8;
    }
    if ((bytes + 7) / 8 * 8 > kBtreeEntryBytes) {
      return "an index of " + desc.name + " refused: from column " + std::string(c->name) +
             " on, its entries could take more than the " + std::to_string(kBtreeEntryBytes) +
             " bytes that an entry of a B-tree index holds (texts at their described lengths in UTF-8; an index "
             "USING hash has no such bound)";
    }
  }
  return std::string();
}

// The server's own index (ServerIndexes) named `name`, or null.
const char* ServerIndexNamed(const std::string& name) {
  static const std::vector<ServerIndex> indexes = ServerIndexes(SchemaFlavour::Postgres);
  for (const ServerIndex& index : indexes) {
    if (index.name == name) return index.sql.c_str();
  }
  return nullptr;
}

// Throws DbError: IndexFor's refusals of what the database would run but the server must not.
[[noreturn]] void RefuseIndex(const std::string& why) { throw plat::db::DbError(why, "54000"); }

std::string IndexFor(const std::vector<sql::Token>& t) {
  size_t i = 1;
  // A unique index constrains the table, which is its owner's alone to do: not run for a client.
  std::string out = "CREATE INDEX ";
  if (!IsWordAt(t, i, "INDEX")) return std::string();
  ++i;
  if (IsWordAt(t, i, "IF")) {
    if (!IsWordAt(t, i + 1, "NOT") || !IsWordAt(t, i + 2, "EXISTS")) return std::string();
    out += "IF NOT EXISTS ";
    i += 3;
  }
  if (i < t.size() && !IsWordAt(t, i, "ON")) {
    const std::string name = NameOf(t[i]);
    if (name.empty() || IsWordAt(t, i, "CONCURRENTLY")) return std::string();
    // Its open makes the server's index by this name, which its statements look rows up by.
    if (const char* own = ServerIndexNamed(name); own != nullptr) {
      RefuseIndex("an index under the name " + name + " refused: it is the server's own (" + own + ")");
    }
    out += Ident(name) + " ";
    ++i;
  }
  if (!IsWordAt(t, i, "ON")) return std::string();
  ++i;
  out += "ON ";
  if (IsWordAt(t, i, "ONLY")) {
    out += "ONLY ";
    ++i;
  }
  if (i >= t.size()) return std::string();
  const std::string table = NameOf(t[i]);
  const TableDesc* desc = table.empty() ? nullptr : DescribedNamed(table);
  if (desc == nullptr) return std::string();
  out += Ident(table);
  ++i;
  bool hash = false;  // an entry of a hash index is a 4-byte hash code, of any value
  if (IsWordAt(t, i, "USING")) {
    if (!IsWordAt(t, i + 1, "BTREE") && !IsWordAt(t, i + 1, "HASH")) return std::string();
    hash = IsWordAt(t, i + 1, "HASH");
    out += " USING " + Lower(t[i + 1].text);
    i += 2;
  }
  std::vector<const ColumnDesc*> columns;
  if (!IsPunct(t, i, "(")) return std::string();
  ++i;
  out += " (";
  for (bool first = true;; first = false) {
    if (i >= t.size()) return std::string();
    const std::string column = NameOf(t[i]);
    const ColumnDesc* known = nullptr;
    for (const ColumnDesc& c : desc->columns) {
      if (known == nullptr && Lower(c.name) == column) known = &c;
    }
    if (column.empty() || known == nullptr) return std::string();
    columns.push_back(known);
    out += std::string(first ? "" : ", ") + Ident(column);
    ++i;
    if (IsWordAt(t, i, "ASC") || IsWordAt(t, i, "DESC")) out += " " + UpperAscii(t[i++].text);
    if (IsWordAt(t, i, "NULLS")) {
      if (!IsWordAt(t, i + 1, "FIRST") && !IsWordAt(t, i + 1, "LAST")) return std::string();
      out += " NULLS " + UpperAscii(t[i + 1].text);
      i += 2;
    }
    if (IsPunct(t, i, ",")) {
      ++i;
      continue;
    }
    if (!IsPunct(t, i, ")")) return std::string();
    ++i;
    break;
  }
  if (i != t.size()) return std::string();
  // Run as the tables' owner, the index would refuse the saves of rows wider than it holds.
  if (const std::string why = hash ? std::string() : BtreeEntryRefusal(*desc, columns); !why.empty()) RefuseIndex(why);
  return out + ")";
}

}  // namespace

std::string ServerStatementForClient(const std::string& text) {
  const std::vector<sql::Token> t = Significant(text);
  if (t.empty()) return std::string();
  for (const sql::Token& token : t) {
    if (token.unclosed) return std::string();
  }
  if (sql::IsWord(t[0], "ANALYZE") || sql::IsWord(t[0], "ANALYSE")) return AnalyzeFor(t);
  if (sql::IsWord(t[0], "CREATE")) return IndexFor(t);
  return std::string();
}
