#include "app/server_runtime.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <new>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "app/auto_backup.h"
#include "app/defaults.h"
#include "app/log_view.h"
#include "app/server_app.h"
#include "app/tool_commands.h"
#include "db/client_role.h"
#include "db/credentials.h"
#include "db/local_db.h"
#include "message/text_utils.h"
#include "message/value_access.h"
#include "tables/schema.h"
#include "net/frame.h"
#include "net/server_engine.h"
#include "platform/db/db.h"
#include "platform/memory_shares.h"
#include "platform/process_limits.h"
#include "platform/text.h"
#include "session/server_session.h"
#include "tables/system/GlobalConfig.h"
#include "tables/system/UserInfo.h"
#include "tools/tool_files.h"
#include "tools/tool_runner.h"

class CServerRuntime::PoolAdapter : public IConnectionPool {
 public:
  explicit PoolAdapter(CServerEngine& engine) : engine_(engine) {}
  void EnsureListener() override { engine_.pool().EnsureListener(); }
  void ProcessAll() override { engine_.pool().ProcessAll(); }
  bool PassPosted() override { return engine_.pool().PassPosted(); }

 private:
  CServerEngine& engine_;
};

CServerRuntime::CServerRuntime() {
  for (int n = 1; n <= kAccountSets; ++n) {
    gateways_[static_cast<size_t>(n)] = std::make_unique<CDbGateway>(n);
    gateways_[static_cast<size_t>(n)]->SetBatch(&batches_[static_cast<size_t>(n)]);
    // Posted: a tool holding the account set uses its gateway on the tool's thread.
    gateways_[static_cast<size_t>(n)]->SetLogSink([](const std::string& line, int account_set) {
      if (CServerApp* a = TheApp()) a->PostLogLine(GBK_TEXT("账套") + FormatInt(account_set) + ": " + line);
    });
  }
  if (commit_hold_.enabled()) {
    for (CCommitBatch& batch : batches_) batch.SetCommitHook([this] { return commit_hold_.Pass(); });
  }
}

void CServerRuntime::Announce(const CMessageRecord& change, int account_set) {
  if (handler_) handler_->Announce(change, account_set);
}

CServerRuntime::~CServerRuntime() {
  Stop();
}

CDbGateway* CServerRuntime::Gateway(int account_set) {
  if (account_set < 1 || account_set > kAccountSets) return nullptr;
  return gateways_[static_cast<size_t>(account_set)].get();
}

CReaderPool* CServerRuntime::Readers(int account_set) {
  if (account_set < 1 || account_set > kAccountSets) return nullptr;
  return published_readers_[static_cast<size_t>(account_set)].load(std::memory_order_acquire);
}

void CServerRuntime::Stop() {
  if (runner_) runner_->Stop();  // a tool still at work stops and rolls back first
  if (engine_) engine_->Stop();
}

AccountSetAccess CServerRuntime::Access(int account_set) const {
  if (account_set < 1 || account_set > kAccountSets) return AccountSetAccess{};
  return access_[static_cast<size_t>(account_set)];
}

