// The tools behind the menu, as the administrator meets them on a console: their forms,
// checks, questions and messages, the title while they work, and what they leave in two
// small SQLite account sets.
#include "app/tool_commands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

#include "app/auto_backup.h"
#include "app/main_frame.h"
#include "app/remote_console.h"
#include "platform/text.h"
#include "tables/organisation/Company.h"
#include "tables/partners/Customer.h"
#include "tables/system/GenericConfig.h"
#include "tables/system/GlobalConfig.h"
#include "tests/app/scripted_console.h"
#include "tests/tools/tool_fixture.h"
#include "tools/backup.h"
#include "tools/tool_runner.h"

namespace {

using plat::Console;
using testdb::Kind;
using tooltest::Books;
using tooltest::Count;

std::string G(const char* utf8) { return plat::Utf8ToGbk(utf8); }

// The main thread's task queue, run by the test.
class MainThread {
 public:
  CToolRunner::MainThreadPost Post() {
    return [this](std::function<void()> task) {
      std::lock_guard<std::mutex> hold(lock_);
      tasks_.push_back(std::move(task));
    };
  }
  bool RunAll() {
    std::vector<std::function<void()>> tasks;
    {
      std::lock_guard<std::mutex> hold(lock_);
      tasks.swap(tasks_);
    }
    for (auto& t : tasks) t();
    return !tasks.empty();
  }

 private:
  std::mutex lock_;
  std::vector<std::function<void()>> tasks_;
};

class ToolCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    set1_ = Books::Make(Kind::Sqlite, 1, &why);
    set2_ = Books::Make(Kind::Sqlite, 2, &why);
    tooltest::FillFixture(set1_->gw());
    dir_ = set1_->place().dir();
    work_db_ = tooltest::MakeWorkDatabase(dir_);
    folder_ = dir_ + "/flowfile";
    ToolServices& services = services_;
    services.access = [this](int n) {
      if (n == 1) return set1_->Access();
      if (n == 2) return set2_->Access();
      AccountSetAccess closed;
      closed.number = n;
      return closed;
    };
    services.app_dir = dir_;
    services.work_db = work_db_;
    services.backup_folder = folder_;
    services.backup_hour = &hour_;
    services.log = [this](const std::string& line) {
      std::lock_guard<std::mutex> hold(log_lock_);
      logs_.push_back(line);
    };
    runner_ = std::make_unique<CToolRunner>(main_.Post());
    Rebuild();
    frame_.Attach(&console_);
    frame_.SetTitle("Server");
  }
  void TearDown() override {
    if (runner_) runner_->Stop();
  }

  // The commands made again on services_ as they are now.
  void Rebuild() {
    tools_ = std::make_unique<CToolCommands>(frame_, *runner_, services_);
    tools_->Plug();
  }
  // Lets the tools at work end and their ends run on the "main thread".
  void Finish() {
    do runner_->WaitIdle();
    while (main_.RunAll() || runner_->Busy());
  }
  void Run(int command) {
    frame_.OnCommand(command, console_);
    Finish();
  }
  std::string LastBox() const { return console_.boxes().empty() ? std::string() : console_.boxes().back().second; }
  std::vector<std::string> Boxes() const {
    std::vector<std::string> out;
    for (const auto& b : console_.boxes()) out.push_back(b.second);
    return out;
  }
  std::vector<std::string> Logs() {
    std::lock_guard<std::mutex> hold(log_lock_);
    return logs_;
  }
  CGlobalConfigRecord Setting(CDbGateway& gw, const std::string& mainid, const std::string& subid) {
    CGlobalConfigRecord r;
    r.mainid = mainid;
    r.subid = subid;
    r.CompCode = "001";
    gw.Get(r);
    return r;
  }
  void PutSetting(const std::string& mainid, const std::string& subid, const std::string& content,
                  const std::string& changer, int nn = 0) {
    CGlobalConfigRecord r;
    r.mainid = mainid;
    r.subid = subid;
    r.CompCode = "001";
    r.content = content;
    r.Changer = changer;
    r.nn = nn;
    set1_->gw().Upsert(r);
  }

  std::unique_ptr<Books> set1_, set2_;
  ToolServices services_;
  std::string dir_, work_db_, folder_;
  CGlobalConfigRecord hour_;
  std::mutex log_lock_;
  std::vector<std::string> logs_;
  MainThread main_;
  CMainFrame frame_;
  ScriptedConsole console_;
  std::unique_ptr<CToolRunner> runner_;
  std::unique_ptr<CToolCommands> tools_;
};

TEST_F(ToolCommandsTest, BackupChecksTheFileFirstAsksThenWorksBesideTheRequests) {
  const std::string set = G("备份套账："), name = G("文件名：");
  console_.Fill({{set, G("套账1")}});                 // no target file yet
  console_.Press(1031);                             // the picker
  console_.Fill({{name, "b1.mdb"}});
  console_.Fill({{set, G("套账0")}});                 // a wrong set
  console_.Fill({{set, G("套账1")}});                 // No to the question
  console_.Press();                                    // Yes
  console_.Answer({false, true});
  std::atomic<bool> held{true};
  services_.work_done_hook = [&] { held = runner_->Holds(1); };
  Rebuild();
  const size_t titled = console_.titles().size();
  Run(kCmdBackup);
  EXPECT_FALSE(held);  // a backup only reads
  // The title told of the work, then came back.
  EXPECT_EQ(std::vector<std::string>(console_.titles().begin() + static_cast<long>(titled), console_.titles().end()),
            (std::vector<std::string>{G("正在备份套账，这可能需要几分钟，请稍侯 ... "), "Server"}));
  EXPECT_EQ(console_.fills_left(), 0u);
  EXPECT_EQ(Boxes(), (std::vector<std::string>{G("请选择正确的目标备份文件"), G("请选择正确的数据源"),
                                               G("套账备份成功")}));
  // The keys typed while the tool worked were dropped just before its message came.
  EXPECT_EQ(console_.drops(), (std::vector<size_t>{2}));
  EXPECT_EQ(console_.questions().back(), G("您确定要将“套账1” 中的数据备份到您指定目标文件吗？"));
  EXPECT_EQ(frame_.Title(), "Server");
  std::string problem;
  EXPECT_TRUE(CheckBackupFile(dir_ + "/b1.mdb", &problem)) << problem;
  // The bar went to the console and ended.
  ASSERT_FALSE(console_.progress().empty());
  EXPECT_TRUE(console_.progress().back().what.empty());
}

TEST_F(ToolCommandsTest, BackupRefusesTheServersOwnFiles) {
  console_.Fill({{G("备份套账："), G("套账2")}}, 1031);
  console_.Fill({{G("文件名："), set1_->place().path()}});
  console_.Press();
  console_.Answer({true});
  Run(kCmdBackup);
  EXPECT_EQ(LastBox(), G("不能选择服务器正在使用的数据库文件：") + set1_->place().path());
  EXPECT_EQ(Count(set1_->db(), "Customer"), 2);
}

