// The terminal console in a real terminal: the server runs in a tmux pane, keys are
// sent to it and the screen is read back.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <thread>

#include "app/server_app.h"
#include "platform/files.h"
#include "platform/process.h"
#include "test_dir.h"
#include "tmux_pane.h"

namespace {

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

namespace {

// The console driver in a pane of its own, in a fresh directory.
class DriverPane : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed";
    dir_.Write("ZededEvoruv.cfg", "DataCount 1\n");
    ASSERT_TRUE(pane_.Start("cd " + dir_.Path() + " && LC_ALL= LC_CTYPE=C.UTF-8 " CONSOLE_DRIVER_PATH "; echo $? > " +
                            (dir_ / "exit") + "; sleep 30"));
    ASSERT_TRUE(pane_.WaitScreen("离线")) << pane_.Screen();
  }
  bool Running() const { return dir_.Read("exit").empty(); }

  TestDir dir_;
  TmuxPane pane_{dir_};
};

TEST_F(DriverPane, CtrlCAsksTheCloseQuestionAtTheTopAndInAForm) {
  const std::string question = "您确定要关闭服务器吗？";
  pane_.Keys("C-c");
  ASSERT_TRUE(pane_.WaitScreen(question)) << pane_.Screen();
  pane_.Keys("n");
  ASSERT_TRUE(pane_.WaitScreen(question, false)) << pane_.Screen();
  EXPECT_TRUE(Running());

  // In a form the question comes over it; No leaves the form as it was.
  pane_.Keys("2 Up Enter");
  ASSERT_TRUE(pane_.WaitScreen("套账初始化第一步")) << pane_.Screen();
  pane_.Keys("Right");
  ASSERT_TRUE(pane_.WaitScreen("套账1 <>")) << pane_.Screen();
  pane_.Keys("C-c");
  ASSERT_TRUE(pane_.WaitScreen(question)) << pane_.Screen();
  pane_.Keys("n");
  ASSERT_TRUE(pane_.WaitScreen(question, false)) << pane_.Screen();
  EXPECT_NE(pane_.Screen().find("套账1 <>"), std::string::npos) << pane_.Screen();
  EXPECT_TRUE(Running());
  // Yes ends the form and the server.
  pane_.Keys("C-c");
  ASSERT_TRUE(pane_.WaitScreen(question)) << pane_.Screen();
  pane_.Keys("y");
  ASSERT_TRUE(WaitExit(dir_));
  EXPECT_EQ(dir_.Read("exit"), "0\n");
}

TEST_F(DriverPane, ACharacterHalfUnderAMenuComesBackWhole) {
  // The log's newest line starts with a double-width character under the left edge of
  // the menu "帮助".
  // The pane is read while the console may still be drawing: wait for the whole line.
  std::string line;
  ASSERT_TRUE(WaitUntil([&] {
    line = pane_.Line(2);
    return line.size() > 17 && line.substr(17) == " 离线";
  })) << pane_.Screen();
  pane_.Keys("3");
  ASSERT_TRUE(pane_.WaitScreen("关于我们")) << pane_.Screen();
  pane_.Keys("Escape");
  ASSERT_TRUE(pane_.WaitScreen("关于我们", false)) << pane_.Screen();
  // The menu's going and the line's drawing again can reach the pane apart.
  EXPECT_TRUE(WaitUntil([&] { return pane_.Line(2) == line; })) << pane_.Screen();
}

TEST_F(DriverPane, AfterAResizeTheWholeScreenIsDrawnAgain) {
  pane_.Keys("2 Up Enter");
  ASSERT_TRUE(pane_.WaitScreen("[下一步]")) << pane_.Screen();
  // Smaller than the form, then back: the form is drawn whole again.
  pane_.Resize(30, 8);
  ASSERT_TRUE(WaitUntil([&] {
    const std::string screen = pane_.Screen();
    return std::count(screen.begin(), screen.end(), '\n') == 8;
  })) << pane_.Screen();
  pane_.Resize(100, 30);
  // The small screen shows the form's buttons too: wait for the title bar that only the
  // whole screen has, drawn again with the form.
  EXPECT_TRUE(WaitUntil([&] { return pane_.Line(0).find("岳枫服务器端") != std::string::npos; })) << pane_.Screen();
  ASSERT_TRUE(pane_.WaitScreen("[下一步]")) << pane_.Screen();
  // Closed, it leaves the window as it was.
  pane_.Keys("Escape");
  ASSERT_TRUE(pane_.WaitScreen("[下一步]", false)) << pane_.Screen();
  const std::string screen = pane_.Screen();
  EXPECT_NE(pane_.Line(0).find("岳枫服务器端 -- 岳枫ERP"), std::string::npos) << screen;
  EXPECT_NE(pane_.Line(1).find("1 操作"), std::string::npos) << screen;
  EXPECT_EQ(screen.find("管理员用户名"), std::string::npos) << screen;
  EXPECT_EQ(pane_.Line(2).substr(17), " 离线") << screen;
}

}  // namespace