namespace {

// The bound of SQLite's memory in the process ("SqliteMemoryLimit"), in MiB: see README.
constexpr int64_t kDefaultSqliteMemoryMiB = 1024;

// The path of a Jet account set's file: backslashes become "/", and a path that is not
// absolute is taken from the application directory.
std::string AccountSetPath(const std::string& app_dir, std::string path) {
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  while (!path.empty() && path.front() == '/' && !std::filesystem::exists(path)) path.erase(0, 1);
  if (!path.empty() && path.front() == '/') return path;
  return app_dir + "/" + path;
}

// "ReadThreads": the reader threads of each account set. Missing: one a core, at most 8;
// 0 keeps every request on the set's thread.
unsigned ReadThreadsSetting(const CConfigStore& config) {
  const std::string text = SettingValue(config, "ReadThreads");
  if (text.empty()) return CReaderPool::DefaultSize();
  const int n = TextToInt(text);
  return n < 0 ? 0u : static_cast<unsigned>(n);
}

// A number of seconds of the configuration: `missing` when it is not there; 0: no limit.
int SecondsSetting(const CConfigStore& config, ServerSettingName name, int missing) {
  const std::string text = SettingValue(config, name);
  if (text.empty()) return missing;
  const int n = TextToInt(text);
  return n < 0 ? 0 : n;
}

// A transport limit of the configuration in whole seconds: `missing` when it is not there
// or below one second (a connection is never held without a bound).
std::chrono::milliseconds TransportSeconds(const CConfigStore& config, ServerSettingName name,
                                           std::chrono::milliseconds missing) {
  const std::string text = SettingValue(config, name);
  const int n = text.empty() ? 0 : TextToInt(text);
  return n < 1 ? missing : std::chrono::milliseconds(std::chrono::seconds(n));
}

// A count of the configuration: `missing` when it is not there or below one.
int CountSetting(const CConfigStore& config, ServerSettingName name, int missing) {
  const std::string text = SettingValue(config, name);
  const int n = text.empty() ? 0 : TextToInt(text);
  return n < 1 ? missing : n;
}

// Whether the account set has no user at all: a new one, or one whose first start did not
// get as far as its administrator.
bool WithoutUsers(plat::db::Database& db) {
  auto rs = db.QueryBound("SELECT COUNT(*) FROM " + QuoteIdent("UserInfo", db.engine()), {},
                          plat::db::RecordsetType::ForwardOnly);
  return rs->GetValue(0).AsLong() == 0;
}

// Gives a new account set its administrator, with a password that is never built in.
// `note` takes its log line. Two sets opened at once on their own threads ask for the
// installation's one password one after the other.
void CreateAdministrator(CServerApp& app, plat::db::Database& db, int number,
                         const std::function<void(const std::string&)>& note) {
  static plat::Mutex password_lock;
  AdminPassword secret;
  {
    plat::MutexLock hold(password_lock);
    secret = ObtainAdminPassword(app.AppDir());
  }
  if (secret.password.empty()) {
    throw std::runtime_error("cannot write the administrator's password to " + secret.source);
  }
  plat::db::Transaction transaction(db);  // the password and the row, or neither
  StoreCredential(db, "admin", "001", secret.password);
  CUserInfoRecord admin;
  admin.userid = "admin";
  admin.CompCode = "001";
  admin.username = GBK_TEXT("管理员");
  admin.status = GBK_TEXT("正常");
  admin.userright = GBK_TEXT("一级");
  admin.updatetime = NowStamp();
  std::vector<plat::db::Value> values;
  for (size_t i = 0; i < admin.desc().columns.size(); ++i) values.push_back(admin.GetValue(static_cast<int>(i)));
  std::string marks;
  for (size_t i = 0; i < values.size(); ++i) marks += i == 0 ? "?" : ", ?";
  db.ExecuteBound("INSERT INTO " + QuoteIdent("UserInfo", db.engine()) + " VALUES (" + marks + ")", values);
  transaction.Commit();
  note(GBK_TEXT("账套") + FormatInt(number) + ": administrator admin, password from " + secret.source);
}

}  // namespace

void CServerRuntime::OpenAccountSet(CServerApp& app, const AccountSetSettings& set) {
  // What SQLite takes to open the set is its set's.
  const plat::db::SqliteMemoryOwner memory(set.number);
  CDbGateway& gw = *Gateway(set.number);
  AccountSetAccess& access = access_[static_cast<size_t>(set.number)];
  access = AccountSetAccess{};
  access.number = set.number;
  access.gateway = &gw;
  access.on_set = [this, n = set.number](std::function<void()> task) {
    if (engine_) {
      engine_->pool().RunOnLane(n, std::move(task));
    } else {
      task();
    }
  };
  gw.SetChangeSink([this](const CMessageRecord& change, int account_set) { Announce(change, account_set); });
  if (set.odbc) {
    access.odbc = true;
    access.connect = OdbcConnectText(set.data_server, set.uid, set.pwd);
  } else {
    access.file = AccountSetPath(app.AppDir(), set.data_server);
  }
  // Opened on the set's own thread before its first pass (OpenAtStart), so that no set's
  // database or file holds the start of the others.
  Waiting& w = waiting_[static_cast<size_t>(set.number)];
  w = Waiting{set, nullptr};
  w.at_start = true;
}

