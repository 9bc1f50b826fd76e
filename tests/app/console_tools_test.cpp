// The tools of the real server on its own terminal: a tmux pane runs the server binary on
// an SQLite account set, keys are sent to it and the screen and the set are read back. A
// hold point stops a tool with its work done and not yet committed.
#include <gtest/gtest.h>

#include "platform/db/db.h"
#include "platform/text.h"
#include "test_dir.h"
#include "tests/support/hold_point.h"
#include "tmux_pane.h"

namespace {

class ServerPane : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed";
    dir_.Write("ZededEvoruv.cfg", "DataCount 1\nDataServer1 Data/data1.mdb\nTransportKey 12345678\n");
  }
  // Starts the server in a pane of `columns` x `rows`; true once its console shows.
  bool Start(int columns = 100, int rows = 30) {
    const std::string command = "cd " + dir_.Path() + " && LEDGERD_HOLD_DIR=" + dir_.Path() +
                                " LEDGERD_ADMIN_PASSWORD=Adm1nPass LC_ALL= LC_CTYPE=C.UTF-8 " LEDGERD_PATH
                                " --port 0; echo $? > " + (dir_ / "exit") + "; sleep 30";
    return pane_.Start(command, columns, rows) && pane_.WaitScreen("administrator admin");
  }
  bool Running() const { return dir_.Read("exit").empty(); }
  bool WaitExit() const {
    return WaitUntil([&] { return !Running(); });
  }
  // The customers import of the menu "工具" from `file` into account set 1.
  void ImportCustomers(const std::string& file) {
    pane_.Keys("2 Down Down Down Right Down Down Enter");
    ASSERT_TRUE(pane_.WaitScreen("客户档案数据导入")) << pane_.Screen();
    pane_.Keys("Right Tab");
    pane_.Keys("-l '" + file + "'");
    ASSERT_TRUE(pane_.WaitScreen(file)) << pane_.Screen();
    pane_.Keys("Enter");
  }
  long Customers() {
    auto db = plat::db::OpenSqlite(dir_ / "Data/data1.mdb", false);
    auto rs = db->Query("select count(*) from Customer", plat::db::RecordsetType::Snapshot);
    return rs->GetValue(0).AsLong();
  }

  TestDir dir_;
  TmuxPane pane_{dir_};
};

TEST_F(ServerPane, TheAutomaticBackupSettingsFitEightyByTwentyFour) {
  ASSERT_TRUE(Start(80, 24)) << pane_.Screen();
  pane_.Keys("2 Down Down Enter");
  ASSERT_TRUE(pane_.WaitScreen("[选择文件10]")) << pane_.Screen();
  std::string screen = pane_.Screen();
  // The title and the menu bar stay; the hour has its unit, every button is in sight.
  EXPECT_NE(pane_.Line(0).find("岳枫服务器端"), std::string::npos) << screen;
  EXPECT_NE(pane_.Line(1).find("1 操作"), std::string::npos) << screen;
  EXPECT_NE(screen.find("13 <>   点"), std::string::npos) << screen;
  for (const char* button : {"[确定]", "[取消]", "[选择文件1]", "[选择文件5]", "[选择文件9]"}) {
    EXPECT_NE(screen.find(button), std::string::npos) << button << "\n" << screen;
  }
  // The hour and ten switches, then the buttons: the focus shows on each, and the last
  // rows of fields come into sight on the way.
  for (int i = 0; i < 13; ++i) pane_.Keys("Tab");
  ASSERT_TRUE(WaitUntil([&] { return pane_.Attributes().find("\x1b[7m[选择文件1]") != std::string::npos; }))
      << pane_.Attributes();
  EXPECT_NE(pane_.Screen().find("套帐10：是否起用"), std::string::npos) << pane_.Screen();
  pane_.Keys("Escape");
  ASSERT_TRUE(pane_.WaitScreen("[选择文件10]", false)) << pane_.Screen();
}

