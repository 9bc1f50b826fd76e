// The pool of worker threads (every worker that listens or serves a client) and the
// lanes' threads: each account set's thread serves the queued requests of its lane in
// passes, and lane 0's thread those that name no set; the pool lock is taken only briefly
// (to find connections, choose receivers, for a worker's start and end), never for a
// pass. A pass visits only the connections that have asked for one since the last: an
// idle connection costs its lane's thread nothing.
// Lock order: the pool lock before any worker's lock, and the list of connections that
// wait for a pass after both; a worker takes the pool lock only to start the next
// listener and to leave, never while it holds its own lock.
// docs/threads.md gathers which thread owns what and which lock guards what.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "net/gen_socket.h"
#include "net/net_settings.h"
#include "net/peer_report.h"
#include "net/server_socket.h"
#include "net/server_thread.h"
#include "net/upload_folder.h"
#include "platform/mutex.h"
#include "platform/socket.h"

class CServerSocket;
class CServerThread;
class CConnectionHandler;

class CConnectionPool {
 public:
  CConnectionPool(CNetSettings settings, PostCommandFn post_command, LogFn log, SessionEndFn session_end);
  // Ends every worker first (StopAll).
  ~CConnectionPool();
  CConnectionPool(const CConnectionPool&) = delete;
  CConnectionPool& operator=(const CConnectionPool&) = delete;

  // The upper layer's handler of requests and notifications; set before clients come.
  void SetHandler(CConnectionHandler* handler) { handler_ = handler; }
  CConnectionHandler* handler() const { return handler_; }
  // The shared listening socket that listener workers accept on; set before the first
  // listener starts, kept open until every worker has ended.
  void SetListener(plat::TcpListener* listener) { listener_ = listener; }
  plat::TcpListener* listener() const { return listener_; }

  // Makes sure a worker is listening; starts one when the newest is not Listening (or is
  // `leaving`, the listener that is about to take a client). False when none could be
  // started (no descriptor, memory or thread left), logged at most once a second.
  bool EnsureListener(const CServerThread* leaving = nullptr);
  // Starts `worker`, which has taken a client from `listener`, on a thread of its own (an
  // idle one where there is one). False when none could be started, logged at most once a
  // second; the worker is out of the pool then.
  bool StartWorker(const std::shared_ptr<CServerThread>& worker, const CServerThread* listener);
  // Takes a worker out of the pool (its end). Returns its session (the user key and the
  // account set) as read in the same hold of the pool lock, so that a login that ends
  // meanwhile (UpdateSession) either counts here, both whole, or finds the connection gone.
  SessionEnd RemoveThread(CServerThread* worker) EXCLUDES(lock_);
  // The most requests that one pass takes; the rest wait for the next pass.
  static constexpr size_t kMaxPassRequests = 1024;
  // Requests that arrive while a pass runs join it while it has served fewer than these.
  static constexpr size_t kJoinedPassRequests = 64;

  // Tells every worker whose session is that user on that account set to end, but for
  // `except` (the connection that logs in again). Any thread.
  void KickUser(const std::string& user, int accountSet, const CServerSocket* except = nullptr) EXCLUDES(lock_);
  // Main thread: with lane threads (StartLanes), only wakes every lane's thread, which
  // looks at what waits for it. Without them (the transport's own tests), serves on the
  // calling thread the requests waiting on the connections that asked for a pass
  // (WantPass), one pass per lane that has some (or whose handler has work waiting,
  // CConnectionHandler::LaneWaits), lane after lane; in each, the connections in order of
  // creation and each connection's requests in order of arrival, at most kMaxPassRequests
  // of them. The pool lock is taken only to find the connections (which the pass then
  // keeps by reference), not for the pass. When requests were left, posts the next pass.
  void ProcessAll() EXCLUDES(lock_, wanted_lock_);
  // Any thread, holding at most the worker's own lock: the connection with that serial
  // has requests for the pass of `lane` (CConnectionHandler::LaneOf); the next
  // pass of the lane visits it, and a pass is posted unless one is already on its way.
  void WantPass(uint64_t serial, int lane = 0) EXCLUDES(wanted_lock_);
  // Whether a connection has asked for a pass since the last pass took the connections.
  bool PassPosted() EXCLUDES(wanted_lock_);
  // Offers a saved change to every working connection whose handler wants it, and queues
  // it there. Any thread.
  void Broadcast(CMessageRecord& message, int accountSet) EXCLUDES(lock_);
  // Relays an instant message (its msgcode becomes "TS") to the working connections of
  // the receiver company, else department, else user, whichever code has at least two
  // bytes. Returns 1 when a connection took it, else 0. Any thread.
  int SendToUser(CMessageRecord& message, const std::string& receiverCompCode,
                 const std::string& receiverDepCode, const std::string& receiverId) EXCLUDES(lock_);