void CServerRuntime::OpenSqliteSet(CServerApp& app, const AccountSetSettings& set, const Notes& note) {
  const std::string& path = access_[static_cast<size_t>(set.number)].file;
  {
    const bool fresh = !std::filesystem::exists(path);
    if (fresh && std::filesystem::path(path).has_parent_path()) {
      std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    }
    auto db = plat::db::OpenSqlite(path, fresh);
    plat::db::UseDurableLog(*db);
    EnsureDescribedTables(*db);
    if (WithoutUsers(*db)) {
      CreateAdministrator(app, *db, set.number, note);
    }
  }
  Gateway(set.number)->OpenDao(path);
}

void CServerRuntime::OpenOdbcSet(CServerApp& app, const AccountSetSettings& set,
                                 std::unique_ptr<plat::db::Database> db, const Notes& note, std::string* client_uid) {
  // A database without the tables gets them, and its administrator, on the connection made
  // for the open; then the gateway opens on it.
  if (const std::string refused = EnsureDescribedTables(*db); !refused.empty()) {
    note(GBK_TEXT("账套") + FormatInt(set.number) +
                    ": the functions of client SQL (jet_nz, jet_mid, ...) could not be made in its database, "
                    "client statements that call Nz, Mid, Left, Right, Len, Val or Format fail: " +
                    RejectText(refused));
  }
  for (const std::string& line : CompareTextsWithoutTrailingBlanks(*db)) {
    note(GBK_TEXT("账套") + FormatInt(set.number) + ": " + line);
  }
  if (const std::string apart = KeepCredentialsApart(*db); !apart.empty()) {
    note(GBK_TEXT("账套") + FormatInt(set.number) + ": " + apart);
  }
  if (WithoutUsers(*db)) CreateAdministrator(app, *db, set.number, note);
  ClientLogin client;
  const std::string without_client =
      ArrangeClientRole(*db, ClientLogin{set.client_uid, set.client_pwd, {}}, ClientPasswordPath(app.AppDir(), set.number),
                        client_passwords_, &client);
  // The connection made for the open serves the set: its readers' and the client role's
  // are opened beside each other (OpenReaders), so that a host of the data source that
  // takes a connect's time costs the set's open two shares of it, not one for each
  // connection.
  CDbGateway& gateway = *Gateway(set.number);
  gateway.OpenOdbc(set.data_server, set.uid, set.pwd, std::move(db));
  if (!client.uid.empty()) {
    gateway.NameClientLogin(OdbcConnectText(set.data_server, client.uid, client.pwd));
    *client_uid = client.uid;
  }
  if (!client.refused.empty()) gateway.RefuseClientStatements(client.refused);
  if (!without_client.empty()) note(GBK_TEXT("账套") + FormatInt(set.number) + ": " + RejectText(without_client));
}

void CServerRuntime::Note(CServerApp& app, const std::string& line) {
  if (lanes_started_) {
    app.PostLogLine(line);
  } else {
    AppendToLogView(line);
  }
}

void CServerRuntime::RefusedOpen(CServerApp& app, int n, const std::string& why) {
  Waiting& w = waiting_[static_cast<size_t>(n)];
  Gateway(n)->SetUnavailable(why);
  if (w.refused == 0) {
    Note(app, GBK_TEXT("账套") + FormatInt(n) +
                    ": unavailable, its database refuses to open (it is tried again in the background): " +
                    RejectText(why));
  }
  w.renewal.reset();
  w.retry_at = std::chrono::steady_clock::now() + CConnectionRenewal::Delay(w.refused);
  ++w.refused;
}

void CServerRuntime::OpenAtStart(CServerApp& app, int n) {
  Waiting& w = waiting_[static_cast<size_t>(n)];
  if (!w.at_start) return;
  // However the open ends, it is no longer the first open that the start-up notes.
  struct Done {
    CServerRuntime& runtime;
    int n;
    ~Done() { runtime.FirstOpenDone(n); }
  } done{*this, n};
  std::unique_ptr<plat::db::Database> db;
  if (w.set.odbc) {
    try {
      db = plat::db::OpenOdbc(access_[static_cast<size_t>(n)].connect, CConnectionRenewal::kLoginTimeoutSeconds);
    } catch (const std::exception& e) {
      // The other account sets serve meanwhile; this one is opened in the background.
      w.renewal = std::make_unique<CConnectionRenewal>(access_[static_cast<size_t>(n)].connect);
      w.at_start = false;
      Gateway(n)->SetUnavailable(e.what());
      Note(app, GBK_TEXT("账套") + FormatInt(n) +
                    ": unavailable, its database cannot be reached (it is opened again in the background): " +
                    RejectText(e.what()));
      return;
    }
  }
  OpenOn(app, n, std::move(db));
}

