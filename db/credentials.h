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

// Moves every plain password of the account set's UserInfo rows into the credential
// table and empties the column. Run for the account sets the configuration opens.
int ConvertPlainPasswords(CDbGateway& gateway);