  // The choices of the three calls above without their sending, for a caller that sends
  // later (a request pass holds what it sends until its commit), each connection kept by
  // reference. They read the other connections' session contexts under the pool lock,
  // which guards them (UpdateSession). Any thread.
  std::vector<ConnectionRef> SessionsOf(const std::string& user, int accountSet,
                                        const CServerSocket* except = nullptr) EXCLUDES(lock_);
  std::vector<ConnectionRef> Receivers(const CMessageRecord& message, int accountSet) EXCLUDES(lock_);
  // The working connection with that serial, or none when it has gone. Any thread.
  ConnectionRef Find(uint64_t serial) EXCLUDES(lock_);
  // Every working connection whose session context `wanted` takes (read under the pool
  // lock), in order of creation. Any thread.
  std::vector<ConnectionRef> Working(const std::function<bool(const CServerSocket&)>& wanted) EXCLUDES(lock_);
  // Those of `chosen` that still work and whose session context `wanted` still takes,
  // each with `queue` run on it in that same hold of the pool lock, so that what it queues
  // reaches the connection under the session it was chosen by again: a session that
  // changes meanwhile (UpdateSession) waits for the hold's end. `queue` takes no lock but
  // the connection's worker lock (its reply queue). Any thread.
  std::vector<ConnectionRef> StillWanted(const std::vector<ConnectionRef>& chosen,
                                         const std::function<bool(const CServerSocket&)>& wanted,
                                         const std::function<void(CServerSocket&)>& queue) EXCLUDES(lock_);
  std::vector<ConnectionRef> UserReceivers(const std::string& receiverCompCode, const std::string& receiverDepCode,
                                           const std::string& receiverId) EXCLUDES(lock_);
  // The thread that serves a connection's request changes its session context (a login,
  // a rerun putting it back) through `update`, under the pool lock, so that the threads
  // that choose receivers read it whole. False when the connection has left the pool
  // already: its end then reported no logout for what `update` set.
  bool UpdateSession(CServerSocket& connection, const std::function<void()>& update) EXCLUDES(lock_);
  // Ends every worker and waits until their threads are gone; no new worker starts
  // afterwards. Not to be called inside a pass.
  void StopAll() EXCLUDES(lock_, live_lock_, wanted_lock_);


  const CNetSettings& settings() const { return settings_; }
  // Any thread: asks for a pass of `lane` (-1: of every lane), unless one is posted and
  // not yet begun. With lane threads it wakes the lane's thread; without them every pass
  // is asked of the main thread (its command channel) here or by WantPass, so that
  // PassPosted() tells the main thread of it also when the post came with a logout's.
  void PostPass(int lane = -1) EXCLUDES(wanted_lock_);

