// The session layer of the server: the login and logout, the request dispatcher with its
// verbs (session/verbs.h) and replies, the reads beside the set's thread, the next numbers,
// instant messages and user updates, and the change filter, plugged into the transport as
// its connection handler. Its parts: server_session.cpp (passes and what they send),
// session_login.cpp, session_reads.cpp and session_routing.cpp.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "db/commit_batch.h"
#include "net/net_settings.h"
#include "net/server_socket.h"
#include "net/server_thread.h"
#include "rules/held_numbers.h"
#include "rules/rule_context.h"
#include "session/logon_places.h"
#include "session/password_checks.h"
#include "session/request_pass.h"
#include "session/statement_turns.h"
#include "session/verbs.h"

class CAdminRecord;
class CConnectionPool;
class CDbGateway;
class CReaderPool;
class CResultSlots;
class CServerThread;
namespace plat {
class TaskPool;
}

struct SessionServices {
  // The gateway of an account set 1..19 (opened or not), or nullptr outside that range.
  std::function<CDbGateway*(int account_set)> gateway;
  // The pool, for the kick of a user's other connections and the instant-message relay.
  CConnectionPool* pool = nullptr;
  // "WebFlag" from the configuration; only "Y" counts as set, the answer carries the text.
  std::string webFlag;
  // A line for the log view (the time is put in front there).
  std::function<void(const std::string& line)> logView;
  // A line for the login log, appended as it stands.
  std::function<void(const std::string& text)> loginLog;
  // Whether a tool holds the account set; its requests, logins and ended password checks
  // then wait, and so do the requests whose rules reach it. Empty: never.
  std::function<bool(int account_set)> accountSetHeld;
  // The batch of the request passes of a lane (account set 1..19, 0 for the requests that
  // name none), which the set's local work database joins as well; empty: the handler
  // keeps one of its own for each lane.
  std::function<CCommitBatch*(int lane)> batch;
  // The threads that check and hash passwords; null: on the thread of the request's pass.
  plat::TaskPool* passwordPool = nullptr;
  // Runs on the pool before each check; false refuses it (tests hold checks here).
  std::function<bool()> checkHook;
  // The reader threads of an account set, or nullptr: its reads run on the set's thread.
  std::function<CReaderPool*(int account_set)> readers;
  // Runs on a reader once a synchronisation's snapshot is taken (tests hold it there).
  std::function<void()> syncHook;
  // Runs on the set's thread as a login whose password check has ended finishes, before
  // it takes its session (tests hold it there).
  std::function<void()> loginFinishHook;
  // Runs on the set's thread once a login has committed, before its synchronisation
  // starts (tests hold it there).
  std::function<void()> syncStartHook;
  // Runs on the thread that serves a read beside the set's thread, before it reads (tests
  // hold it there).
  std::function<void()> readHook;
  // Runs on the set's thread at the end of a pass that left a request or an ended password
  // check waiting for a tool's hold (tests hold it there).
  std::function<void()> holdWaitHook;
  // "SqlTimeLimit": the seconds a client statement may run; 0: no limit.
  int clientSqlSeconds = 30;
  // "RequestTimeLimit": the seconds any statement that serves one request may run, from the
  // request's start (plat::db::ServingLimit); 0: no limit but the server's stop.
  int requestSeconds = kDefaultRequestSeconds;
  static constexpr int kDefaultRequestSeconds = 300;
  // "ResultMemoryLimit" and "TotalResultMemoryLimit": the bytes that one connection's result
  // slots, and those of all connections together, may hold (CResultSlots::Bounds); 0: none.
  int64_t resultBytes = kDefaultResultMiB << 20;
  int64_t allResultsBytes = kDefaultAllResultsMiB << 20;
  // How many account sets are configured ("DataCount"): with more than one, each set's
  // results may hold allResultsBytes divided by it.
  int accountSets = 1;
  // The most client statements ("Select", "ExecuteSQL", "Delete") of one account set that
  // run at once (CStatementTurns); 0: no bound.
  unsigned statementsAtOnce = 0;
  static constexpr int64_t kDefaultResultMiB = 64;
  static constexpr int64_t kDefaultAllResultsMiB = 1024;
};

// The requests of a pass run through a CRequestPass: each in the pass's group commit,
// what it sends held until the databases it used have committed. Each account set has a
// lane of its own (its pass, group commit, outbox and password checks), so that one
// set's pass neither waits for another's commit nor sends what another's requests sent.
class CSessionHandler : public CConnectionHandler {
 public:
  explicit CSessionHandler(SessionServices services);
  ~CSessionHandler() override;

