// A small account set for the tools' tests, on either engine: one company with its users,
// customers, vendors, a warehouse, an item, settings, counters, a sales order and books.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "db/gateway.h"
#include "tests/support/db_fixture.h"
#include "tools/account_set_access.h"

namespace tooltest {

// An account set of its own: a place, every described table, a gateway (account set
// `number`) and the change messages it announced.
class Books {
 public:
  // Null, with the reason, when the engine is not available here.
  static std::unique_ptr<Books> Make(testdb::Kind kind, int number, std::string* why_not);

  CDbGateway& gw() { return *gw_; }
  plat::db::Database& db() { return gw_->database(); }
  testdb::Kind kind() const { return place_->kind(); }
  const testdb::Place& place() const { return *place_; }
  // How a tool reaches the set.
  AccountSetAccess Access();
  // The set opened again on a fresh gateway, as a restart would.
  void Reopen();

  std::vector<CMessageRecord> changes;

 private:
  std::unique_ptr<testdb::Place> place_;
  std::unique_ptr<CDbGateway> gw_;
  int number_ = 1;
};

// Writes the fixture rows through the gateway's upserts. The users "ADMIN" and "U02" of
// company "001" have the passwords "secret-1" and "secret-2".
void FillFixture(CDbGateway& gw);

// The tables the fixture fills.
const std::vector<std::string>& FixtureTables();

// A table's rows as their body texts with updatetime left out, sorted.
std::vector<std::string> Rows(plat::db::Database& db, const std::string& table);
long Count(plat::db::Database& db, const std::string& table);

// Whether the stored hash of the user matches the password.
bool PasswordIs(plat::db::Database& db, const std::string& user, const std::string& password);

// An SQLite file of its own in `dir` with every described table, as the local work
// database ships: its path.
std::string MakeWorkDatabase(const std::string& dir);

// A tmpfs of `bytes` mounted on the folder `dir` (made when missing) for as long as the
// object lives, unmounted also when the test fails; mounted() false, with the reason, where
// this process may not mount.
class Tmpfs {
 public:
  Tmpfs(const std::string& dir, long long bytes);
  ~Tmpfs();
  Tmpfs(const Tmpfs&) = delete;
  Tmpfs& operator=(const Tmpfs&) = delete;
  bool mounted() const { return mounted_; }
  const std::string& why() const { return why_; }
  const std::string& dir() const { return dir_; }

 private:
  std::string dir_, why_;
  bool mounted_ = false;
};

}  // namespace tooltest