  // Before the first client: from now on the passes of lanes 0..count-1 run on a thread
  // of each lane's own, those of the lanes from `count` on on lane 0's; WantPass and
  // PostPass wake the lane's thread instead of the main thread, and ProcessAll only wakes
  // every lane. Between its passes, and at least every kLaneTick, a lane's thread runs
  // the tasks given to the lane (RunOnLane; before the pass that it runs then, unless the
  // lane is held) and `tick`, holding the lane's lock (LaneLock) for them and for each
  // pass. `first`, when given, runs once on the thread of
  // each lane 1..count-1, under its lock, before that lane's first pass. StopAll ends the
  // lane threads.
  void StartLanes(int count, std::function<void(int lane)> tick, std::function<void(int lane)> first = {})
      EXCLUDES(wanted_lock_);
  static constexpr std::chrono::milliseconds kLaneTick{500};
  // Runs `task` on the thread of `lane` between its passes, under the lane's lock, in the
  // order given; without lane threads at once on the calling thread. Any thread.
  void RunOnLane(int lane, std::function<void()> task) EXCLUDES(wanted_lock_);
  // The lock that the thread of a lane holds for each pass and task of the lane: whoever
  // else uses the lane's account set (its gateway) holds it meanwhile (a tool's hold, the
  // set's opening, on its own thread). Taken with no other lock of
  // the pool held; a thread that holds one lane's lock only tries another's.
  plat::Mutex& LaneLock(int lane);
  // A worker's session has ended: reported to the main thread, which has the user
  // logged off on the set's thread. Any thread.
  void ReportSessionEnd(const SessionEnd& end) const;
  void Log(const std::string& line) const;
  // A connection from `address` was closed for what it sent; logged per address and
  // interval. Any thread.
  void ReportClosedPeer(const std::string& address, CPeerReport::Reason reason) {
    peer_report_.Closed(address, reason);
  }
  const LogFn& logger() const { return log_; }

  // The connections of strangers (CNetSettings::loginLimit), each by its address and
  // serial. A new one past the bound of its address is refused; one past the bound in all
  // is taken, and the oldest stranger's connection of the address that holds the most is
  // ended for it, so that a flood of connections that never log in keeps no client that
  // logs in at once from its login. Any thread holding at most the worker's lock (the lock
  // taken for the count is a leaf).
  enum class Admission { Admitted, AddressFull };
  Admission AdmitStranger(const std::string& address, uint64_t serial) EXCLUDES(strangers_lock_, lock_);
  // No longer counted (its session began, or it ended); nothing when it was not. A
  // connection whose login is under way stays counted.
  void LeaveStrangers(const std::string& address, uint64_t serial) EXCLUDES(strangers_lock_);
  // How many strangers' connections may be counted at once in all.
  int StrangersInAll() const { return strangers_in_all_; }
  // A stranger's connection takes its socket and its worker's wake-up.
  static constexpr int kStrangerDescriptors = 2;
  // A connection, or the next listener, found no descriptor, memory or thread left for
  // itself and was refused, or ended for it: `line` is logged at most once a second, with
  // the count of those not logged since the last line. Any thread.
  void NoteRefused(const std::string& line) EXCLUDES(refused_lock_);
  // A frame of a connection without a session that is none of the few it may send (a
  // login, "EDB", the flow-control word, a file request) was dropped at its worker: the
  // count of such bad frames since the start. Any thread.
  void NoteStrangerFrameDropped() { stranger_frames_dropped_.fetch_add(1, std::memory_order_relaxed); }
  uint64_t StrangerFramesDropped() const { return stranger_frames_dropped_.load(std::memory_order_relaxed); }
  // The share of `account_set` is spent while a connection of it holds messages of others
  // behind its own stream, which its client takes: the set's connections whose clients take
  // nothing are closed (logged), and with none of them the one that holds the most, so that
  // the share comes free. Once at a time: nothing more is closed for the set until the
  // connections closed for it have gone. `idle_only`: none but those that take nothing.
  // Any thread holding no worker's lock.
  void ShedShare(int account_set, bool idle_only = false) EXCLUDES(lock_);
  // The file folder's count of bytes, which keeps it within its bound.
  const std::shared_ptr<CUploadFolder>& uploadFolder() const { return upload_folder_; }
  // Threads that have not ended yet: those serving a worker and those kept for the
  // next one.
  int LiveThreads() EXCLUDES(live_lock_);
  // Threads kept, without a worker, for the next listener.
  int IdleThreads() EXCLUDES(live_lock_);