  void BeginPass(int lane) override;
  void EndPass(int lane) override;
  void NextIsLast() override;
  // A login's lane is the account set its text names, every other request's the one of
  // the connection's session (0: none, or one outside 1..19).
  int LaneOf(CServerSocket& connection, const CMessageRecord& request) override;
  // Password checks or writes crossing to another set wait in the lane (the latter for
  // their deadline too).
  bool LaneWaits(int lane) override;
  bool LaneHeld(int lane) override { return Held(lane); }
  void BeforeTasks(int lane, std::chrono::steady_clock::time_point first_waiting) override;
  void Login(CServerSocket& connection, CMessageRecord& request) override;
  void Dispatch(CServerSocket& connection, CMessageRecord& request) override;
  bool WantsNotification(CServerSocket& connection, const CMessageRecord& change,
                         int accountSet) override;
  // A request whose verb may run on a reader thread, while some account set has readers.
  bool IsRead(const CMessageRecord& request) const override;
  // The worker waits for its client: its own reader connection gives back what its page
  // caches hold where its set's SQLite share is tight (CReaderPool::Own::Idle).
  void Idle(CServerSocket& connection) override;
  // The set's thread, as its set opens: an account set has got its reader threads since the
  // handler was made (it opened late); its reads run beside the set's thread from now on.
  void ReadersOpened();
  ReadStart StartRead(CServerSocket& connection, const CMessageRecord& request, bool here) override;
  bool ReadsOnSetThread(CServerSocket& connection) override;
  // A login to a held account set, any other request of a session on one, and a write
  // whose rules reach a held one (the month-end stock snapshot of another set) wait; so
  // does every request of a lane while what waits beside its passes is served late
  // (ServedLate).
  bool MustWait(CServerSocket& connection, const CMessageRecord& request) override;

  // A change raised by a save in `accountSet`: its receivers are chosen now, and during a
  // pass of that set's lane it leaves with the saving request's answer, after the commit,
  // to those of them whose sessions still take it then;
  // elsewhere (a tool's thread, or this set's thread running the part of another set's
  // write that reaches it, in a transaction of its own, committed) at once. On the set's thread, or on a tool's thread
  // for the saves of the set it holds: all of it runs under the pool lock, which the set's
  // thread holds for whatever it touches too (docs/threads.md).
  void Announce(const CMessageRecord& change, int accountSet);

  // The end of a connection's session, as its worker reports it: the user's row is
  // marked logged off, and the logout logged.
  void UserOffline(const SessionEnd& end);

 private:
  enum Kind { kDispatch, kLogin, kFinishLogin, kFinishSave, kFinishCrossing };

  // A write of this lane's set whose rules reach another set (OtherAccountSetOfWrite): its
  // part there runs on that set's thread, its connection paused meanwhile; once the part
  // is done, or the request's limit has passed before it began, a pass of this lane
  // finishes it (FinishCrossings). The request's one deadline, from its arrival, bounds the
  // part and the write's own save alike, one limit also once a pass spoiled meanwhile ran
  // again ahead of the save (TimesOf, `beside`).
  struct Crossing {
    enum State { kWaiting, kRunning, kDone, kTimedOut };
    uint64_t connection = 0;  // CServerSocket::serial
    CMessageRecord request;   // the write as it came
    int other = 0;            // the set its part is on
    int seconds = 0;          // its limit (RequestTimeLimit); 0: none
    // The request's one deadline, from its arrival, as its part was sent: the part is begun
    // only before its cancel and keeps it.
    plat::db::StepTime step;
    // Written by the other set's thread before kDone, by this lane's at kTimedOut.
    OtherSetPart part;
    // kWaiting until one side claims it: the other set's thread as the part begins
    // (kRunning, then kDone), or either thread once the deadline has passed before
    // (kTimedOut: the part does nothing).
    std::atomic<int> state{kWaiting};
    // Claims a part that has not begun by the deadline; true when it is (or was) timed out.
    bool TimeOut();
  };

