/*
 * Drives CServerApp through its hooks, a counting pool and a scripted console, and checks
 * start-up, the command channel and the window's commands. Start writes the configuration, sets
 * the pool before InitInstance and keeps a plain pointer to the console it gives away. Tests that
 * call Run need something that ends the loop: a confirmed close, Quit or a signalled interrupt.
 * The CommandChannel tests leave InitInstance out and mostly call OnAppCommand themselves, so that
 * each wake-up can be counted.
 */
#include "app/server_app.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/text.h"
#include "platform/wakeup.h"
#include "scripted_console.h"
#include "test_dir.h"

namespace {

// A connection pool that only counts what the main thread asks of it.
class CountingPool : public IConnectionPool {
 public:
  // A count of 0 after a failed start shows that start-up stopped before it reached the listener.
  void EnsureListener() override { ++listeners; }
  void ProcessAll() override {
    ++passes;
    // Cleared before on_pass runs, so a callback that sets it again asks for a further pass.
    posted = false;
    if (on_pass) on_pass(passes);
  }
  bool PassPosted() override { return posted; }
  int listeners = 0;
  int passes = 0;
  bool posted = false;  // a connection asked for a pass
  std::function<void(int)> on_pass;
};

// A server started on a scripted console in a fresh application directory.
class StartUp : public ::testing::Test {
 protected:
  StartUp() : in_(dir_.Path()) {}

  // An empty `config` writes no file at all, which is how the NoFile case is made.
  bool Start(const std::string& config) {
    if (!config.empty()) dir_.Write(kConfigFileName, config);
    auto console = std::make_unique<ScriptedConsole>();
    // Taken before the move, as InitInstance receives the ownership. The tests read through this
    // pointer after a refused start as well, so the application has to keep the console even when
    // InitInstance returns false.
    console_ = console.get();
    app_.SetPool(&pool_);
    return app_.InitInstance(std::move(console));
  }