  // An ended worker's thread is kept for the next worker up to this many at a time, and
  // for at most `kIdleThreadLife` without one: a storm of short connections then costs no
  // thread made and ended for each of them.
  static constexpr int kMaxIdleThreads = 64;
  static constexpr std::chrono::seconds kIdleThreadLife{60};

 private:
  friend void RunWorkerThread(CConnectionPool* pool, std::shared_ptr<CServerThread> worker);
  // An ended worker's thread: waits for the next worker to run, nullptr when the thread
  // is to end (too many kept, kept too long, or the pool stops).
  std::shared_ptr<CServerThread> NextWorker() EXCLUDES(live_lock_);
  // Whether the newest worker listens, and is not `leaving` (or the pool stops, so that
  // none is wanted).
  bool IsListening(const CServerThread* leaving);
  void ThreadEnded() EXCLUDES(live_lock_);
  // With the pool lock held, as `worker` joins the pool: hands it to a kept idle thread
  // (true) or counts the thread that Launch is to start for it. Counted in the same hold as
  // the worker joins, so that StopAll, which kicks every worker of the pool, waits for its
  // thread too.
  bool HandOff(const std::shared_ptr<CServerThread>& worker) REQUIRES(lock_) EXCLUDES(live_lock_);
  // Starts the thread that HandOff counted for `worker`; where none can be started the
  // worker leaves the pool and `refusal` is logged with the reason (false).
  bool Launch(const std::shared_ptr<CServerThread>& worker, const char* refusal) EXCLUDES(lock_);

  const CNetSettings settings_;
  const PostCommandFn post_command_;
  const LogFn log_;
  const SessionEndFn session_end_;
  CPeerReport peer_report_;
  const int strangers_in_all_;
  // The locks of the pool in their order (docs/threads.md): the pool lock, a socket's write
  // lock, a worker's lock, then any one of these four, under which nothing else is taken.
  plat::Mutex strangers_lock_ ACQUIRED_AFTER(lock_, CServerThread::lock_);
  // The serials of the strangers' connections by address (in order of creation).
  std::unordered_map<std::string, std::set<uint64_t>> strangers_by_address_ GUARDED_BY(strangers_lock_);
  int strangers_ GUARDED_BY(strangers_lock_) = 0;
  plat::Mutex refused_lock_ ACQUIRED_AFTER(lock_, CServerThread::lock_);
  std::chrono::steady_clock::time_point refused_logged_ GUARDED_BY(refused_lock_){};
  long refused_unlogged_ GUARDED_BY(refused_lock_) = 0;
  CConnectionHandler* handler_ = nullptr;
  plat::TcpListener* listener_ = nullptr;