  // The connections that Deliver queued replies for since the last Flush; those with an
  // answer that their client waits for are sent to at once, while they are few.
  struct Outlets {
    std::vector<ConnectionRef> to_wake;
    std::vector<ConnectionRef> to_send;
  };
  // One lane: the pass of its account set with its group commit and outbox, the password
  // checks of its logins and password saves, and what its deliveries wake.
  class Lane : public CRequestPass::Host {
   public:
    Lane(CSessionHandler& handler, int number, CCommitBatch& batch);
    bool Execute(PassRequest& request) override { return handler_.Execute(request); }
    std::function<void()> SaveState(CServerSocket& connection) override { return handler_.SaveState(connection); }
    void Deliver(PassOutput& output) override { handler_.Deliver(outlets, output); }
    void Flush() override { handler_.Flush(outlets); }
    plat::db::CommitOutcome SettleCommit(plat::db::Database& db,
                                         std::chrono::steady_clock::time_point deadline) override;
    void AwaitConnection(plat::db::Database& db, std::chrono::steady_clock::time_point deadline) override;
    std::vector<plat::db::RequestTimes> Beside() override { return handler_.Continuations(*this); }

    const int number;
    CCommitBatch& batch;
    CRequestPass pass;
    CPasswordChecks checks;
    // Where the set's users logged in lately (read at its first login).
    CLogonPlaces places;
    Outlets outlets;
    // The pass has left a request or an ended check waiting for a tool's hold.
    bool left_for_hold = false;
    // A tool held the lane's set as the pass began: the set counts as held until the pass
    // ends, also when the hold ends meanwhile, since the pass may run without the lane's
    // lock (a tool has it) and must then leave the set's gateway alone throughout.
    bool held_at_begin = false;
    // The writes whose part on another set runs there meanwhile (Crossing).
    std::vector<std::shared_ptr<Crossing>> crossings;
    // The part on another set of the write that runs now (kFinishCrossing), or null.
    const OtherSetPart* other_done = nullptr;
    // The numbers that the set's counters handed to the sessions still logged in.
    CHeldNumbers held_numbers;
    // While such a write's own save runs after its part committed: what stays on the other
    // set, said before the failure of the save's answer; else empty.
    std::string kept_elsewhere;
    // The request that runs now failed only for a connection lost before its work went
    // (RunsAgainAfterLoss): it runs again (PassRequest::again_after_loss).
    bool again_after_loss = false;
    // The request that runs now reads rows (a read, a number given), or saves a row of the
    // table of code `saving` whose change (the first it announces of that table) `answers_row`
    // names: its answers leave after the changes queued before them (of that row alone;
    // CServerThread::QueueWire).
    bool answers_rows = false;
    std::string saving;
    std::shared_ptr<const std::string> answers_row;
    // The passes begun so far, and whether one runs now (from its begin to the end of its
    // finish): within one pass a login not yet known right gives its floor once
    // (Continuations).
    uint64_t passes = 0;
    bool passing = false;
    // The pass has left a request waiting for the next, its floor spent (FloorSpent).
    bool left_for_floor = false;
    // The logins given their floor in the pass `floored_pass` (Continuations), which are all
    // that FloorSpent looks at.
    mutable std::vector<std::weak_ptr<PendingCheck>> floored;
    mutable uint64_t floored_pass = 0;
    // While the lane's tasks run: when the first request that waited for the lane as the
    // task began arrived ({}: none), whose limit the task keeps within (BeforeTasks,
    // TaskLimit).
    std::chrono::steady_clock::time_point first_waiting{};
    // The users whose stored hash a login of the set found it would not check, logged once
    // each; at most kUncheckableLogged, past which none more is logged.
    static constexpr size_t kUncheckableLogged = 4096;
    std::unordered_set<std::string> uncheckable_logged;

