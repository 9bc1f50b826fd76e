// Login passwords, kept as salted hashes in a table of the server's own beside UserInfo
// (UserCredential: userid, CompCode, pwhash). The synchronised UserInfo row itself always
// carries an empty userpassword, so no password leaves the server.
#pragma once

#include <string>

namespace plat::db {
class Database;
}
class CDbGateway;

// Creates the credential table when the database lacks it.
void EnsureCredentialTable(plat::db::Database& db);

// Stores the hash of `password` for the user of that company.
void StoreCredential(plat::db::Database& db, const std::string& userid, const std::string& comp,
                     const std::string& password);

// Whether `password` is the user's. A user without a stored hash is checked against
// `plain`, the row's own password column (an empty one matches only an empty password),
// and then converted: the hash is stored and the column emptied.
bool CheckCredential(plat::db::Database& db, const std::string& userid, const std::string& comp,
                     const std::string& password, const std::string& plain);

// Empties the credential table, for a tool that empties UserInfo: an old password must
// not log in a later user of the same code.
void ClearCredentials(plat::db::Database& db);

// Copies every stored hash of `source` into `target` (replacing a hash of the same user),
// so that the passwords travel with the UserInfo rows of a copied account set. A source
// without the table copies nothing.
void CopyCredentials(plat::db::Database& source, plat::db::Database& target);

// Moves every plain password of the account set's UserInfo rows into the credential
// table and empties the column. Run for the account sets the configuration opens.
int ConvertPlainPasswords(CDbGateway& gateway);