TEST_F(ToolCommandsTest, RestoreHoldsTheSetWhileItWorks) {
  const std::string file = dir_ + "/restore.mdb";
  console_.Fill({{G("备份套账："), G("套账1")}}, 1031);
  console_.Fill({{G("文件名："), file}});
  console_.Press();
  console_.Answer({true});
  Run(kCmdBackup);
  set1_->gw().ExecuteSql("delete * from Customer ");

  console_.Fill({{G("目标套账："), G("套账1")}});  // no file: refused after the set
  console_.Fill({{G("目标套账："), G("套账1")}}, 1031);
  console_.Fill({{G("文件名："), file}});
  console_.Press();
  console_.Answer({true});
  std::atomic<int> held{0};
  services_.work_done_hook = [&] { held = runner_->Holds(1) * 10 + runner_->Holds(2); };
  Rebuild();
  Run(kCmdImport);
  EXPECT_EQ(held, 10);  // set 1 held while the work ran, set 2 not
  EXPECT_FALSE(runner_->Holds(1));
  EXPECT_EQ(LastBox(), G("套账导入成功"));
  EXPECT_EQ(Boxes()[Boxes().size() - 2], G("请选择正确的导入数据源文件"));
  EXPECT_EQ(console_.questions().back(), G("您确定要将数据源导入到 “套账1” 吗？（建议您先备份 “套账1” ）"));
  EXPECT_EQ(Count(set1_->db(), "Customer"), 2);
}

// Set 1's file replaced by an older copy while it serves (its log beside it), then removed:
// its backup and a base-data copy from it are made from what it serves, and it goes on
// serving, its log in place.
TEST_F(ToolCommandsTest, ASetWhoseFileWasReplacedOrRemovedIsStillBackedUpAndCopied) {
  const std::string path = set1_->place().path();
  std::filesystem::copy_file(path, dir_ + "/older.mdb");
  CCustomerRecord added;
  added.CusCode = "C77";
  added.CompCode = "001";
  set1_->gw().Upsert(added);
  std::filesystem::rename(dir_ + "/older.mdb", path);
  for (const bool removed : {false, true}) {
    SCOPED_TRACE(removed ? "removed" : "replaced");
    if (removed) std::filesystem::remove(path);
    const std::string file = dir_ + (removed ? "/b-removed.mdb" : "/b-replaced.mdb");
    console_.Fill({{G("备份套账："), G("套账1")}}, 1031);
    console_.Fill({{G("文件名："), file}});
    console_.Press();
    console_.Answer({true});
    Run(kCmdBackup);
    EXPECT_EQ(LastBox(), G("套账备份成功"));
    {
      auto copy = plat::db::OpenSqlite(file, false);
      EXPECT_EQ(Count(*copy, "Customer where CusCode = 'C77'"), 1);
    }
    console_.Fill({{G("源 套 账："), G("套账1")}, {G("目标套账："), G("套账2")}});
    console_.Answer({true});
    Run(kCmdBaseDataCopy);
    EXPECT_EQ(LastBox(), G("基础数据复制成功"));
    EXPECT_EQ(Count(set2_->db(), "Customer where CusCode = 'C77'"), 1);
    if (!removed) {
      EXPECT_TRUE(std::filesystem::exists(path + "-wal"));
      EXPECT_TRUE(std::filesystem::exists(path + "-shm"));
    }
    CCustomerRecord more;
    more.CusCode = removed ? "C79" : "C78";
    more.CompCode = "001";
    EXPECT_EQ(set1_->gw().Upsert(more), 1);
  }
}

// A restore waiting behind another tool, its backup written in place after the console's
// check (the same file, set 2's backup in it): refused, set 1 as it was.
TEST_F(ToolCommandsTest, ARestoreOfABackupChangedSinceItsCheckIsRefused) {
  const std::string file = dir_ + "/s1.mdb", other = dir_ + "/s2.mdb";
  BackupAccountSet(set1_->Access(), work_db_, file, " ", nullptr);
  tooltest::FillFixture(set2_->gw());
  CCustomerRecord added;
  added.CusCode = "C88";
  added.CompCode = "001";
  set2_->gw().Upsert(added);
  BackupAccountSet(set2_->Access(), work_db_, other, " ", nullptr);
  const std::vector<std::string> before = tooltest::Rows(set1_->db(), "Customer");
  std::promise<void> go, running;
  std::shared_future<void> released = go.get_future().share();
  CToolRunner::Job ahead;
  ahead.work = [&running, released](CToolProgress&) {
    running.set_value();
    released.wait();
  };
  runner_->Submit(ahead);
  running.get_future().wait();
  console_.Fill({{G("目标套账："), G("套账1")}}, 1031);
  console_.Fill({{G("文件名："), file}});
  console_.Press();
  console_.Answer({true});
  frame_.OnCommand(kCmdImport, console_);
  // The lease keeps writers off while the restore waits: a writer that does not wait is told
  // so, and the restore is refused for the attempt.
  const int fd = ::open(file.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd >= 0) {
    // No lease on this file system: the write goes through, and the check's record of the
    // file refuses it.
    const std::string bytes = [&] {
      std::ifstream in(other, std::ios::binary);
      return std::string(std::istreambuf_iterator<char>(in), {});
    }();
    EXPECT_EQ(::ftruncate(fd, 0), 0);
    EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
  }
  go.set_value();
  Finish();
  EXPECT_EQ(LastBox().rfind(G("操作失败：the backup ") + file, 0), 0u) << LastBox();
  EXPECT_EQ(tooltest::Rows(set1_->db(), "Customer"), before);
  EXPECT_EQ(Count(set1_->db(), "Customer where CusCode = 'C88'"), 0);
}

// A backup chosen at the console onto an older one, on a file system without room for its
// copy and the reserve: refused naming the room it needs, the older backup and its journal
// as they were, nothing else left there.
TEST_F(ToolCommandsTest, ABackupWithoutRoomIsRefusedNamingTheRoomItNeeds) {
  long long copy = 0;
  {
    auto pages = set1_->db().QueryBound("PRAGMA page_count", {}, plat::db::RecordsetType::ForwardOnly);
    auto size = set1_->db().QueryBound("PRAGMA page_size", {}, plat::db::RecordsetType::ForwardOnly);
    copy = static_cast<long long>(pages->GetValue(0).AsDouble() * size->GetValue(0).AsDouble());
  }
  tooltest::Tmpfs small(dir_ + "/small", kBackupReserve + copy / 2 + (256 << 10));
  if (!small.mounted()) GTEST_SKIP() << small.why();
  const std::string older = small.dir() + "/s1.mdb";
  std::ofstream(older) << "an older backup";
  std::ofstream(older + "-journal") << "its journal";
  console_.Fill({{G("备份套账："), G("套账1")}}, 1031);
  console_.Fill({{G("文件名："), older}});
  console_.Press();
  console_.Answer({true});
  Run(kCmdBackup);
  EXPECT_EQ(LastBox().rfind(G("操作失败：not enough room for the backup ") + older + ": it needs ", 0), 0u) << LastBox();
  std::ifstream file(older), journal(older + "-journal");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), "an older backup");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(journal), {}), "its journal");
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(small.dir())) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"s1.mdb", "s1.mdb-journal"}));
}

