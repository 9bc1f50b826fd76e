// A lane's request pass, on the set's thread (or lane 0's thread), run as one group commit.
//
// Every request of a pass runs in the pass's batch (CCommitBatch: one transaction per
// database written, shared by its requests without savepoints). What a request sends
// (its replies, the change messages it raises, the messages it relays, a login's kick and
// log lines) waits in the pass's outbox and leaves, in the order it was sent, once the
// databases that the request used have committed. Only a request that ran before anything
// in the pass was held, and used no open transaction, sends at once. The receivers of a
// change are chosen when the change is raised, and chosen again by their sessions as they
// are when it is sent.
//
// Each request has one deadline from its arrival (plat::db::RequestTimes), which every
// step it causes keeps: its statements, the pass's commit (bounded by the earliest deadline
// of the requests whose answers it holds), a rerun, a lost commit's look-up, the wait for a
// connection. A request joins a running batch only while the batch's end, the earliest limit
// among the requests it holds and its own, is more than a moment away: else the batch
// commits and delivers what it holds first, and the request begins the next one, timed as it
// does. What waits beside the pass to be served at its end (Host::Beside) keeps its deadline
// too: the joins, the requests' work and the commit end by its limit, leaving it its grace.
//
// When a commit fails, or a request fails inside a transaction that earlier requests of
// the pass share (the batch is spoiled, and the pass ends there), the requests of each
// connection that used a failed database are run again one by one, each alone in a
// transaction of its own with a savepoint per request, from that connection's first such
// request on and with its session state as it was before it, so that every answer (reads
// included) matches what is stored. A request whose own commit then fails runs once more
// with that database refusing it, and so answers as a failed request does. What a request
// that runs again had sent in the pass, its log lines included, is dropped: one log line
// tells that the pass's requests run again, and only the failures of those runs name a
// request (a row held for a later write fails in whichever request writes next, and so
// does a write of held rows that a limit stopped: it spoils the batch and marks no request
// as stopped, and each request, run again alone, is stopped only at its own statement).
//
// A commit whose connection was lost after its COMMIT was sent (CCommitBatch::Failure's
// `unknown`) is looked up before anything of the pass is delivered (Host::SettleCommit),
// the lane's thread waiting for it, by the earliest end of the deadlines of the requests that
// used it (what is left of the grace after the commit's cancel): committed, the pass is delivered as if nothing was lost; not committed, its
// requests run again as after a failed commit; not known by then, the connections of the
// requests that used it are ended without an answer (what they sent is dropped), as a
// client sees a lost server, and the pass's other requests are delivered.
//
// A request whose work failed only for a connection that it found lost before anything of
// it went to the database (PassRequest::again_after_loss) runs again at once, in the same
// pass, what it sent dropped, once the connection is open again within its own limit from
// its arrival: it is answered as if nothing had happened, or "N" naming the limit. Where it
// shared a transaction with earlier requests, the batch is spoiled and it runs again with
// them, as above.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "message/message.h"
#include "net/server_socket.h"

#include "db/commit_batch.h"
#include "platform/db/request_deadline.h"

namespace plat::db {
class Database;
enum class CommitOutcome;
}

struct SessionContext;
struct ChangeToSend;

