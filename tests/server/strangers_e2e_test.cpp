// The real server binary with what a stranger on the network or a careless client can make
// it keep: the files that clients leave on the host stay private and bounded.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/files.h"
#include "tests/support/e2e_helpers.h"

namespace {

using testsupport::AdminLogin;
using testsupport::Frame;
using testsupport::ServerProcess;
using testsupport::SessionClient;

// The answer frame of a file-transfer request.
Frame Ask(SessionClient& c, char letter, const std::string& payload) {
  EXPECT_TRUE(c.SendFrame(letter, payload));
  Frame f;
  EXPECT_TRUE(c.NextFrame("CLMP", f));
  return f;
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
