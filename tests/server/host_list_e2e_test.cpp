// The real server on a PostgreSQL account set whose data source names several hosts, the
// first of which cannot serve: the set is served by the one that answers, the log names
// it, and a save and its read answer as stored. A first host that completes its startup
// and then answers nothing is passed over within its share of the connect's time, and so
// is it by the renewal of a lost connection, which begins with the host after it. A login
// sent as the port opens, with the set's readers to open behind a first host that never
// answers, is answered within the 10 s that a set's connect at start-up may take; and one
// sent once every connection of a set behind three such hosts is cut, its synchronisation
// on a reader whose connection is opened again too, ends by its deadline.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tables/system/Admin.h"
#include "tests/support/e2e_helpers.h"
#include "tests/support/pg_proxy.h"
#include "tests/support/sanitized.h"
#include "tests/support/table_template.h"
#include "tests/support/time_scale.h"

namespace {

using Clock = std::chrono::steady_clock;
using testsupport::AdminLogin;
using testsupport::ServerProcess;

// A loopback port that listens and never accepts: a connect's startup to it goes unanswered.
class SilentListener {
 public:
  SilentListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd_, 16) == 0 &&
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
      port_ = ntohs(a.sin_port);
    }
  }
  ~SilentListener() {
    if (fd_ >= 0) ::close(fd_);
  }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// The first host of each case, in front of the suite's cluster.
enum class First { kSilent, kNoName, kMute };

TEST(HostListTest, TheSetIsServedByTheHostThatAnswers) {
  std::string why;
  auto place = testdb::Place::Make(testdb::Kind::Postgres, testdb::EveryTable(), &why);
  if (!place) GTEST_SKIP() << why;
  const char* port = std::getenv("LEDGER_TEST_PG_PORT");
  if (port == nullptr) GTEST_SKIP() << "LEDGER_TEST_PG_PORT is not set";
  SilentListener silent;
  ASSERT_GT(silent.port(), 0);
  auto mute = testdb::PgProxy::Start(std::atoi(port), &why);
  ASSERT_TRUE(mute) << why;
  mute->MuteAfterStartup(true);
  const std::string pg = port;
  struct Case {
    const char* name;
    First first;
    std::string servers, ports;
  } cases[] = {
      {"a silent first host", First::kSilent, "127.0.0.1,127.0.0.1", std::to_string(silent.port()) + "," + pg},
      {"a first name that does not resolve", First::kNoName, "ledger-no-such-host.invalid,127.0.0.1", pg + "," + pg},
      {"a first host that completes its startup and then answers nothing", First::kMute, "127.0.0.1,127.0.0.1",
       std::to_string(mute->port()) + "," + pg},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ServerProcess server;
    const std::string config =
        ServerProcess::Config(1, "N", place->dsn() + ";Servername=" + c.servers + ";Port=" + c.ports, place->uid(),
                              place->pwd()) +
        "ReadThreads 0\n";
    ASSERT_TRUE(server.Start(config)) << server.Output();
    EXPECT_TRUE(server.WaitForOutput("of the data source's database servers, 127.0.0.1:" + pg + " answered"))
        << server.Output();
    auto admin = testsupport::LoggedIn(server, AdminLogin());
    ASSERT_TRUE(admin);
    const std::string code = "HL" + std::to_string(++n);
    EXPECT_EQ(testsupport::Ask(*admin, testsupport::DistrictSave(code, "host list")).dest, "Y");
    EXPECT_EQ(testsupport::Ask(*admin, testsupport::DistrictRead(code)).dest, "Y");
    if (c.first != First::kMute) continue;
    // The renewal of the set's lost connection begins with the host after the one that
    // failed its set-up: the mute host sees no startup more.
    const int startups = mute->Startups();
    EXPECT_GE(startups, 1);
    place->Connect()->Execute(
        "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = current_database() AND "
        "pid <> pg_backend_pid()");
    EXPECT_EQ(testsupport::Ask(*admin, testsupport::DistrictSave(code, "renewed")).dest, "Y");
    EXPECT_TRUE(server.WaitForOutput("the connection to the database is lost")) << server.Output();
    EXPECT_TRUE(server.WaitForOutput("the connection to the database is open again")) << server.Output();
    EXPECT_EQ(mute->Startups(), startups);
  }
}