// One thing that a request sends.
struct PassOutput {
  // Sync: a login's synchronisation and its "END", which start only once the login's own
  // update has committed. Change: a saved change, whose receivers are chosen again as it
  // leaves. Logout: the end of a session that a login took the place of on its connection,
  // reported once the login has committed.
  enum class Kind { Message, Kick, LogView, LoginLog, Sync, Change, Logout };
  Kind kind = Kind::Message;
  ConnectionRef connection;  // Message, Kick, Sync
  std::shared_ptr<const SessionContext> session;  // Sync: the session it sends to
  std::shared_ptr<ChangeToSend> change;           // Change (the host's own)
  // A message as it leaves, rendered when it was sent, with its size; one change shares
  // it with all its receivers.
  std::shared_ptr<const std::string> wire;
  int32_t size = 0;
  // The rest of the message from `tail_at` on, carried without a copy (a result slot's row);
  // null: none.
  std::shared_ptr<const std::string> tail;
  size_t tail_at = 0;
  // Message: an answer that its client waits for, written to the socket by the thread
  // that delivers it, without waking the connection's worker.
  bool awaited = false;
  // Message: a login's answer; once it is queued, the connection reads on
  // (CServerSocket::LoginAnswered).
  bool login_answer = false;
  // Message: an answer that may carry rows, which leaves after the changes queued before it
  // (`row`: of that row alone, CServerThread::QueueWire).
  bool rows = false;
  std::shared_ptr<const std::string> row;
  // Message: sent by another client (an instant message), bounded by its receiver's part
  // (CServerThread::QueueFromOthers).
  bool from_others = false;
  // Message: its place in the receiver's part, kept until it is queued (an answer counted
  // as made, CServerThread::Making; a message from others, as taken).
  std::shared_ptr<const void> place;
  std::string text;  // LogView, LoginLog; Logout: the session-user key
  int account_set = 0;  // Logout
  // Sync: the bound of the login's work, which its synchronisation keeps.
  plat::db::StepTime step;
};

// One request of a pass: what its handler needs to run it (again).
struct PassRequest {
  ConnectionRef connection;
  int kind = 0;            // the handler's own
  CMessageRecord request;  // as it came, before its work changed it
  std::shared_ptr<void> state;  // the handler's own, kept for a rerun
  bool again = true;       // false: its effect is kept and it is never run again
  // Set by the host when the request's work failed only for a connection that it found lost
  // before any of its statements went (or, one that only reads, lost at all): it runs again
  // at once, once the connection is open again, what it sent dropped.
  bool again_after_loss = false;
  // Its one deadline (plat::db::RequestTimes), set by the pass as it first runs: from its
  // arrival, its limits two when it arrived before a pass was spoiled whose requests then
  // ran again ahead of it (one, where it `waited_beside`). Run again after a spoil: given
  // anew, once, at the spoil (its part of the limit shared from it), unless it waited beside
  // or runs again after a loss of its connection, which keep theirs as they are. Each step
  // of its work (its statements, a commit, a wait for its connection) runs under what that
  // deadline gives the step (CRequestPass::StepOf).
  plat::db::RequestTimes times;
  bool timed = false;  // `times` set
  // It waited beside the passes, to be served at a pass's end (a login, a password save, a
  // write whose part ran on another set): it keeps its one limit from its arrival whatever
  // pass was spoiled meanwhile, as the work it waited beside was bounded by it.
  bool waited_beside = false;
  // Its arrival, or its first run for a message made inside the server (`times` set).
  std::chrono::steady_clock::time_point arrival{};

  // Filled by the pass.
  std::vector<plat::db::Database*> used;
  size_t first_output = 0;
  size_t end_output = 0;
  bool held = false;
};

class CRequestPass {
 public:
  // The session layer's side of a pass.
  class Host {
   public:
    virtual ~Host() = default;
    // Does the work of a request, sending through the pass; false when a database error
    // ended it, so that its work is undone.
    virtual bool Execute(PassRequest& request) = 0;
    // Remembers a connection's session state and returns what puts it back.
    virtual std::function<void()> SaveState(CServerSocket& connection) = 0;
    // Carries out one output (which it may take apart).
    virtual void Deliver(PassOutput& output) = 0;
    // After a run of Deliver calls: wakes what they queued for, once each.
    virtual void Flush() {}
    // After a commit of `db` that was lost after its COMMIT was sent: what became of it,
    // found out by `deadline`; Unknown when it cannot be known by then.
    virtual plat::db::CommitOutcome SettleCommit(plat::db::Database& db,
                                                 std::chrono::steady_clock::time_point deadline);
    // After `db` was lost under a batch: waits until its connection is open again or
    // `deadline`, so that the requests run again after the loss do not fail on it at once.
    virtual void AwaitConnection(plat::db::Database& db, std::chrono::steady_clock::time_point deadline);
    // The deadlines of the work that waits beside the pass's requests to be served at its end
    // (a login whose password is checked meanwhile), each from its request's arrival: they
    // wait on the pass's steps (plat::db::TimeOf), so that its joins, its requests' work, its
    // commit and a lost commit's look-up end by them too, a moment before their deadlines.
    virtual std::vector<plat::db::RequestTimes> Beside() { return {}; }
  };

