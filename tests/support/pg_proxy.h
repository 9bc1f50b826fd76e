// A TCP proxy between the server under test and a PostgreSQL server, which passes the
// protocol through as it comes and, on demand, breaks one connection at a chosen moment, as
// a lost network would, or holds back everything the database says, as a database server
// that stands still would: the server's connection to its database goes through it when the
// data source names the proxy's port.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testdb {

class PgProxy {
 public:
  // How the connection is broken.
  enum class Cut {
    // Its next COMMIT is passed on, the database's reply to it read and dropped, then both
    // sides are closed: the transaction committed, the client never hears it.
    CommitReply,
    // Its next COMMIT is passed on and the client's side closed at once; the database's
    // side stays open, its replies dropped, until the database ends it: a commit still
    // running when its client is lost, whose backend sees nothing of the loss.
    CommitInFlight,
    // Its next COMMIT is dropped and both sides closed: the database never gets it.
    Commit,
    // Both sides are closed once `rows` data rows of the database's answers have passed.
    Rows,
    // Not broken but held: its next COMMIT is passed on, and from then on the proxy holds
    // (Hold) every connection, the commit's reply among what waits: a commit that the
    // database has taken when it stands still.
    HoldAtCommit,
    // Its next COMMIT, and whatever its client sends after it, is kept back: the database
    // never gets it, the connection stays open as it is, the transaction idle in it, until
    // the database ends its side (its backend killed), which ends the client's too.
    CommitKept,
    // Not broken but held: from the message that carries the marker on, nothing that the
    // database sends on that connection reaches its client, the answer to that message and to
    // a cancel of it among it, until the connection ends: a network that holds back one
    // connection's replies. Its end (the client's) passes on.
    HoldReplies,
  };

  // Listens on a free loopback port, passing each connection on to 127.0.0.1:`target_port`;
  // nullptr (and why) when it cannot listen.
  static std::unique_ptr<PgProxy> Start(int target_port, std::string* why_not);
  ~PgProxy();  // closes every connection
  PgProxy(const PgProxy&) = delete;
  PgProxy& operator=(const PgProxy&) = delete;

  int port() const { return port_; }

  // The next connection on which a message of the client carries `marker` (the bytes of a
  // value or of a statement's text) is broken (or held) so, once.
  void Arm(Cut cut, const std::string& marker, int rows = 0);
  // Waits until the armed cut (or hold) has been made; false when it is not within the
  // safety limit.
  bool WaitCut();
  // While refusing, each new connection is closed at once: the database cannot be reached.
  void Refuse(bool on);
  // While on, each new connection passes its startup on, up to the database's first "ready
  // for query", and then nothing more that the database sends reaches its client: a host
  // that completes the startup and then answers nothing. Its connections are kept open.
  void MuteAfterStartup(bool on);
  // While on, each cancel request is dropped, its connection closed: a statement that its
  // client cancels runs on until its connection is ended.
  void DropCancels(bool on);
  // How many startups (connections of a client that asked for a session, cancel requests
  // aside) have come so far.
  int Startups();
  // While on, each new connection is held as Hold holds them all: what its client sends is
  // passed on, the database's replies, its startup's among them, are left unread. Once let
  // go, they pass on as they came: a database server that answers no new connection for a
  // while.
  void HoldNew(bool on);
  // While holding, nothing that the database sends reaches a client, nor the end of its
  // side: every connection, those made meanwhile and cancel requests among them, is kept
  // open, what its client sends passed on, the database's replies left unread. Once let
  // go, they pass on as they came.
  void Hold(bool on);

 private:
  struct Pair;
  PgProxy() = default;
  void Listen();
  void Pass(std::shared_ptr<Pair> pair);
  // The client's messages (`from_client`) or the database's of `pair`, taken off `buffer`
  // as they are whole: each passed on, dropped, or the pair closed. False once it is closed.
  bool FromClient(Pair& pair, std::string& buffer);
  bool FromServer(Pair& pair, std::string& buffer);
  // Whether `pair` is held now (Hold, HoldNew).
  bool Holding(const Pair& pair);
  // The armed cut is made: disarmed, and told to whoever waits for it. Under lock_.
  void CutMade();

  int port_ = 0;
  int listen_fd_ = -1;
  int target_port_ = 0;
  std::mutex lock_;
  std::condition_variable cut_made_;
  bool armed_ = false;       // under lock_
  Cut cut_ = Cut::CommitReply;
  std::string marker_;
  int rows_ = 0;
  Pair* chosen_ = nullptr;   // the pair that carried the marker
  bool cut_done_ = false;    // under lock_
  bool refusing_ = false;    // under lock_
  bool holding_ = false;     // under lock_
  bool muting_ = false;      // under lock_: MuteAfterStartup
  bool holding_new_ = false;  // under lock_: HoldNew
  bool dropping_cancels_ = false;  // under lock_: DropCancels
  int startups_ = 0;         // under lock_
  bool stopping_ = false;    // under lock_
  std::vector<std::thread> threads_;  // under lock_
  std::thread listener_;
};

}  // namespace testdb