  // The order of these members matters: they are built from top to bottom, and in_ needs
  // dir_.Path(). app_ follows both, so it is built after the directory is entered and destroyed
  // before in_ and dir_ are.
  TestDir dir_;
  InDirectory in_;
  CServerApp app_;
  CountingPool pool_;
  ScriptedConsole* console_ = nullptr;
};

struct RefusedCase {
  const char* name;
  std::string config;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name where it would
// otherwise dump the bytes of the struct.
void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

class RefusedDataCount : public StartUp, public ::testing::WithParamInterface<RefusedCase> {};

// A refused count shows one box, leaves the same text in FailureMessage, and stops before the
// account sets are opened or the listener is asked for.
TEST_P(RefusedDataCount, StopsWithInitDatabaseFailed) {
  bool opened = false;
  app_.hooks().open_account_sets = [&](const std::vector<AccountSetSettings>&) { opened = true; };
  EXPECT_FALSE(Start(GetParam().config));
  ASSERT_EQ(console_->boxes().size(), 1u);
  EXPECT_EQ(console_->boxes()[0].second, "Init Database Failed");
  EXPECT_EQ(app_.FailureMessage(), "Init Database Failed");
  EXPECT_FALSE(opened);
  EXPECT_EQ(pool_.listeners, 0);
}

// The keys are case-sensitive: "datacount 3" leaves DataCount absent and is refused like a missing
// file. The function at the end names each case; GoogleTest takes only letters, digits and
// underscores there, and no name twice.
INSTANTIATE_TEST_SUITE_P(
    Config, RefusedDataCount,
    ::testing::Values(RefusedCase{"NoFile", ""}, RefusedCase{"Zero", "DataCount 0\n"},
                      RefusedCase{"Twenty", "DataCount 20\n"}, RefusedCase{"NotANumber", "DataCount x\n"},
                      RefusedCase{"LowerCaseKey", "datacount 3\n"}, RefusedCase{"Negative", "DataCount -1\n"}),
    [](const ::testing::TestParamInfo<RefusedCase>& info) { return std::string(info.param.name); });

struct WindowCase {
  const char* name;
  std::string value;
  int32_t window;
};

void PrintTo(const WindowCase& c, std::ostream* os) { *os << c.name; }

class ReplyWindow : public StartUp, public ::testing::WithParamInterface<WindowCase> {};

TEST_P(ReplyWindow, ComesFromMessageBlock) {
  // An empty value leaves the whole line out, so "Absent" tests a missing setting and not one
  // without a value.
  std::string line = GetParam().value.empty() ? "" : "MessageBlock " + GetParam().value + "\n";
  ASSERT_TRUE(Start("DataCount 1\n" + line));
  EXPECT_EQ(app_.ReplyWindow(), GetParam().window);
}

// Zero, negative, wordy and missing values all give 1000, and so does 1, while 2 is taken as it
// stands. Grouping marks are passed over and do not end the number: "1,500" and "1 500" both give
// 1500, not 1.
INSTANTIATE_TEST_SUITE_P(
    Config, ReplyWindow,
    ::testing::Values(WindowCase{"One", "1", 1000}, WindowCase{"Two", "2", 2}, WindowCase{"Absent", "", 1000},
                      WindowCase{"Zero", "0", 1000}, WindowCase{"Negative", "-7", 1000},
                      WindowCase{"NoDigits", "many", 1000}, WindowCase{"GroupedComma", "1,500", 1500},
                      WindowCase{"GroupedBlank", "1 500", 1500}, WindowCase{"Fifty", "50", 50}),
    [](const ::testing::TestParamInfo<WindowCase>& info) { return std::string(info.param.name); });

TEST_F(StartUp, RunsTheStepsInOrderAndHandsOnTheAccountSets) {
  std::vector<std::string> steps;
  std::vector<AccountSetSettings> sets;
  app_.hooks().open_local_db = [&](const std::string& path) { steps.push_back("local " + path); };
  app_.hooks().open_account_sets = [&](const std::vector<AccountSetSettings>& s) {
    steps.push_back("sets");
    sets = s;
  };
  app_.hooks().start_engine = [&](int port) {
    steps.push_back("engine " + std::to_string(port));
    return true;
  };
  pool_.on_pass = nullptr;
  std::vector<AutoBackupRow> seeded;
  app_.hooks().seed_auto_backup = [&](const std::vector<AutoBackupRow>& rows) {
    // The listener count goes into the step's text, so the comparison of `steps` also proves that
    // EnsureListener ran once before the seeding.
    steps.push_back("seed after " + std::to_string(pool_.listeners) + " listener");
    seeded = rows;
  };
  // The number at the end of a key picks the account set: UID2 and PWD2 must arrive in sets[1].
  ASSERT_TRUE(Start("DataCount 2\nODBCFlag1 y\nDataServer1 Data/data1.mdb\nODBCFlag2 Y\n"
                    "DataServer2 books2\nUID2 reader\nPWD2 secret\nWebFlag Y\n"));
  const std::string dir = app_.AppDir();
  EXPECT_EQ(steps, (std::vector<std::string>{"local " + dir + "/Data/SampleData.mdb", "sets", "engine 40008",
                                             "seed after 1 listener"}));
  ASSERT_EQ(sets.size(), 2u);
  EXPECT_EQ(sets[0].number, 1);
  EXPECT_FALSE(sets[0].odbc);  // "y" is not "Y"
  EXPECT_EQ(sets[0].data_server, "Data/data1.mdb");
  EXPECT_TRUE(sets[1].odbc);
  EXPECT_EQ(sets[1].data_server, "books2");
  EXPECT_EQ(sets[1].uid, "reader");
  EXPECT_EQ(sets[1].pwd, "secret");
  EXPECT_EQ(app_.WebFlag(), "Y");
  EXPECT_EQ(app_.ListenPort(), 40008);
  // Eleven rows come although only two sets are configured: the default rows do not depend on
  // DataCount.
  ASSERT_EQ(seeded.size(), 11u);
  EXPECT_TRUE(console_->boxes().empty());
  // rfind with position 0 can match only at the start, so this checks how the title begins and
  // leaves its end open.
  EXPECT_EQ(console_->title().rfind(GBK_TEXT("岳枫服务器端 -- 岳枫ERP"), 0), 0u);
}

// The engine hook comes before the listener and the seeding, so its false leaves both undone. No
// box appears, unlike the refusal of a bad DataCount.
TEST_F(StartUp, AnEngineThatCannotStartEndsStartUpWithoutAMessage) {
  bool seeded = false;
  app_.hooks().start_engine = [](int) { return false; };
  app_.hooks().seed_auto_backup = [&](const std::vector<AutoBackupRow>&) { seeded = true; };
  EXPECT_FALSE(Start("DataCount 1\n"));
  EXPECT_TRUE(console_->boxes().empty());
  EXPECT_FALSE(seeded);
  EXPECT_EQ(pool_.listeners, 0);
}

TEST_F(StartUp, ASecondServerInTheSameDirectoryIsRefused) {
  ASSERT_TRUE(Start("DataCount 1\n"));
  // Both servers live in one process, so the guard on the directory must tell two holders in the
  // same process apart. An fcntl record lock, which belongs to the process, would let the second
  // one in.
  CServerApp second;
  auto console = std::make_unique<ScriptedConsole>();
  ScriptedConsole* seen = console.get();
  EXPECT_FALSE(second.InitInstance(std::move(console)));
  ASSERT_EQ(seen->boxes().size(), 1u);
  EXPECT_EQ(seen->boxes()[0].second, GBK_TEXT("服务器已经启动"));
  // The refused start must leave the first server's log open.
  EXPECT_TRUE(app_.LoginLog().IsOpen());
}

TEST_F(StartUp, TheLoginLogGrowsAcrossRestarts) {
  dir_.Write("LogOnRecord.txt", "\r\nearlier");
  ASSERT_TRUE(Start("DataCount 1\n"));
  ASSERT_TRUE(app_.LoginLog().Write("\r\nnow"));
  // A record begins with its line end, so new text joins the old without a gap. The file is read
  // while the log is still open, so Write must have handed its bytes over by the time it returns.
  EXPECT_EQ(dir_.Read("LogOnRecord.txt"), "\r\nearlier\r\nnow");
}

// Rows 0 to 9 belong to account sets 1 to 10, so rows[2] carries the number 3 in mainid, subid and
// folder. Row 10 is of another kind: its content is the hour, kept as text.
TEST(AutoBackupRows, BackUpAccountSetsOneToTenIntoFlowfileAtThirteen) {
  std::vector<AutoBackupRow> rows = AutoBackupDefaultRows("/srv/books/flowfile");
  ASSERT_EQ(rows.size(), 11u);
  const AutoBackupRow& third = rows[2];
  EXPECT_EQ(third.mainid, "auto3");
  EXPECT_EQ(third.subid, "backup3");
  EXPECT_EQ(third.content, "/srv/books/flowfile/data3");
  EXPECT_EQ(rows[9].content, "/srv/books/flowfile/data10");
  const AutoBackupRow& last = rows[10];
  EXPECT_EQ(last.mainid, "auto");
  EXPECT_EQ(last.subid, "backuptime");
  EXPECT_EQ(last.content, "13");
  for (const AutoBackupRow& r : rows) {
    EXPECT_EQ(r.CompCode, "001");
    EXPECT_EQ(r.Changer, "Y");
  }
}

// The command channel, without start-up.
class CommandChannel : public ::testing::Test {
 protected:
  // InitInstance never runs here, so the fixture sets the pool and the hook itself. Each log-off
  // is noted as "user,set".
  CommandChannel() {
    app_.SetPool(&pool_);
    app_.hooks().user_offline = [this](const SessionEnd& end) {
      offline_.push_back(end.user + "," + std::to_string(end.accountSet));
    };
  }
  CServerApp app_;
  CountingPool pool_;
  std::vector<std::string> offline_;
};

// One OnAppCommand carries out both session ends in the order they were posted and makes no pass.
// The second call finds nothing to carry out, and that is what makes it serve requests.
TEST_F(CommandChannel, LogOffsAreCarriedOutInOrderWithoutServingRequests) {
  app_.PostSessionEnd({"U01", 1});
  app_.PostSessionEnd({"U02", 2});
  app_.OnAppCommand();
  EXPECT_EQ(offline_, (std::vector<std::string>{"U01,1", "U02,2"}));
  EXPECT_EQ(pool_.passes, 0);
  app_.OnAppCommand();  // the second wake-up finds the text empty
  EXPECT_EQ(offline_.size(), 2u);
  EXPECT_EQ(pool_.passes, 1);
}

// A connection's request whose post came with a logout's is served by the same wake-up.
TEST_F(CommandChannel, ARequestPostedWithALogOffIsServed) {
  app_.PostSessionEnd({"U01", 1});
  // Without this flag the wake-up would hold a log-off only and make no pass, as in the test
  // before.
  pool_.posted = true;
  app_.OnAppCommand();
  EXPECT_EQ(offline_, std::vector<std::string>{"U01,1"});
  EXPECT_EQ(pool_.passes, 1);
}

TEST_F(CommandChannel, AnyOtherCommandAlsoServesRequests) {
  app_.PostSessionEnd({"U01", 1});
  // `posted` stays false here: the command's text alone brings the pass.
  app_.PostCommand("33");
  app_.OnAppCommand();
  EXPECT_EQ(offline_, std::vector<std::string>{"U01,1"});
  EXPECT_EQ(pool_.passes, 1);
}

TEST_F(CommandChannel, AOneCharacterCommandIsAWakeUpOnly) {
  app_.PostCommand(" ");
  app_.PostCommand("");
  // Two posts but one call, so one pass: passes follow the calls and not the number of texts.
  app_.OnAppCommand();
  EXPECT_TRUE(offline_.empty());
  EXPECT_EQ(pool_.passes, 1);
}

TEST_F(CommandChannel, EveryWakeUpFromAnotherThreadGetsItsOwnPass) {
  // Runs within the loop, on the thread that called Run. Were two wake-ups merged into one, the
  // tenth pass would never come and Run would not return, so the posts have to be counted even if
  // they all arrive before the loop starts.
  pool_.on_pass = [this](int passes) {
    if (passes == 10) app_.Quit();
  };
  std::thread worker([this] {
    for (int i = 0; i < 10; ++i) app_.PostCommand(" ");
  });
  EXPECT_EQ(app_.Run(-1), 0);
  // A std::thread destroyed while still joinable ends the program, and the worker uses the fixture
  // until it is done.
  worker.join();
  EXPECT_EQ(pool_.passes, 10);
}

// The window's commands, chosen on a scripted console while the loop runs.
class WindowCommands : public StartUp {
 protected:
  // The script must end with a close that is answered Yes, or Run never returns; questions beyond
  // `answers` read No. EXPECT is used because ASSERT needs a function that returns void.
  int RunScript(std::vector<int> commands, std::vector<bool> answers) {
    EXPECT_TRUE(Start("DataCount 1\n"));
    console_->Choose(std::move(commands));
    console_->Answer(std::move(answers));
    return app_.Run(-1);
  }
};

TEST_F(WindowCommands, NoToTheCloseQuestionKeepsTheServerRunning) {
  // "关闭服务器": No, then Yes; the second question shows the loop went on after No.
  EXPECT_EQ(RunScript({kCmdCloseServer, kCmdCloseServer}, {false, true}), 0);
  ASSERT_EQ(console_->questions().size(), 2u);
  EXPECT_EQ(console_->questions()[0], GBK_TEXT("您确定要关闭服务器吗？"));
}

TEST_F(WindowCommands, ClosingTheWindowAsksTheSameQuestion) {
  EXPECT_EQ(RunScript({plat::Console::kCloseWindow, plat::Console::kCloseWindow}, {false, true}), 0);
  ASSERT_EQ(console_->questions().size(), 2u);
  EXPECT_EQ(console_->questions()[1], GBK_TEXT("您确定要关闭服务器吗？"));
}

TEST_F(WindowCommands, AboutShowsTheVersion) {
  EXPECT_EQ(RunScript({kCmdAppAbout, kCmdCloseServer}, {true}), 0);
  ASSERT_EQ(console_->boxes().size(), 1u);
  EXPECT_EQ(console_->boxes()[0].first, "About Server");
  EXPECT_NE(console_->boxes()[0].second.find(GBK_TEXT("版本号： v2.0.23")), std::string::npos);
}

TEST_F(WindowCommands, ToolsSayTheyAreNotAvailableUntilOneIsPluggedIn) {
  plat::Console* origin = nullptr;
  // The handler gets the console on which the command was chosen, which `origin` checks below. Of
  // the four commands before the close, only one may leave a box.
  app_.Frame().SetCommandHandler(kCmdImport, [&](plat::Console& c) { origin = &c; });
  EXPECT_EQ(RunScript({kCmdBackup, kCmdImport, kCmdNothing, kCmdClearData, kCmdCloseServer}, {true}), 0);
  ASSERT_EQ(console_->boxes().size(), 1u);  // only the backup, which has no tool yet
  EXPECT_EQ(console_->boxes()[0].second, GBK_TEXT("此工具尚未提供。"));
  EXPECT_EQ(origin, console_);
}

TEST_F(WindowCommands, TheLogViewReachesTheConsole) {
  ASSERT_TRUE(Start("DataCount 1\n"));
  AppendToLogView("   U01  1   1.03");
  AppendToLogView("    U01    off");
  // ScriptedConsole keeps only added lines that are not empty, so showing an empty log would not
  // change this count. No loop runs here: the lines reach the console within AppendToLogView.
  ASSERT_EQ(console_->added().size(), 2u);
  EXPECT_EQ(console_->view(), console_->added()[1] + "\r\n" + console_->added()[0] + "\r\n");
}

TEST_F(WindowCommands, ACloseAskedWhileABoxWaitsIsTheWindowsClose) {
  // A tool's form on the console: Ctrl-C there asks the close question; No keeps the form,
  // Yes tells the form to end, and the loop ends after the tool's command.
  std::vector<bool> closing;
  // RequestClose calls what the application gave to SetCloseRequest, so each call uses up one of
  // the scripted answers: No gives false, Yes gives true.
  app_.Frame().SetCommandHandler(kCmdImport, [&](plat::Console&) {
    closing.push_back(console_->RequestClose());
    closing.push_back(console_->RequestClose());
  });
  // kCmdAppAbout waits behind the import, since ScriptedConsole hands out one command a read. Its
  // box would show that the loop went on after the confirmed close.
  EXPECT_EQ(RunScript({kCmdImport, kCmdAppAbout}, {false, true}), 0);
  EXPECT_EQ(closing, (std::vector<bool>{false, true}));
  ASSERT_EQ(console_->questions().size(), 2u);
  EXPECT_EQ(console_->questions()[1], GBK_TEXT("您确定要关闭服务器吗？"));
  EXPECT_TRUE(console_->boxes().empty());  // the command after it never ran
  EXPECT_TRUE(app_.Frame().Closing());
}

TEST_F(WindowCommands, HelpWithoutTheHelpFileNamesTheFileLookedFor) {
  EXPECT_EQ(RunScript({plat::Console::kHelp, kCmdCloseServer}, {true}), 0);
  ASSERT_EQ(console_->boxes().size(), 1u);
  // The path is converted because the box's text is GBK, while the file name in this literal is
  // UTF-8.
  EXPECT_EQ(console_->boxes()[0].second,
            GBK_TEXT("找不到帮助文件或打开它的程序：") + plat::Utf8ToGbk(dir_.Path() + "/服务器帮助.CHM"));
}

TEST_F(WindowCommands, TheInterruptEndsTheLoop) {
  ASSERT_TRUE(Start("DataCount 1\n"));
  plat::Wakeup interrupt;
  // Signalled before Run, so the loop finds it at once. An interrupt asks no question, unlike a
  // close from the menu or the window.
  interrupt.Signal();
  EXPECT_EQ(app_.Run(interrupt.fd()), 0);
  EXPECT_TRUE(console_->questions().empty());
}

}  // namespace

namespace {

// `setting` is a complete configuration line with its line end, or empty for none.
struct FolderCase {
  const char* name;
  const char* setting;
  std::string folder;  // relative to the application directory unless absolute
};

void PrintTo(const FolderCase& c, std::ostream* os) { *os << c.name; }

class BackupFolder : public StartUp, public ::testing::WithParamInterface<FolderCase> {};

TEST_P(BackupFolder, HoldsTheDefaultRows) {
  std::vector<AutoBackupRow> seeded;
  app_.hooks().seed_auto_backup = [&](const std::vector<AutoBackupRow>& rows) { seeded = rows; };
  ASSERT_TRUE(Start(std::string("DataCount 1\n") + GetParam().setting));
  const std::string& folder = GetParam().folder;
  const std::string expected = folder.front() == '/' ? folder : app_.AppDir() + "/" + folder;
  EXPECT_EQ(app_.BackupFolder(), expected);
  ASSERT_EQ(seeded.size(), 11u);
  EXPECT_EQ(seeded[0].content, expected + "/data1");
}

INSTANTIATE_TEST_SUITE_P(
    Config, BackupFolder,
    ::testing::Values(FolderCase{"Default", "", "flowfile"}, FolderCase{"Relative", "BackupFolder backups\n", "backups"},
                      FolderCase{"Backslashes", "BackupFolder backups\\daily\\\n", "backups/daily"},
                      FolderCase{"Absolute", "BackupFolder /srv/ledger-backups/\n", "/srv/ledger-backups"}),
    [](const ::testing::TestParamInfo<FolderCase>& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// A console whose message box, while it waits, sees a client's request and a tool's end
// come in, and lets the server go on as it waits.
class WaitingConsole : public ScriptedConsole {
 public:
  // Keeps what the application registers, so that MessageBox can wait on the descriptor and call
  // the work itself. It has to be called before the first box, or the wait has no descriptor to
  // watch.
  void SetBackgroundWork(int fd, std::function<void()> work) override {
    fd_ = fd;
    work_ = std::move(work);
  }
  void MessageBox(const std::string& caption, const std::string& text) override {
    ScriptedConsole::MessageBox(caption, text);
    if (during_box) during_box();
    // WaitReadable returns the positions of the readable descriptors in its list, so {0} means
    // that fd_ is ready. The limit of 20 seconds turns a lost wake-up into a failure instead of a
    // hang.
    ASSERT_EQ(plat::WaitReadable({fd_}, std::chrono::milliseconds(20000)), std::vector<int>{0});
    work_();
  }
  // Called with the box already recorded and before the wait. It has to post something, or the
  // wait runs into its limit.
  std::function<void()> during_box;

 private:
  int fd_ = -1;
  std::function<void()> work_;
};

TEST(StartUpWithABox, RequestsAreServedWhileABoxWaitsAndTasksAfterIt) {
  TestDir dir;
  InDirectory in(dir.Path());
  dir.Write(kConfigFileName, "DataCount 1\n");
  CServerApp app;
  CountingPool pool;
  app.SetPool(&pool);
  auto owned = std::make_unique<WaitingConsole>();
  WaitingConsole* console = owned.get();
  ASSERT_TRUE(app.InitInstance(std::move(owned)));
  bool task_ran = false;
  int passes_in_box = -1;
  console->during_box = [&] {
    app.PostTask([&] { task_ran = true; });
    app.PostLogLine("arrived meanwhile");
    // A command that is not a log-off asks for a pass. The console calls its work once a box, so
    // exactly one pass is expected.
    app.PostCommand("xx");
  };
  // Called directly and not through Run, so the wait in the box is the one place where the posted
  // work can be done. The call returns when the box is over.
  app.Frame().OnCommand(kCmdAppAbout, *console);
  passes_in_box = pool.passes;
  EXPECT_EQ(passes_in_box, 1);
  EXPECT_FALSE(task_ran);  // a task may show a box of its own: it waits for this one
  // A log line needs no box of its own, so it reaches the view during the wait, while the task
  // stays queued.
  EXPECT_NE(app.Frame().View().Text().find("arrived meanwhile"), std::string::npos);
  // The first wake-up handled outside the box runs the task that was held back.
  app.OnAppCommand();
  EXPECT_TRUE(task_ran);
}

}  // namespace
