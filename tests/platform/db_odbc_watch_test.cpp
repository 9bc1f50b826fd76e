// PostgreSQL connections through ODBC and what watches them: the TCP keepalives and user
// timeout that notice a host that has gone, merged with what the connect text sets; the
// check of the client's connection that a backend makes while a statement runs; and the
// watcher of one data source, which cancels its statements at their limits while another
// data source's database server is stopped (SIGSTOP) in the middle of a cancel; and the
// socket of each connection, which a statement that a cancel does not end is ended by.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/db/db.h"
#include "tests/support/db_fixture.h"
#include "tests/support/pg_cluster.h"
#include "tests/support/time_scale.h"

namespace {

using plat::db::Database;
using plat::db::DbError;
using plat::db::RecordsetType;

const std::chrono::seconds kSafetyLimit{20 * testsupport::TimeScale()};

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? std::string() : std::string(v);
}

std::string Show(Database& db, const std::string& setting) {
  return db.Query("SHOW " + setting, RecordsetType::ForwardOnly)->GetValue(0).AsText();
}

// This process's TCP sockets to `port`, by descriptor, with their inodes.
std::vector<std::pair<int, std::string>> SocketsTo(int port) {
  std::vector<std::pair<int, std::string>> out;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    const std::string target = std::filesystem::read_symlink(entry.path(), ec).string();
    if (ec || target.rfind("socket:", 0) != 0) continue;
    const int fd = std::atoi(entry.path().filename().c_str());
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0 || peer.sin_family != AF_INET) continue;
    if (ntohs(peer.sin_port) == port) out.emplace_back(fd, target);
  }
  return out;
}

int TcpOption(int fd, int level, int name) {
  int value = -1;
  socklen_t len = sizeof value;
  if (::getsockopt(fd, level, name, &value, &len) != 0) return -1;
  return value;
}

// What a connect text adds to the test's data source, and the socket options that the
// connection to the database server then has.
struct Keepalives {
  std::string extra;
  int idle, interval, count, user_timeout_ms;
  std::string application;  // the application_name that the text's pqopt gives; empty: none
};

TEST(OdbcConnectionTest, KeepalivesReachTheSocketMergedWithWhatTheTextSets) {
  std::string why;
  auto place = testdb::Place::Make(testdb::Kind::Postgres, &why);
  if (!place) GTEST_SKIP() << why;
  const int port = std::atoi(Env("LEDGER_TEST_PG_PORT").c_str());
  ASSERT_GT(port, 0);
  const Keepalives cases[] = {
      {"", 10, 5, 3, 25000, ""},
      {";KeepaliveTime=40;pqopt={keepalives_count=7 application_name=kept_47}", 40, 5, 7, 25000, "kept_47"},
      {";pqopt={keepalives_interval=9 tcp_user_timeout=12000}", 10, 9, 3, 12000, ""},
      // A braced value holds semicolons; the data source's own keyword spelled otherwise.
      {";pqopt={application_name='kept;48'};keepalivetime=30", 30, 5, 3, 25000, "kept;48"},
  };
  for (const Keepalives& c : cases) {
    SCOPED_TRACE(c.extra);
    std::set<std::string> before;
    for (const auto& s : SocketsTo(port)) before.insert(s.second);
    std::unique_ptr<Database> db =
        plat::db::OpenOdbc("ODBC;DSN=" + place->dsn() + c.extra + ";UID=" + place->uid() + ";PWD=" + place->pwd());
    int seen = 0;
    for (const auto& [fd, inode] : SocketsTo(port)) {
      if (before.count(inode) != 0) continue;
      ++seen;
      EXPECT_EQ(TcpOption(fd, SOL_SOCKET, SO_KEEPALIVE), 1);
      EXPECT_EQ(TcpOption(fd, IPPROTO_TCP, TCP_KEEPIDLE), c.idle);
      EXPECT_EQ(TcpOption(fd, IPPROTO_TCP, TCP_KEEPINTVL), c.interval);
      EXPECT_EQ(TcpOption(fd, IPPROTO_TCP, TCP_KEEPCNT), c.count);
      EXPECT_EQ(TcpOption(fd, IPPROTO_TCP, TCP_USER_TIMEOUT), c.user_timeout_ms);
    }
    // The connection, and the data source's canceller with the first of its connections.
    EXPECT_GE(seen, 1);
    if (!c.application.empty()) {
      EXPECT_EQ(Show(*db, "application_name"), c.application);
    }
    // The backend looks at its client's connection while a statement runs.
    EXPECT_EQ(Show(*db, "client_connection_check_interval"), "5s");
  }
}

