// The process-wide objects of the running server and how they join: the gateways of the
// account sets (each with its local work database and group commit) and the spare one of
// the tools, the server object with its pool and the sets' threads, the session handler
// and the reader threads; the sets' starts (each set's first open on its own thread, the
// tries again of a set not reached or refused, the note of a late first open); and the
// tools' plumbing (the tool runner and commands, the guard that hands a set to a tool, the
// automatic backup). All of it plugged into the application's start-up hooks.
#pragma once

#include <array>
#include <chrono>
#include <functional>
#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/hold_points.h"
#include "app/server_app.h"
#include "db/client_role.h"
#include "db/commit_batch.h"
#include "db/connection_renewal.h"
#include "db/gateway.h"
#include "db/reader_pool.h"
#include "platform/memory_return.h"
#include "platform/mutex.h"
#include "platform/task_pool.h"
#include "tables/system/GlobalConfig.h"
#include "tools/account_set_access.h"

class CServerEngine;
class CSessionHandler;
class CToolCommands;
class CToolRunner;

class CServerRuntime {
 public:
  static constexpr int kAccountSets = 19;

  CServerRuntime();
  ~CServerRuntime();
  CServerRuntime(const CServerRuntime&) = delete;
  CServerRuntime& operator=(const CServerRuntime&) = delete;

  // Fills the application's hooks; the runtime must outlive the application's run.
  void Plug(CServerApp& app);

  // The gateway of account set 1..19, or nullptr outside that range.
  CDbGateway* Gateway(int account_set);
  // The reader threads of account set 1..19, or nullptr: its reads run on the set's thread.
  CReaderPool* Readers(int account_set);
  CDbGateway& SpareGateway() { return spare_; }
  // How the tools reach account set 1..19 (closed outside that range).
  AccountSetAccess Access(int account_set) const;

 private:
  // Gives back to the system what large releases freed (platform/memory_return.h). First,
  // so that it outlives every thread that notes a release.
  plat::MemoryReturn memory_return_;
  // Notes an account set for its own thread to open before its first pass (OpenAtStart).
  // One that cannot be opened (its database cannot be reached, or refuses: a damaged file,
  // a client's object where a server table belongs) is left closed, a login to it refused
  // and its reason logged, and is tried again with a growing wait; OpenWaitingSet opens
  // it once a try succeeds.
  void OpenAccountSet(CServerApp& app, const AccountSetSettings& set);
  // Takes the log lines of an open.
  using Notes = std::function<void(const std::string&)>;
  // An SQLite account set on its file (made when missing): its tables and its
  // administrator where missing, then its gateway. Raises what the file refuses.
  void OpenSqliteSet(CServerApp& app, const AccountSetSettings& set, const Notes& note);
  // An ODBC account set on `db`, a connection to its data source: its tables and its
  // administrator where missing, then its gateway, which names the client role's login
  // where the set has one (its name in `client_uid`; OpenReaders connects it). Raises
  // DbError. Both give their log lines to `note`.
  void OpenOdbcSet(CServerApp& app, const AccountSetSettings& set, std::unique_ptr<plat::db::Database> db,
                   const Notes& note, std::string* client_uid);
  // On the thread of account set `n`, between its passes (its lane's tick, twice a second):
  // a set waiting for its database that can be reached now is opened as at start-up and
  // serves from then on; the main thread is told once it is open. The renewal connects in
  // the background; the set's first statements run on its own thread, so that a database
  // that stands still holds nothing but its set.
  void OpenWaitingSet(CServerApp& app, int n);
  // On the thread of account set `n`, before its first pass: the set's first open, as
  // OpenWaitingSet's but with a connection made there and then.
  void OpenAtStart(CServerApp& app, int n);
  // Opens set `n` on its thread: an ODBC one on `db`, a fresh connection to its database,
  // an SQLite one on its file. Any failure puts the next try off (RefusedOpen); once open,
  // the main thread is told.
  void OpenOn(CServerApp& app, int n, std::unique_ptr<plat::db::Database> db);
  void FirstOpenDone(int n) EXCLUDES(first_opens_lock_);
  // On the main thread's timer: logs once each set whose first open has not ended
  // kFirstOpenNote after the start (it serves once it opens, the others meanwhile).
  void NoteLateFirstOpens() EXCLUDES(first_opens_lock_);
  // One lock for each database (by connect text), held while a set makes its tables and
  // its administrator there: sets on one database make them one after the other, sets on
  // different ones side by side.
  plat::Mutex& DatabaseLock(const std::string& connect) EXCLUDES(database_locks_lock_);
  static constexpr std::chrono::seconds kFirstOpenNote{10};
  static constexpr int kFirstOpenTimer = 7;
  // The set's reader connections (none where ReadThreads is 0), and beside them the set's
  // connection of the client role `client_uid` that the open named (none where empty).
  // Where the client role cannot log in, client statements run as the set's role, which
  // `note` tells.
  void OpenReaders(CServerApp& app, int account_set, const std::string& client_uid, const Notes& note);
  // A line for the log view: shown at once during the start-up, posted to the main thread
  // once the sets' threads run.
  void Note(CServerApp& app, const std::string& line);
  // Hands a saved change to the session layer, which chooses its receivers.
  void Announce(const CMessageRecord& change, int account_set);
  bool StartEngine(CServerApp& app, int port);
  void OnAutoBackupTimer();
  // Seeds the automatic-backup rows of account set 1 (SeedAutoBackup) on that set's thread;
  // the hour goes to backup_hour_ on the main thread. A failure is logged and leaves the
  // set without an automatic backup.
  void SeedOnSetOne(CServerApp& app, std::vector<AutoBackupRow> defaults);
  void PlugTools(CServerApp& app);
  void Stop();

