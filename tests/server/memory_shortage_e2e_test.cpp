// The real server binary on loopback under an address-space cap a little above what it maps
// once its clients are in (set on the running server, as `prlimit --as` would): new
// connections, logins, instant messages and their log lines find no memory, and each of
// them ends a connection or a request, never the process. Once the cap is lifted, both sets
// are served as before.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "tables/collaboration/InstantMessage.h"
#include "tests/support/e2e_helpers.h"
#include "tests/support/record_message.h"

namespace {

using testsupport::AdminLogin;
using testsupport::Ask;
using testsupport::DistrictRead;
using testsupport::DistrictSave;
using testsupport::RecordMessage;
using testsupport::ServerProcess;
using testsupport::SessionClient;
using testsupport::UserLogin;

// The address space that `pid` maps now, in bytes (0 when unknown).
long long MappedBytes(int pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmSize:", 0) == 0) return std::stoll(line.substr(7)) * 1024;
  }
  return 0;
}

bool CapAddressSpace(int pid, rlim_t bytes) {
  const rlimit cap{bytes, RLIM_INFINITY};
  return ::prlimit(pid, RLIMIT_AS, &cap, nullptr) == 0;
}

TEST(MemoryShortage, NoShortageEndsTheProcess) {
  // The sanitizers' allocators end the process on an allocation that the cap refuses,
  // which is what this case makes happen.
  if (testsupport::kSanitized) GTEST_SKIP() << "a sanitizer's allocator ends the process on a refused allocation";
  ServerProcess server;
  ASSERT_TRUE(server.Start(ServerProcess::Config(2) + "ResultMemoryLimit 4\nTotalResultMemoryLimit 64\n"))
      << server.Output();
  auto admin = testsupport::LoggedIn(server.port(), AdminLogin(1));
  ASSERT_TRUE(admin);
  for (int i = 1; i <= 4; ++i) testsupport::SaveUser(*admin, "u" + std::to_string(i));
  std::vector<std::unique_ptr<SessionClient>> receivers;
  for (int i = 1; i <= 4; ++i) {
    receivers.push_back(testsupport::LoggedIn(server.port(), UserLogin("u" + std::to_string(i))));
    ASSERT_TRUE(receivers.back());
  }
  const long long mapped = MappedBytes(server.pid());
  ASSERT_GT(mapped, 0);
  // A little room above what it maps: a few threads' stacks, some heap.
  ASSERT_TRUE(CapAddressSpace(server.pid(), static_cast<rlim_t>(mapped + (32 << 20))));

  // New connections and their logins, each a thread and a session, and instant messages of
  // 18 KB to the receivers that read none of them, until memory runs short many times over.
  CInstantMessageRecord im;
  im.SenderID = "admin";
  im.ReceiverCompCode = "001";
  im.Content = std::string(18000, 'c');
  std::vector<std::unique_ptr<SessionClient>> comers;
  for (int round = 0; round < 100 && ::kill(server.pid(), 0) == 0; ++round) {
    for (int k = 0; k < 4; ++k) {
      auto comer = std::make_unique<SessionClient>();
      if (comer->Connect(server.port()) && comer->SendMessage(testsupport::LoginMessage(AdminLogin(2)), 'X')) {
        comers.push_back(std::move(comer));
      }
    }
    for (int k = 0; k < 50 && admin; ++k) {
      im.IDKey = "m" + std::to_string(round) + "-" + std::to_string(k);
      CMessageRecord reply;
      if (!admin->Request(RecordMessage(im, "IM", "W1"), reply)) admin.reset();
      if (admin) admin->changes.clear();
    }
  }
  EXPECT_EQ(::kill(server.pid(), 0), 0) << "the server ended\n" << server.Output();
  comers.clear();
  receivers.clear();
  admin.reset();

  // The cap lifted: both sets log in, save and read as before.
  ASSERT_TRUE(CapAddressSpace(server.pid(), RLIM_INFINITY));
  for (int set : {1, 2}) {
    auto client = testsupport::LoggedIn(server.port(), AdminLogin(set));
    ASSERT_TRUE(client) << server.Output();
    const std::string code = "A" + std::to_string(set);
    EXPECT_EQ(Ask(*client, DistrictSave(code, "n")).dest, "Y");
    EXPECT_EQ(Ask(*client, DistrictRead(code)).dest, "Y");
  }
}

}  // namespace
