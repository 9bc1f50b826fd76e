// The ledgerd program as a whole, started in temporary application directories.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>

#include "app/remote_console.h"
#include "app/server_app.h"
#include "platform/control.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/text.h"
#include "test_dir.h"

namespace {

// One SQLite account set (created at the first start) and a cipher key: enough to run.
const char kRunnableConfig[] = "DataCount 1\nDataServer1 Data/data1.mdb\nTransportKey 12345678\n";

// Runs one ledgerd process in a test's directory. Output and errors go to files named after the
// instance, so that two servers in one directory do not mix theirs. The directory is held by
// reference and must outlive this object.
class Ledgerd {
 public:
  Ledgerd(const TestDir& dir, const std::string& name, std::vector<std::string> args = {}) : dir_(dir), name_(name) {
    // The program path has to come first; the port goes after the test's own arguments.
    args.insert(args.begin(), LEDGERD_PATH);
    // Any free port: the tests run side by side.
    args.insert(args.end(), {"--port", "0"});
    started_ = process_.Start(args, dir.Path(), dir / (name + ".out"), dir / (name + ".err"));
  }
  bool started() const { return started_; }
  // Started and listening on its control channel.
  bool Ready() {
    // Waiting also ends when the process exits, so a failed start does not use up the whole wait.
    // The second Running() then tells a live server from one that has ended.
    return WaitUntil([&] { return plat::FileExists(dir_ / ControlSocketPath()) || !process_.Running(); }) &&
           process_.Running();
  }
  int Stop(int signal_number) {
    // The signal is sent first and Wait then gives the exit code, which the tests expect to be 0
    // for an orderly end.
    process_.Signal(signal_number);
    return process_.Wait();
  }
  int Wait() { return process_.Wait(); }
  bool Running() { return process_.Running(); }
  std::string Out() const { return dir_.Read(name_ + ".out"); }
  std::string Err() const { return dir_.Read(name_ + ".err"); }

