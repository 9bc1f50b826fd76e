// The real server binary with peers that never log in and send what no client sends:
// they are let go and logged once by address, and a logged-in client is served
// throughout.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "tables/partners/DistrictCode.h"
#include "tests/support/e2e_helpers.h"

namespace {

using testsupport::AdminLogin;
using testsupport::RecordMessage;
using testsupport::ServerProcess;
using testsupport::SessionClient;
using testsupport::TestClient;

size_t Occurrences(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(HostilePeers, AreLetGoAndLoggedOnceWhileAClientIsServed) {
  ServerProcess server;
  ASSERT_TRUE(server.Start()) << server.Output();
  SessionClient admin;
  ASSERT_TRUE(admin.Connect(server.port()));
  ASSERT_EQ(admin.Login(AdminLogin()).substr(0, 2), "Y:");
  CDistrictCodeRecord key;
  key.DistCode = "none";
  key.CompCode = "001";
  CMessageRecord reply;
  for (const std::string& bytes : {std::string("GET / HTTP/1.1\r\nHost: x\r\n\r\n"),
                                   "++S99999" + std::string(64, 'z'), std::string("++X-0001abcdefgh")}) {
    TestClient peer(ServerProcess::kTransportKey);
    ASSERT_TRUE(peer.Connect(server.port()));
    ASSERT_TRUE(peer.SendBytes(bytes));
    EXPECT_TRUE(peer.WaitForClose()) << bytes;
    ASSERT_TRUE(admin.Request(RecordMessage(key, "10", "R1"), reply));
    EXPECT_EQ(reply.dest, "N");  // served: the row is just not there
  }
  for (int i = 0; i < 50; ++i) {
    TestClient storm;
    ASSERT_TRUE(storm.Connect(server.port()));
  }
  ASSERT_TRUE(admin.Request(RecordMessage(key, "10", "R1"), reply));
  EXPECT_EQ(reply.msgcode, "R2");
  // The first closing is logged (the log line may follow the answers that came after it),
  // and only once.
  const std::string line = "connection from 127.0.0.1 closed: bytes that start no frame";
  ASSERT_TRUE(server.WaitForOutput(line)) << server.Output();
  EXPECT_EQ(Occurrences(server.Output(), line), 1u) << server.Output();
}

// Peers that send file-transfer frames and read none of the answers: one without a session
// is let go "UnreadAnswersLimit" (1 s) after its answers stop being taken, a logged-in one
// after "ReplyStallLimit" (2 s), while a client of another company reads throughout.
TEST(HostilePeers, ThatNeverReadAreLetGo) {
  ServerProcess server;
  // The stranger's login limit stays far off: the flood, which fills the socket's buffers
  // first, takes longer under the sanitizers.
  ASSERT_TRUE(server.Start(ServerProcess::DefaultConfig() + "UnreadAnswersLimit 1\nReplyStallLimit 2\nLoginLimit 3600\n"))
      << server.Output();
  SessionClient admin;
  ASSERT_TRUE(admin.Connect(server.port()));
  ASSERT_EQ(admin.Login(AdminLogin()).substr(0, 2), "Y:");
  testsupport::SaveUser(admin, "u2", "002", "D2");
  SessionClient reader;
  ASSERT_TRUE(reader.Connect(server.port()));
  ASSERT_EQ(reader.Login(testsupport::UserLogin("u2", "002")).substr(0, 2), "Y:");
  CMessageRecord reply;

  TestClient stranger(ServerProcess::kTransportKey);
  ASSERT_TRUE(stranger.Connect(server.port()));
  // A bound for a server that never lets them go, stretched as the suite's other waits.
  const std::chrono::seconds kLimit{150 * testsupport::TimeScale()};
  bool stranger_closed = false, admin_closed = false;
  std::atomic<int> floods{2};  // still flooding
  std::thread stranger_flood([&] {
    stranger_closed = stranger.FloodWithoutReading(kLimit);
    --floods;
  });
  std::thread admin_flood([&] {
    admin_closed = admin.FloodWithoutReading(kLimit);
    --floods;
  });
  CDistrictCodeRecord key;
  key.DistCode = "none";
  key.CompCode = "002";
  long reads = 0;
  bool served = true;
  while (served && floods > 0) {
    served = reader.Request(RecordMessage(key, "10", "R1"), reply) && reply.msgcode == "R2";
    ++reads;
  }
  stranger_flood.join();
  admin_flood.join();
  EXPECT_TRUE(served) << "after " << reads << " reads";
  EXPECT_TRUE(stranger_closed);
  EXPECT_TRUE(admin_closed);
  EXPECT_TRUE(server.WaitForOutput("connection from 127.0.0.1 closed: answers left unread")) << server.Output();
  EXPECT_TRUE(server.WaitForOutput("of admin closed: it has taken none of its answers for 2 s")) << server.Output();
  EXPECT_EQ(Occurrences(server.Output(), "closed: it has taken none of its answers"), 1u);
  ASSERT_TRUE(reader.Request(RecordMessage(key, "10", "R1"), reply));
  EXPECT_EQ(reply.msgcode, "R2");
}

}  // namespace
