// Login passwords, kept as salted hashes in a table of the server's own beside UserInfo
// (UserCredential: userid, CompCode, pwhash). The synchronised UserInfo row itself always
// carries an empty userpassword, so no password leaves the server.
#pragma once

#include <optional>
#include <string>

#include "platform/db/db.h"

namespace plat {
class TaskPool;
namespace db {
class Database;
}
}  // namespace plat
class CDbGateway;

// The credential table's name, as the server's statements write it.
const char* CredentialTable();

// Creates the credential table when the database lacks it.
void EnsureCredentialTable(plat::db::Database& db);

// On PostgreSQL, where client statements run as the set's own role: the names of the roles
// that keep the credential table apart from that role, the role's name followed by these.
// The table belongs to the first (NOLOGIN), which the set's role may become through the
// second (NOLOGIN NOINHERIT: the set's role holds none of the first's rights), so that the
// server's statements on the table run as its owner (SET ROLE around them) and no client
// statement, in whatever way it reaches the table (a view, a rule, a function, pg_stats),
// finds a right on it.
inline constexpr const char* kKeeperSuffix = "_keeper";
inline constexpr const char* kKeeperWaySuffix = "_keeper_way";
// Keeps the credential table apart so, as the set opens: the table is given to the keeper,
// whose two roles are made where missing when the set's role may create roles; and ANALYZE
// gathers no statistics of the hashes. Empty when the table is kept apart (and on other
// engines); else why not, for the log (a superuser, no roles and no right to make them).
std::string KeepCredentialsApart(plat::db::Database& db);

// Stores the hash of `password` for the user of that company (hashing it here).
void StoreCredential(plat::db::Database& db, const std::string& userid, const std::string& comp,
                     const std::string& password);
// Stores a hash made beforehand (plat::HashPassword) for the user of that company.
void StoreCredentialHash(plat::db::Database& db, const std::string& userid, const std::string& comp,
                         const std::string& hash);
// The user's stored hash; false when the user has none (a password not yet converted).
// Only the row whose key is the key given counts, compared byte for byte but for trailing
// blanks (as the server's keys compare): one that a collation of the table alone matches
// is none.
bool ReadCredential(plat::db::Database& db, const std::string& userid, const std::string& comp,
                    std::string* hash);
// Whether two key texts are one key as the server's keys compare: byte for byte, trailing
// blanks aside.
bool SameKey(const std::string& a, const std::string& b);
// The UserInfo row's password column as stored, of the row whose key is the key given
// (as ReadCredential finds it); none without such a row. NULL says that the user's password
// is kept aside as a hash (PasswordKeptAside).
std::optional<plat::db::Value> StoredPasswordColumn(plat::db::Database& db, const std::string& userid,
                                                    const std::string& comp);
// Whether the user's password was moved into the credential table: its row's password
// column is NULL then, never a password (a user never given one has a blank column). A
// login of such a user is decided by the stored hash alone.
bool PasswordKeptAside(plat::db::Database& db, const std::string& userid, const std::string& comp);
// A plain password converted: its hash stored and the row's password column marked as kept
// aside (PasswordKeptAside).
void ConvertPlainPassword(plat::db::Database& db, const std::string& userid, const std::string& comp,
                          const std::string& hash);

// Whether `password` matches a user without a stored hash, checked against `plain`, the
// row's own password column: an empty one matches only an empty password.
bool MatchesPlain(const std::string& plain, const std::string& password);

// Empties the credential table, for a tool that empties UserInfo: an old password must
// not log in a later user of the same code.
void ClearCredentials(plat::db::Database& db);

// Copies every stored hash of `source` into `target` (replacing a hash of the same user),
// so that the passwords travel with the UserInfo rows of a copied account set. A source
// without the table copies nothing.
void CopyCredentials(plat::db::Database& source, plat::db::Database& target);

// Moves every plain password of the account set's UserInfo rows into the credential
// table and marks the column as kept aside; so is the column of a user whose hash is stored
// already, whatever it holds (blank, as an earlier server left it, or a text that a
// statement wrote, which never replaces the hash). Run for the account sets the
// configuration opens; the hashes are made on `pool` side by side when one is given.
// Returns how many plain passwords it moved.
int ConvertPlainPasswords(CDbGateway& gateway, plat::TaskPool* pool = nullptr);