 private:
  const TestDir& dir_;
  std::string name_;
  plat::ChildProcess process_;
  bool started_ = false;
};

TEST(Ledgerd, ASecondInstanceInTheSameDirectoryIsRefused) {
  TestDir dir;
  dir.Write("ZededEvoruv.cfg", kRunnableConfig);
  Ledgerd first(dir, "first");
  ASSERT_TRUE(first.Ready()) << first.Err();
  Ledgerd second(dir, "second");
  // Wait and not Ready: the first server's socket file is already in this directory, so its
  // presence would say nothing about the second.
  EXPECT_EQ(second.Wait(), 1);
  EXPECT_NE(second.Err().find("服务器已经启动"), std::string::npos) << second.Err();
  // The refused start must leave the running server undisturbed.
  EXPECT_TRUE(first.Running());
  EXPECT_EQ(first.Stop(SIGTERM), 0);
}

class LedgerdRefusesDataCount : public ::testing::TestWithParam<const char*> {};

TEST_P(LedgerdRefusesDataCount, ExitsWithInitDatabaseFailed) {
  TestDir dir;
  dir.Write("ZededEvoruv.cfg", GetParam());
  Ledgerd server(dir, "server");
  // No signal is sent: the server has to give up by itself. Any exit code other than 0 will do
  // here, while a refused second instance must give exactly 1.
  EXPECT_NE(server.Wait(), 0);
  EXPECT_NE(server.Err().find("Init Database Failed"), std::string::npos) << server.Err();
}

INSTANTIATE_TEST_SUITE_P(Config, LedgerdRefusesDataCount, ::testing::Values("DataCount 0\n", "DataCount 20\n", ""));

class LedgerdTermination : public ::testing::TestWithParam<int> {};

// Run once for SIGTERM and once for SIGINT, which must both lead to the same orderly end.
TEST_P(LedgerdTermination, EndsTheServerCleanly) {
  TestDir dir;
  dir.Write("ZededEvoruv.cfg", kRunnableConfig);
  Ledgerd server(dir, "server");
  ASSERT_TRUE(server.Ready()) << server.Err();
  EXPECT_EQ(server.Stop(GetParam()), 0) << server.Err();
  // Ready() takes this file as the sign of a listening server, so one left behind would make the
  // next start look ready too early.
  EXPECT_FALSE(plat::FileExists(dir / ControlSocketPath()));
  // The directory is free again for the next start.
  Ledgerd next(dir, "next");
  ASSERT_TRUE(next.Ready()) << next.Err();
  EXPECT_EQ(next.Stop(SIGTERM), 0);
}

INSTANTIATE_TEST_SUITE_P(Signals, LedgerdTermination, ::testing::Values(SIGTERM, SIGINT));

// No configuration is written beforehand: the option alone has to produce a file that the server
// can start with.
TEST(Ledgerd, CreatesTheEmbeddedDefaultInAFreshDirectory) {
  TestDir dir;
  Ledgerd server(dir, "server", {"--create-default"});
  ASSERT_TRUE(server.Ready()) << server.Err();
  // Octal 0600 lets the owner read and write and gives nobody else access.
  EXPECT_EQ(plat::FileMode(dir / "ZededEvoruv.cfg"), 0600);
  EXPECT_TRUE(plat::FileExists(dir / "file"));
  EXPECT_TRUE(plat::FileExists(dir / "Data"));
  EXPECT_EQ(server.Stop(SIGTERM), 0) << server.Err();
}

// Reads messages until one of `type` arrives.
bool Expect(plat::ControlLink& link, char type, std::string* payload) {
  plat::ControlMessage msg;
  // Messages of other types are read and dropped, so callers have to ask in the order of sending:
  // asking for the menu first would lose a title that came before it.
  while (link.Wait(&msg, -1)) {
    if (msg.type == type) {
      *payload = msg.payload;
      return true;
    }
  }
  // Wait gave no further message; the payload is left as it was.
  return false;
}

TEST(ControlChannel, AConsoleAttachesToAHeadlessServerAndClosesIt) {
  TestDir dir;
  dir.Write("ZededEvoruv.cfg", kRunnableConfig);
  Ledgerd server(dir, "server");
  ASSERT_TRUE(server.Ready()) << server.Err();
  // 0700 keeps the folder to its owner, and 0600 does the same for the socket in it.
  EXPECT_EQ(plat::FileMode(dir / kControlFolder), 0700);
  EXPECT_EQ(plat::FileMode(dir / ControlSocketPath()), 0600);

  std::unique_ptr<plat::ControlLink> link = plat::ControlConnect(dir / ControlSocketPath());
  ASSERT_TRUE(link);
  std::string payload;
  ASSERT_TRUE(Expect(*link, control_msg::kTitle, &payload));
  // rfind with position 0 can match only at the start, so this tests a prefix and leaves the rest
  // of the title open.
  EXPECT_EQ(payload.rfind(GBK_TEXT("岳枫服务器端 -- 岳枫ERP"), 0), 0u);
  ASSERT_TRUE(Expect(*link, control_msg::kMenu, &payload));
  std::vector<plat::MenuEntry> menu = DecodeMenu(payload);
  // An assertion that stops the test, because front() on an empty menu is undefined.
  ASSERT_FALSE(menu.empty());
  EXPECT_EQ(menu.front().label, GBK_TEXT("关闭服务器"));
  EXPECT_EQ(menu.front().command, kCmdCloseServer);
  ASSERT_TRUE(Expect(*link, control_msg::kView, &payload));

  // "关闭服务器", answered No: the server runs on and asks again the next time.
  for (const char* answer : {"N", "Y"}) {
    // The command number travels as decimal text.
    ASSERT_TRUE(link->Send(control_msg::kCommand, std::to_string(kCmdCloseServer)));
    // On the second pass this also proves that the answer "N" left the server running and able to
    // ask again.
    ASSERT_TRUE(Expect(*link, control_msg::kQuestion, &payload));
    EXPECT_NE(payload.find(GBK_TEXT("您确定要关闭服务器吗？")), std::string::npos);
    ASSERT_TRUE(link->Send(control_msg::kAnswer, answer));
  }
  // No signal is sent in this test, so the exit code 0 comes from the answer "Y".
  EXPECT_EQ(server.Wait(), 0) << server.Err();
}

TEST(ControlChannel, ADetachedConsoleLeavesTheServerRunning) {
  TestDir dir;
  dir.Write("ZededEvoruv.cfg", kRunnableConfig);
  Ledgerd server(dir, "server");
  ASSERT_TRUE(server.Ready()) << server.Err();
  {
    // The link lives only to the end of this block; its destruction is the detaching that the test
    // is about.
    std::unique_ptr<plat::ControlLink> link = plat::ControlConnect(dir / ControlSocketPath());
    ASSERT_TRUE(link);
    std::string payload;
    ASSERT_TRUE(Expect(*link, control_msg::kView, &payload));
  }
  // A second console still gets the window after the first has gone.
  std::unique_ptr<plat::ControlLink> again = plat::ControlConnect(dir / ControlSocketPath());
  ASSERT_TRUE(again);
  std::string payload;
  // The new console is sent the title again, not just what changed since the first one left.
  ASSERT_TRUE(Expect(*again, control_msg::kTitle, &payload));
  EXPECT_TRUE(server.Running());
  EXPECT_EQ(server.Stop(SIGTERM), 0);
}

// The driver is a separate test program, run without a console attached, so its log lines can be
// read from its standard output.
TEST(ConsoleDriver, HeadlessLogLinesGoToStandardOutputInUtf8) {
  TestDir dir;
  dir.Write("ZededEvoruv.cfg", kRunnableConfig);
  plat::ChildProcess driver;
  ASSERT_TRUE(driver.Start({CONSOLE_DRIVER_PATH}, dir.Path(), dir / "out", dir / "err"));
  ASSERT_TRUE(WaitUntil([&] { return plat::FileExists(dir / ControlSocketPath()); }));
  driver.Signal(SIGTERM);
  // Waiting for the end before reading means that the driver has written all its output.
  EXPECT_EQ(driver.Wait(), 0);
  std::string out = dir.Read("out");
  size_t login = out.find("   U01  1   1.03  登录  -- 127.0.0.1\n");
  size_t logout = out.find("    U01    离线\n");
  // Has to stop the test on failure: login - 1 is used as an index below and would lie far outside
  // the text if the line were not found.
  ASSERT_NE(login, std::string::npos) << out;
  EXPECT_GT(logout, login);  // printed as they come, oldest first
  EXPECT_EQ(out[login - 1], ' ');  // after the time stamp and its blank
}

}  // namespace
