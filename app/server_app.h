// The application object: start-up, the main thread's event loop with its timers, and
// the command channel through which the other threads (the connection workers, the sets'
// threads, the tools) reach the main thread and wake it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/config.h"
#include "app/main_frame.h"
#include "app/remote_console.h"
#include "platform/process.h"
#include "net/net_settings.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/mutex.h"
#include "platform/wakeup.h"

namespace plat {
class ControlListener;
}  // namespace plat

// The connection pool as the main thread sees it; the transport layer implements it.
class IConnectionPool {
 public:
  virtual ~IConnectionPool() = default;
  // Makes sure a worker is listening for the next client.
  virtual void EnsureListener() = 0;
  // Main thread: has the queued requests of every working connection served (it wakes the
  // sets' threads, which serve them in their passes).
  virtual void ProcessAll() = 0;
  // A connection has asked for a pass that no pass has taken yet (its post may have come
  // with a logout's, which asks for none).
  virtual bool PassPosted() { return false; }
};

// One configured account set, as "ZededEvoruv.cfg" gives it.
struct AccountSetSettings {
  int number = 0;
  bool odbc = false;        // "ODBCFlag<n>" exactly "Y"
  std::string data_server;  // Jet: the database file; ODBC: the data source name
  std::string uid;
  std::string pwd;
  // PostgreSQL: the login of the role that client statements log in as ("ClientUID<n>",
  // "ClientPWD<n>"); empty: the server's own (ArrangeClientRole).
  std::string client_uid;
  std::string client_pwd;
};

// One of the GlobalConfig rows that a first start writes for the automatic backups.
struct AutoBackupRow {
  std::string mainid;
  std::string subid;
  std::string CompCode;
  std::string content;
  std::string Changer;
};

// The eleven default rows: backups of account sets 1 to 10 into `folder`/data<n> (the
// backup folder, by default the application directory's flowfile), enabled, and the
// backup hour "13" last.
std::vector<AutoBackupRow> AutoBackupDefaultRows(const std::string& folder);

// The folder and name of the control channel's socket, relative to the application
// directory.
inline constexpr const char* kControlFolder = ".ledgerd";
inline constexpr const char* kControlSocket = "console.sock";
std::string ControlSocketPath();  // relative: folder/name
// The login record and the folder of the clients' file transfers, relative to the
// application directory.
inline constexpr const char* kLoginLogName = "LogOnRecord.txt";
inline constexpr const char* kFileFolder = "file";

class CServerApp {
 public:
  // The work that later layers plug into start-up and the command channel. A hook left
  // empty is skipped.
  struct Hooks {
    // Opens the installation's work file at `path`, the local work database that the tools
    // read, making it when missing (its result is not consulted).
    std::function<void(const std::string& path)> open_local_db;
    // Creates the 19 gateways and opens account sets 1 to DataCount, given in order.
    std::function<void(const std::vector<AccountSetSettings>& sets)> open_account_sets;
    // Starts the server object on `port`; false ends start-up silently.
    std::function<bool(int port)> start_engine;
    // Seeds the automatic-backup rows of account set 1 when they are missing.
    std::function<void(const std::vector<AutoBackupRow>& defaults)> seed_auto_backup;
    // Marks a user logged off on an account set.
    std::function<void(const SessionEnd& end)> user_offline;
    // Ends the network side before the application goes (the workers post to it).
    std::function<void()> shutdown;
  };

  static constexpr int kListenPort = 40008;

  CServerApp();
  ~CServerApp();
  CServerApp(const CServerApp&) = delete;
  CServerApp& operator=(const CServerApp&) = delete;

  Hooks& hooks() { return hooks_; }
  void SetPool(IConnectionPool* pool) { pool_ = pool; }
  CMainFrame& Frame() { return frame_; }

  // Start-up on `console`, the window's own console. False when the server must not
  // run; the failing step has shown its message (FailureMessage keeps it).
  bool InitInstance(std::unique_ptr<plat::Console> console);
  bool StartServer();
  bool OpenConfigAndLog();
  bool OpenDatabases();