TEST_F(ToolCommandsTest, ASetThatIsNotOpenIsRefused) {
  console_.Fill({{G("目标套账："), G("套账15")}});
  console_.Answer({true});
  Run(kCmdClearData);
  EXPECT_EQ(LastBox(), G("套账15没有打开"));
}

TEST_F(ToolCommandsTest, ClearEmptiesTheSetAfterItsQuestion) {
  console_.Fill({{G("目标套账："), G("套账1")}});
  console_.Fill({{G("目标套账："), G("套账1")}});
  console_.Answer({false, true});
  Run(kCmdClearData);
  EXPECT_EQ(console_.questions().front(), G("您确定要清除“套账1” 中的数据吗？（建议您先备份 “套账1” ）"));
  EXPECT_EQ(LastBox(), G("数据清除成功"));
  EXPECT_EQ(Count(set1_->db(), "UserInfo"), 0);
  EXPECT_EQ(Count(set1_->db(), "UserCredential"), 0);
  EXPECT_EQ(frame_.Title(), "Server");
}

TEST_F(ToolCommandsTest, BaseDataCopyChecksTargetThenSameThenSource) {
  const std::string source = G("源 套 账："), target = G("目标套账：");
  console_.Press();
  console_.Fill({{source, G("套账3")}, {target, G("套账3")}});
  console_.Fill({{source, ""}, {target, G("套账2")}});
  console_.Fill({{source, G("套账1")}, {target, G("套账2")}});
  console_.Answer({true});
  Run(kCmdBaseDataCopy);
  EXPECT_EQ(Boxes(), (std::vector<std::string>{G("请选择正确的导入目标套账"), G("数据源套账和目标套账不能重复"),
                                               G("请选择正确的导入数据源套账"), G("基础数据复制成功")}));
  EXPECT_EQ(Count(set2_->db(), "Customer"), 2);
  EXPECT_EQ(Count(set2_->db(), "SaleOrders"), 0);
  EXPECT_FALSE(std::filesystem::exists(work_db_ + ".copy2"));  // the source's rows, read ahead
}

TEST_F(ToolCommandsTest, DocumentNumbersAndCompanyName) {
  console_.Fill({{G("目标套账："), G("账套1")}});
  console_.Fill({{G("目标套账："), G("套账1")}});
  console_.Answer({true});
  Run(kCmdResetDocNo);
  EXPECT_EQ(console_.forms().front().caption, G("重新设置单据号"));
  EXPECT_EQ(Boxes(), (std::vector<std::string>{G("请选择正确的目标套账"), G("设置完成")}));
  CGenericConfigRecord xsdd;
  xsdd.mainid = "XSDD";
  xsdd.subid = "id";
  ASSERT_EQ(set1_->gw().Get(xsdd), 1);
  EXPECT_EQ(xsdd.content, "000000");

  // Choosing the set shows its name; typed text in the box never counts.
  console_.Fill([](plat::Form& f) {
    f.fields[0].value = f.fields[0].choices[0];
    return f.fields[0].action;
  });
  std::string shown;
  console_.Fill([&shown](plat::Form& f) {
    shown = f.fields[1].value;
    f.fields[1].value = G("新名称");
    return Console::kFormOk;
  });
  Run(kCmdResetCompanyName);
  EXPECT_EQ(shown, G("岳枫示例公司"));
  CCompanyRecord company;
  company.CompCode = "001";
  ASSERT_EQ(set1_->gw().Get(company), 1);
  EXPECT_EQ(company.CompName, G("新名称"));
  EXPECT_EQ(company.Phone, "021-5550100");
}

TEST_F(ToolCommandsTest, TheWizardRefusesWhatTheBooksCannotHoldBeforeEmptyingThem) {
  const std::string set = G("目标套账："), user = G("管理员用户名："), pw = G("管理员密码："),
                    confirm = G("密码确认：");
  console_.Fill({{set, G("套账1")}, {user, " "}});
  console_.Fill({{user, "BOSS"}});
  console_.Fill({{pw, " secret "}, {confirm, "other"}});
  console_.Fill({{pw, std::string(25, 'p')}, {confirm, std::string(25, 'p')}});
  console_.Fill({{user, std::string(16, 'U')}, {pw, "secret"}, {confirm, " secret"}});
  Run(kCmdInitAccountSet);  // cancelled at the sixth showing
  EXPECT_EQ(Boxes(), (std::vector<std::string>{G("管理员用户名必填"), G("管理员密码必填"), G("管理员密码确认失败"),
                                               G("管理员密码不能超过24个字节"), G("管理员用户名不能超过15个字节")}));
  EXPECT_TRUE(console_.questions().empty());
  EXPECT_EQ(Count(set1_->db(), "Customer"), 2);
}

TEST_F(ToolCommandsTest, TheWizardSetsUpTheBooksFromTheWorkDatabasesTemplates) {
  {
    CDbGateway work(0);
    work.OpenDao(work_db_);
    work.ExecuteSql("insert into Account (AccountCode, CompCode, AccountName) values (\"100201\", \"001\", \"Bank\")");
  }
  console_.Fill({{G("目标套账："), G("套账1")}, {G("公司名称："), G("新公司")}, {G("管理员用户名："), "BOSS"},
                 {G("管理员姓名："), "Boss"}, {G("管理员密码："), "pw1"}, {G("密码确认："), "pw1"}});
  console_.Fill({{G("会计期间："), "13"}});
  console_.Fill({{G("会计期间："), "5"}, {G("会计年份："), "2012"}, {G("附加码"), "ABC"}});
  console_.Fill([](plat::Form& f) {  // a box clicked: the example follows
    for (plat::FormField& field : f.fields) {
      if (field.label == G("单据编号规则：日份")) field.value = "0";
    }
    return 9002;
  });
  std::string example;
  console_.Fill([&example](plat::Form& f) {
    example = f.fields.back().label;
    for (plat::FormField& field : f.fields) {
      if (field.label == G("附加码")) field.value = "AB";
    }
    return Console::kFormOk;
  });
  console_.Answer({true});
  Run(kCmdInitAccountSet);
  EXPECT_EQ(console_.questions().front(), G("警告： 套账1 的数据将全部丢失！ 你确定要做套帐初始化？"));
  EXPECT_EQ(Boxes(), (std::vector<std::string>{G("会计期间不正确"), G("附加码长度不能超过二"), G("套账初始化完成")}));
  EXPECT_EQ(example, G("完整表示为  'SXDD0512000001'"));
  EXPECT_EQ(console_.forms()[1].fields[0].value, G("套账1"));
  EXPECT_EQ(Count(set1_->db(), "Customer"), 0);
  EXPECT_TRUE(tooltest::PasswordIs(set1_->db(), "BOSS", "pw1"));
  EXPECT_EQ(Setting(set1_->gw(), "account", "initial").content, "201205");
  EXPECT_EQ(Count(set1_->db(), "Account where AccountCode = '1002001'"), 1);
  EXPECT_EQ(Count(set1_->db(), "ACVoucherType"), 4);
  EXPECT_EQ(tools_->Level2Length(), 3);
}