// A commit whose deferred checks run past the serving limit is cancelled, and PostgreSQL
// rolls its transaction back: the commit raises StatementStopped naming the limit, nothing
// of it is stored, and the connection goes on (it is not lost). A rollback, a savepoint's
// statements and a commit within the limit run as ever.
TEST(OdbcConnectionTest, ACommitPastTheServingLimitIsCancelledAndRolledBack) {
  std::string why;
  auto place = testdb::Place::Make(testdb::Kind::Postgres, &why);
  if (!place) GTEST_SKIP() << why;
  auto db = place->Connect();
  db->ExecuteBound("CREATE TABLE kv (k VARCHAR(20) PRIMARY KEY)", {});
  db->ExecuteBound(
      "CREATE FUNCTION slow_check() RETURNS trigger LANGUAGE plpgsql AS "
      "'BEGIN IF NEW.k = ''slow'' THEN PERFORM pg_sleep(100000); END IF; RETURN NULL; END'",
      {});
  db->ExecuteBound(
      "CREATE CONSTRAINT TRIGGER slow_check AFTER INSERT ON kv DEFERRABLE INITIALLY DEFERRED FOR EACH ROW "
      "EXECUTE FUNCTION slow_check()",
      {});
  const auto stored = [&](const std::string& k) {
    return place->Connect()
               ->QueryBound("SELECT count(*) FROM kv WHERE k = ?", {plat::db::Value::Text(k)},
                            RecordsetType::ForwardOnly)
               ->GetValue(0)
               .AsLong() == 1;
  };
  {
    db->Begin();
    db->ExecuteBound("INSERT INTO kv (k) VALUES ('slow')", {});
    // Only the commit runs under the limit, so only the commit can be what it stops.
    plat::db::ServingLimit limit(1);
    db->Savepoint("s");
    db->ReleaseSavepoint("s");
    std::string raised = "<no error>";
    try {
      db->Commit();
    } catch (const plat::db::StatementStopped& e) {
      raised = e.what();
    } catch (const DbError& e) {
      raised = std::string("not a stop: ") + e.what();
    }
    EXPECT_EQ(raised, plat::db::kServingTimeLimit);
    EXPECT_TRUE(limit.stopped());
  }
  EXPECT_FALSE(db->lost());
  EXPECT_FALSE(stored("slow"));
  // The connection serves on: a commit within its limit, and a rollback.
  {
    plat::db::ServingLimit limit(60);
    db->Begin();
    db->ExecuteBound("INSERT INTO kv (k) VALUES ('quick')", {});
    db->Commit();
    db->Begin();
    db->ExecuteBound("INSERT INTO kv (k) VALUES ('undone')", {});
    db->Rollback();
  }
  EXPECT_TRUE(stored("quick"));
  EXPECT_FALSE(stored("undone"));
}

// The processes of the database server whose data directory is `data`: the postmaster of
// its postmaster.pid and every process it started.
std::vector<pid_t> ServerProcesses(const std::string& data) {
  std::ifstream pidfile(data + "/postmaster.pid");
  pid_t postmaster = 0;
  pidfile >> postmaster;
  std::vector<pid_t> out;
  if (postmaster <= 0) return out;
  out.push_back(postmaster);
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(text.substr(close + 2));
    std::string state;
    pid_t parent = 0;
    fields >> state >> parent;
    if (parent == postmaster) out.push_back(static_cast<pid_t>(std::atoi(name.c_str())));
  }
  return out;
}

