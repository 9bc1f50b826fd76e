#include "app/server_app.h"

#include <algorithm>
#include <stdexcept>

#include "message/text_utils.h"
#include "platform/control.h"
#include "platform/process.h"
#include "platform/text.h"
#include "platform/wakeup.h"

namespace {

CServerApp* g_app = nullptr;

constexpr int kMaxAccountSets = 19;

}  // namespace

CServerApp* TheApp() { return g_app; }

std::string ControlSocketPath() { return std::string(kControlFolder) + "/" + kControlSocket; }

std::vector<AutoBackupRow> AutoBackupDefaultRows(const std::string& folder) {
  std::vector<AutoBackupRow> rows;
  for (int i = 1; i <= 10; ++i) {
    std::string n = FormatInt(i);
    // A settings row holds a text as the console shows it.
    rows.push_back({"auto" + n, "backup" + n, "001", plat::Utf8ToGbk(folder) + "/data" + n, "Y"});
  }
  rows.push_back({"auto", "backuptime", "001", "13", "Y"});
  return rows;
}

CServerApp::CServerApp() {
  if (g_app == nullptr) g_app = this;
  frame_.SetQuitHandler([this] { Quit(); });
}

CServerApp::~CServerApp() {
  for (const std::unique_ptr<CRemoteConsole>& a : attached_) frame_.Detach(a.get());
  attached_.clear();  // closing the links tells the attached consoles that the server ends
  if (console_) frame_.Detach(console_.get());
  if (g_app == this) g_app = nullptr;
}

void CServerApp::Fail(const std::string& message) {
  failure_ = message;
  frame_.MessageBox(message);
}

bool CServerApp::InitInstance(std::unique_ptr<plat::Console> console) {
  // The window and its log view: the console shows them from here on.
  console_ = std::move(console);
  frame_.Attach(console_.get());
  console_->SetBackgroundWork(wakeup_.fd(), [this] { ServeWhileWaiting(); });
  // The application directory is the current directory, not the executable's; the
  // relative names (configuration, login log, help file) resolve against it.
  app_dir_ = plat::CurrentDirectory();
  if (!StartServer()) return false;
  OpenControlChannel();
  try {
    if (hooks_.seed_auto_backup) hooks_.seed_auto_backup(AutoBackupDefaultRows(BackupFolder()));
  } catch (const std::exception& e) {
    Fail(e.what());
    return false;
  }
  return true;
}

bool CServerApp::StartServer() {
  config_ = CConfigStore{};
  // A database or setting that the layers below cannot open stops start-up with the
  // reason they give, as the other start-up failures do.
  try {
    if (!OpenConfigAndLog()) return false;
    web_flag_ = SettingValue(config_, "WebFlag");
    reply_window_ = TextToInt(SettingValue(config_, "MessageBlock"));
    if (reply_window_ <= 1) reply_window_ = 1000;
    if (!OpenDatabases()) return false;
    if (hooks_.start_engine && !hooks_.start_engine(listen_port_)) return false;
  } catch (const std::exception& e) {
    Fail(e.what());
    return false;
  }
  SetTimer(kAutoBackupTimer, std::chrono::milliseconds(60000));
  if (pool_ != nullptr) pool_->EnsureListener();
  return true;
}

bool CServerApp::OpenConfigAndLog() {
  LoadConfigFile(config_, kConfigFileName);  // a missing file leaves every key unset
  frame_.SetTitle(GBK_TEXT("岳枫服务器端 -- 岳枫ERP v2.0.23"));
  // The exclusive hold on the login log is also the guard against a second server in
  // the same directory.
  if (!login_log_.Open(kLoginLogName)) {
    Fail(GBK_TEXT("服务器已经启动"));
    return false;
  }
  if (hooks_.open_local_db) hooks_.open_local_db(app_dir_ + "/Data/SampleData.mdb");
  return true;
}