TEST_F(ToolCommandsTest, RestartChecksTheSetBeforeAndAfterItsQuestion) {
  const std::string set = G("目标套账："), period = G("开始会计期间："), year = G("开始会计年份：");
  console_.Fill({{set, "abc"}});
  Run(kCmdRestartFinance);
  console_.Fill({{set, G("套账11")}});
  console_.Answer({true});
  Run(kCmdRestartFinance);
  // The period and the year are checked before the question, the set's range after it.
  console_.Fill({{set, G("套账1")}, {period, "13"}, {year, "2012"}});
  Run(kCmdRestartFinance);
  console_.Fill({{set, G("套账11")}, {period, "3"}, {year, "1999"}});
  Run(kCmdRestartFinance);
  EXPECT_EQ(Boxes(), (std::vector<std::string>{G("请选择正确套账"), G("请选择正确套账"), G("会计期间不正确"),
                                               G("会计年份不正确")}));
  ASSERT_EQ(console_.questions().size(), 1u);
  EXPECT_EQ(console_.questions().front(), G("警告： 套账11 的财务数据将全部丢失！ 你确定要重新开始财务系统？"));
  EXPECT_EQ(Count(set1_->db(), "ACVoucher"), 1);
  console_.Fill({{set, G("套账1")}, {period, "3"}, {year, "2013"}});
  console_.Answer({true});
  Run(kCmdRestartFinance);
  EXPECT_EQ(LastBox(), G("完成"));
  EXPECT_EQ(Count(set1_->db(), "ACVoucher"), 0);
  EXPECT_EQ(Setting(set1_->gw(), "account", "initial").content, "201303");
}

TEST_F(ToolCommandsTest, PendingStockAsksAfterItsPicker) {
  console_.Fill({{G("目标套账："), G("套账1")}});
  console_.Answer({true});
  Run(kCmdCalcPendingOut);
  EXPECT_EQ(console_.forms().front().caption, G("重新计算待出库存量"));
  EXPECT_EQ(console_.questions().front(), G("您确认要重新计算待出库存量吗？"));
  EXPECT_EQ(LastBox(), G("完成计算"));
  EXPECT_EQ(Count(set1_->db(), "CurrentStock where WhCode = 'SaleOrder' and Qty = 10"), 1);
}

TEST_F(ToolCommandsTest, ImportsTellWhatTheFileLacks) {
  const std::string set = G("导入套账："), file = G("导入文件：");
  console_.Fill({{set, G("套账11")}});
  console_.Fill({{set, G("套账1")}, {file, dir_ + "/absent.txt"}});
  Run(kCmdImportCustomer);
  EXPECT_EQ(console_.forms().front().caption, G("客户档案数据导入"));
  EXPECT_EQ(Boxes(), (std::vector<std::string>{G("请选择正确的导入套账"), G("不能打开文件")}));
  std::ofstream(dir_ + "/one.txt") << "one word";
  console_.Fill({{set, G("套账1")}, {file, dir_ + "/one.txt"}});
  Run(kCmdImportVendor);
  EXPECT_EQ(LastBox(), G("文件格式不对， 没有分隔符"));
  console_.Fill({{set, G("套账1")}, {file, dir_}});  // a folder cannot be opened as a file
  Run(kCmdImportCustomer);
  EXPECT_EQ(LastBox(), G("不能打开文件"));
  std::ofstream(dir_ + "/items.txt") << "I50,Bolt,M8,PCS,B,01\n";
  console_.Fill({{set, G("套账1")}, {file, dir_ + "/items.txt"}});
  Run(kCmdImportInventory);
  EXPECT_EQ(LastBox(), G("导入完成"));
  EXPECT_EQ(Count(set1_->db(), "Inventory where InvCode = 'I50'"), 1);
  EXPECT_EQ(frame_.Title(), "Server");
  ASSERT_EQ(Logs().size(), 1u);
  EXPECT_EQ(Logs()[0], G("基础数据导入：存货档案，套账1，读入 1 行，写入 2 行，拒绝 0 行，文件 ") + dir_ + "/items.txt");
  // A tab-separated file whose first line holds a comma is split at commas and imports
  // nothing; the message is the same, the log says what happened.
  std::ofstream(dir_ + "/props.txt") << "I50\t1,200\t15.5\tBOX\t12.5\n\nI50\t3\t4\tBOX\t1\n";
  console_.Fill({{set, G("套账1")}, {file, dir_ + "/props.txt"}});
  Run(kCmdImportInventoryProp);
  EXPECT_EQ(LastBox(), G("导入完成"));
  ASSERT_EQ(Logs().size(), 2u);
  EXPECT_EQ(Logs()[1], G("基础数据导入：存货档案参数，套账1，读入 2 行，写入 0 行，拒绝 2 行"
                         "（第一个拒绝的是第 1 行：没有这个存货的参数），文件 ") +
                           dir_ + "/props.txt");
}

// An import takes no file of the server's own for its source (the configuration file, a
// link to it), and reads the file that its check opened: one replaced by a link after the
// check is refused naming the change.
TEST_F(ToolCommandsTest, AnImportReadsNoFileOfTheServersOwnAndOnlyTheFileItChecked) {
  const std::string config = dir_ + "/ZededEvoruv.cfg";
  std::ofstream(config) << "C90,Customer from the configuration,contact,phone,address,\r\n";
  std::filesystem::create_symlink(config, dir_ + "/config.txt");
  services_.own_files = {config};
  Rebuild();
  const std::string set = G("导入套账："), file = G("导入文件：");
  for (const std::string& given : {config, dir_ + "/config.txt"}) {
    console_.Fill({{set, G("套账1")}, {file, given}});
    Run(kCmdImportCustomer);
    EXPECT_EQ(LastBox(), G("不能选择服务器正在使用的数据库文件：") + given);
  }
  EXPECT_EQ(Count(set1_->db(), "Customer where CusCode = 'C90'"), 0);

  std::ofstream(dir_ + "/customers.txt") << "C91,Customer,contact,phone,address,\r\n";
  std::promise<void> go, running;
  std::shared_future<void> released = go.get_future().share();
  CToolRunner::Job ahead;
  ahead.work = [&running, released](CToolProgress&) {
    running.set_value();
    released.wait();
  };
  runner_->Submit(ahead);
  running.get_future().wait();
  console_.Fill({{set, G("套账1")}, {file, dir_ + "/customers.txt"}});
  frame_.OnCommand(kCmdImportCustomer, console_);
  std::filesystem::remove(dir_ + "/customers.txt");
  std::filesystem::create_symlink(config, dir_ + "/customers.txt");
  go.set_value();
  Finish();
  EXPECT_EQ(LastBox().rfind(G("操作失败：the file ") + dir_ + "/customers.txt is no longer the file that was checked", 0), 0u)
      << LastBox();
  EXPECT_EQ(Count(set1_->db(), "Customer where CusCode in ('C90', 'C91')"), 0);
}