  // The group commit of each account set's request passes (its lane, by number; 0 for
  // the requests that name no set), over its database and its local work database; a
  // test can hold their commits (LEDGERD_HOLD_DIR, point "commit").
  std::array<CCommitBatch, kAccountSets + 1> batches_;
  CHoldPoint commit_hold_{"commit"};
  std::array<std::unique_ptr<CDbGateway>, kAccountSets + 1> gateways_;
  // The account sets not opened yet, with their tries.
  struct Waiting {
    AccountSetSettings set;
    std::unique_ptr<CConnectionRenewal> renewal;
    // Opens that reached the database or file and were refused there (its tables, a
    // trigger, a damaged file): the next is tried after a back-off that grows with them,
    // without a renewal meanwhile.
    int refused = 0;
    std::chrono::steady_clock::time_point retry_at{};
    // Not tried yet: the set's thread opens it before its first pass (OpenAtStart).
    bool at_start = false;
  };
  // A refused open of the waiting set `n`: its reason given to the gateway, logged the first
  // time, and the next try put off.
  void RefusedOpen(CServerApp& app, int n, const std::string& why);
  // Written at start-up on the main thread, then each set's own thread's.
  std::array<Waiting, kAccountSets + 1> waiting_;
  // The automatic-backup rows of a first start, kept until account set 1 opens.
  std::unique_ptr<std::vector<AutoBackupRow>> seed_defaults_;
  CDbGateway spare_{0};
  // The backup-hour row of account set 1 as last read or written; its updatetime holds,
  // in memory only, the date of the latest daily backup run.
  CGlobalConfigRecord backup_hour_;
  std::array<AccountSetAccess, kAccountSets + 1> access_;
  std::unique_ptr<CSessionHandler> handler_;
  std::unique_ptr<CServerEngine> engine_;
  class PoolAdapter;
  std::unique_ptr<PoolAdapter> pool_adapter_;
  // A tool's work, done and not yet committed; a test holds it there (point "tool").
  CHoldPoint tool_hold_{"tool"};
  // The tools and the thread they run on.
  std::unique_ptr<CToolRunner> runner_;
  std::unique_ptr<CToolCommands> tools_;
  // How many account sets the configuration opens (DataCount): each has a thread of its
  // own for its passes, and the requests that name no set one more.
  int set_count_ = 0;
  // "ReadThreads", read at start-up.
  unsigned read_threads_ = 0;
  // Set on the main thread before the sets' threads start.
  bool lanes_started_ = false;
  // The sets whose first open has not ended yet (NoteLateFirstOpens).
  plat::Mutex first_opens_lock_;
  std::array<bool, kAccountSets + 1> first_opening_ GUARDED_BY(first_opens_lock_){};
  // Main thread: the sets noted as late in their first open.
  std::array<bool, kAccountSets + 1> reported_late_{};
  // The client roles' passwords, one a role for the sets that share it.
  ClientPasswords client_passwords_;
  plat::Mutex database_locks_lock_;
  std::map<std::string, std::unique_ptr<plat::Mutex>> database_locks_ GUARDED_BY(database_locks_lock_);
  // The login log, written by the threads of the sets.
  plat::Mutex login_log_lock_;
  // Carries out a logout on the thread of its set.
  void Offline(const SessionEnd& end);
  // The reader threads of each account set ("ReadThreads"), ended before the handler whose
  // reads they run; a test can make their connections fail (point "reader").
  CHoldPoint reader_hold_{"reader"};
  CHoldPoint sync_hold_{"sync"};  // a synchronisation on the readers, once its snapshot is taken
  CHoldPoint sync_start_hold_{"sync-start"};  // a login committed, its synchronisation not yet started
  CHoldPoint read_hold_{"read"};              // a read beside the set's thread, before it reads
  CHoldPoint end_hold_{"end"};                // a connection's end, before its worker leaves the pool
  CHoldPoint left_hold_{"left"};              // a connection's end, its worker out of the pool, not yet reported
  CHoldPoint login_finish_hold_{"login-finish"};  // a login whose check has ended, before it takes its session
  CHoldPoint login_hold_{"login"};            // a login of a connection without a session, just queued
  CHoldPoint hold_wait_hold_{"held"};  // the end of a pass that left something waiting for a tool's hold
  std::array<std::unique_ptr<CReaderPool>, kAccountSets + 1> readers_;
  // readers_ as the other threads see them (Readers): a pool is published once it is
  // made, also for an account set that opens while requests are served.
  std::array<std::atomic<CReaderPool*>, kAccountSets + 1> published_readers_{};
  // The password checks and hashes, off the sets' threads, one thread a core; a test can
  // hold each check (point "check"). At the priority of the threads that serve requests: a
  // set keeps at most as many checks in it as it has threads (CPasswordChecks), and at most
  // as many client statements running (CStatementTurns), so that neither one set's logins
  // nor its statements leave another set's logins waiting. Last, so that its threads end
  // before what they report to.
  CHoldPoint check_hold_{"check"};
  plat::TaskPool password_pool_{plat::TaskPool::DefaultSize()};
};
