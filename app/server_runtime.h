// The process-wide objects of the running server and how they join: the gateways of the
// account sets and the spare one of the tools, the local work database, the server object
// with its pool, and the session handler, plugged into the application's start-up hooks.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "app/hold_points.h"
#include "db/commit_batch.h"
#include "db/gateway.h"
#include "db/local_db.h"
#include "db/reader_pool.h"
#include "platform/task_pool.h"
#include "tables/system/GlobalConfig.h"
#include "tools/account_set_access.h"

class CServerApp;
class CServerEngine;
class CSessionHandler;
class CToolCommands;
class CToolRunner;
struct AccountSetSettings;

class CServerRuntime {
 public:
  static constexpr int kAccountSets = 19;
  // The timer that looks after the account sets' database connections twice a second:
  // a lost one is logged and opened again without waiting for a request.
  static constexpr int kConnectionTimer = 7;

  CServerRuntime();
  ~CServerRuntime();
  CServerRuntime(const CServerRuntime&) = delete;
  CServerRuntime& operator=(const CServerRuntime&) = delete;

  // Fills the application's hooks; the runtime must outlive the application's run.
  void Plug(CServerApp& app);

  // The gateway of account set 1..19, or nullptr outside that range.
  CDbGateway* Gateway(int account_set);
  // The reader threads of account set 1..19, or nullptr: its reads run on the main thread.
  CReaderPool* Readers(int account_set);
  CDbGateway& SpareGateway() { return spare_; }
  CLocalDb& LocalDb() { return local_; }
  // How the tools reach account set 1..19 (closed outside that range).
  AccountSetAccess Access(int account_set) const;

 private:
  void OpenAccountSet(CServerApp& app, const AccountSetSettings& set);
  void OpenReaders(CServerApp& app, int account_set);
  // Hands a saved change to the session layer, which chooses its receivers.
  void Announce(const CMessageRecord& change, int account_set);
  bool StartEngine(CServerApp& app, int port);
  void OnAutoBackupTimer();
  void PlugTools(CServerApp& app);
  void OnHold(int account_set, bool held);
  void Stop();

  // The group commit of the request passes, over the account sets and the local work
  // database; a test can hold its commits (LEDGERD_HOLD_DIR, point "commit").
  CCommitBatch batch_;
  CHoldPoint commit_hold_{"commit"};
  std::array<std::unique_ptr<CDbGateway>, kAccountSets + 1> gateways_;
  CDbGateway spare_{0};
  CLocalDb local_;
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
  // The tools and the thread they run on; logouts of a held account set wait here.
  std::unique_ptr<CToolRunner> runner_;
  std::unique_ptr<CToolCommands> tools_;
  std::vector<std::string> waiting_offline_;
  // The reader threads of each account set ("ReadThreads"), ended before the handler whose
  // reads they run; a test can make their connections fail (point "reader").
  CHoldPoint reader_hold_{"reader"};
  CHoldPoint sync_hold_{"sync"};  // a synchronisation on the readers, once its snapshot is taken
  std::array<std::unique_ptr<CReaderPool>, kAccountSets + 1> readers_;
  // The password checks and hashes, off the main thread; a test can hold each check
  // (point "check"). Last, so that its threads end before what they report to.
  CHoldPoint check_hold_{"check"};
  plat::TaskPool password_pool_{plat::TaskPool::DefaultSize()};
};