// The database server's processes stopped (SIGSTOP) from Stop until destruction, as a
// paused machine: its kernel still takes connections and data, nothing answers.
class StoppedServer {
 public:
  explicit StoppedServer(std::string data) : data_(std::move(data)) {}
  ~StoppedServer() {
    for (pid_t pid : stopped_) ::kill(pid, SIGCONT);
  }
  StoppedServer(const StoppedServer&) = delete;
  StoppedServer& operator=(const StoppedServer&) = delete;
  bool Stop() {
    stopped_ = ServerProcesses(data_);
    for (pid_t pid : stopped_) ::kill(pid, SIGSTOP);
    return !stopped_.empty();
  }

 private:
  std::string data_;
  std::vector<pid_t> stopped_;
};

// A client's query of `sleep` on `db`, whose limit says stop once `stop` is set: what it
// raised ("stopped" for StatementStopped). `asked` is set once the limit has said stop.
std::string StoppedQuery(Database& db, const std::atomic<bool>& stop, std::atomic<bool>& asked) {
  plat::db::ClientSqlLimit limit;
  limit.stop = [&] {
    if (!stop.load()) return false;
    asked = true;
    return true;
  };
  std::string result = "<no error>";
  try {
    plat::db::ClientSql scope(db, Database::ClientAccess::Query, limit);
    db.Query("SELECT pg_sleep(100000)", RecordsetType::ForwardOnly);
  } catch (const plat::db::StatementStopped&) {
    result = "stopped";
  } catch (const DbError& e) {
    result = e.what();
  }
  return result;
}

