// The real server binary with what a stranger on the network or a careless client can make
// it keep: connections that never log in are let go at their limit and bounded per address
// and in all, a process without descriptors left refuses connections but goes on serving,
// and the files that clients leave on the host stay private and bounded.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "tables/partners/DistrictCode.h"
#include "tables/system/Admin.h"
#include "tests/support/e2e_helpers.h"
#include "tests/support/hold_point.h"

namespace {

using testsupport::AdminLogin;
using testsupport::Frame;
using testsupport::HoldPoint;
using testsupport::ServerProcess;
using testsupport::SessionClient;
using testsupport::UserLogin;

// A read of a district of company 001 that is not there.
CMessageRecord Read() { return testsupport::DistrictRead("d1"); }

// The answer frame of a file-transfer request.
Frame Ask(SessionClient& c, char letter, const std::string& payload) {
  EXPECT_TRUE(c.SendFrame(letter, payload));
  Frame f;
  EXPECT_TRUE(c.NextFrame("CLMP", f));
  return f;
}

// A connection from `source` that asks for a file without logging in, which its worker
// refuses at once; null when the server closes it instead (a bound refused it).
std::unique_ptr<SessionClient> Stranger(const ServerProcess& server, const std::string& source) {
  auto c = std::make_unique<SessionClient>();
  if (!c->ConnectFrom(source, server.port())) {
    ADD_FAILURE() << "no connection from " << source;
    return nullptr;
  }
  Frame answer;
  if (!c->SendFrame('K', "x.txt") || !c->NextFrame("L", answer)) return nullptr;
  EXPECT_EQ(answer.payload, "N");  // no session: no file
  return c;
}

// A connection that asks for nothing but a file is closed at "LoginLimit" (1 s), and so is one
// whose login was refused, counted again from the refusal; one whose login is being checked
// is not, however long the check takes, and a logged-in one is served long after the limit.
TEST(Strangers, ThatDoNotLogInAreLetGoAtTheLoginLimit) {
  ServerProcess server;
  HoldPoint check(server.UseHoldDir(), "check");
  ASSERT_TRUE(server.Start(ServerProcess::DefaultConfig() + "LoginLimit 1\n")) << server.Output();
  SessionClient admin;
  ASSERT_TRUE(admin.Connect(server.port()));
  ASSERT_EQ(admin.Login(AdminLogin()).substr(0, 2), "Y:");
  testsupport::SaveUser(admin, "u1");

  // Its password check held for longer than the limit.
  check.Arm();
  SessionClient checked;
  ASSERT_TRUE(checked.Connect(server.port()));
  ASSERT_TRUE(checked.SendMessage(testsupport::LoginMessage(UserLogin("u1")), 'X'));
  ASSERT_TRUE(check.WaitHeld());
  check.Disarm();  // the checks after it go on

  std::unique_ptr<SessionClient> reader = Stranger(server, "127.0.0.1");
  ASSERT_NE(reader, nullptr);
  SessionClient mistyped;
  ASSERT_TRUE(mistyped.Connect(server.port()));
  EXPECT_EQ(mistyped.Login("admin.wrong.1.0.001").substr(0, 1), "N");
  EXPECT_TRUE(reader->WaitForClose());
  EXPECT_TRUE(mistyped.WaitForClose());
  EXPECT_TRUE(server.WaitForOutput("connection from 127.0.0.1 closed: no login within the login limit"))
      << server.Output();

  check.Release();
  CMessageRecord answer;
  ASSERT_TRUE(checked.Next(answer));
  CAdminRecord login;
  login.FromText(answer);
  EXPECT_EQ(login.text.substr(0, 2), "Y:");
  CMessageRecord reply;
  ASSERT_TRUE(admin.Request(Read(), reply));
  EXPECT_EQ(reply.msgcode, "R2");
}

// A connection without a session is read no further than one login until it is
// answered: the file requests sent behind a login whose check is held are answered only
// after the login, then as a logged-in client's.
TEST(Strangers, AreReadNoFurtherThanTheirLoginUntilItIsAnswered) {
  ServerProcess server;
  HoldPoint check(server.UseHoldDir(), "check");
  ASSERT_TRUE(server.Start()) << server.Output();
  check.Arm();
  SessionClient client;
  ASSERT_TRUE(client.Connect(server.port()));
  ASSERT_TRUE(client.SendMessage(testsupport::LoginMessage(AdminLogin()), 'X'));
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(client.SendFrame('K', "missing.txt"));
  ASSERT_TRUE(check.WaitHeld());
  check.Disarm();
  check.Release();
  Frame first;
  ASSERT_TRUE(client.ReceiveFrame(first));
  CMessageRecord answer;
  answer.FromWireText(first.payload);
  EXPECT_EQ(answer.msgcode, "LN") << first.letter;
  for (int i = 0; i < 3; ++i) {
    Frame refused;
    ASSERT_TRUE(client.NextFrame("L", refused)) << i;
    EXPECT_EQ(refused.payload, "N");
  }
}

// "UnloggedPerAddress" 3: a fourth stranger's connection from one address is closed at
// once, and a login takes its connection out of the count, while logins of both sets from
// elsewhere are served.
TEST(Strangers, AreBoundedPerAddress) {
  ServerProcess server;
  ASSERT_TRUE(server.Start(ServerProcess::Config(2) + "UnloggedPerAddress 3\n")) << server.Output();
  {
    SessionClient admin;
    ASSERT_TRUE(admin.Connect(server.port()));
    ASSERT_EQ(admin.Login(AdminLogin()).substr(0, 2), "Y:");
    testsupport::SaveUser(admin, "u1");
  }
  std::vector<std::unique_ptr<SessionClient>> from2;
  for (int i = 0; i < 3; ++i) {
    from2.push_back(Stranger(server, "127.0.0.2"));
    ASSERT_NE(from2.back(), nullptr) << i;
  }
  EXPECT_EQ(Stranger(server, "127.0.0.2"), nullptr);
  EXPECT_TRUE(server.WaitForOutput(
      "connection from 127.0.0.2 closed: too many connections without a login from this address"))
      << server.Output();
  for (int set : {1, 2}) {
    auto c = testsupport::LoggedIn(server, AdminLogin(set));
    ASSERT_NE(c, nullptr) << set;
  }
  // A stranger that logs in leaves room for another from its address.
  ASSERT_EQ(from2[0]->Login(UserLogin("u1")).substr(0, 2), "Y:");
  from2.push_back(Stranger(server, "127.0.0.2"));
  ASSERT_NE(from2.back(), nullptr);
  EXPECT_EQ(Stranger(server, "127.0.0.2"), nullptr);
  CMessageRecord reply;
  ASSERT_TRUE(from2[0]->Request(Read(), reply));
  EXPECT_EQ(reply.msgcode, "R2");

  // Connections whose logins are under way (each try of one code from one address waits
  // for the one before and its delay) stay counted: a fourth from 127.0.0.4 is closed.
  std::vector<std::unique_ptr<SessionClient>> trying;
  for (int i = 0; i < 4; ++i) {
    trying.push_back(std::make_unique<SessionClient>());
    ASSERT_TRUE(trying.back()->ConnectFrom("127.0.0.4", server.port())) << i;
    ASSERT_TRUE(trying.back()->SendMessage(testsupport::LoginMessage("admin.wrong.1.0.001"), 'X')) << i;
  }
  EXPECT_TRUE(trying.back()->WaitForClose());
  CMessageRecord refused;
  ASSERT_TRUE(trying.front()->Next(refused));
  EXPECT_EQ(refused.msgcode, "LN");
}

// "UnloggedInAll" 4: past it a new connection is taken and the address that holds the
// most strangers gives up its oldest, so that the logins of both sets are served while the
// bound is full.
TEST(Strangers, PastTheBoundInAllTheAddressThatHoldsTheMostGivesWay) {
  ServerProcess server;
  ASSERT_TRUE(server.Start(ServerProcess::Config(2) + "UnloggedPerAddress 3\nUnloggedInAll 4\n")) << server.Output();
  std::vector<std::unique_ptr<SessionClient>> from2;
  for (int i = 0; i < 3; ++i) {
    from2.push_back(Stranger(server, "127.0.0.2"));
    ASSERT_NE(from2.back(), nullptr) << i;
  }
  std::vector<std::unique_ptr<SessionClient>> from3;
  for (int i = 0; i < 2; ++i) {
    from3.push_back(Stranger(server, "127.0.0.3"));
    ASSERT_NE(from3.back(), nullptr) << i;
  }
  EXPECT_TRUE(from2[0]->WaitForClose());
  EXPECT_TRUE(server.WaitForOutput("connection from 127.0.0.2 closed: too many connections without a login in all"))
      << server.Output();
  for (int set : {1, 2}) {
    auto c = testsupport::LoggedIn(server, AdminLogin(set));
    ASSERT_NE(c, nullptr) << set;
    CMessageRecord reply;
    ASSERT_TRUE(c->Request(Read(), reply));
    EXPECT_EQ(reply.msgcode, "R2");
  }
}

// A process with 1,024 descriptors and 2,000 connections that never log in. With the
// default bounds (a quarter of those descriptors) the strangers past the bound in all give
// way to new ones, so that the process never runs out and logins of both sets are served
// throughout; with no bound, each connection past the last descriptor is refused (logged,
// at most once a second). Either way the sessions of both sets are served throughout, and
// new logins once the strangers have gone.
struct DescriptorCase {
  const char* name;
  const char* settings;
  const char* logged;      // the log line that the flood leaves
  bool logins_throughout;  // new logins are served while the strangers come
  bool runs_out;           // the server is left with no descriptor
};

class StrangersPastTheDescriptors : public ::testing::TestWithParam<DescriptorCase> {};

// Has the server run with a hard open-file limit of `files`, which it cannot raise.
void WithOpenFileLimit(ServerProcess& server, rlim_t files) {
  const std::string wrapper = server.dir() + "/ledgerd-limited";
  std::ofstream(wrapper) << "#!/bin/sh\nulimit -S -n " << files << " && ulimit -H -n " << files << " && exec '"
                         << server.binary() << "' \"$@\"\n";
  ASSERT_EQ(::chmod(wrapper.c_str(), 0755), 0);
  server.SetBinary(wrapper);
}

// The server takes every descriptor it may have: a soft open-file limit below the hard one
// is raised at its start, logged with the bound of the strangers' connections reckoned
// from it.
TEST(Strangers, TheServerTakesTheDescriptorsItMayHave) {
  rlimit own{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &own), 0);
  if (own.rlim_max == RLIM_INFINITY || own.rlim_max < 2048) GTEST_SKIP() << "hard limit " << own.rlim_max;
  const rlimit low{1024, own.rlim_max};
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  ServerProcess server;
  const bool started = server.Start();
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &own), 0);
  ASSERT_TRUE(started) << server.Output();
  EXPECT_TRUE(server.WaitForOutput("open files: " + std::to_string(own.rlim_max) + ", connections without a login"))
      << server.Output();
  rlimit served{};
  ASSERT_EQ(prlimit(server.pid(), RLIMIT_NOFILE, nullptr, &served), 0);
  EXPECT_EQ(served.rlim_cur, own.rlim_max);
}

