// A PostgreSQL cluster of a test's own (scripts/pg-cluster.sh in a temporary folder), for
// the tests that restart or stop the database server: the suite's shared cluster, which
// other tests use meanwhile, never sees that.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/db/db.h"

namespace testdb {

class PgCluster {
 public:
  // A started cluster; nullptr (and why) when the suite has no ODBC data source for
  // PostgreSQL (LEDGER_TEST_PG_DSN) or the cluster cannot be made, the latter also a
  // failure of the test that asks.
  static std::unique_ptr<PgCluster> Start(std::string* why_not);
  ~PgCluster();  // stops the server and removes the folder
  PgCluster(const PgCluster&) = delete;
  PgCluster& operator=(const PgCluster&) = delete;

  // pg_ctl restart; and a stop and a start kept apart. Each returns once it is done.
  bool Restart();
  bool Halt();
  bool Resume();
  // Stops every process of the database server with SIGSTOP, the postmaster first, as a
  // paused machine stands still while its kernel still answers; Thaw lets them go on
  // (SIGCONT). False when the server's processes cannot be found or signalled.
  bool Freeze();
  bool Thaw();
  // Stops the postmaster alone (SIGSTOP): the backends of the connections made go on
  // serving them, while a new connection and a cancel request, which the postmaster takes,
  // wait. Thaw lets it go on.
  bool FreezePostmaster();
  // Ends backend `pid` with SIGKILL, as a crash would: the postmaster then ends every other
  // backend and recovers from its log before it takes connections again. Returns once the
  // backend is gone (reaped by the postmaster, which has then begun the recovery); false
  // when `pid` is not a backend of this cluster or does not end within the safety limit.
  bool Kill(int pid) const;
  // Stops backend `pid` alone with SIGSTOP, and lets it go on with SIGCONT; false when
  // `pid` is not a backend of this cluster or cannot be signalled.
  bool Pause(int pid) const;
  bool Unpause(int pid) const;
  // Waits until the cluster takes connections again (after the recovery from a crash);
  // false when it does not within the safety limit.
  bool WaitAccepting() const;

  // What the server's configuration names as its data source: the suite's PostgreSQL
  // data source, led to this cluster's port.
  const std::string& dsn() const { return dsn_; }
  // The same data source led to the cluster's Unix-domain socket instead.
  std::string SocketDsn() const { return dsn_ + ";Servername=" + dir_; }
  // The loopback TCP port that the database server listens on.
  int port() const { return std::stoi(port_); }
  const std::string& uid() const { return uid_; }
  const std::string& pwd() const { return pwd_; }
  // A connection of the test's own, and its connect text: over loopback TCP, or over the
  // cluster's Unix-domain socket.
  std::unique_ptr<plat::db::Database> Connect() const;
  std::string ConnectText(bool unix_domain = false) const;
  // What the database server has logged so far.
  std::string ServerLog() const;

 private:
  PgCluster() = default;
  // Runs scripts/pg-cluster.sh `command` on the folder; what it printed into `said`.
  bool Run(const std::string& command, std::string* said = nullptr) const;
  // Run for a command that starts the server; a failure is reported with why.
  bool Started(const char* command) const;
  // The postmaster (from its pid file) and then its children; empty when it is not found.
  std::vector<int> Processes() const;
  // Whether `pid` is one of the postmaster's children.
  bool IsBackend(int pid) const;
  bool Signal(int signal, bool postmaster_first) const;

  std::string dir_, port_, dsn_, uid_, pwd_;
};

}  // namespace testdb
