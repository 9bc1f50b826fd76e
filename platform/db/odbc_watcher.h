// The statement watcher of the ODBC engine: one thread a PostgreSQL data source that looks
// at the statement in flight on each of its connections and stops one that is to stop,
// and the data source's canceller connection that it stops them through.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sys/types.h>

#include "platform/db/db.h"

namespace plat::db::odbc {

// The PostgreSQL connections to one data source (one connect text), looked at twice a
// second by a thread of that data source's own: a statement in flight under a limit (a
// client's scope, the serving limit of its thread), and at the server's stop any statement,
// is asked whether it is to stop, and cancelled then (see OdbcDatabase::Look) through the
// data source's canceller connection. A look or a cancel waits for that data source's
// database server only: one that stops answering holds no other data source's limits.
class SourceWatcher {
 public:
  class Watched {
   public:
    virtual void Look(std::chrono::steady_clock::time_point now) = 0;

   protected:
    ~Watched() = default;
  };

  // The watcher of the connections to `connect`, made with the first of them and ended
  // with the last (its thread ends then).
  static std::shared_ptr<SourceWatcher> Of(const std::string& connect);

  SourceWatcher();
  // Once every connection has been removed, no look runs: the thread ends at once.
  ~SourceWatcher();
  SourceWatcher(const SourceWatcher&) = delete;
  SourceWatcher& operator=(const SourceWatcher&) = delete;

  void Add(Watched* watched);
  // Once it returns, `watched` is looked at no more: it waits for a look at it that runs.
  void Remove(Watched* watched);

  // The connection that cancels the statements of the data source's connections
  // (pg_cancel_backend), one for them all: opened with the first of them, so that a
  // database that no longer takes new connections (max_connections reached, CONNECT
  // revoked) still has its statements stopped. Used by the watcher's thread, and by a
  // connection that opens it.
  std::mutex cancel_lock;
  std::unique_ptr<Database> canceller;  // under cancel_lock; null until opened, and after it failed

 private:
  void Run();

  static constexpr std::chrono::milliseconds kPeriod{500};
  std::mutex lock_;
  std::condition_variable changed_;
  std::condition_variable looked_;
  std::vector<Watched*> watched_;  // under lock_
  Watched* looking_ = nullptr;     // under lock_: the one looked at now
  bool stopping_ = false;          // under lock_
  std::thread thread_;             // last: starts once everything it uses is in place
};

// A statement that a cancel does not end (one long call of the database server that looks
// at no cancel, such as one multiplication of huge numbers) holds its thread until the
// call ends, and ending its session (pg_terminate_backend) does not end it sooner: the
// server looks at both at the same points. What ends the wait at once is the connection's
// own socket shut down on this side: the driver's call then fails as a lost connection. The
// watcher's thread may not close the driver's descriptor (the driver may close it at the
// same moment, and the number go to another file), so each connection keeps a duplicate of
// its own, found when it is made, which only shutdown(2) is called on.

// The inodes of this process's Unix-domain sockets: taken before a connect, so that
// ConnectionSocket can tell the new one. Read from /proc (the links of /proc/self/fd and
// /proc/self/net), calling nothing on another thread's descriptors.
std::vector<ino_t> LocalServerSockets();
// A duplicate of the socket of the connection just made, or -1 when it cannot be told from
// the others: over TCP the one whose ports are `client_port` and `server_port` (as the
// server reports them, inet_client_port() and inet_server_port()); over a Unix-domain
// socket (`client_port` 0) the one Unix-domain socket that is not in `before`.
int ConnectionSocket(int client_port, int server_port, const std::vector<ino_t>& before);
// Ends the wait of a call on the connection whose socket `socket` duplicates (-1: nothing).
void EndConnection(int socket);

}  // namespace plat::db::odbc