bool CServerApp::OpenDatabases() {
  int32_t count = TextToInt(SettingValue(config_, "DataCount"));
  if (count < 1 || count > kMaxAccountSets) {
    Fail("Init Database Failed");
    return false;
  }
  std::vector<AccountSetSettings> sets;
  for (int n = 1; n <= count; ++n) {
    AccountSetSettings s;
    s.number = n;
    s.odbc = SettingValue(config_, "ODBCFlag", n) == "Y";
    s.data_server = SettingValue(config_, "DataServer", n);
    s.uid = SettingValue(config_, "UID", n);
    s.pwd = SettingValue(config_, "PWD", n);
    s.client_uid = SettingValue(config_, "ClientUID", n);
    s.client_pwd = SettingValue(config_, "ClientPWD", n);
    sets.push_back(std::move(s));
  }
  if (hooks_.open_account_sets) hooks_.open_account_sets(sets);
  return true;
}

void CServerApp::OpenControlChannel() {
  auto listener = std::make_unique<plat::ControlListener>();
  if (!listener->Open(kControlFolder, kControlSocket)) {
    // The server runs on; only a console started later cannot reach it.
    frame_.MessageBox(GBK_TEXT("控制通道无法打开：") + ControlSocketPath());
    return;
  }
  control_ = std::move(listener);
}

void CServerApp::AcceptConsole() {
  std::unique_ptr<plat::ControlLink> link = control_->Accept();
  if (!link) return;
  auto remote = std::make_unique<CRemoteConsole>(std::move(link));
  remote->SetInterruptFd(interrupt_fd_);
  remote->SetBackgroundWork(wakeup_.fd(), [this] { ServeWhileWaiting(); });
  frame_.Attach(remote.get());
  attached_.push_back(std::move(remote));
}

void CServerApp::PostCommand(const std::string& command) {
  {
    plat::MutexLock hold(lock_);
    if (command.size() > 1) {
      command_text_ += ';';
      command_text_ += command;
    }
  }
  wakeup_.Signal();  // every call wakes on its own, after the lock is released
}

void CServerApp::PostSessionEnd(const SessionEnd& end) {
  {
    plat::MutexLock hold(lock_);
    session_ends_.push_back(end);
  }
  wakeup_.Signal();
}

std::string CServerApp::BackupFolder() const {
  std::string folder = SettingValue(config_, "BackupFolder");
  for (char& c : folder) {
    if (c == '\\') c = '/';
  }
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  if (folder.empty()) return app_dir_ + "/flowfile";
  if (folder.front() == '/') return folder;
  return app_dir_ + "/" + folder;
}

void CServerApp::PostTask(std::function<void()> task) {
  {
    plat::MutexLock hold(lock_);
    tasks_.push_back(std::move(task));
  }
  wakeup_.Signal();
}

void CServerApp::PostLogLine(const std::string& line) {
  {
    plat::MutexLock hold(lock_);
    log_lines_.push_back(line);
  }
  wakeup_.Signal();
}

void CServerApp::OnAppCommand() { Serve(/*run_tasks=*/true); }

void CServerApp::ServeWhileWaiting() {
  wakeup_.Drain();
  Serve(/*run_tasks=*/false);
}

bool CServerApp::WaitServing(const std::function<bool()>& ready) {
  while (!ready()) {
    if (quit_ || plat::StopRequested()) return false;
    plat::WaitReadable({wakeup_.fd()}, std::chrono::milliseconds(100));
    ServeWhileWaiting();
  }
  return true;
}

void CServerApp::Serve(bool run_tasks) {
  std::string text;
  std::vector<SessionEnd> ends;
  std::vector<std::string> lines;
  std::vector<std::function<void()>> tasks;
  {
    plat::MutexLock hold(lock_);
    text.swap(command_text_);
    ends.swap(session_ends_);
    lines.swap(log_lines_);
    if (run_tasks) tasks.swap(tasks_);
  }
  for (const std::string& line : lines) AppendToLogView(line);
  // Logouts alone ask for no pass; any command does, a connection's request does, and so
  // does a wake-up that brought nothing at all.
  bool serve = ends.empty() || text.find(';') != std::string::npos || (pool_ != nullptr && pool_->PassPosted());
  for (const SessionEnd& end : ends) {
    if (hooks_.user_offline) hooks_.user_offline(end);
  }
  // The tasks come after the commands taken with them: a task may show a box, and the
  // box serves whatever arrives meanwhile.
  for (const std::function<void()>& task : tasks) task();
  if (!tasks.empty()) serve = true;
  if (serve && pool_ != nullptr) pool_->ProcessAll();
}