TEST(OdbcWatcherTest, AStoppedDatabaseServerHoldsNoOtherDataSourcesCancels) {
  std::string why;
  auto place = testdb::Place::Make(testdb::Kind::Postgres, &why);
  if (!place) GTEST_SKIP() << why;
  auto own = testdb::PgCluster::Start(&why);
  ASSERT_TRUE(own) << why;
  auto own_direct = own->Connect();
  const std::string data = Show(*own_direct, "data_directory");
  auto stalled = own->Connect();

  // A statement of the own cluster's data source under way, and that server stopped.
  std::atomic<bool> stop_stalled{false}, stalled_asked{false};
  auto stalled_result =
      std::async(std::launch::async, [&] { return StoppedQuery(*stalled, stop_stalled, stalled_asked); });
  bool sleeping = false;
  for (const auto limit = std::chrono::steady_clock::now() + kSafetyLimit;
       !sleeping && std::chrono::steady_clock::now() < limit;) {
    sleeping = own_direct
                   ->Query("SELECT count(*) FROM pg_stat_activity WHERE wait_event = 'PgSleep'",
                           RecordsetType::ForwardOnly)
                   ->GetValue(0)
                   .AsLong() > 0;
    if (!sleeping) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(sleeping);
  auto paused = std::make_unique<StoppedServer>(data);
  ASSERT_TRUE(paused->Stop());
  // Its watcher now cancels: a cancel that waits for the stopped server.
  stop_stalled = true;
  for (const auto limit = std::chrono::steady_clock::now() + kSafetyLimit;
       !stalled_asked && std::chrono::steady_clock::now() < limit;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(stalled_asked);

  // Another data source's statement is cancelled meanwhile.
  auto other = place->Connect();
  std::atomic<bool> stop_other{true}, other_asked{false};
  auto other_result = std::async(std::launch::async, [&] { return StoppedQuery(*other, stop_other, other_asked); });
  const std::future_status other_status = other_result.wait_for(kSafetyLimit);
  paused.reset();  // the server goes on, whatever happened
  ASSERT_EQ(other_status, std::future_status::ready)
      << "the other data source's statement was not cancelled while a database server was stopped";
  EXPECT_EQ(other_result.get(), "stopped");
  // Once the server goes on, its own statement is cancelled too.
  EXPECT_EQ(stalled_result.get(), "stopped");
}

// A connection whose statements the server prepared and kept is closed at once while its
// database server stands still (its processes stopped): closing waits for no answer of it.
TEST(OdbcConnectionTest, AConnectionToAStoppedServerIsClosedWithoutWaitingForIt) {
  std::string why;
  auto own = testdb::PgCluster::Start(&why);
  if (!own) GTEST_SKIP() << why;
  auto direct = own->Connect();
  const std::string data = Show(*direct, "data_directory");
  auto kept = own->Connect();
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(kept->QueryBound("SELECT ? + 1", {plat::db::Value::Long(i)}, RecordsetType::ForwardOnly)
                  ->GetValue(0)
                  .AsLong(),
              i + 1);
  }
  auto paused = std::make_unique<StoppedServer>(data);
  ASSERT_TRUE(paused->Stop());
  auto closed = std::async(std::launch::async, [&] { kept.reset(); });
  const std::future_status status = closed.wait_for(kSafetyLimit);
  paused.reset();  // the server goes on, whatever happened
  EXPECT_EQ(status, std::future_status::ready) << "closing waited for the stopped server";
  closed.get();
}

// Connections opened all at once, over loopback TCP and over a Unix-domain socket, each
// find a socket of their own to end harder: a statement whose session stands still (its
// backend stopped, as one that computes and looks at no cancel) is stopped at its limit
// and the hard end's grace on every other connection, which is lost then, and the
// connections between them, which were not stopped, serve on: none was ended through
// another's socket.
TEST(OdbcConnectionTest, EachOfConnectionsOpenedAtOnceIsEndedHarder) {
  std::string why;
  auto own = testdb::PgCluster::Start(&why);
  if (!own) GTEST_SKIP() << why;
  constexpr size_t kConnections = 8;
  for (const bool unix_domain : {false, true}) {
    SCOPED_TRACE(unix_domain ? "over a Unix-domain socket" : "over TCP");
    const std::string text = own->ConnectText(unix_domain);
    std::vector<std::future<std::unique_ptr<Database>>> opening;
    for (size_t i = 0; i < kConnections; ++i) {
      opening.push_back(std::async(std::launch::async, [&] { return plat::db::OpenOdbc(text); }));
    }
    std::vector<std::unique_ptr<Database>> connections;
    for (auto& opened : opening) connections.push_back(opened.get());
    // Every other one stands still, and goes on whatever happens.
    std::vector<pid_t> stopped;
    struct Resume {
      const std::vector<pid_t>& backends;
      ~Resume() {
        for (pid_t backend : backends) ::kill(backend, SIGCONT);
      }
    } resume{stopped};
    for (size_t i = 0; i < kConnections; i += 2) {
      stopped.push_back(static_cast<pid_t>(
          connections[i]->Query("SELECT pg_backend_pid()", RecordsetType::ForwardOnly)->GetValue(0).AsLong()));
      EXPECT_EQ(::kill(stopped.back(), SIGSTOP), 0);
    }
    std::vector<std::future<std::string>> results;
    for (size_t i = 0; i < kConnections; i += 2) {
      results.push_back(std::async(std::launch::async, [db = connections[i].get()]() -> std::string {
        plat::db::ServingLimit limit(1);
        try {
          db->Query("SELECT 1", RecordsetType::ForwardOnly);
          return "<no error>";
        } catch (const plat::db::StatementStopped& e) {
          return e.what();
        } catch (const DbError& e) {
          return std::string("not a stop: ") + e.what();
        }
      }));
    }
    const auto deadline = std::chrono::steady_clock::now() + kSafetyLimit;
    std::vector<std::future_status> ended;
    for (auto& result : results) ended.push_back(result.wait_until(deadline));
    // The sessions go on, whatever happened: a statement not ended harder ends now.
    for (pid_t backend : stopped) ::kill(backend, SIGCONT);
    for (size_t i = 0; i < kConnections; ++i) {
      if (i % 2 == 0) {
        EXPECT_EQ(ended[i / 2], std::future_status::ready) << "connection " << i << " was not ended harder";
        EXPECT_EQ(results[i / 2].get(), plat::db::kServingTimeLimit) << "connection " << i;
        EXPECT_TRUE(connections[i]->lost()) << "connection " << i;
        continue;
      }
      EXPECT_FALSE(connections[i]->lost()) << "connection " << i;
      EXPECT_EQ(connections[i]->Query("SELECT 1", RecordsetType::ForwardOnly)->GetValue(0).AsLong(), 1)
          << "connection " << i;
    }
  }
}

}  // namespace