  // The main thread's loop: wake-ups, timers, console input and attached consoles,
  // until a close is confirmed or `interrupt_fd` (the termination signals) is readable.
  // Returns the process's exit code.
  int Run(int interrupt_fd);
  // Ends Run after the current step.
  // Ends the main loop; work that runs long on other threads (client SQL) ends early.
  void Quit() {
    quit_ = true;
    plat::RequestStop();
  }

  // Queues `command` for the main thread and wakes it. Any thread.
  void PostCommand(const std::string& command) EXCLUDES(lock_);
  // Queues the logout of an ended session and wakes the main thread, which hands it on with
  // the commands (hooks' user_offline: to the set's thread). Any thread.
  void PostSessionEnd(const SessionEnd& end) EXCLUDES(lock_);
  // Queues a line for the log view, shown by the main thread. Any thread.
  void PostLogLine(const std::string& line) EXCLUDES(lock_);
  // Queues `task` to run on the main thread, before it next has the requests served
  // (ProcessAll). Any thread.
  void PostTask(std::function<void()> task) EXCLUDES(lock_);
  // Takes the queued commands and carries them out. Main thread.
  void OnAppCommand();
  // While a box or form waits on a console: the log lines, commands and requests that
  // came meanwhile are served; the tasks wait for the box to close. Main thread.
  void ServeWhileWaiting();
  // Serves the posted commands, as a box that waits for its answer does, until `ready`
  // gives true (checked at each wake-up: whatever makes it true posts something after),
  // or the server stops (false). Main thread.
  bool WaitServing(const std::function<bool()>& ready);

  // Runs `timer_id` every `period` from now on, on the main thread (replaces a timer of
  // the same id).
  void SetTimer(int timer_id, std::chrono::milliseconds period);

  const CConfigStore& Config() const { return config_; }
  const std::string& AppDir() const { return app_dir_; }
  // The folder of the automatic backups: "BackupFolder" of the configuration (relative to
  // the application directory), by default the application directory's "flowfile".
  std::string BackupFolder() const;
  const std::string& WebFlag() const { return web_flag_; }
  int32_t ReplyWindow() const { return reply_window_; }
  int ListenPort() const { return listen_port_; }
  void SetListenPort(int port) { listen_port_ = port; }
  plat::ExclusiveFile& LoginLog() { return login_log_; }
  const std::string& FailureMessage() const { return failure_; }

 private:
  struct Timer {
    int id;
    std::chrono::milliseconds period;
    std::chrono::steady_clock::time_point due;
  };

  void Fail(const std::string& message);
  void Serve(bool run_tasks) EXCLUDES(lock_);
  bool TasksWaiting() EXCLUDES(lock_);
  void OpenControlChannel();
  void AcceptConsole();
  void RunDueTimers();
  std::chrono::milliseconds UntilNextTimer() const;

  Hooks hooks_;
  IConnectionPool* pool_ = nullptr;
  CMainFrame frame_;
  std::unique_ptr<plat::Console> console_;
  CConfigStore config_;
  std::string app_dir_;
  std::string web_flag_;
  int32_t reply_window_ = 1000;
  int listen_port_ = kListenPort;
  plat::ExclusiveFile login_log_;
  std::string failure_;

  plat::Mutex lock_;
  std::string command_text_ GUARDED_BY(lock_);
  std::vector<SessionEnd> session_ends_ GUARDED_BY(lock_);
  std::vector<std::string> log_lines_ GUARDED_BY(lock_);
  std::vector<std::function<void()>> tasks_ GUARDED_BY(lock_);
  plat::Wakeup wakeup_;

  std::vector<Timer> timers_;
  std::unique_ptr<plat::ControlListener> control_;
  std::vector<std::unique_ptr<CRemoteConsole>> attached_;
  int interrupt_fd_ = -1;
  bool quit_ = false;
};

// The process's application object, for the threads that post commands; null before
// one exists.
CServerApp* TheApp();