// A name with a blank or a control character at an end is refused, saying why, never
// trimmed into the name of another file: the plain name, which holds set 2's backup, is
// neither written nor restored; the name shown and confirmed is the one used.
TEST_F(ToolCommandsTest, TheChosenNameIsTheNameUsed) {
  const std::string plain = dir_ + "/pick.mdb";
  BackupAccountSet(set2_->Access(), work_db_, plain, " ", nullptr);
  const std::vector<std::string> customers = tooltest::Rows(set1_->db(), "Customer");
  const std::string refused = G("文件名或文件夹名的开头和结尾不能是空格或控制字符，请重新输入");
  const std::string name = G("文件名："), folder = G("文件夹：");
  for (const std::string& bad : {std::string("pick.mdb "), std::string(" pick.mdb"), std::string("pick.mdb\n"),
                                 std::string("pick.mdb\t")}) {
    SCOPED_TRACE(bad);
    console_.Fill({{G("备份套账："), G("套账1")}}, 1031);
    console_.Fill({{name, bad}});
    console_.Fill({{name, "pick.mdb"}, {folder, dir_ + " "}});
    console_.Press(Console::kFormCancel);
    Run(kCmdBackup);
    EXPECT_EQ(Boxes(), (std::vector<std::string>{refused, refused}));
    console_.ClearBoxes();
    console_.Fill({{G("目标套账："), G("套账1")}}, 1031);
    console_.Fill({{name, bad}});
    console_.Fill({{name, "pick.mdb"}, {folder, dir_ + "\n"}});
    console_.Press(Console::kFormCancel);
    Run(kCmdImport);
    EXPECT_EQ(Boxes(), (std::vector<std::string>{refused, refused}));
    console_.ClearBoxes();
    console_.Fill({{G("导入套账："), G("套账1")}, {G("导入文件："), dir_ + "/" + bad}});
    Run(kCmdImportCustomer);
    EXPECT_EQ(Boxes(), std::vector<std::string>{refused});
    console_.ClearBoxes();
  }
  EXPECT_EQ(tooltest::Rows(set1_->db(), "Customer"), customers);
  std::string problem;
  ASSERT_TRUE(CheckBackupFile(plain, &problem)) << problem;
  {
    auto copy = plat::db::OpenSqlite(plain, false);
    EXPECT_EQ(tooltest::Rows(*copy, "Customer"), tooltest::Rows(set2_->db(), "Customer"));
  }
  // A name whose blanks lie within it is the name used.
  console_.Fill({{G("备份套账："), G("套账1")}}, 1031);
  console_.Fill({{name, "my pick.mdb"}});
  console_.Press();
  console_.Answer({true});
  Run(kCmdBackup);
  EXPECT_EQ(LastBox(), G("套账备份成功"));
  EXPECT_TRUE(CheckBackupFile(dir_ + "/my pick.mdb", &problem)) << problem;
}

// An import opens its file at the console's check, as a restore does: a path that holds no
// file then is refused then, and a file put there while the import would wait is never read.
TEST_F(ToolCommandsTest, AnImportRefusesAPathItCannotOpenAtItsCheck) {
  std::promise<void> go, running;
  std::shared_future<void> released = go.get_future().share();
  CToolRunner::Job ahead;
  ahead.work = [&running, released](CToolProgress&) {
    running.set_value();
    released.wait();
  };
  runner_->Submit(ahead);
  running.get_future().wait();
  const std::string later = dir_ + "/later.txt";
  console_.Fill({{G("导入套账："), G("套账1")}, {G("导入文件："), later}});
  frame_.OnCommand(kCmdImportCustomer, console_);
  EXPECT_EQ(Boxes(), std::vector<std::string>{G("不能打开文件")});
  std::ofstream(dir_ + "/upload.txt") << "C95,Customer,contact,phone,address,\r\n";
  std::filesystem::create_symlink(dir_ + "/upload.txt", later);
  go.set_value();
  Finish();
  EXPECT_EQ(Boxes(), std::vector<std::string>{G("不能打开文件")});
  EXPECT_EQ(Count(set1_->db(), "Customer where CusCode = 'C95'"), 0);
}

// A tool of the menu queued behind one that the menu did not start (the daily backup) is
// told so, holds nothing and shows no title until it starts; the menu refuses a third one
// meanwhile.
TEST_F(ToolCommandsTest, AnotherToolWaitsForTheOneAtWork) {
  std::promise<void> go;
  std::shared_future<void> released = go.get_future().share();
  CToolRunner::Job blocker;
  blocker.work = [released](CToolProgress&) { released.wait(); };
  runner_->Submit(blocker);
  console_.Fill({{G("目标套账："), G("套账1")}});
  console_.Answer({true});
  frame_.OnCommand(kCmdClearData, console_);
  main_.RunAll();
  EXPECT_FALSE(runner_->Holds(1));
  EXPECT_EQ(frame_.Title(), "Server");
  console_.Fill({{G("目标套账："), G("套账1")}});
  console_.Answer({true});
  frame_.OnCommand(kCmdResetDocNo, console_);
  EXPECT_EQ(Boxes(), (std::vector<std::string>{G("自动备份正在进行，此工具将在它完成后开始"),
                                               G("另一个工具正在运行，请等它完成后再试")}));
  go.set_value();
  Finish();
  EXPECT_EQ(LastBox(), G("数据清除成功"));
  EXPECT_EQ(Count(set1_->db(), "Customer"), 0);
  EXPECT_EQ(frame_.Title(), "Server");
}

TEST_F(ToolCommandsTest, AutoBackupSettingsConfineTheTargetsToTheBackupFolder) {
  std::filesystem::create_directories(folder_);
  std::ofstream(folder_ + "/old.mdb") << "x";
  PutSetting("auto", "backuptime", "13", "");
  PutSetting("auto2", "backup2", "/elsewhere/data2", "Y", 4);
  std::vector<std::string> listed;
  console_.Press(1032);                                    // set 2's picker
  console_.Fill([&listed](plat::Form& f) {
    listed = f.fields[2].choices;
    f.fields[2].value = "../escape.mdb";
    return Console::kFormOk;
  });
  console_.Fill({{G("文件名："), "set2"}});
  console_.Fill({{G("备份时间："), "7"}, {G("套帐1：是否起用"), "1"}, {G("套帐2：是否起用"), "0"}});
  Run(kCmdAutoBackupSetting);
  EXPECT_EQ(listed, (std::vector<std::string>{"old.mdb"}));
  EXPECT_EQ(LastBox(), G("只能选择此文件夹中的文件：") + folder_);
  EXPECT_TRUE(console_.forms()[1].fields[0].read_only);  // the folder cannot be changed
  EXPECT_EQ(console_.forms()[0].fields[3].value, "/elsewhere/data2");
  CGlobalConfigRecord two = Setting(set1_->gw(), "auto2", "backup2");
  EXPECT_EQ(two.content, folder_ + "/set2");
  EXPECT_EQ(two.Changer, "N");
  EXPECT_EQ(two.nn, 4);
  EXPECT_EQ(Setting(set1_->gw(), "auto1", "backup1").Changer, "Y");
  EXPECT_EQ(Setting(set1_->gw(), "auto", "backuptime").content, "07");
  EXPECT_EQ(hour_.content, "07");
  EXPECT_EQ(hour_.updatetime, Setting(set1_->gw(), "auto", "backuptime").updatetime);
}