plat::Mutex& CServerRuntime::DatabaseLock(const std::string& connect) {
  plat::MutexLock hold(database_locks_lock_);
  std::unique_ptr<plat::Mutex>& lock = database_locks_[connect];
  if (!lock) lock = std::make_unique<plat::Mutex>();
  return *lock;
}

void CServerRuntime::FirstOpenDone(int n) {
  plat::MutexLock hold(first_opens_lock_);
  first_opening_[static_cast<size_t>(n)] = false;
}

void CServerRuntime::NoteLateFirstOpens() {
  std::vector<int> opening;
  {
    plat::MutexLock hold(first_opens_lock_);
    for (int n = 1; n <= kAccountSets; ++n) {
      if (first_opening_[static_cast<size_t>(n)] && !reported_late_[static_cast<size_t>(n)]) opening.push_back(n);
    }
  }
  for (int n : opening) {
    reported_late_[static_cast<size_t>(n)] = true;
    AppendToLogView(GBK_TEXT("账套") + FormatInt(n) + ": its database has not answered within " +
                    FormatInt(static_cast<int>(kFirstOpenNote.count())) +
                    " s; the other account sets serve meanwhile, its requests wait for it");
  }
}

void CServerRuntime::OpenWaitingSet(CServerApp& app, int n) {
  Waiting& w = waiting_[static_cast<size_t>(n)];
  if (!w.renewal && w.refused == 0) return;
  if (!w.renewal) {
    if (std::chrono::steady_clock::now() < w.retry_at) return;
    // An SQLite set's file is simply tried again here.
    if (!w.set.odbc) return OpenOn(app, n, nullptr);
    w.renewal = std::make_unique<CConnectionRenewal>(access_[static_cast<size_t>(n)].connect);
  }
  std::unique_ptr<plat::db::Database> db = w.renewal->Take();
  if (!db) {
    const std::string error = w.renewal->last_error();
    if (!error.empty()) Gateway(n)->SetUnavailable(error);
    return;
  }
  OpenOn(app, n, std::move(db));
}

void CServerRuntime::OpenOn(CServerApp& app, int n, std::unique_ptr<plat::db::Database> db) {
  Waiting& w = waiting_[static_cast<size_t>(n)];
  const bool at_start = w.at_start;
  w.at_start = false;
  CDbGateway& gw = *Gateway(n);
  // The open's own lines are shown once it has ended, an open set's by the task that tells
  // the main thread: whoever reads them (the administrator's) finds the tools reach it.
  std::vector<std::string> lines;
  const Notes note = [&lines](const std::string& line) { lines.push_back(line); };
  std::string client_uid;
  try {
    if (w.set.odbc) {
      // Two sets on one database make its tables one after the other.
      plat::MutexLock making(DatabaseLock(access_[static_cast<size_t>(n)].connect));
      OpenOdbcSet(app, w.set, std::move(db), note, &client_uid);
    } else {
      OpenSqliteSet(app, w.set, note);
    }
    ConvertPlainPasswords(gw, &password_pool_);
  } catch (const std::exception& e) {
    for (const std::string& line : lines) Note(app, line);
    // Reached and refused (a damaged file, a client's object where a server table belongs,
    // the administrator's password that cannot be written, the connection lost again on
    // the way): the set is unavailable and tried again after a growing wait; the others
    // serve meanwhile.
    RefusedOpen(app, n, e.what());
    return;
  }
  w.renewal.reset();
  w.refused = 0;
  gw.SetUnavailable(std::string());
  OpenReaders(app, n, client_uid, note);
  // Before the main thread hears of the open, so that it never notes as late a set that
  // it has heard is open.
  if (at_start) FirstOpenDone(n);
  // What the main thread keeps of the set: the tools reach it from now on, and set 1 gets
  // the automatic-backup rows a first start kept for it.
  app.PostTask([this, &app, n, at_start, lines = std::move(lines)] {
    access_[static_cast<size_t>(n)].open = true;
    for (const std::string& line : lines) AppendToLogView(line);
    // Once for a set that opens late, also one whose first open was noted as late.
    if (!at_start || reported_late_[static_cast<size_t>(n)]) {
      AppendToLogView(GBK_TEXT("账套") + FormatInt(n) + ": available, its database is open");
    }
    if (n == 1 && seed_defaults_) {
      SeedOnSetOne(app, std::move(*seed_defaults_));
      seed_defaults_.reset();
    }
  });
}