  CRequestPass(CCommitBatch& batch, Host& host) : batch_(batch), host_(host) {}
  CRequestPass(const CRequestPass&) = delete;
  CRequestPass& operator=(const CRequestPass&) = delete;

  // A pass begins: a new batch, nothing held.
  void Begin();
  bool active() const { return active_; }
  // The request about to run is the last one the pass is known to hold (more may arrive
  // meanwhile): with nothing held before it, it may write alone (CCommitBatch::AllowAlone).
  void NextIsLast();
  // Runs one request of the pass.
  void Run(PassRequest request);
  // Sends: held in the outbox during a pass, delivered at once outside one.
  void Send(PassOutput output);
  // Ends the pass: commits, then delivers what was held, running again what a failed
  // commit made untrue. Nothing to do outside a pass.
  void Finish();

  // How many of its limits a request has from its arrival: two when it arrived before a
  // pass was spoiled and the pass's requests ran again ahead of it (they share one limit from
  // the spoil, itself within twice their limit of their arrival), as they have; else one.
  int LimitsSince(std::chrono::steady_clock::time_point arrived) const;
  // What a step of a request's work (its statements, a commit, a wait for its connection)
  // may take now, as its one deadline and what waits beside give it (plat::db::TimeOf).
  plat::db::StepTime StepOf(const PassRequest& request) const;

 private:
  // What the pass knows of a connection that has requests in it.
  struct Connection {
    std::function<void()> restore;  // its state before its first request that used a batch
    bool frozen = false;            // that request has run: `restore` stays
    size_t first_used = 0;          // the index of that request
    bool again = false;             // a commit failed under it: it runs again from there
    bool ended = false;             // a commit's outcome is unknown under it: it is ended there
  };

  void Deliver(size_t from, size_t to);
  // Runs a request again alone; false when its commit's outcome could not be known, its
  // connection then ended without an answer. With `own`, the failures of the pass's commit
  // that were its own alone: it runs once with those databases refusing it, as after its
  // own commit failed.
  bool RunAlone(PassRequest& request, const std::vector<CCommitBatch::Failure>* own = nullptr);
  // Before `request` runs again: waits for each of its databases whose connection is lost
  // to be opened again (Host::AwaitConnection).
  void AwaitLostConnections(const PassRequest& request);
  // Commits the batch by the earliest deadline of `holders`, the requests whose answers wait
  // for it, and looks up each commit lost after its COMMIT was sent by the earliest end of
  // those that used it: the failures that stand (those that committed go), and in `unknown`
  // the databases whose outcome could not be known.
  std::vector<CCommitBatch::Failure> Commit(std::vector<plat::db::Database*>& unknown,
                                            const std::vector<const PassRequest*>& holders);
  // The rule of the deadlines of the requests of this lane (RequestTimeLimit).
  plat::db::DeadlineRule Rule() const;
  // Sets a request's deadline as it first runs.
  void Time(PassRequest& request) const;
  // What waits on the pass's steps: what waits beside it (Host::Beside) and, while the
  // requests of a spoiled pass run again, the reruns still to come.
  std::vector<plat::db::RequestTimes> Waiting() const;
  // Ends `connection` without an answer.
  void End(const ConnectionRef& connection);
  bool Execute(PassRequest& request);

  CCommitBatch& batch_;
  Host& host_;
  bool active_ = false;
  bool holding_ = false;
  std::vector<PassRequest> requests_;
  // Of requests_, the times of the one whose limit ends first.
  plat::db::RequestTimes earliest_held_;
  // While a spoiled pass's requests run again: the times of those still to come.
  std::vector<plat::db::RequestTimes> behind_;
  std::vector<PassOutput> outbox_;
  std::vector<PassOutput>* sink_ = nullptr;  // where Send puts what it holds
  std::unordered_map<CServerSocket*, Connection> connections_;
  // The request about to run was announced as the last the pass knows of (NextIsLast).
  bool last_hint_ = false;
  // When the last pass was spoiled whose requests ran again (not only answered for a
  // commit that was theirs alone).
  std::chrono::steady_clock::time_point last_spoil_{};
};