TEST_F(ToolCommandsTest, AutoBackupSettingsRefuseAnHourTheClockNeverShows) {
  PutSetting("auto", "backuptime", "13", "");
  const std::string hour = G("备份时间：");
  for (const char* refused : {"25", "24", "", "ab", "123", "-1", " 7"}) console_.Fill({{hour, refused}});
  console_.Fill({{hour, "23"}});
  Run(kCmdAutoBackupSetting);
  const std::vector<std::string> refusals(7, G("备份时间只能是 00 到 23 点"));
  EXPECT_EQ(Boxes(), refusals);
  EXPECT_EQ(console_.forms().size(), 8u);  // the form stayed open after each refusal
  EXPECT_EQ(console_.forms()[0].fields[0].after, G("点"));
  EXPECT_EQ(Setting(set1_->gw(), "auto", "backuptime").content, "23");
  // Cancelled after a refusal: the stored hour stays.
  console_.Fill({{hour, "25"}});
  Run(kCmdAutoBackupSetting);
  EXPECT_EQ(Setting(set1_->gw(), "auto", "backuptime").content, "23");
  EXPECT_EQ(hour_.content, "23");
}

TEST_F(ToolCommandsTest, TheDailyBackupSkipsTargetsOutsideItsFolder) {
  PutSetting("auto1", "backup1", folder_ + "/data1", "Y", 10);
  PutSetting("auto2", "backup2", dir_ + "/file/data2", "Y", 3);  // the transfer folder: never
  PutSetting("auto3", "backup3", folder_ + "/data3", "N", 0);
  PutSetting("auto4", "backup4", folder_ + "/data4", "Y", 0);   // not open
  tools_->RunAutoBackup();
  Finish();
  std::string problem;
  EXPECT_TRUE(CheckBackupFile(folder_ + "/data1abu11.mdb", &problem)) << problem;
  EXPECT_EQ(Setting(set1_->gw(), "auto1", "backup1").nn, 11);
  EXPECT_EQ(Setting(set1_->gw(), "auto2", "backup2").nn, 3);
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/file/data2abu4.mdb"));
  EXPECT_EQ(Setting(set1_->gw(), "auto3", "backup3").nn, 0);
  EXPECT_EQ(Setting(set1_->gw(), "auto4", "backup4").nn, 0);  // nothing written: its place stays
  EXPECT_FALSE(std::filesystem::exists(folder_ + "/data4abu1.mdb"));
  const std::vector<std::string> logs = Logs();
  ASSERT_EQ(logs.size(), 3u);
  EXPECT_NE(logs[0].find(dir_ + "/file/data2abu4.mdb"), std::string::npos);
  EXPECT_NE(logs[1].find(folder_ + "/data1abu11.mdb"), std::string::npos);
  EXPECT_NE(logs[2].find(G("没有打开")), std::string::npos);
  EXPECT_TRUE(console_.boxes().empty());
  EXPECT_EQ(frame_.Title(), "Server");
  tools_->RunAutoBackup();
  Finish();
  EXPECT_TRUE(std::filesystem::exists(folder_ + "/data1abu1.mdb"));
}

// A daily backup that fails (its target's place taken by a folder that a rename cannot
// replace) leaves the rotation where it was: the next run writes that place again.
TEST_F(ToolCommandsTest, AFailedDailyBackupKeepsItsPlaceOfTheRotation) {
  PutSetting("auto1", "backup1", folder_ + "/data1", "Y", 10);
  const std::string place = folder_ + "/data1abu11.mdb";
  std::filesystem::create_directories(place + "/inside");
  tools_->RunAutoBackup();
  Finish();
  ASSERT_EQ(Logs().size(), 1u);
  EXPECT_NE(Logs()[0].find(G(" 备份失败：")), std::string::npos) << Logs()[0];
  EXPECT_EQ(Setting(set1_->gw(), "auto1", "backup1").nn, 10);
  std::filesystem::remove_all(place);
  tools_->RunAutoBackup();
  Finish();
  std::string problem;
  EXPECT_TRUE(CheckBackupFile(place, &problem)) << problem;
  EXPECT_EQ(Setting(set1_->gw(), "auto1", "backup1").nn, 11);
  // Nothing of the failed backup was left beside its target.
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder_)) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"data1abu11.mdb"});
}

// The daily backup writes the very path it checked against its folder, and never into the
// file-transfer folder: a target prefix whose backslashes a check would read as separators
// ("<app>/file/x\..\..\flowfile\p" names a file in the transfer folder) is skipped; a
// backup folder configured as the transfer folder is one of the server's own; a folder
// swapped for a link while the backup waits in the tool queue refuses it, the older
// backup kept and nothing written where the link leads.
TEST_F(ToolCommandsTest, TheDailyBackupWritesOnlyWhatItChecked) {
  const std::string transfers = dir_ + "/file";
  std::filesystem::create_directories(transfers);
  services_.own_folders = {transfers};
  Rebuild();
  auto written_in = [](const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::recursive_directory_iterator(folder)) names.push_back(e.path().string());
    return names;
  };
  PutSetting("auto1", "backup1", transfers + "/x\\..\\..\\flowfile\\p", "Y", 0);
  tools_->RunAutoBackup();
  Finish();
  EXPECT_EQ(written_in(transfers), std::vector<std::string>{});
  ASSERT_EQ(Logs().size(), 1u);
  EXPECT_NE(Logs()[0].find(G(" 的目标不在备份文件夹 ")), std::string::npos) << Logs()[0];
  EXPECT_EQ(Setting(set1_->gw(), "auto1", "backup1").nn, 0);

  services_.backup_folder = transfers;
  Rebuild();
  PutSetting("auto1", "backup1", transfers + "/data1", "Y", 0);
  tools_->RunAutoBackup();
  Finish();
  EXPECT_EQ(written_in(transfers), std::vector<std::string>{});
  ASSERT_EQ(Logs().size(), 2u);
  EXPECT_NE(Logs()[1].find(G(" 的目标是服务器正在使用的数据库文件，已跳过：")), std::string::npos) << Logs()[1];

  services_.backup_folder = folder_;
  Rebuild();
  PutSetting("auto1", "backup1", folder_ + "/data1", "Y", 0);
  tools_->RunAutoBackup();
  Finish();
  const std::string older = folder_ + "/data1abu1.mdb";
  ASSERT_TRUE(std::filesystem::exists(older));
  PutSetting("auto1", "backup1", folder_ + "/data1", "Y", 10);  // the next is abu11
  // A tool ahead of it in the queue, while the folder is swapped for a link.
  std::promise<void> go, running;
  std::shared_future<void> released = go.get_future().share();
  CToolRunner::Job ahead;
  ahead.work = [&running, released](CToolProgress&) {
    running.set_value();
    released.wait();
  };
  runner_->Submit(ahead);
  running.get_future().wait();
  tools_->RunAutoBackup();
  const std::string elsewhere = dir_ + "/elsewhere";
  std::filesystem::create_directories(elsewhere);
  std::filesystem::rename(folder_, dir_ + "/flowfile.old");
  std::filesystem::create_directory_symlink(elsewhere, folder_);
  go.set_value();
  Finish();
  EXPECT_EQ(written_in(elsewhere), std::vector<std::string>{});
  EXPECT_TRUE(std::filesystem::exists(dir_ + "/flowfile.old/data1abu1.mdb"));
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/flowfile.old/data1abu11.mdb"));
  ASSERT_FALSE(Logs().empty());
  EXPECT_NE(Logs().back().find("is no longer the folder that was checked"), std::string::npos) << Logs().back();
}

