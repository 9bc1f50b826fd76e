// The terminal console in a real terminal: the server runs in a tmux pane, keys are
// sent to it and the screen is read back.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <random>
#include <thread>

#include "app/server_app.h"
#include "platform/files.h"
#include "platform/process.h"
#include "test_dir.h"

namespace {

class TmuxPane {
 public:
  explicit TmuxPane(const TestDir& dir) : dir_(dir) {
    std::random_device rd;
    socket_ = "ledger-test-" + std::to_string(rd());
  }
  ~TmuxPane() { Tmux("kill-server"); }

  bool Start(const std::string& command) {
    return Tmux("new-session -d -x 100 -y 30 \"" + command + "\"") == 0;
  }
  void Keys(const std::string& keys) { Tmux("send-keys " + keys); }
  std::string Screen() {
    if (Tmux("capture-pane -p > " + dir_ / "screen") != 0) return {};
    return dir_.Read("screen");
  }
  // Waits until the screen shows `text` (or stops showing it); false if it never does.
  bool WaitScreen(const std::string& text, bool shown = true) {
    return WaitUntil([&] { return (Screen().find(text) != std::string::npos) == shown; });
  }

 private:
  int Tmux(const std::string& args) {
    std::string cmd = "LANG=C.UTF-8 LC_ALL= tmux -u -f /dev/null -L " + socket_ + " " + args + " 2>/dev/null";
    return std::system(cmd.c_str());
  }
  const TestDir& dir_;
  std::string socket_;
};

bool HaveTmux() { return std::system("command -v tmux >/dev/null 2>&1") == 0; }

bool WaitExit(const TestDir& dir) {
  return WaitUntil([&] { return !dir.Read("exit").empty(); });
}

TEST(TerminalConsole, ShowsTheLogAndAsksBeforeClosing) {
  if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed";
  TestDir dir;
  dir.Write("ZededEvoruv.cfg", "DataCount 1\n");
  TmuxPane pane(dir);
  ASSERT_TRUE(pane.Start("cd " + dir.Path() + " && LC_ALL= LC_CTYPE=C.UTF-8 " CONSOLE_DRIVER_PATH
                         "; echo $? > " + (dir / "exit") + "; sleep 30"));
  ASSERT_TRUE(pane.WaitScreen("离线")) << pane.Screen();
  std::string screen = pane.Screen();
  EXPECT_NE(screen.find("岳枫服务器端 -- 岳枫ERP"), std::string::npos) << screen;
  // Newest first: the logout line stands above the login line.
  EXPECT_LT(screen.find("U01    离线"), screen.find("U01  1   1.03  登录")) << screen;

  // Menu 1 ("操作"), its first item "关闭服务器", then No.
  pane.Keys("1");
  ASSERT_TRUE(pane.WaitScreen("关闭服务器")) << pane.Screen();
  pane.Keys("Enter");
  ASSERT_TRUE(pane.WaitScreen("您确定要关闭服务器吗？")) << pane.Screen();
  pane.Keys("n");
  ASSERT_TRUE(pane.WaitScreen("您确定要关闭服务器吗？", false)) << pane.Screen();
  EXPECT_NE(pane.Screen().find("离线"), std::string::npos);
  EXPECT_EQ(dir.Read("exit"), "");  // still running

  // Closing the window asks the same; Yes ends the server.
  pane.Keys("q");
  ASSERT_TRUE(pane.WaitScreen("您确定要关闭服务器吗？")) << pane.Screen();
  pane.Keys("y");
  ASSERT_TRUE(WaitExit(dir));
  EXPECT_EQ(dir.Read("exit"), "0\n");
}

TEST(TerminalConsole, AnAttachedConsoleReachesAHeadlessServer) {
  if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed";
  TestDir dir;
  dir.Write("ZededEvoruv.cfg", "DataCount 1\n");
  plat::ChildProcess server;
  ASSERT_TRUE(server.Start({CONSOLE_DRIVER_PATH}, dir.Path(), dir / "out", dir / "err"));
  ASSERT_TRUE(WaitUntil([&] { return plat::FileExists(dir / ControlSocketPath()); }));
  TmuxPane pane(dir);
  ASSERT_TRUE(pane.Start("cd " + dir.Path() + " && LC_ALL= LC_CTYPE=C.UTF-8 " LEDGERD_PATH " --console; echo $? > " +
                         (dir / "exit") + "; sleep 30"));
  ASSERT_TRUE(pane.WaitScreen("离线")) << pane.Screen();
  EXPECT_NE(pane.Screen().find("岳枫服务器端 -- 岳枫ERP"), std::string::npos);

  // "关闭服务器" on the attached console asks there, and Yes ends the server.
  pane.Keys("1 Enter");
  ASSERT_TRUE(pane.WaitScreen("您确定要关闭服务器吗？")) << pane.Screen();
  EXPECT_TRUE(server.Running());
  pane.Keys("y");
  EXPECT_EQ(server.Wait(), 0);
  ASSERT_TRUE(WaitExit(dir));
  EXPECT_EQ(dir.Read("exit"), "0\n");  // the console ends with it
}

}  // namespace

namespace {

TEST(TerminalConsole, AToolFormOnAnAttachedConsole) {
  if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed";
  TestDir dir;
  dir.Write("ZededEvoruv.cfg", "DataCount 1\n");
  plat::ChildProcess server;
  ASSERT_TRUE(server.Start({CONSOLE_DRIVER_PATH}, dir.Path(), dir / "out", dir / "err"));
  ASSERT_TRUE(WaitUntil([&] { return plat::FileExists(dir / ControlSocketPath()); }));
  TmuxPane pane(dir);
  ASSERT_TRUE(pane.Start("cd " + dir.Path() + " && LC_ALL= LC_CTYPE=C.UTF-8 " LEDGERD_PATH " --console; sleep 30"));
  ASSERT_TRUE(pane.WaitScreen("离线")) << pane.Screen();

  // The last item of menu 2 ("工具") is "套账初始化".
  pane.Keys("2 Up Enter");
  ASSERT_TRUE(pane.WaitScreen("套账初始化第一步")) << pane.Screen();
  ASSERT_TRUE(pane.WaitScreen("[下一步]")) << pane.Screen();
  // OK with nothing filled in is refused, and the form comes back.
  pane.Keys("Enter");
  ASSERT_TRUE(pane.WaitScreen("请选择正确的目标套账")) << pane.Screen();
  pane.Keys("Enter");
  ASSERT_TRUE(pane.WaitScreen("请选择正确的目标套账", false)) << pane.Screen();
  ASSERT_TRUE(pane.WaitScreen("套账初始化第一步")) << pane.Screen();
  // A list item by the arrows, then the fields in turn; the user name turns upper case and
  // the password shows as stars.
  pane.Keys("Right Right Tab");
  pane.Keys("-l ACME");
  pane.Keys("Tab");
  pane.Keys("-l boss");
  pane.Keys("Tab Tab");
  pane.Keys("-l pw");
  pane.Keys("Tab");
  pane.Keys("-l pw");
  ASSERT_TRUE(pane.WaitScreen("BOSS")) << pane.Screen();
  EXPECT_EQ(pane.Screen().find(" pw"), std::string::npos) << pane.Screen();
  pane.Keys("Enter");
  ASSERT_TRUE(pane.WaitScreen("set=2 user=BOSS pw=pw name=ACME")) << pane.Screen();
  EXPECT_NE(pane.Screen().find("3/10"), std::string::npos) << pane.Screen();
  pane.Keys("Enter");
  server.Signal(SIGTERM);
  server.Wait();
}

}  // namespace