   private:
    CSessionHandler& handler_;
  };
  // The lane whose pass runs on this thread now; lane 0 outside any pass.
  Lane& CurrentLane() const;
  // The rule of a request's one deadline (RequestTimeLimit).
  plat::db::DeadlineRule Rule() const;
  // The one deadline of `request` of `lane`: from its arrival (from now for a message made
  // inside the server), twice its limit when it arrived before a pass was spoiled whose
  // requests then ran again ahead of it (CRequestPass::LimitsSince).
  // `beside`: it waits beside the lane's passes, to be served at a pass's end (Continuations),
  // and keeps its one limit from its arrival also across a spoil: the requests run again then
  // end by its deadline rather than give it a second limit.
  plat::db::RequestTimes TimesOf(const Lane& lane, const CMessageRecord& request, bool beside = false) const;
  // What a step of `request`'s work may take now, as its one deadline gives it (a renewal
  // of its connection that it waits for among it). On the set's thread.
  plat::db::StepTime LimitOf(const CMessageRecord& request) const { return LimitOf(CurrentLane(), request); }
  // The same for a request of `lane`; `beside`: one that waited beside its passes (TimesOf).
  plat::db::StepTime LimitOf(const Lane& lane, const CMessageRecord& request, bool beside = false) const;
  // The same for a request of the current lane served outside its pass (client SQL), also
  // within the limits of what waits on the lane beside it (Continuations), as a request of
  // a pass is (CRequestPass::StepOf).
  plat::db::StepTime LimitBesideOf(const CMessageRecord& request) const;
  // Where the one deadline of `request` of `lane` ends, its grace included (max: no limit).
  std::chrono::steady_clock::time_point DeadlineOf(const Lane& lane, const CMessageRecord& request) const;
  // What the task of `lane` that runs now between its passes (a logout, another set's part
  // of a write) may take: it ends by the limit of the first request that waited for the lane
  // as it began and by what waits beside the lane's passes (Continuations), a moment before
  // the deadline of what waits beside, which keeps that moment for its own service (max:
  // nothing waits); what is served late (ServedLate) stops it at once.
  plat::db::StepTime TaskLimit(const Lane& lane) const;
  // What work on `lane`'s thread that none of its requests holds may take now: it ends by
  // `waiting` and by what waits beside the lane's passes, as TaskLimit gives it; with
  // `proven_only`, by no login whose password is not yet known right (a stranger's read, which
  // such a login's floor would stop as it begins).
  plat::db::StepTime WaitingLimit(const Lane& lane, std::vector<plat::db::RequestTimes> waiting = {},
                                  bool proven_only = false) const;
  // The deadlines, each from its request's arrival, of what waits on `lane` to be served at
  // the end of its pass (the steps it waits on end by them: plat::db::TimeOf): the password
  // checks (a login behind an earlier one of its user and address aside, and one whose delay
  // outlasts its deadline), and the writes whose part on another set runs or has run. One
  // whose limit has passed still bounds, to its deadline, and what would begin then is kept
  // from it (ServedLate); past its deadline it bounds nothing. A login whose password is not
  // yet known right may be anyone's: it puts off the cancel of the work it bounds to at least
  // half the shorter of the limit and the grace from then (its floor), also once its limit
  // has passed (within its grace), the end of that work staying a moment before its
  // deadline, and is never kept from it; within a pass that floor is one allowance, counted
  // from the step it was first given to, so that no chain of the pass's steps carries the
  // login past it and its grace, and a request that would begin with a moment or less of it
  // left waits for the next pass (FloorSpent). Of the logins that wait their turn, only those
  // that can bound a step begun now sooner than the others found.
  std::vector<plat::db::RequestTimes> Continuations(const Lane& lane, bool proven_only = false) const;
  // The deadlines of what waits on `lane` to be served at the end of its pass,
  // past its limit and within its grace, and is ready to be served (EachReady). The lane's
  // requests then wait for a later pass (MustWait), and its tasks stop at once (TaskLimit):
  // work begun now would keep it past its grace, and cut short for it, theirs would fail
  // for a time that is not their own.
  std::vector<plat::db::RequestTimes> ServedLate(const Lane& lane) const;
  // Calls `f` for each of what waits on `lane` to be served at the end of its pass and has
  // nothing left to wait for but its turn and its hash: a save's check handed to the
  // password threads or whose turn to be handed over has come (Unsubmitted), a login's
  // check that found its password right, or a write whose part on another set has ended.
  void EachReady(const Lane& lane, const std::function<void(const CMessageRecord& request)>& f) const;
  // Whether, in the pass that `lane` runs now, a login not yet known right that still bounds
  // its work (Continuations) has a moment or less left of the floor it gave the pass: a
  // request that began now would be stopped for it before it could do anything, and so
  // waits for the next pass (MustWait), which has a floor of its own.
  bool FloorSpent(const Lane& lane) const;
  // The one deadline of a read served beside the set's thread, from its arrival.
  plat::db::StepTime ReadLimitOf(const CMessageRecord& request) const;
  // The gateway of the set whose thread runs the current lane (null for lane 0): the only
  // one whose connection that thread may look at.
  CDbGateway* LaneGateway() const;
  // The account set a request is for: the one that a login (`login`) names, else its
  // connection's session's.
  static int RequestSet(const CServerSocket& connection, const CMessageRecord& request, bool login);
  // A write of the pass's set whose rules reach set `other`: its part there goes to that
  // set's thread, and its connection waits for it (Crossing).
  void CrossTo(CServerSocket& connection, int other, const CMessageRecord& request);
  // The crossings whose other part is done run in the pass, but not while a tool holds
  // the lane's set.
  void FinishCrossings();
  bool FinishCrossing(CServerSocket& connection, const Crossing& crossing, CMessageRecord& request);