void CServerRuntime::OpenReaders(CServerApp& app, int account_set, const std::string& client_uid, const Notes& note) {
  CDbGateway& gateway = *Gateway(account_set);
  // The client role's connection of the set opens beside the readers' connections, which
  // take the login it names.
  std::string client_refused;
  const auto open_client = [&gateway, &client_refused] {
    try {
      gateway.OpenClientLogin();
    } catch (const std::exception& e) {
      client_refused = e.what();
    }
  };
  std::thread beside;
  if (!client_uid.empty()) {
    try {
      beside = std::thread(open_client);
    } catch (const std::system_error&) {
      open_client();  // no thread left: it opens here, before the readers
    }
  }
  std::unique_ptr<CReaderPool> made;
  {
    // Joined at the end of the readers' open, however it ends.
    struct Joined {
      std::thread& thread;
      ~Joined() {
        if (thread.joinable()) thread.join();
      }
    } joined{beside};
    if (const unsigned threads = read_threads_; threads > 0) {
      std::function<bool()> may_open;
      if (reader_hold_.enabled()) may_open = [this] { return reader_hold_.Pass(); };
      try {
        made = std::make_unique<CReaderPool>(gateway, threads, may_open);
      } catch (const plat::db::DbError& e) {
        Note(app, GBK_TEXT("账套") + FormatInt(account_set) +
                        ": no reader connection, every request on the main thread: " + RejectText(e.what()));
      }
    }
  }
  if (!client_refused.empty()) {
    gateway.NameClientLogin(std::string());
    if (made) made->FollowClientLogin();
    note(GBK_TEXT("账套") + FormatInt(account_set) + ": " +
         RejectText("client statements run as the set's role: the client role " + client_uid + " cannot log in (" +
                    client_refused + ")"));
  }
  if (!made) return;
  auto& kept = readers_[static_cast<size_t>(account_set)];
  kept = std::move(made);
  published_readers_[static_cast<size_t>(account_set)].store(kept.get(), std::memory_order_release);
  if (handler_) handler_->ReadersOpened();
}