// A set behind a first host that never answers, its eight readers' connections to open too:
// each connect gives that host its share of the connect's 5 s, the readers' beside each
// other, so that a login sent as the port opens is answered within 10 s.
TEST(HostListTest, ALoginAtTheStartIsAnsweredWithinTheSetsConnectTime) {
  std::string why;
  auto place = testdb::Place::Make(testdb::Kind::Postgres, testdb::EveryTable(), &why);
  if (!place) GTEST_SKIP() << why;
  const char* port = std::getenv("LEDGER_TEST_PG_PORT");
  if (port == nullptr) GTEST_SKIP() << "LEDGER_TEST_PG_PORT is not set";
  SilentListener silent;
  ASSERT_GT(silent.port(), 0);
  ServerProcess server;
  const std::string config =
      ServerProcess::Config(1, "N",
                            place->dsn() + ";Servername=127.0.0.1,127.0.0.1;Port=" + std::to_string(silent.port()) +
                                "," + port,
                            place->uid(), place->pwd()) +
      "ReadThreads 8\n";
  ASSERT_TRUE(server.Start(config)) << server.Output();
  const Clock::time_point sent = Clock::now();
  testsupport::SessionClient client;
  ASSERT_TRUE(client.Connect(server.port()));
  const std::string answer = client.Login(AdminLogin());
  const Clock::duration after = Clock::now() - sent;
  EXPECT_EQ(answer.substr(0, 2), "Y:") << server.Output();
  EXPECT_LE(after, std::chrono::seconds(10) * testsupport::TimeScale())
      << std::chrono::duration_cast<std::chrono::milliseconds>(after).count() << " ms";
  // Under the sanitizers eight connects at once may not end within their share of the 5 s:
  // the set then serves without readers, its login answered all the same.
  if (!testsupport::kSanitized) {
    EXPECT_EQ(server.Output().find("no reader connection"), std::string::npos) << server.Output();
  }
}

// Hosts A, C and D of the list never answer, B is the suite's cluster; every connection of
// the set is cut, then a user logs in: its look-up waits for the set's renewal, its
// synchronisation for its reader's reopen, each behind the three silent hosts, within the
// login's one deadline. Its answer and its "END" (or the end of its connection) come within
// its limit and the grace of its sending, and a second.
TEST(HostListTest, ALoginBehindSilentHostsAfterEveryConnectionIsCutEndsByItsDeadline) {
  std::string why;
  auto place = testdb::Place::Make(testdb::Kind::Postgres, testdb::EveryTable(), &why);
  if (!place) GTEST_SKIP() << why;
  const char* port = std::getenv("LEDGER_TEST_PG_PORT");
  if (port == nullptr) GTEST_SKIP() << "LEDGER_TEST_PG_PORT is not set";
  SilentListener a, c, d;
  ASSERT_TRUE(a.port() > 0 && c.port() > 0 && d.port() > 0);
  const int limit = 4 * testsupport::TimeScale();
  ServerProcess server;
  const std::string config =
      ServerProcess::Config(1, "N",
                            place->dsn() + ";Servername=127.0.0.1,127.0.0.1,127.0.0.1,127.0.0.1;Port=" +
                                std::to_string(a.port()) + "," + std::to_string(c.port()) + "," +
                                std::to_string(d.port()) + "," + port,
                            place->uid(), place->pwd()) +
      "ReadThreads 2\nRequestTimeLimit " + std::to_string(limit) + "\n";
  ASSERT_TRUE(server.Start(config)) << server.Output();
  // A login sent while the set still opens behind the silent hosts may pass its deadline.
  auto admin = testsupport::LoginOnceServed(server, AdminLogin());
  ASSERT_TRUE(admin) << server.Output();
  testsupport::SaveUser(*admin, "cut1");
  // The set and its readers have read since their connections were made.
  EXPECT_EQ(testsupport::Ask(*admin, testsupport::DistrictRead("NONE")).dest, "N");
  place->Connect()->Execute(
      "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = current_database() AND "
      "pid <> pg_backend_pid()");
  const Clock::time_point sent = Clock::now();
  testsupport::SessionClient client;
  ASSERT_TRUE(client.Connect(server.port()));
  ASSERT_TRUE(client.SendMessage(testsupport::LoginMessage(testsupport::UserLogin("cut1")), 'X'));
  const Clock::duration bound = std::chrono::seconds(limit) + std::chrono::seconds(3) + std::chrono::seconds(1);
  bool answered = false, ended = false;
  std::string answer;
  for (;;) {
    const Clock::duration left = sent + bound + testsupport::TestClient::kSafetyLimit - Clock::now();
    if (left <= Clock::duration::zero() ||
        !client.HasPendingBytes(std::chrono::duration_cast<std::chrono::milliseconds>(left))) {
      break;
    }
    CMessageRecord m;
    if (!client.Next(m)) {
      ended = true;
      break;
    }
    if (m.msgtype != "AD") continue;  // the synchronisation's rows
    CAdminRecord text;
    text.FromText(m);
    if (!answered) {
      answered = true;
      answer = text.text.substr(0, 2);
      if (answer != "Y:") break;
      continue;
    }
    if (text.text == "END") break;
  }
  const Clock::duration after = Clock::now() - sent;
  std::printf("[ timing ] a login behind silent hosts: %s after %lld ms (due within %lld ms)\n",
              ended ? "the connection ended" : answer.c_str(),
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(after).count()),
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(bound).count()));
  EXPECT_TRUE(answered || ended) << server.Output();
  EXPECT_LE(after, bound) << std::chrono::duration_cast<std::chrono::milliseconds>(after).count() << " ms, "
                          << (ended ? "the connection ended" : answer) << "\n"
                          << server.Output();
}

}  // namespace