  bool Execute(PassRequest& request);
  std::function<void()> SaveState(CServerSocket& connection);
  void Deliver(Outlets& outlets, PassOutput& output);
  // Queues a saved change to those of its receivers whose sessions still take it.
  void SendChange(Outlets& outlets, const ChangeToSend& change);
  bool Wants(const ChangeToSend& change, const CServerSocket& receiver) const;
  void Flush(Outlets& outlets);

  // A message sink of the request at hand.
  using Sink = std::function<void(CMessageRecord&)>;
  // A sink of messages rendered as they leave (CResultSlots::WireSink).
  using WireSink = std::function<void(int32_t size, std::shared_ptr<const std::string> wire,
                                      std::shared_ptr<const std::string> tail, size_t tail_at)>;
  // A sink of a read's answer; `left_out`: the length of a row's text that the answer
  // does not hold (CResultSlots::BodyLeftOut), which makes it too long for one frame.
  using AnswerSink = std::function<void(CMessageRecord&, size_t left_out)>;

  void RunInPass(CServerSocket& connection, Kind kind, const CMessageRecord& request,
                 std::shared_ptr<void> state = nullptr);
  // Whether a tool holds account set 1..19; false for any other number.
  bool Held(int account_set) const;
  CReaderPool* ReadersOf(int account_set) const;
  // The readers that may serve the account set's reads now: none while a tool holds it.
  CReaderPool* ReadersBeside(int account_set) const;
  // Beside the set's thread, on a reader connection: serves a read of the connection into
  // the reply queue; true when it writes after all, and so is the set's thread's to serve.
  bool ServeBeside(CServerSocket& connection, CMessageRecord& request, CDbGateway& reader);
  // The reads: reads by key and the cursor requests. `before_read` runs before the
  // database is read (on the set's thread it joins the batch).
  // `send` takes the bulk messages, `answer` a cursor's answer, `log` the lines of the log.
  void ServeRead(CServerSocket& connection, CMessageRecord& request, CDbGateway& gateway, CMessageRecord& reply,
                 bool& reply_due, const WireSink& send, const AnswerSink& answer,
                 const std::function<void()>& before_read, const std::function<void(const std::string&)>& log);
  // A login's synchronisation and "END", after the login's update has committed: on the
  // account set's readers in one snapshot, or here on the set's thread; either way as the
  // connection's read (CServerThread::StartHeldRead), so nothing of it starts on a
  // connection that is ending, and its rows stop once the connection ends. It runs within
  // the login's deadline (`step`): the limit that served the login serves its
  // synchronisation.
  void StartSync(Outlets& outlets, CServerSocket& connection, const SessionContext& session,
                 const plat::db::StepTime& step);
  // A synchronisation runs on until it ends, fails or gives its thread up (parked on its
  // connection's worker, CServerThread::ParkRead); FinishSync ends its read.
  struct SyncJob;
  void StepSync(const std::shared_ptr<SyncJob>& job);
  void FinishSync(SyncJob& job);
  // A log line from any thread.
  void LogAnyThread(const std::string& line) const;
  // Whether work that failed with `failure` runs again, once `gateway`'s connection is open
  // again (within the limit it runs under), as if nothing had happened: a statement found
  // its connection lost before anything of it went (plat::db::LostBeforeSent); or, work
  // that only reads (`reads`), the connection was lost under it, but for a stop at a limit,
  // when it was not lost already as the work began (`lost_before`). Such reads say so to the
  // database while they run (plat::db::ReadsRunAgain, made with !lost_before), which then
  // sends them without looking for a session ended while idle first.
  static bool RunsAgainAfterLoss(const std::exception& failure, const CDbGateway& gateway, bool reads,
                                 bool lost_before);
  // The same for a connection whose loss `lost_now` tells (a client query's).
  static bool RunsAgainAfterLoss(const std::exception& failure, bool lost_now, bool reads, bool lost_before);
  // A synchronisation stopped before its end: the client gets no "END" but the end of its
  // connection, so that it never takes what it got for everything. Returns false (no more
  // is wanted).
  static bool EndUnsynchronised(CServerSocket& connection);
  bool DispatchWork(CServerSocket& connection, CMessageRecord& request);