bool CServerRuntime::StartEngine(CServerApp& app, int port) {
  // Every connection takes descriptors: the server takes all that it may have.
  const int64_t files = plat::RaiseOpenFileLimit();
  CNetSettings settings;
  settings.listenPort = port;
  settings.window = app.ReplyWindow();
  settings.transportKey = SettingValue(app.Config(), "TransportKey");
  settings.appDir = app.AppDir();
  settings.maxUnreadAnswers = TransportSeconds(app.Config(), "UnreadAnswersLimit", settings.maxUnreadAnswers);
  settings.maxReplyStall = TransportSeconds(app.Config(), "ReplyStallLimit", settings.maxReplyStall);
  settings.loginLimit = TransportSeconds(app.Config(), "LoginLimit", settings.loginLimit);
  settings.strangersPerAddress = CountSetting(app.Config(), "UnloggedPerAddress", settings.strangersPerAddress);
  settings.strangersInAll = CountSetting(app.Config(), "UnloggedInAll", 0);
  settings.maxUploadBytes = static_cast<std::size_t>(MebibytesSetting(app.Config(), "FileUploadLimit", 2048));
  settings.maxFolderBytes = static_cast<std::size_t>(MebibytesSetting(app.Config(), "FileFolderLimit", 8192));
  std::string problem;
  if (!ValidateTransportKey(settings.transportKey, &problem)) {
    throw std::runtime_error("TransportKey: " + problem);
  }
  SessionServices services;
  services.gateway = [this](int n) { return Gateway(n); };
  services.webFlag = app.WebFlag();
  services.clientSqlSeconds = SecondsSetting(app.Config(), "SqlTimeLimit", 30);
  services.requestSeconds = SecondsSetting(app.Config(), "RequestTimeLimit", SessionServices::kDefaultRequestSeconds);
  services.resultBytes = MebibytesSetting(app.Config(), "ResultMemoryLimit", SessionServices::kDefaultResultMiB);
  // No row of any read may take more than one connection's results may hold.
  plat::db::SetRowBytesLimit(services.resultBytes, "ResultMemoryLimit");
  services.allResultsBytes =
      MebibytesSetting(app.Config(), "TotalResultMemoryLimit", SessionServices::kDefaultAllResultsMiB);
  services.accountSets = set_count_;
  // Each set's clients count what the server holds for them in the set's share of
  // TotalResultMemoryLimit (one share for all with one set).
  plat::memory::SetAccountSets(set_count_);
  for (int share = 0; share < plat::memory::kShares; ++share) {
    plat::memory::SetBound(share, services.allResultsBytes / std::max(1, set_count_));
  }
  settings.connectionPart = services.resultBytes;
  // One set's client statements keep at most every core busy, never more threads than
  // that: another set's password checks and statements find their share of the machine.
  services.statementsAtOnce = plat::TaskPool::DefaultSize();
  // Both written from the threads of the sets.
  services.logView = [](const std::string& line) {
    if (CServerApp* a = TheApp()) a->PostLogLine(line);
  };
  services.loginLog = [this, &app](const std::string& text) {
    plat::MutexLock hold(login_log_lock_);
    app.LoginLog().Write(text);
  };
  services.accountSetHeld = [this](int n) { return runner_ && runner_->Holds(n); };
  services.batch = [this](int lane) {
    return lane >= 0 && lane <= kAccountSets ? &batches_[static_cast<size_t>(lane)] : nullptr;
  };
  services.passwordPool = &password_pool_;
  services.readers = [this](int n) { return Readers(n); };
  if (sync_hold_.enabled()) services.syncHook = [this] { sync_hold_.Pass(); };
  if (sync_start_hold_.enabled()) services.syncStartHook = [this] { sync_start_hold_.Pass(); };
  if (read_hold_.enabled()) services.readHook = [this] { read_hold_.Pass(); };
  if (end_hold_.enabled()) settings.endHook = [this] { end_hold_.Pass(); };
  if (left_hold_.enabled()) settings.leftHook = [this] { left_hold_.Pass(); };
  if (login_finish_hold_.enabled()) services.loginFinishHook = [this] { login_finish_hold_.Pass(); };
  if (login_hold_.enabled()) settings.loginQueuedHook = [this] { return login_hold_.Pass(); };
  // A check made to fail at its hold finds no memory for its work, as one may.
  if (check_hold_.enabled()) {
    services.checkHook = [this] {
      if (!check_hold_.Pass()) throw std::bad_alloc();
      return true;
    };
  }
  if (hold_wait_hold_.enabled()) services.holdWaitHook = [this] { hold_wait_hold_.Pass(); };
  engine_ = std::make_unique<CServerEngine>(
      settings, [](const std::string& command) {
        if (CServerApp* a = TheApp()) a->PostCommand(command);
      },
      [](const std::string& line) {
        if (CServerApp* a = TheApp()) a->PostLogLine(line);
      },
      [](const SessionEnd& end) {
        if (CServerApp* a = TheApp()) a->PostSessionEnd(end);
      });
  services.pool = &engine_->pool();
  Note(app, "open files: " + (files == INT64_MAX ? std::string("no limit") : std::to_string(files)) +
                ", connections without a login: at most " + std::to_string(engine_->pool().StrangersInAll()));
  handler_ = std::make_unique<CSessionHandler>(services);
  engine_->pool().SetHandler(handler_.get());
  if (!engine_->Start()) throw std::runtime_error(engine_->Failure());
  pool_adapter_ = std::make_unique<PoolAdapter>(*engine_);
  app.SetPool(pool_adapter_.get());
  PlugTools(app);
  // Each set's passes on a thread of its own, which looks after its set's connection
  // between them. Every set is opened there, before its first pass, and a set that could
  // not be opened is opened there once its database or file takes it, so that no set holds
  // the start of the others: the port accepts at once, and a set still opening keeps only
  // its own requests waiting. One whose database has not answered after kFirstOpenNote is
  // noted in the log (NoteLateFirstOpens, on the main thread's timer).
  lanes_started_ = true;
  bool odbc = false;
  {
    plat::MutexLock hold(first_opens_lock_);
    for (int n = 1; n <= set_count_; ++n) {
      const Waiting& w = waiting_[static_cast<size_t>(n)];
      first_opening_[static_cast<size_t>(n)] = w.at_start;
      odbc = odbc || (w.at_start && w.set.odbc);
    }
  }
  if (odbc) plat::db::PrepareOdbc();
  engine_->pool().StartLanes(
      set_count_ + 1,
      [this, &app](int lane) {
        if (lane < 1 || lane > kAccountSets || (runner_ && runner_->Holds(lane))) return;
        OpenWaitingSet(app, lane);
        Gateway(lane)->KeepConnected();
      },
      [this, &app](int lane) {
        if (lane <= kAccountSets) OpenAtStart(app, lane);
      });
  app.SetTimer(kFirstOpenTimer, kFirstOpenNote);
  return true;
}