  plat::RecursiveMutex lock_ ACQUIRED_BEFORE(CServerThread::socket_.writeLock(), CServerThread::lock_);
  // The workers of the pool, each kept (a reference) while it is listed.
  std::vector<std::shared_ptr<CServerThread>> threads_ GUARDED_BY(lock_);
  // The connections closed for their set's share (ShedShare), by set, until they have gone.
  std::vector<uint64_t> shedding_[CConnectionHandler::kLanes] GUARDED_BY(lock_);
  // The workers of threads_ by their connection's serial (kept by threads_).
  std::unordered_map<uint64_t, CServerThread*> by_serial_ GUARDED_BY(lock_);
  static constexpr int kLanes = CConnectionHandler::kLanes;
  // The thread that runs a lane's passes (StartLanes).
  int ThreadOf(int lane) const REQUIRES(wanted_lock_) { return lane < lane_threads_ ? lane : 0; }
  // Wakes lane thread `thread` for what waits for it, once until it looks.
  void WakeLaneThread(int thread) REQUIRES(wanted_lock_);
  // A lane number outside 0..kLanes-1 is lane 0's.
  static int ClampLane(int lane) { return lane >= 0 && lane < kLanes ? lane : 0; }
  void RunLane(int thread) EXCLUDES(lock_, wanted_lock_);
  // Whether the lane has something for a pass: connections, unanswered ones, the handler's
  // work.
  bool LaneDue(int lane, const std::vector<uint64_t>& visit) EXCLUDES(lock_);
  // One lane's pass (ProcessAll).
  void ProcessLane(int lane, std::vector<uint64_t>& visit) EXCLUDES(lock_, wanted_lock_);
  // When the first request still queued on the connections of `visit` arrived; {}: none.
  std::chrono::steady_clock::time_point FirstArrival(const std::vector<uint64_t>& visit) EXCLUDES(lock_);
  // The working connections of `serials`, each kept by reference for the pass.
  std::vector<std::shared_ptr<CServerThread>> Listed(const std::vector<uint64_t>& serials) EXCLUDES(lock_);
  // Under the pool lock: the connections whose requests a pass of the lane took and has
  // not answered yet (a login paused for its password check), which every pass of the
  // lane looks at again.
  std::array<std::vector<uint64_t>, kLanes> unanswered_ GUARDED_BY(lock_);
  bool stopping_ GUARDED_BY(lock_) = false;

  // The serials of the connections that asked for a pass since the last one took them,
  // by lane.
  plat::Mutex wanted_lock_ ACQUIRED_AFTER(lock_, CServerThread::lock_);
  std::array<std::vector<uint64_t>, kLanes> wanted_ GUARDED_BY(wanted_lock_);
  // A pass has been posted since the last one took wanted_: the connections that ask
  // meanwhile are visited by it, and post none of their own.
  bool pass_posted_ GUARDED_BY(wanted_lock_) = false;
  // The lane threads (StartLanes): how many, whether a pass is posted to each, the tasks
  // of each lane, whether they are to end, and each one's wake-up.
  int lane_threads_ GUARDED_BY(wanted_lock_) = 0;
  bool lanes_stopping_ GUARDED_BY(wanted_lock_) = false;
  std::array<bool, kLanes> thread_posted_ GUARDED_BY(wanted_lock_){};
  std::array<std::vector<std::function<void()>>, kLanes> lane_tasks_ GUARDED_BY(wanted_lock_);
  std::array<std::condition_variable, kLanes> lane_wake_;
  // Which lane threads have ended (StopAll joins each once it has, so that one that waits
  // for a database that does not answer keeps none of the others unjoined).
  std::array<bool, kLanes> lane_ended_ GUARDED_BY(wanted_lock_){};
  std::condition_variable lanes_ended_;
  // Set by StartLanes before the threads start, constant afterwards.
  std::function<void(int lane)> lane_tick_;
  std::function<void(int lane)> lane_first_;
  std::vector<std::thread> lane_runners_;  // StartLanes and StopAll, on the main thread
  std::array<plat::Mutex, kLanes> lane_locks_;

  // Guards the counts of threads and the workers handed to kept threads.
  plat::Mutex live_lock_ ACQUIRED_AFTER(lock_, CServerThread::lock_);
  std::condition_variable live_changed_;
  std::condition_variable handed_;
  int live_ GUARDED_BY(live_lock_) = 0;
  int idle_ GUARDED_BY(live_lock_) = 0;
  bool idle_stop_ GUARDED_BY(live_lock_) = false;
  std::vector<std::shared_ptr<CServerThread>> handoff_ GUARDED_BY(live_lock_);
  const std::shared_ptr<CUploadFolder> upload_folder_;
  std::atomic<uint64_t> stranger_frames_dropped_{0};
};