  // Logins and password saves: queued with their connection paused, their password work
  // started after the pass has committed (StartChecks), and finished in a later pass in
  // their turn (FinishChecks), but not while a tool holds their account set.
  bool QueueLogin(CServerSocket& connection, CMessageRecord& request);
  void StartChecks();
  // Reads what a login's check needs; false (its user could not be read) refuses the
  // login at once.
  bool PrepareLoginCheck(PendingCheck& check);
  void FinishChecks();
  bool FinishLogin(CServerSocket& connection, const PendingCheck& check, CMessageRecord& request);
  bool FinishSave(CServerSocket& connection, const PendingCheck& check, CMessageRecord& request);
  // "E1" and "D1": client SQL, outside the batch in a transaction of its own.
  void RunStatement(CServerSocket& connection, CMessageRecord& request);

  // After the check: "N" when refused, else the user's level; fills `candidate` and marks
  // the row logged on. `failed`: a database error refused it.
  std::string VerifyLogin(const PendingCheck& check, SessionContext& candidate, bool& failed);
  // `why`, where given, goes as the answer's reason.
  void SendLoginAnswer(CServerSocket& connection, const std::string& answer, const std::string& why = {});
  CMessageRecord LoginAnswer(const CServerSocket& connection, const std::string& answer) const;
  // Serves a request of the pass by its verb's handler.
  void Route(CServerSocket& connection, const Verb& verb, CMessageRecord& request, CDbGateway& gateway,
             CMessageRecord& reply, bool& reply_due);
  // Draws the counter's next number for the connection's session, which holds it until it
  // ends (CHeldNumbers).
  void NextNumber(CServerSocket& connection, CMessageRecord& request, CDbGateway& gateway, CMessageRecord& reply);
  // Queues the answer to `request`; one too long for a frame becomes "N" with a reject.
  void SendInOneFrame(CServerSocket& connection, const CMessageRecord& request, CMessageRecord& reply,
                      size_t left_out = 0);
  // Changes the connection's session context as the pool wants it changed
  // (CConnectionPool::UpdateSession); false when the connection has left the pool.
  bool UpdateSession(CServerSocket& connection, const std::function<void()>& update);
  // Joins the request to the batch on the gateway's database as it will use it.
  void Use(CDbGateway& gateway, VerbAccess access);
  void Send(CServerSocket& connection, const CMessageRecord& message);
  // The same for a message already rendered as it leaves, with its size, and the rest of
  // it from `tail_at` on in `tail` (PassOutput::tail).
  void SendWire(CServerSocket& connection, int32_t size, std::shared_ptr<const std::string> wire,
                std::shared_ptr<const std::string> tail = nullptr, size_t tail_at = 0);
  void SendNote(PassOutput::Kind kind, const std::string& text);
  // An answer's place in its connection's part while its pass holds it (PassOutput::place).
  static std::shared_ptr<const void> Making(CServerSocket& connection, const std::string& wire,
                                            const std::string* tail, size_t tail_at);
  CResultSlots& SlotsOf(CServerSocket& connection);
  // What stops a client statement of `connection`: the time limit, the server's stop, the
  // client's leaving.
  plat::db::ClientSqlLimit ClientSqlLimitOf(CServerSocket& connection) const;
  // The connection's own reader connection on the account set's readers, opened at its
  // first read; null when none can be had (too many open, or no room in the set's SQLite
  // share, which a later read asks again). The worker's alone.
  CDbGateway* OwnReader(CServerSocket& connection, CReaderPool& readers);
  void Log(const std::string& line);

  SessionServices services_;
  std::array<CCommitBatch, kLanes> own_batches_;
  std::array<std::unique_ptr<Lane>, kLanes> lanes_;
  // The lane whose pass runs on this thread, from BeginPass to EndPass.
  static thread_local Lane* current_lane_;
  // The turns of each account set's client statements (by number; none for 0).
  std::array<std::unique_ptr<CStatementTurns>, kLanes> turns_;
  CStatementTurns* TurnsOf(int account_set) const;
  // Some account set has readers; read by the workers, set again when a late account set
  // gets its readers (ReadersOpened).
  std::atomic<bool> reads_beside_{false};
};

// The log line of a synchronisation stopped by a limit or the server's stop.
std::string SyncStoppedLine(const SessionContext& session, const std::string& why);

// A database message for a reply's reject: GBK, one line, without the separators of the
// wire text, at most 200 bytes.
std::string RejectText(const std::string& error);
