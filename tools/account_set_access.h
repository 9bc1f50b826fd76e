// How a tool reaches one account set: through its gateway while the tool holds the set
// (nothing else touches it then), or through a connection of the tool's own, which reads
// beside the requests.
#pragma once

#include <functional>
#include <memory>
#include <string>

class CDbGateway;
namespace plat::db {
class Database;
}

struct AccountSetAccess {
  int number = 0;
  CDbGateway* gateway = nullptr;  // the set's gateway; null when there is none
  bool open = false;              // configured and opened at start-up
  bool odbc = false;
  std::string file;     // SQLite: the configured file, as the gateway opens it (also while not open)
  std::string connect;  // ODBC: the connect text of the data source
  // Runs `task` on the set's own thread between its passes, where its gateway may be used
  // (CConnectionPool::RunOnLane); any thread. Empty: at once, on the calling thread.
  std::function<void(std::function<void()> task)> on_set;
};

// A connection of the tool's own to an ODBC set: the same data source as the gateway's.
// An SQLite set is read through its own connection only (CopyServingSet). Raises DbError.
std::unique_ptr<plat::db::Database> OpenReader(const AccountSetAccess& set);
