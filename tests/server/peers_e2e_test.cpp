// The real server binary with peers that never log in and send what no client sends:
// they are let go and logged once by address, and a logged-in client is served
// throughout.
#include <gtest/gtest.h>

#include <string>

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
  // The first closing is logged before the pass that served the next read.
  EXPECT_EQ(Occurrences(server.Output(), "connection from 127.0.0.1 closed: bytes that start no frame"), 1u)
      << server.Output();
}

}  // namespace