// Two sets whose backups would write one file (settings rows that clients can write): the
// settings dialog refuses them until one is changed, and the daily backup passes both over,
// saying so, rather than leave the file holding the later one alone.
TEST_F(ToolCommandsTest, TwoSetsNeverShareABackupTarget) {
  std::filesystem::create_directories(folder_);
  PutSetting("auto", "backuptime", "13", "");
  PutSetting("auto1", "backup1", folder_ + "/same", "Y", 2);
  PutSetting("auto2", "backup2", folder_ + "/./same", "Y", 5);  // the same files, named otherwise
  tools_->RunAutoBackup();
  Finish();
  EXPECT_FALSE(std::filesystem::exists(folder_ + "/sameabu3.mdb"));
  EXPECT_FALSE(std::filesystem::exists(folder_ + "/sameabu6.mdb"));
  EXPECT_EQ(Setting(set1_->gw(), "auto1", "backup1").nn, 2);
  EXPECT_EQ(Setting(set1_->gw(), "auto2", "backup2").nn, 5);
  const std::vector<std::string> logs = Logs();
  ASSERT_EQ(logs.size(), 2u);
  EXPECT_NE(logs[0].find(G("套账1 的目标也是套账2的目标")), std::string::npos) << logs[0];
  EXPECT_NE(logs[1].find(G("套账2 的目标也是套账1的目标")), std::string::npos) << logs[1];

  // The dialog: refused while they meet, taken once set 2 has another.
  const std::string refusal = G("套帐2的目标文件已是套帐1的目标文件，请另选一个");
  console_.Press();        // OK as it stands
  console_.Press(1032);    // set 2's picker
  console_.Fill({{G("文件名："), "other"}});
  console_.Press();
  Run(kCmdAutoBackupSetting);
  EXPECT_EQ(Boxes(), std::vector<std::string>{refusal});
  EXPECT_EQ(Setting(set1_->gw(), "auto2", "backup2").content, folder_ + "/other");
  tools_->RunAutoBackup();
  Finish();
  EXPECT_TRUE(std::filesystem::exists(folder_ + "/sameabu3.mdb"));
  EXPECT_TRUE(std::filesystem::exists(folder_ + "/otherabu6.mdb"));
}

// A backup folder with a Chinese name: a target the settings dialog chose (a GBK text) and
// one that an older release wrote in the file system's own bytes both reach it.
TEST_F(ToolCommandsTest, TheDailyBackupFindsAFolderWithAChineseName) {
  const std::string folder = dir_ + "/" + "备份";  // UTF-8, as the file system names it
  std::filesystem::create_directories(folder);
  services_.backup_folder = folder;
  Rebuild();
  PutSetting("auto1", "backup1", G(folder.c_str()) + "/data1", "Y", 0);
  PutSetting("auto2", "backup2", folder + "/data2", "Y", 0);  // an older release's row
  tools_->RunAutoBackup();
  Finish();
  std::string problem;
  EXPECT_TRUE(CheckBackupFile(folder + "/data1abu1.mdb", &problem)) << problem;
  EXPECT_TRUE(CheckBackupFile(folder + "/data2abu1.mdb", &problem)) << problem;
  const std::vector<std::string> logs = Logs();
  ASSERT_EQ(logs.size(), 2u);
  EXPECT_NE(logs[0].find(G(folder.c_str()) + "/data1abu1.mdb"), std::string::npos) << logs[0];
}

// The daily backup reads its settings on set 1's thread, which a tool's work holding set 1
// keeps from them: they are read, and the backup made, once that work has ended.
TEST_F(ToolCommandsTest, TheDailyBackupWaitsForAToolHoldingTheSettings) {
  PutSetting("auto1", "backup1", folder_ + "/data1", "Y", 0);
  // Set 1's thread as the server runs it: each task under the set's lock, which the tool
  // thread holds for a work that holds the set.
  std::mutex set_one, tasks_lock;
  std::vector<std::thread> tasks;
  // The tasks given to set 1's thread so far, ended.
  auto join_tasks = [&] {
    for (;;) {
      std::vector<std::thread> started;
      {
        std::lock_guard<std::mutex> hold(tasks_lock);
        started.swap(tasks);
      }
      if (started.empty()) return;
      for (std::thread& t : started) t.join();
    }
  };
  runner_->SetSetGuard([&set_one](int n, bool take) {
    if (n != 1) return;
    if (take) {
      set_one.lock();
    } else {
      set_one.unlock();
    }
  });
  services_.on_set = [&](int, std::function<void()> task) {
    std::lock_guard<std::mutex> hold(tasks_lock);
    tasks.emplace_back([&set_one, task] {
      std::lock_guard<std::mutex> hold(set_one);
      task();
    });
  };
  services_.to_main = main_.Post();
  Rebuild();
  std::promise<void> go, running;
  std::shared_future<void> released = go.get_future().share();
  CToolRunner::Job restore;
  restore.holds = {1};
  restore.work = [&running, released](CToolProgress&) {
    running.set_value();
    released.wait();
  };
  runner_->Submit(restore);
  running.get_future().wait();
  tools_->RunAutoBackup();
  EXPECT_EQ(Setting(set1_->gw(), "auto1", "backup1").nn, 0);
  go.set_value();
  join_tasks();
  Finish();
  // The file number moved on, on set 1's thread, once the backup was written.
  join_tasks();
  EXPECT_EQ(Setting(set1_->gw(), "auto1", "backup1").nn, 1);
  EXPECT_TRUE(std::filesystem::exists(folder_ + "/data1abu1.mdb"));
}