void CServerRuntime::PlugTools(CServerApp& app) {
  runner_ = std::make_unique<CToolRunner>([&app](std::function<void()> task) { app.PostTask(std::move(task)); });
  // On the tool's thread, for each set a tool's work holds: the set is marked held before
  // the tool takes its lock, so that the set's thread, which runs the pass that holds the
  // lock now, serves nothing more; the tool waits for that pass. The gateway carries no
  // batch while the tool has it, whose state the set's passes change. At the work's end
  // the batch is given back, the lock let go, the hold cleared, and the set's thread asked
  // for a pass: it runs what waited for the hold (the logouts noted meanwhile, the daily
  // backup's reads) and then serves the waiting requests.
  runner_->SetHoldListener([this](int n, bool held) {
    if (!held) engine_->pool().PostPass(n);
  });
  // The lane's lock is held from the call that takes it to the one that gives it back,
  // across the tool's work: the analysis follows no lock from one call to another.
  runner_->SetSetGuard([this](int n, bool take) NO_THREAD_SAFETY_ANALYSIS {
    plat::Mutex& owner = engine_->pool().LaneLock(n);
    CDbGateway* gateway = Gateway(n);
    if (take) {
      owner.Lock();
      gateway->SetBatch(nullptr);
    } else {
      gateway->SetBatch(&batches_[static_cast<size_t>(n)]);
      owner.Unlock();
    }
  });
  ToolServices services;
  services.access = [this](int n) { return Access(n); };
  services.app_dir = app.AppDir();
  services.work_db = app.AppDir() + "/Data/SampleData.mdb";
  services.backup_folder = app.BackupFolder();
  services.staging = StagingRoot(app.AppDir());
  services.own_files = {app.AppDir() + "/" + kLoginLogName, app.AppDir() + "/" + kConfigFileName};
  for (int n = 1; n <= kAccountSets; ++n) services.own_files.push_back(ClientPasswordPath(app.AppDir(), n));
  services.own_folders = {app.AppDir() + "/" + kControlFolder, app.AppDir() + "/" + kFileFolder};
  // A copy that a tool killed while it was staged (a restore's holds the users' password
  // hashes) goes at the next start; unless a set's file or the backups were configured in
  // that folder, which is then left as it is.
  {
    std::string inside = InStaging(services.staging, app.BackupFolder()) ? app.BackupFolder() : std::string();
    for (int n = 1; n <= CToolRunner::kAccountSets && inside.empty(); ++n) {
      const AccountSetAccess set = Access(n);
      if (!set.odbc && InStaging(services.staging, set.file)) inside = set.file;
    }
    std::vector<std::string> notes;
    const std::string why = inside.empty() ? ClearStaging(services.staging, &notes)
                                           : "the folder of the tools' staged copies holds " + ShownPath(inside) +
                                                 ", which it is not for: what lies in it stays";
    for (const std::string& note : notes) app.PostLogLine(note);
    if (!why.empty()) app.PostLogLine(why);
  }
  services.backup_hour = &backup_hour_;
  services.log = [&app](const std::string& line) { app.PostLogLine(line); };
  if (tool_hold_.enabled()) {
    services.work_done_hook = [this] { tool_hold_.Pass(); };
    services.point_hook = [](const std::string& point) { CHoldPoint(point).Pass(); };
  }
  services.on_set = [this](int n, std::function<void()> task) { engine_->pool().RunOnLane(n, std::move(task)); };
  services.to_main = [&app](std::function<void()> task) { app.PostTask(std::move(task)); };
  services.wait_serving = [&app](const std::function<bool()>& ready) { return app.WaitServing(ready); };
  services.request_seconds =
      SecondsSetting(app.Config(), "RequestTimeLimit", SessionServices::kDefaultRequestSeconds);
  tools_ = std::make_unique<CToolCommands>(app.Frame(), *runner_, services);
  tools_->Plug();
}