TEST_F(ServerPane, TheWizardsExampleFollowsItsBoxes) {
  ASSERT_TRUE(Start()) << pane_.Screen();
  pane_.Keys("2 Up Enter");
  ASSERT_TRUE(pane_.WaitScreen("套账初始化第一步")) << pane_.Screen();
  pane_.Keys("Right Tab");
  for (const char* text : {"ACME", "boss", "Boss", "pw", "pw"}) {
    pane_.Keys("-l " + std::string(text));
    pane_.Keys("Tab");
  }
  pane_.Keys("Enter");
  ASSERT_TRUE(pane_.WaitScreen("你确定要做套帐初始化？")) << pane_.Screen();
  pane_.Keys("y");
  ASSERT_TRUE(pane_.WaitScreen("套账初始化第二步")) << pane_.Screen();
  EXPECT_NE(pane_.Screen().find("完整表示为  'SXDD051231000001'"), std::string::npos) << pane_.Screen();
  // Period, year, five lengths, the year and month boxes: the ninth Tab reaches "日份".
  for (int i = 0; i < 9; ++i) pane_.Keys("Tab");
  pane_.Keys("Space");
  ASSERT_TRUE(pane_.WaitScreen("完整表示为  'SXDD0512000001'")) << pane_.Screen();
  EXPECT_NE(pane_.Screen().find("例如：有编号 'SXDD' + '05' + '12' + '000001'"), std::string::npos) << pane_.Screen();
  pane_.Keys("Space");
  ASSERT_TRUE(pane_.WaitScreen("完整表示为  'SXDD051231000001'")) << pane_.Screen();
  pane_.Keys("Escape");
  ASSERT_TRUE(pane_.WaitScreen("套账初始化第二步", false)) << pane_.Screen();
}

TEST_F(ServerPane, CtrlCWhileAToolWorksAsksThenRollsItBackAndEnds) {
  testsupport::HoldPoint tool(dir_.Path(), "tool");
  dir_.Write("customers.txt", "C1,one\nC2,two\n");
  ASSERT_TRUE(Start()) << pane_.Screen();
  tool.Arm();
  ImportCustomers(dir_ / "customers.txt");
  ASSERT_TRUE(tool.WaitHeld());
  pane_.Keys("C-c");
  ASSERT_TRUE(pane_.WaitScreen("您确定要关闭服务器吗？")) << pane_.Screen();
  pane_.Keys("y");
  ASSERT_TRUE(pane_.WaitScreen("您确定要关闭服务器吗？", false)) << pane_.Screen();
  tool.Disarm();
  tool.Release();  // the tool goes on, finds it is to stop, and rolls back
  ASSERT_TRUE(WaitExit());
  EXPECT_EQ(dir_.Read("exit"), "0\n");
  EXPECT_EQ(Customers(), 0);
}

TEST_F(ServerPane, AToolsMessageComesOverNothingTypedWhileItWorked) {
  testsupport::HoldPoint tool(dir_.Path(), "tool");
  dir_.Write("customers.txt", "C1,one\nC2,two\n");
  ASSERT_TRUE(Start()) << pane_.Screen();
  tool.Arm();
  ImportCustomers(dir_ / "customers.txt");
  ASSERT_TRUE(tool.WaitHeld());
  // A menu opened while the tool works is closed when its message comes.
  pane_.Keys("1");
  ASSERT_TRUE(pane_.WaitScreen("关闭服务器")) << pane_.Screen();
  tool.Disarm();
  tool.Release();
  ASSERT_TRUE(pane_.WaitScreen("导入完成")) << pane_.Screen();
  EXPECT_EQ(pane_.Screen().find("关闭服务器"), std::string::npos) << pane_.Screen();
  pane_.Keys("Enter");
  ASSERT_TRUE(pane_.WaitScreen("导入完成", false)) << pane_.Screen();
  EXPECT_EQ(pane_.Screen().find("关闭服务器"), std::string::npos) << pane_.Screen();
  // The log tells what the import did.
  EXPECT_NE(pane_.Screen().find("读入 2 行，写入 2 行，拒绝 0 行"), std::string::npos) << pane_.Screen();
  EXPECT_EQ(Customers(), 2);
  EXPECT_TRUE(Running());
}

}  // namespace
