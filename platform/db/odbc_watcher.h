// The statement watcher of the ODBC engine: one thread a PostgreSQL data source that looks
// at the statement in flight on each of its connections and stops one that is to stop,
// and the data source's canceller connection that it stops them through.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sys/types.h>

#include "platform/db/db.h"
#include "platform/sock_diag.h"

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
//
// The socket is found by asking the kernel about one socket at a time (sock_diag): over
// TCP the socket of the connection's two ends, over a Unix-domain socket each socket that
// is new since the connect began. (The tables of /proc/net list every socket of the network
// namespace and are read a page at a time, so that on a busy host a socket may be missed or
// seen twice there.)

// One end of a connection as the database server reports it (inet_client_addr() and
// inet_client_port(), inet_server_addr() and inet_server_port()); port 0 and no address
// over a Unix-domain socket.
using Endpoint = plat::sockdiag::TcpEnd;

// How a connect may reach its database server, as its connect text says.
struct ConnectWay {
  bool local = true;       // it may go over a Unix-domain socket
  bool one_server = true;  // it names one server, so that the driver makes one socket
};

// One connect's look at the socket it makes. A Unix-domain client socket tells nothing of
// the server session it leads to, so the new one is told from the others only while no
// other connect of the process makes one: the connects that may go over a Unix-domain
// socket take turns, each from its look at the sockets there are until its own is connected
// to a PostgreSQL server's socket (or the connect returns, or 5 s have passed; a connect to
// several servers keeps its turn until it returns or the 5 s have passed). A thread of the
// window's own looks for it meanwhile (the connect's thread is in the driver), so that a
// turn lasts as long as the driver takes to make and connect its socket, not as long as a
// database server that does not answer keeps the connect waiting. Connects over TCP, told
// by their ends, take no turn.
class ConnectWindow {
 public:
  // Before the connect: waits for the turn where `way` needs one.
  explicit ConnectWindow(ConnectWay way);
  // Ends the turn if the connect did not.
  ~ConnectWindow();
  ConnectWindow(const ConnectWindow&) = delete;
  ConnectWindow& operator=(const ConnectWindow&) = delete;

  // The connect has returned, made or failed: the turn ends.
  void Connected();
  // After Connected: a duplicate of the connection's socket, or -1 when it cannot be told.
  // Over TCP the one whose ends are `client` (this side) and `server`; over a Unix-domain
  // socket (`client.port` 0) the one connection to a PostgreSQL server's socket seen during
  // the turn (none without a turn, or after a turn that ran out).
  int Socket(const Endpoint& client, const Endpoint& server);

 private:
  void Watch();
  // The connections to a PostgreSQL server's Unix-domain socket that the process has and
  // that are not among before_; false when that cannot be told. `asked` (if any) keeps the
  // sockets that are of another kind, each asked of the kernel once.
  bool NewClientSockets(std::vector<ino_t>* out, std::vector<ino_t>* asked) const;
  void EndTurn();

  const ConnectWay way_;
  std::vector<ino_t> before_;
  bool before_whole_ = false;         // before_ holds every socket there was
  std::atomic<bool> turn_{false};     // this connect holds the process's turn now
  std::mutex lock_;
  std::condition_variable connected_;
  bool done_ = false;                 // under lock_: the connect has returned
  std::vector<ino_t> seen_;           // under lock_: the new connections when the turn ended
  bool expired_ = false;              // under lock_: the turn ran out before one was seen
  std::thread watcher_;
};

// Ends the wait of a call on the connection whose socket `socket` duplicates (-1: nothing).
void EndConnection(int socket);

}  // namespace plat::db::odbc