TEST_P(StrangersPastTheDescriptors, LeaveTheServerServing) {
  constexpr rlim_t kServerFiles = 1024;
  // Fewer under the sanitizers, whose threads cost more, but still past the descriptors.
  constexpr int kStrangers = testsupport::kSanitized ? 1200 : 2000;
  const DescriptorCase& c = GetParam();
  if (c.runs_out && testsupport::kTypesChecked) {
    GTEST_SKIP() << "the type checks of UndefinedBehaviorSanitizer need a descriptor of their own";
  }
  rlimit own{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &own), 0);
  if (own.rlim_max < kStrangers + 512) GTEST_SKIP() << "at most " << own.rlim_max << " descriptors";
  // The server runs with at most 1,024 descriptors, which its default bounds are reckoned
  // from; this process keeps room for every stranger.
  ServerProcess server;
  WithOpenFileLimit(server, kServerFiles);
  const bool started = server.Start(ServerProcess::Config(2) + c.settings);
  const rlimit high{std::max<rlim_t>(own.rlim_cur, kStrangers + 512), own.rlim_max};
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &high), 0);
  ASSERT_TRUE(started) << server.Output();
  EXPECT_TRUE(server.WaitForOutput("open files: 1024, connections without a login: at most ")) << server.Output();
  std::vector<std::unique_ptr<SessionClient>> sessions;
  for (int set : {1, 2}) {
    sessions.push_back(testsupport::LoggedIn(server, AdminLogin(set)));
    ASSERT_NE(sessions.back(), nullptr) << set;
    CMessageRecord reply;
    ASSERT_TRUE(sessions.back()->Request(Read(), reply));  // its read-only connection opened
    testsupport::SaveUser(*sessions.back(), "u1");  // who logs in while the strangers come
  }
  std::vector<std::unique_ptr<SessionClient>> strangers;
  for (int i = 0; i < kStrangers; ++i) {
    auto stranger = std::make_unique<SessionClient>();
    ASSERT_TRUE(stranger->Connect(server.port())) << i;
    // A frame, so that the connection is taken at once rather than after the listener's
    // wait for a first byte.
    ASSERT_TRUE(stranger->SendMessage(Read(), 'X')) << i;
    strangers.push_back(std::move(stranger));
    if (i % 250 != 249) continue;
    for (size_t s = 0; s < sessions.size(); ++s) {
      CMessageRecord reply;
      ASSERT_TRUE(sessions[s]->Request(testsupport::DistrictSave("s" + std::to_string(i), "n"), reply)) << i;
      EXPECT_EQ(reply.dest, "Y") << reply.reject;
      ASSERT_TRUE(sessions[s]->Request(Read(), reply)) << i;
      EXPECT_EQ(reply.msgcode, "R2");
      if (c.logins_throughout) {
        EXPECT_NE(testsupport::LoggedIn(server, UserLogin("u1", "001", "0", static_cast<int>(s) + 1)), nullptr) << i;
      }
    }
  }
  ASSERT_TRUE(server.WaitForOutput(c.logged)) << server.Output();
  strangers.clear();
  for (int set : {1, 2}) {
    EXPECT_NE(testsupport::LoginOnceServed(server, UserLogin("u1", "001", "0", set)), nullptr) << set << server.Output();
  }
  if (c.logins_throughout) EXPECT_EQ(server.Output().find("a connection was refused"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Bounds, StrangersPastTheDescriptors,
    ::testing::Values(DescriptorCase{"Default", "", "closed: too many connections without a login in all", true, false},
                      DescriptorCase{"None", "UnloggedPerAddress 100000\nUnloggedInAll 100000\n",
                                     "a connection was refused: ", false, true}),
    [](const ::testing::TestParamInfo<DescriptorCase>& info) { return std::string(info.param.name); });

// A login that its worker finds no memory for as it queues it ends that connection alone,
// logged; other connections are served, and log in, before and after.
TEST(Connections, AnAllocationThatFailsEndsItsConnectionAlone) {
  ServerProcess server;
  HoldPoint queued(server.UseHoldDir(), "login");
  ASSERT_TRUE(server.Start()) << server.Output();
  auto other = testsupport::LoggedIn(server, AdminLogin());
  ASSERT_NE(other, nullptr);
  SessionClient failing;
  ASSERT_TRUE(failing.Connect(server.port()));
  queued.Arm();
  ASSERT_TRUE(failing.SendMessage(testsupport::LoginMessage(AdminLogin()), 'X'));
  ASSERT_TRUE(queued.WaitHeld());
  queued.Disarm();
  queued.Release(true);
  EXPECT_TRUE(failing.WaitForClose());
  EXPECT_TRUE(server.WaitForOutput("connection 127.0.0.1 ended: std::bad_alloc")) << server.Output();
  CMessageRecord reply;
  ASSERT_TRUE(other->Request(Read(), reply));
  EXPECT_EQ(reply.msgcode, "R2");
  EXPECT_NE(testsupport::LoggedIn(server, AdminLogin()), nullptr);
}

// Strangers that send request after request and never log in make the server keep none of
// them: their requests are dropped at their workers, and its memory grows by little more than
// their connections take, while a client logs in and is served.
TEST(Strangers, KeepNothingOfTheRequestsTheySend) {
  constexpr int kConnections = 16;
  constexpr int kFrames = 400;  // of 19,000 bytes each: 122 MB in all
  ServerProcess server;
  ASSERT_TRUE(server.Start()) << server.Output();
  auto admin = testsupport::LoggedIn(server, AdminLogin());
  ASSERT_NE(admin, nullptr);
  const long long before = testsupport::PeakMemory(server.pid());
  ASSERT_GT(before, 0);
  CMessageRecord save = testsupport::DistrictSave("d1", std::string(18500, 'n'));
  std::string wire;
  save.ToWireText(wire);
  ASSERT_LT(wire.size(), 20000u);
  std::vector<std::thread> senders;
  std::atomic<int> refused{0};
  for (int i = 0; i < kConnections; ++i) {
    senders.emplace_back([&, i] {
      SessionClient c;
      if (!c.ConnectFrom("127.0.3." + std::to_string(1 + i % 4), server.port())) return;
      for (int f = 0; f < kFrames; ++f) {
        if (!c.SendText(wire, 'S')) return;
      }
      // Answered once every frame before it has been taken.
      Frame answer;
      if (c.SendFrame('K', "x.txt") && c.NextFrame("L", answer) && answer.payload == "N") ++refused;
    });
  }
  for (std::thread& t : senders) t.join();
  EXPECT_EQ(refused, kConnections);
  if (testsupport::kMemoryMeasured) {
    const long long growth = testsupport::PeakMemory(server.pid()) - before;
    EXPECT_LT(growth, 16ll << 20) << growth;
  }
  CMessageRecord reply;
  EXPECT_TRUE(admin->Request(Read(), reply));
  EXPECT_EQ(reply.msgcode, "R2");
}

// The login record and the uploads are the server's user's alone, also where an older
// release left them readable by others; an upload past "FileUploadLimit" (1 MiB here) is
// ended and logged, and nothing of it is left, while the next upload is taken whole.
TEST(ClientFiles, ArePrivateAndAnUploadPastItsBoundLeavesNothing) {
  ServerProcess server;
  const std::string record = server.dir() + "/LogOnRecord.txt";
  std::filesystem::create_directories(server.dir() + "/file");
  for (const std::string& path : {record, server.dir() + "/file/old.bin"}) {
    std::ofstream(path) << "older\n";
    ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
  }
  ASSERT_TRUE(server.Start(ServerProcess::DefaultConfig() + "FileUploadLimit 1\n")) << server.Output();
  SessionClient client;
  ASSERT_TRUE(client.Connect(server.port()));
  ASSERT_EQ(client.Login(AdminLogin()).substr(0, 2), "Y:");
  EXPECT_EQ(plat::FileMode(record), 0600);

  const std::string piece(20000, 'x');  // the longest payload a frame carries
  ASSERT_EQ(Ask(client, 'B', "big.bin").payload, "Y");
  for (int i = 0; i < 60; ++i) ASSERT_TRUE(client.SendFrame('M', piece));  // 1.2 MB
  ASSERT_TRUE(client.SendFrame('N', ""));
  ASSERT_TRUE(server.WaitForOutput("upload of big.bin by admin from 127.0.0.1 ended: it passed 1 MiB")) << server.Output();
  EXPECT_EQ(Ask(client, 'K', "big.bin").payload, "N");
  EXPECT_FALSE(std::filesystem::exists(server.dir() + "/file/big.bin"));

  // Within the bound, a new file and one that replaces an older one.
  for (const std::string name : {"small.bin", "old.bin"}) {
    ASSERT_EQ(Ask(client, 'B', name).payload, "Y") << name;
    for (int i = 0; i < 50; ++i) ASSERT_TRUE(client.SendFrame('M', piece));
    ASSERT_TRUE(client.SendFrame('N', ""));
    // The download's answer comes after the upload's end was taken.
    EXPECT_EQ(Ask(client, 'K', name).payload, "Y") << name;
    ASSERT_TRUE(client.SendFrame('T', ""));
    EXPECT_EQ(std::filesystem::file_size(server.dir() + "/file/" + name), 50u * piece.size()) << name;
    EXPECT_EQ(plat::FileMode(server.dir() + "/file/" + name), 0600) << name;
  }
}

}  // namespace
