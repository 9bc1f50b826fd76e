// The terminal console in a real terminal: the server runs in a tmux pane, keys are
// sent to it and the screen is read back.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <random>
#include <thread>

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
    for (int i = 0; i < 1000; ++i) {
      if ((Screen().find(text) != std::string::npos) == shown) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

 private:
  int Tmux(const std::string& args) {
    std::string cmd = "LANG=C.UTF-8 LC_ALL= tmux -u -f /dev/null -L " + socket_ + " " + args + " 2>/dev/null";
    return std::system(cmd.c_str());
  }
  const TestDir& dir_;
  std::string socket_;
};

TEST(TerminalConsole, ShowsTheLogAndAsksBeforeClosing) {
  if (std::system("command -v tmux >/dev/null 2>&1") != 0) GTEST_SKIP() << "tmux is not installed";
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
  for (int i = 0; i < 1000 && dir.Read("exit").empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(dir.Read("exit"), "0\n");
}

}  // namespace
