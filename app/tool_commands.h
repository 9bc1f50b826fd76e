// The account-set tools behind the console's menu "工具": each command shows its dialog as
// a form, asks what it asks, then hands the work to the tool thread (CToolRunner), and
// shows its message when the work is done. While a tool works the title shows what it does
// and the consoles show its progress; the sets' threads go on serving the requests, but
// for those of the account sets the tool changes, which wait until it ends.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "app/main_frame.h"
#include "platform/console.h"
#include "tools/account_set_access.h"
#include "tools/progress.h"
#include "tools/text_import.h"
#include "tools/tool_files.h"

class CDbGateway;
class CGlobalConfigRecord;
class CToolRunner;

// What the tools use of the running server.
struct ToolServices {
  // How account set 1..19 is reached.
  std::function<AccountSetAccess(int account_set)> access;
  std::string app_dir;
  // The local work database file: the empty container of an ODBC backup and the source of
  // the wizard's templates.
  std::string work_db;
  // The folder that the automatic backups are confined to.
  std::string backup_folder;
  // The folder under which the tools stage their copies (StagingRoot); empty: the
  // temporary directory's.
  std::string staging;
  // The server's own files and folders beside the sets' (the login record, the
  // configuration file; `.ledgerd`, the file-transfer folder), which no tool takes for a
  // file it is given.
  std::vector<std::string> own_files, own_folders;
  // The backup hour as last read or written; its updatetime holds the last run's date.
  CGlobalConfigRecord* backup_hour = nullptr;
  // A line for the log view; any thread.
  std::function<void(const std::string& line)> log;
  // When set, a tool's work calls it (on the tool thread) at its last progress report,
  // its work done and not yet committed: a test holds the tool there.
  std::function<void()> work_done_hook;
  // When set, called (on the tool thread) at each named step that a tool reaches
  // (CToolProgress::Reached), "tool-start" first, as its work begins after its check at
  // the console: a test holds the tool there.
  std::function<void(const std::string& point)> point_hook;
  // Runs `task` on the thread of account set 1..19 (CConnectionPool::RunOnLane), which
  // owns its gateway: the main thread reads and writes a set only so, and never waits for
  // it. Empty: `task` runs at once.
  std::function<void(int account_set, std::function<void()> task)> on_set;
  // Queues `task` for the main thread (CServerApp::PostTask); any thread. Empty: `task`
  // runs at once.
  std::function<void(std::function<void()> task)> to_main;
  // Main thread: serves the posted commands, as a form waiting for its answer does, until
  // `ready` (CServerApp::WaitServing); false when the server stops first. Empty: gives
  // `ready()`.
  std::function<bool(const std::function<bool()>& ready)> wait_serving;
  // "RequestTimeLimit": how long each statement of a tool on another set's rows (the
  // reads of a backup, of a base-data copy's source) may run; 0: no limit.
  int request_seconds = 0;
};

class CToolCommands {
 public:
  CToolCommands(CMainFrame& frame, CToolRunner& runner, ToolServices services);
  CToolCommands(const CToolCommands&) = delete;
  CToolCommands& operator=(const CToolCommands&) = delete;

  // Puts every tool behind its command of the frame.
  void Plug();

  void OnBackup(plat::Console& origin);
  void OnImport(plat::Console& origin);
  void OnAutoBackupSetting(plat::Console& origin);
  void OnClearData(plat::Console& origin);
  void OnBaseDataCopy(plat::Console& origin);
  void OnCalcPendingIn(plat::Console& origin);
  void OnCalcPendingOut(plat::Console& origin);
  void OnResetDocNo(plat::Console& origin);
  void OnResetCompanyName(plat::Console& origin);
  void OnInitAccountSet(plat::Console& origin);
  void OnRestartFinance(plat::Console& origin);
  void OnImportInventory(plat::Console& origin) { ImportBaseData(origin, ImportTarget::Inventory); }
  void OnImportInventoryProp(plat::Console& origin) { ImportBaseData(origin, ImportTarget::InventoryProp); }
  void OnImportCustomer(plat::Console& origin) { ImportBaseData(origin, ImportTarget::Customer); }
  void OnImportVendor(plat::Console& origin) { ImportBaseData(origin, ImportTarget::Vendor); }

  // The daily automatic backup of the switched-on account sets 1 to 10, once the timer
  // found it due. Its settings are read on account set 1's thread, where a tool's hold
  // keeps the reading for the hold's end.
  void RunAutoBackup();

  // The level-2 code length of the wizard's last run.
  int Level2Length() const { return m_nLevel2Length; }

 private:
  using Work = std::function<void(CToolProgress& progress)>;
  using Finish = std::function<void(plat::Console& console, const std::string& error)>;

  // Runs `work` on the set's thread, then `done` on the main thread (ToolServices::on_set,
  // to_main): how the main thread reads and writes a set.
  void OnSet(int account_set, std::function<void()> work, std::function<void()> done);
  // The gateway of a set that the configuration opened; otherwise says so and gives null.
  CDbGateway* OpenSet(plat::Console& console, int account_set);
  // Hands `work` to the tool thread, holding `holds`, after `prepare` (when given), which
  // holds nothing; `what` goes with its progress and `title` (when not empty) is the
  // window's title from the tool's start. `finish` runs on the main thread with the
  // console the command came from (or the window's own, when that one has gone) and the
  // failure's text, "" when the work was done; the kept title comes back after it. False
  // when another tool of the menu is still at work (the console is told).
  bool Start(plat::Console& origin, const std::string& what, const std::string& title, std::vector<int> holds,
             Work work, Finish finish, Work prepare = nullptr);
  // The files that no tool may take for one it was given (CServerFiles): the sets' files,
  // also of a set not open yet (its thread tries it again), and the work database.
  CServerFiles ServerFiles() const;
  // Whether one of `files`, the files a tool would read, write or delete for the path
  // `shown` as the console gave it, is a file of the server's own (ServerFiles); the
  // console is told.
  bool IsServerFile(plat::Console& console, const std::string& shown, const std::vector<std::string>& files);
  // The same for the file that `checked` found, in the folder it holds, with its side
  // files when `sides`.
  bool IsServerFile(plat::Console& console, const std::string& shown, const CCheckedPath& checked, bool sides);
  // A tool's work (`work`), its progress passed on through the test's hooks where they
  // are set (`done_hook` at the last report, the points); `first`: it is the job's first
  // step, which reaches "tool-start" before anything else.
  Work Hooked(Work work, bool first, bool done_hook) const;
  // A finished tool's message, or its failure.
  void Report(plat::Console& console, const std::string& error, const std::string& success);
  void CalcPending(plat::Console& origin, bool in);
  void ImportBaseData(plat::Console& origin, ImportTarget target);
  void InitStep2(plat::Console& origin);
  void InitStep3(plat::Console& origin);

  CMainFrame& frame_;
  CToolRunner& runner_;
  ToolServices services_;
  std::string exclusion_;  // the exclusion text of backup and restore, empty unless a restore set it
  bool busy_ = false;      // a tool of the menu is at work

  // The wizard's state.
  std::string m_strInitCompCode;
  std::string m_strInitCompName;
  int m_nInitAccountSet = 0;
  int m_nLevel2Length = 0;
};