// A logout is carried out on the thread of its set, between its passes; while a tool holds
// the set it waits there with the set's other tasks and runs before the requests that waited
// beside it, so that it never marks offline a user who logged in again meanwhile.
void CServerRuntime::Offline(const SessionEnd& end) {
  if (!handler_ || !engine_) return;
  engine_->pool().RunOnLane(end.accountSet, [this, end] { handler_->UserOffline(end); });
}

void CServerRuntime::SeedOnSetOne(CServerApp& app, std::vector<AutoBackupRow> defaults) {
  // Clients may be served already: set 1's gateway is its thread's, which seeds the rows
  // and posts the hour it read or wrote to the main thread.
  CDbGateway* gw = Gateway(1);
  auto task = [this, &app, gw, defaults = std::move(defaults)] {
    auto hour = std::make_shared<CGlobalConfigRecord>();
    std::string error;
    try {
      SeedAutoBackup(*gw, defaults, *hour);
    } catch (const std::exception& e) {
      error = e.what();
    }
    app.PostTask([this, hour, error] {
      if (error.empty()) {
        backup_hour_ = *hour;
      } else {
        // Rows that the set's own database refuses (a trigger, a CHECK) end nothing: the
        // set serves, without an automatic backup, as without an hour row.
        AppendToLogView(GBK_TEXT("账套1: the automatic backup's settings cannot be read or written, "
                                 "no automatic backup runs: ") +
                        RejectText(error));
      }
    });
  };
  if (engine_) {
    engine_->pool().RunOnLane(1, std::move(task));
  } else {
    task();
  }
}

void CServerRuntime::OnAutoBackupTimer() {
  if (!AutoBackupTick(NowStamp(), backup_hour_)) return;
  if (tools_) tools_->RunAutoBackup();
}

void CServerRuntime::Plug(CServerApp& app) {
  CServerApp::Hooks& h = app.hooks();
  h.open_local_db = [](const std::string& path) {
    // The installation's work file, which the tools read (templates, the empty container
    // of a backup): made when missing, and given the tables described since it was made.
    // The rules use each account set's own local work database instead (CDbGateway::LocalDb).
    CLocalDb work;
    work.Open(path, "");
  };
  h.open_account_sets = [this, &app](const std::vector<AccountSetSettings>& sets) {
    plat::db::SetSqliteMemoryLimit(MebibytesSetting(app.Config(), "SqliteMemoryLimit", kDefaultSqliteMemoryMiB));
    set_count_ = static_cast<int>(sets.size());
    // Each set's share of SQLite's bound, as of the result memory's total.
    plat::db::SetSqliteMemoryShares(set_count_);
    read_threads_ = ReadThreadsSetting(app.Config());
    for (const AccountSetSettings& set : sets) OpenAccountSet(app, set);
  };
  h.start_engine = [this, &app](int port) { return StartEngine(app, port); };
  h.seed_auto_backup = [this, &app](const std::vector<AutoBackupRow>& defaults) {
    // An account set 1 that is not open yet gets its rows when it opens.
    if (!access_[1].open) {
      seed_defaults_ = std::make_unique<std::vector<AutoBackupRow>>(defaults);
      return;
    }
    SeedOnSetOne(app, defaults);
  };
  app.Frame().SetTimerHandler([this](int timer_id) {
    if (timer_id == kAutoBackupTimer) OnAutoBackupTimer();
    if (timer_id == kFirstOpenTimer) NoteLateFirstOpens();
  });
  h.user_offline = [this](const SessionEnd& end) { Offline(end); };
  h.shutdown = [this] { Stop(); };
}