// Set 1's daily backup while a client's own connection writes to the set between every two
// steps of its copy, and a console backup of set 2 asked for meanwhile: the daily backup
// ends in one pass of the set's pages and is written, the console is told that it waits for
// it, and then backs set 2 up.
TEST_F(ToolCommandsTest, TheDailyBackupEndsBesideAWritingClientAndAToolAskedMeanwhileRunsAfterIt) {
  set1_->db().Execute(
      "WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r WHERE n < 4000) "
      "INSERT INTO Customer (CompCode, CusCode, Address) SELECT '001', 'F' || n, hex(randomblob(90)) FROM r");
  PutSetting("auto1", "backup1", folder_ + "/data1", "Y", 0);
  auto client = set1_->place().Connect();
  std::promise<void> asked;
  std::shared_future<void> asked_done = asked.get_future().share();
  std::atomic<int> steps{0};
  services_.access = [this, &client, asked_done, &steps](int n) {
    if (n != 1) return n == 2 ? set2_->Access() : AccountSetAccess{};
    AccountSetAccess a = set1_->Access();
    a.on_set = [&client, asked_done, &steps](std::function<void()> task) {
      task();
      // The console asks for its tool while the copy is under way.
      if (++steps == 2) asked_done.wait();
      if (steps < 1000) client->Execute("UPDATE Customer SET LastMoney = LastMoney + 1 WHERE CusCode = 'C01'");
    };
    return a;
  };
  Rebuild();
  tools_->RunAutoBackup();
  const std::string file = dir_ + "/set2.mdb";
  console_.Fill({{G("备份套账："), G("套账2")}}, 1031);
  console_.Fill({{G("文件名："), file}});
  console_.Press();
  console_.Answer({true});
  frame_.OnCommand(kCmdBackup, console_);
  main_.RunAll();
  EXPECT_EQ(LastBox(), G("自动备份正在进行，此工具将在它完成后开始"));
  asked.set_value();
  Finish();
  EXPECT_EQ(LastBox(), G("套账备份成功"));
  std::string problem;
  EXPECT_TRUE(CheckBackupFile(folder_ + "/data1abu1.mdb", &problem)) << problem;
  EXPECT_TRUE(CheckBackupFile(file, &problem)) << problem;
  EXPECT_LT(steps.load(), 1000);
  EXPECT_EQ(Setting(set1_->gw(), "auto1", "backup1").nn, 1);
}

// Set 1 on PostgreSQL, its daily backup standing still on a table that the test's own
// transaction locks: a tool of the menu chosen meanwhile for set 2 waits behind it holding
// nothing and showing no title, and works once the backup has ended.
TEST_F(ToolCommandsTest, AToolQueuedBehindAStuckDailyBackupHoldsNothingUntilItStarts) {
  std::string why;
  const std::unique_ptr<Books> files = std::move(set1_);  // its folder holds the work database
  set1_ = Books::Make(Kind::Postgres, 1, &why);
  if (!set1_) GTEST_SKIP() << why;
  tooltest::FillFixture(set1_->gw());
  tooltest::FillFixture(set2_->gw());
  PutSetting("auto1", "backup1", folder_ + "/data1", "Y", 0);
  auto direct = set1_->place().Connect();
  {
    plat::db::Transaction lock(*direct);
    direct->Execute("LOCK TABLE warehouse IN ACCESS EXCLUSIVE MODE");
    tools_->RunAutoBackup();
    console_.Fill({{G("目标套账："), G("套账2")}});
    console_.Answer({true});
    const size_t titled = console_.titles().size();
    frame_.OnCommand(kCmdClearData, console_);
    main_.RunAll();
    // The backup cannot end while the lock is held: the clear has not started.
    EXPECT_FALSE(runner_->Holds(2));
    EXPECT_EQ(console_.titles().size(), titled);
    EXPECT_EQ(LastBox(), G("自动备份正在进行，此工具将在它完成后开始"));
    EXPECT_GT(Count(set2_->db(), "Customer"), 0);
    lock.Commit();
  }
  Finish();
  EXPECT_EQ(LastBox(), G("数据清除成功"));
  EXPECT_EQ(Count(set2_->db(), "Customer"), 0);
  std::string problem;
  EXPECT_TRUE(CheckBackupFile(folder_ + "/data1abu1.mdb", &problem)) << problem;
  ASSERT_FALSE(Logs().empty());
  EXPECT_NE(Logs().back().find(folder_ + "/data1abu1.mdb"), std::string::npos) << Logs().back();
}

TEST(AutoBackupFiles, NumbersNamesAndTheFolder) {
  struct Case {
    int nn, next;
  } cases[] = {{0, 1}, {1, 2}, {10, 11}, {11, 1}, {-3, 1}, {12, 1}};
  for (const Case& c : cases) EXPECT_EQ(NextBackupNumber(c.nn), c.next) << c.nn;
  EXPECT_EQ(AutoBackupFile("/app/flowfile/data3", 2), "/app/flowfile/data3abu2.mdb");
  EXPECT_EQ(AutoBackupFile("D:\\bak\\s1.mdb", 1), "D:\\bak\\s1.mdbabu1.mdb");
  const std::string folder = std::filesystem::temp_directory_path().string() + "/ledger-backup-folder";
  std::filesystem::create_directories(folder + "/sub");
  std::error_code ec;
  std::filesystem::create_directory_symlink("/tmp", folder + "/out", ec);
  struct Where {
    std::string target;
    bool inside;
  } where[] = {
      {folder + "/data1abu1.mdb", true},
      {folder + "/./data1abu1.mdb", true},
      {folder + "/sub/../data1abu1.mdb", true},
      {folder + "/sub/data1abu1.mdb", false},
      {folder + "/../data1abu1.mdb", false},
      {folder + "/out/data1abu1.mdb", false},
      {"/tmp/data1abu1.mdb", false},
      {folder + "/", false},
      {"", false},
  };
  for (const Where& w : where) EXPECT_EQ(InBackupFolder(folder, w.target), w.inside) << w.target;
  std::filesystem::remove_all(folder, ec);
}

TEST(RemoteForms, AFormAndItsAnswerCrossTheChannel) {
  plat::Form form;
  form.caption = G("数据备份");
  form.ok_label = G("下一步");
  plat::FormField f;
  f.kind = plat::FormField::Kind::Choice;
  f.label = G("备份套账：");
  f.value = G("套账1");
  f.choices = {G("套账1"), G("套账2"), ""};
  f.typed = false;
  f.action = 9002;
  f.after = G("点");
  form.fields.push_back(f);
  plat::FormField pw;
  pw.kind = plat::FormField::Kind::Password;
  pw.label = "pw";
  pw.upper = true;
  form.fields.push_back(pw);
  plat::FormField shown;
  shown.read_only = true;
  shown.value = "kept";
  form.fields.push_back(shown);
  form.buttons.push_back(plat::FormButton{G("选择文件"), 1031});
  plat::Form back = DecodeForm(EncodeForm(form));
  EXPECT_EQ(back.caption, form.caption);
  EXPECT_EQ(back.ok_label, form.ok_label);
  ASSERT_EQ(back.fields.size(), 3u);
  EXPECT_EQ(back.fields[0].choices, (std::vector<std::string>{G("套账1"), G("套账2")}));
  EXPECT_FALSE(back.fields[0].typed);
  EXPECT_EQ(back.fields[0].action, 9002);
  EXPECT_EQ(back.fields[0].after, G("点"));
  EXPECT_EQ(back.fields[1].kind, plat::FormField::Kind::Password);
  EXPECT_TRUE(back.fields[1].upper);
  EXPECT_TRUE(back.fields[2].read_only);
  ASSERT_EQ(back.buttons.size(), 1u);
  EXPECT_EQ(back.buttons[0].action, 1031);

  back.fields[0].value = G("套账2");
  back.fields[1].value = std::string("a\x1F" "b");
  back.fields[2].value = "changed";
  EXPECT_EQ(DecodeFormAnswer(EncodeFormAnswer(1031, back), form), 1031);
  EXPECT_EQ(form.fields[0].value, G("套账2"));
  EXPECT_EQ(form.fields[1].value, "ab");
  EXPECT_EQ(form.fields[2].value, "kept");  // a read-only field is not the other end's to change
}

}  // namespace