bool CServerApp::TasksWaiting() {
  plat::MutexLock hold(lock_);
  return !tasks_.empty();
}

void CServerApp::SetTimer(int timer_id, std::chrono::milliseconds period) {
  auto due = std::chrono::steady_clock::now() + period;
  for (Timer& t : timers_) {
    if (t.id == timer_id) {
      t.period = period;
      t.due = due;
      return;
    }
  }
  timers_.push_back(Timer{timer_id, period, due});
}

std::chrono::milliseconds CServerApp::UntilNextTimer() const {
  if (timers_.empty()) return std::chrono::milliseconds(-1);
  auto next = timers_.front().due;
  for (const Timer& t : timers_) next = std::min(next, t.due);
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(next - std::chrono::steady_clock::now());
  return std::max(left + std::chrono::milliseconds(1), std::chrono::milliseconds(0));
}

void CServerApp::RunDueTimers() {
  auto now = std::chrono::steady_clock::now();
  for (size_t i = 0; i < timers_.size(); ++i) {
    if (timers_[i].due > now) continue;
    // A late tick is not repeated for the periods it missed, as window timers are not.
    timers_[i].due = now + timers_[i].period;
    frame_.OnTimer(timers_[i].id);
  }
}

int CServerApp::Run(int interrupt_fd) {
  interrupt_fd_ = interrupt_fd;
  for (plat::Console* c : frame_.Consoles()) c->SetInterruptFd(interrupt_fd);
  quit_ = false;
  // A signal that came before is still in the pipe and ends the loop at once.
  plat::ClearStopRequest();
  while (!quit_) {
    // Descriptors in a fixed order: wake-up, interrupt, listener, then every console.
    std::vector<int> fds = {wakeup_.fd(), interrupt_fd};
    fds.push_back(control_ ? control_->fd() : -1);
    std::vector<plat::Console*> consoles = frame_.Consoles();
    for (plat::Console* c : consoles) fds.push_back(c->InputFd());
    // Input read ahead while a box waited counts as ready without waiting.
    std::vector<int> ready;
    // Tasks that came while a box waited (and was served meanwhile) are still to run.
    if (TasksWaiting()) ready.push_back(0);
    for (size_t i = 0; i < consoles.size(); ++i) {
      if (consoles[i]->HasPendingInput()) ready.push_back(static_cast<int>(i) + 3);
    }
    if (ready.empty()) ready = plat::WaitReadable(fds, UntilNextTimer());
    for (int r : ready) {
      if (quit_) break;
      if (r == 0) {
        unsigned long posts = wakeup_.Drain();
        if (posts == 0) posts = 1;  // tasks left by a box that served the posts meanwhile
        for (; posts > 0; --posts) OnAppCommand();  // one pass per post
      } else if (r == 1) {
        Quit();
      } else if (r == 2) {
        AcceptConsole();
      } else {
        plat::Console* c = consoles[static_cast<size_t>(r - 3)];
        if (std::find(frame_.Consoles().begin(), frame_.Consoles().end(), c) == frame_.Consoles().end()) continue;
        for (int command : c->TakeCommands()) {
          frame_.OnCommand(command, *c);
          if (quit_) break;
        }
      }
    }
    // Attached consoles that have gone are detached by their close command; drop them.
    attached_.erase(std::remove_if(attached_.begin(), attached_.end(),
                                   [this](const std::unique_ptr<CRemoteConsole>& a) {
                                     const auto& live = frame_.Consoles();
                                     return std::find(live.begin(), live.end(), a.get()) == live.end();
                                   }),
                    attached_.end());
    if (!quit_) RunDueTimers();
  }
  return failure_.empty() ? 0 : 1;
}
