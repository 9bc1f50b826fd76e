// The tools of a headless server, reached through the control channel as `ledgerd --console`
// reaches them: a backup and a restore of an account set while a client is logged in to it;
// on SQLite and on PostgreSQL, the restore of an older backup, then of a backup made after
// it, and restores that are refused; the files a tool takes as the paths name them and as
// their checks found them (URI-like names, links swapped in while a tool waits, a backup
// written while it is restored, the server's own files); values carried whole or named;
// an import into one account set, on SQLite and on PostgreSQL, while the clients of another
// save; and a login and a month-end stock command that reach the set while a tool holds it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <thread>
#include <utility>

#include "app/main_frame.h"
#include "app/remote_console.h"
#include "platform/control.h"
#include "platform/process.h"
#include "platform/wakeup.h"
#include "platform/text.h"
#include "rules/layer_takes.h"
#include "rules/line_postings.h"
#include "tables/organisation/Department.h"
#include "tables/organisation/Warehouse.h"
#include "tables/partners/Customer.h"
#include "tables/stockdocs/RecordIn.h"
#include "tables/stockdocs/RecordIns.h"
#include "tables/stockdocs/RecordOut.h"
#include "tables/stockdocs/RecordOuts.h"
#include "tables/system/Admin.h"
#include "tables/registry.h"
#include "tables/system/GlobalConfig.h"
#include "tests/support/record_message.h"
#include "tests/support/e2e_helpers.h"
#include "tests/support/hold_point.h"
#include "tests/support/table_template.h"
#include "tests/tools/tool_fixture.h"
#include "tools/backup.h"
#include "tools/tool_files.h"

namespace {

using testdb::Kind;
using testsupport::AdminLogin;
using testsupport::EngineServer;
using testsupport::HoldPoint;
using testsupport::RecordMessage;
using testsupport::ServerProcess;
using testsupport::SessionClient;
using testsupport::TestClient;


std::string G(const char* utf8) { return plat::Utf8ToGbk(utf8); }

// The other end of the control channel, played by a script: forms are filled in order,
// questions answered in order, boxes noted and dismissed.
class ScriptedRemote {
 public:
  using Filler = std::function<int(plat::Form&)>;

  // The server opens its control channel after it starts listening on its port, so a
  // script started then may come before the socket is there: it tries again until the
  // safety limit.
  bool Connect(const std::string& path) {
    const auto until = std::chrono::steady_clock::now() + TestClient::kSafetyLimit;
    while (!(link_ = plat::ControlConnect(path)) && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return link_ != nullptr;
  }
  void Fill(std::map<std::string, std::string> values, int action = plat::Console::kFormOk) {
    fillers_.push_back([values, action](plat::Form& form) {
      for (plat::FormField& f : form.fields) {
        auto v = values.find(f.label);
        if (v != values.end()) f.value = v->second;
      }
      return action;
    });
  }
  void FillWith(Filler filler) { fillers_.push_back(std::move(filler)); }
  // `before` runs when the question comes, before it is answered.
  void Answer(bool yes, std::function<void()> before = {}) { answers_.push_back({yes, std::move(before)}); }
  bool Choose(int command) { return link_->Send(control_msg::kCommand, std::to_string(command)); }
  // `then` runs once the title `title` has been shown.
  void OnTitle(const std::string& title, std::function<void()> then) {
    title_wanted_ = title;
    on_title_ = std::move(then);
  }

  // Plays the script until a box with `text` arrives; false when the link ends or nothing
  // comes within the safety limit.
  bool RunUntilBox(const std::string& text) {
    return RunUntil([&](const plat::ControlMessage& msg) { return msg.type == control_msg::kBox && boxes.back() == text; });
  }
  bool RunUntilTitle(std::string text) {
    return RunUntil([&](const plat::ControlMessage& msg) { return msg.type == control_msg::kTitle && msg.payload == text; });
  }
  bool RunUntil(const std::function<bool(const plat::ControlMessage&)>& done) {
    for (;;) {
      plat::ControlMessage msg;
      while (link_->Next(&msg)) {
        if (!Handle(msg)) return false;
        if (done(msg)) return true;
      }
      std::vector<int> ready = plat::WaitReadable({link_->fd()}, std::chrono::duration_cast<std::chrono::milliseconds>(TestClient::kSafetyLimit));
      if (ready.empty() || !link_->ReadAvailable()) return false;
    }
  }

  bool RunUntilForms(int count) {
    return RunUntil([&](const plat::ControlMessage& msg) { return msg.type == control_msg::kForm && forms >= count; });
  }

  std::vector<std::string> boxes;
  std::vector<std::string> titles;
  int forms = 0;  // the forms shown so far

 private:
  bool Handle(const plat::ControlMessage& msg) {
    std::string caption, text;
    const size_t cut = msg.payload.find('\x1F');
    caption = msg.payload.substr(0, cut);
    text = cut == std::string::npos ? std::string() : msg.payload.substr(cut + 1);
    switch (msg.type) {
      case control_msg::kTitle:
        titles.push_back(msg.payload);
        if (on_title_ && msg.payload == title_wanted_) std::exchange(on_title_, nullptr)();
        return true;
      case control_msg::kBox: boxes.push_back(text); return link_->Send(control_msg::kDismissed, "");
      case control_msg::kQuestion: {
        if (answers_.empty()) return link_->Send(control_msg::kAnswer, "N");
        auto [yes, before] = std::move(answers_.front());
        answers_.pop_front();
        if (before) before();
        return link_->Send(control_msg::kAnswer, yes ? "Y" : "N");
      }
      case control_msg::kForm: {
        ++forms;
        plat::Form form = DecodeForm(msg.payload);
        int action = plat::Console::kFormCancel;
        if (!fillers_.empty()) {
          action = fillers_.front()(form);
          fillers_.pop_front();
        }
        return link_->Send(control_msg::kFormDone, EncodeFormAnswer(action, form));
      }
      default: return true;
    }
  }

  std::unique_ptr<plat::ControlLink> link_;
  std::deque<Filler> fillers_;
  std::deque<std::pair<bool, std::function<void()>>> answers_;
  std::string title_wanted_;
  std::function<void()> on_title_;
};

// Queues the answers of the backup of set `set` into `file` (restore: of it from `file`)
// and chooses the command; the script then plays them.
void ChooseBackup(ScriptedRemote& console, const std::string& file, int set = 1) {
  console.Fill({{G("备份套账："), G("套账") + std::to_string(set)}}, 1031);
  console.Fill({{G("文件名："), file}});
  console.Fill({});
  console.Answer(true);
  ASSERT_TRUE(console.Choose(kCmdBackup));
}
// The same, the file `name` in the folder `folder` as the picker's two fields give them.
void ChooseBackupIn(ScriptedRemote& console, const std::string& folder, const std::string& name, int set = 1) {
  console.Fill({{G("备份套账："), G("套账") + std::to_string(set)}}, 1031);
  console.Fill({{G("文件夹："), folder}, {G("文件名："), name}});
  console.Fill({});
  console.Answer(true);
  ASSERT_TRUE(console.Choose(kCmdBackup));
}
void ChooseRestore(ScriptedRemote& console, const std::string& file, int set = 1) {
  console.Fill({{G("目标套账："), G("套账") + std::to_string(set)}}, 1031);
  console.Fill({{G("文件名："), file}});
  console.Fill({});
  console.Answer(true);
  ASSERT_TRUE(console.Choose(kCmdImport));
}

CCustomerRecord Customer(const std::string& code) {
  CCustomerRecord c;
  c.CusCode = code;
  c.CompCode = "001";
  c.CusName = "Customer " + code;
  return c;
}

TEST(ToolsOverTheControlChannel, ASessionSeesTheRestoredBooks) {
  ServerProcess server;
  ASSERT_TRUE(server.Start(ServerProcess::Config(2))) << server.Output();
  SessionClient client;
  ASSERT_TRUE(client.Connect(server.port()));
  ASSERT_EQ(client.Login(AdminLogin()).substr(0, 2), "Y:");
  ScriptedRemote console;
  ASSERT_TRUE(console.Connect(server.dir() + "/.ledgerd/console.sock"));
  const std::string file = server.dir() + "/set1.mdb";

  CMessageRecord reply;
  ASSERT_TRUE(client.Request(RecordMessage(Customer("BEFORE"), "05", "W1"), reply));
  ASSERT_EQ(reply.dest, "Y") << reply.reject;

  ChooseBackup(console, file);
  ASSERT_TRUE(console.RunUntilBox(G("套账备份成功"))) << server.Output();

  ASSERT_TRUE(client.Request(RecordMessage(Customer("AFTER"), "05", "W1"), reply));
  ASSERT_EQ(reply.dest, "Y") << reply.reject;

  // A read sent once the restore has begun waits for its end and is served on the
  // restored books.
  CCustomerRecord key;
  key.CusCode = "AFTER";
  key.CompCode = "001";
  console.OnTitle(G("正在导入套账，这可能需要几分钟，请稍侯 ... "),
                  [&] { ASSERT_TRUE(client.SendMessage(RecordMessage(key, "05", "R1", "Read"), 'X')); });
  ChooseRestore(console, file);
  ASSERT_TRUE(console.RunUntilBox(G("套账导入成功"))) << server.Output();
  ASSERT_TRUE(client.Next(reply));
  EXPECT_EQ(reply.msgcode, "R2");
  EXPECT_EQ(reply.dest, "N");  // written after the backup: gone

  key.CusCode = "BEFORE";
  ASSERT_TRUE(client.Request(RecordMessage(key, "05", "R1", "Read"), reply));
  EXPECT_EQ(reply.dest, "Y");
  // The title showed the work and came back; headless, the progress went to the log.
  EXPECT_NE(std::find(console.titles.begin(), console.titles.end(), G("正在导入套账，这可能需要几分钟，请稍侯 ... ")),
            console.titles.end());
  EXPECT_TRUE(console.RunUntilTitle(console.titles.front()));
  EXPECT_NE(server.Output().find("正在导入套账"), std::string::npos) << server.Output();
}

// A console backup of an SQLite set of some MiB while a client's statements update a row
// one after another, each waiting for its answer: the backup is written whole and the
// client's statements are all answered.
TEST(ToolsOverTheControlChannel, ABackupEndsWhileAClientsStatementsWrite) {
  ServerProcess server;
  ASSERT_TRUE(server.Start(ServerProcess::Config(2))) << server.Output();
  SessionClient client;
  ASSERT_TRUE(client.Connect(server.port()));
  ASSERT_EQ(client.Login(AdminLogin()).substr(0, 2), "Y:");
  CMessageRecord reply;
  ASSERT_TRUE(client.Request(RecordMessage(Customer("W"), "05", "W1"), reply));
  ASSERT_EQ(reply.dest, "Y") << reply.reject;
  {
    // Some MiB of customers, written beside the serving set as a connection of another
    // program would.
    auto db = plat::db::OpenSqlite(server.dir() + "/Data/data1.mdb", false);
    db->Execute(
        "WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r WHERE n < 20000) "
        "INSERT INTO Customer (CompCode, CusCode, Address) SELECT '001', 'F' || n, hex(randomblob(90)) FROM r");
  }
  std::atomic<bool> done{false};
  std::atomic<int> answered{0}, refused{0};
  std::thread writer([&] {
    while (!done) {
      CMessageRecord r;
      if (!client.Request(testsupport::Statement("update Customer set LastMoney = LastMoney + 1 where CusCode = 'W'"),
                          r)) {
        ++refused;
        return;
      }
      ++(r.dest == "Y" ? answered : refused);
    }
  });
  ScriptedRemote console;
  bool backed_up = console.Connect(server.dir() + "/.ledgerd/console.sock");
  const std::string file = server.dir() + "/set1.mdb";
  if (backed_up) {
    ChooseBackup(console, file);
    backed_up = console.RunUntil([](const plat::ControlMessage& msg) { return msg.type == control_msg::kBox; });
  }
  done = true;
  writer.join();
  ASSERT_TRUE(backed_up) << server.Output();
  ASSERT_EQ(console.boxes.back(), G("套账备份成功"));
  EXPECT_GT(answered.load(), 0);
  EXPECT_EQ(refused.load(), 0);
  std::string problem;
  EXPECT_TRUE(CheckBackupFile(file, &problem)) << problem;
  auto copy = plat::db::OpenSqlite(file, false);
  EXPECT_EQ(tooltest::Count(*copy, "Customer where CusCode like 'F%'"), 20000);
}

// Every table of an account set (the books and the server's own beside them) as its rows.
std::map<std::string, std::vector<std::string>> Everything(plat::db::Database& db) {
  std::map<std::string, std::vector<std::string>> tables;
  for (const TableEntry* e : DescribedTables()) tables[e->name] = tooltest::Rows(db, e->name);
  for (const TableDesc* own :
       {&CCostLayerTakeRecord::Desc(), &CCostLayerMadeRecord::Desc(), &CLinePostingRecord::Desc()}) {
    tables[own->name] = tooltest::Rows(db, own->name);
  }
  return tables;
}
// The tables of `got` hold the rows of those of `want`, table by table.
void ExpectSameTables(const std::map<std::string, std::vector<std::string>>& got,
                      const std::map<std::string, std::vector<std::string>>& want) {
  for (const auto& [table, rows] : want) {
    auto found = got.find(table);
    EXPECT_TRUE(found != got.end() && found->second == rows) << table;
  }
  EXPECT_EQ(got.size(), want.size());
}

// An administrator's backups and restores through the console, on each engine: a backup
// made before the postings kept their layer marks is restored, the set is backed up again,
// more documents are written, and that backup is restored: the set then holds what the
// backup holds. A restore that is refused (a table, a key's column or the passwords missing)
// leaves the set as it was; one that lacks another column takes it with its default.
class RestoreOverTheControlChannel : public ::testing::TestWithParam<Kind> {
 protected:
  void SetUp() override {
    std::string why;
    if (!engine_.Prepare(GetParam(), &why)) GTEST_SKIP() << why;
    ASSERT_TRUE(engine_.Start()) << engine_.server().Output();
    client_ = testsupport::LoggedIn(engine_.port(), AdminLogin());
    ASSERT_TRUE(console_.Connect(engine_.server().dir() + "/.ledgerd/console.sock"));
  }
  void Save(const CTableRecord& row) { ASSERT_EQ(testsupport::Save(*client_, row), "Y") << row.desc().name; }
  // A receipt of one line of item I1 and, when `issued` is not 0, an issue drawn on it.
  void Documents(const std::string& n, double issued) {
    CRecordInRecord receipt;
    receipt.RICode = "RK" + n;
    receipt.CompCode = "001";
    Save(receipt);
    CRecordInsRecord in;
    in.IDKey = "IN" + n;
    in.RICode = receipt.RICode;
    in.WhCode = "W1";
    in.InvCode = "I1";
    in.Qty = 5;
    in.UnitCost = 10;
    Save(in);
    if (issued == 0) return;
    CRecordOutRecord issue;
    issue.ROCode = "CK" + n;
    issue.CompCode = "001";
    Save(issue);
    CRecordOutsRecord out;
    out.IDKey = "OUT" + n;
    out.ROCode = issue.ROCode;
    out.WhCode = "W1";
    out.InvCode = "I1";
    out.Qty = issued;
    out.RIKey = in.IDKey;
    Save(out);
  }
  // The text of the box that ends the command.
  std::string Box() {
    EXPECT_TRUE(console_.RunUntil([](const plat::ControlMessage& m) { return m.type == control_msg::kBox; }))
        << engine_.server().Output();
    return console_.boxes.empty() ? std::string() : console_.boxes.back();
  }
  std::string Backup(const std::string& file) {
    ChooseBackup(console_, file);
    return Box();
  }
  std::string Restore(const std::string& file) {
    ChooseRestore(console_, file);
    return Box();
  }
  std::string File(const std::string& name) { return engine_.server().dir() + "/" + name; }

  EngineServer engine_;
  std::unique_ptr<SessionClient> client_;
  ScriptedRemote console_;
};

TEST_P(RestoreOverTheControlChannel, ABackupTakenAfterAnOlderOnesRestoreIsRestoredWhole) {
  const std::string older = File("older.mdb"), newer = File("newer.mdb");
  Documents("1", 2);
  ASSERT_EQ(Backup(older), G("套账备份成功"));
  {
    // As a server made it before the postings kept their layer marks and their notes.
    auto file = plat::db::OpenSqlite(older, /*create=*/false);
    file->Execute("DROP TABLE CostLayerMade");
    file->Execute("DROP TABLE LinePosting");
    file->Execute("ALTER TABLE CostLayerTake DROP COLUMN Mark");
  }
  Documents("2", 1);
  ASSERT_EQ(Restore(older), G("套账导入成功"));
  EXPECT_EQ(engine_.Rows("RecordIn"), 1);
  ASSERT_EQ(Backup(newer), G("套账备份成功"));
  Documents("3", 3);
  // A document written before the backups, deleted: its take goes back to its layer.
  CRecordOutRecord issue;
  issue.ROCode = "CK1";
  ASSERT_EQ(testsupport::Delete(*client_, issue), "Y");

  ASSERT_EQ(Restore(newer), G("套账导入成功"));
  std::map<std::string, std::vector<std::string>> set = Everything(*engine_.Direct());
  std::map<std::string, std::vector<std::string>> backup = Everything(*plat::db::OpenSqlite(newer, false));
  // The restore logs the users out; every other row is the backup's.
  EXPECT_EQ(set["UserInfo"].size(), backup["UserInfo"].size());
  EXPECT_EQ(engine_.Rows("UserInfo where active <> 'N'"), 0);
  set.erase("UserInfo");
  backup.erase("UserInfo");
  ExpectSameTables(set, backup);
  EXPECT_EQ(set["RecordIn"].size(), 1u);
  EXPECT_EQ(set["CostLayerTake"].size(), 2u);  // the issue's takes of both layer tables
  // The lines of the older backup carry no notes of their postings: they count as posted.
  EXPECT_TRUE(set["LinePosting"].empty());
}

// A copy of `from` named `to`, `change` done to it (SQL on the copy).
void ChangedCopy(const std::string& from, const std::string& to, const std::string& change) {
  RemoveDatabaseFile(to);
  std::filesystem::copy_file(from, to);
  plat::db::OpenSqlite(to, /*create=*/false)->Execute(change);
}

TEST_P(RestoreOverTheControlChannel, ARefusedRestoreLeavesTheSetAsItWas) {
  const std::string good = File("good.mdb");
  Documents("1", 2);
  ASSERT_EQ(Backup(good), G("套账备份成功"));
  Documents("2", 1);
  const struct Case {
    const char* name;
    const char* change;  // what makes the backup unfit
    const char* names;   // what the refusal names
  } cases[] = {
      {"a table missing", "DROP TABLE Vendor", "Vendor"},
      // A key column: every row would get the same key. (SQLite drops no key column: the
      // table is made again without it.)
      {"a key column missing",
       "CREATE TABLE Lines AS SELECT RICode, WhCode, InvCode, Qty FROM RecordIns; DROP TABLE RecordIns; "
       "ALTER TABLE Lines RENAME TO RecordIns",
       "RecordIns lacks its column IDKey"},
      // The users' passwords: a default would open every account.
      {"the passwords missing", "ALTER TABLE UserInfo DROP COLUMN userpassword", "UserInfo lacks its column userpassword"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string unfit = File("unfit.mdb");
    ChangedCopy(good, unfit, c.change);
    const std::map<std::string, std::vector<std::string>> before = Everything(*engine_.Direct());
    const std::string box = Restore(unfit);
    EXPECT_EQ(box.rfind(G("操作失败："), 0), 0u) << box;
    EXPECT_NE(box.find(c.names), std::string::npos) << box;
    ExpectSameTables(Everything(*engine_.Direct()), before);
    EXPECT_FALSE(std::filesystem::exists(engine_.server().dir() + "/Data/data1.mdb.restore"));
  }
  // The set goes on: a restore of the sound backup still works.
  ASSERT_EQ(Restore(good), G("套账导入成功"));
  EXPECT_EQ(engine_.Rows("RecordIn"), 1);
}

// A backup that lacks a column of a table, of the books or of the server's own, that is not
// part of its key: restored, the column holding its default (a blank text, a zero) in every
// row, every other value the backup's, and the set serves logins and saves after it. The
// backup file itself is left as it was.
TEST_P(RestoreOverTheControlChannel, ABackupLackingAColumnIsRestoredWithItsDefault) {
  const std::string good = File("good.mdb");
  Documents("1", 2);
  ASSERT_EQ(Backup(good), G("套账备份成功"));
  const struct Case {
    const char* name;
    const char* table;
    const char* column;
    const char* value;  // its default
  } cases[] = {
      {"a user's department", "UserInfo", "DepCode", "' '"},
      {"whether a user is logged in", "UserInfo", "active", "' '"},
      {"a receipt line's running quantity", "RecordIns", "SumQty", "0"},
      {"a cost layer take's mark", "CostLayerTake", "Mark", "' '"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string pared = File("pared.mdb"), expected = File("expected.mdb");
    const std::string column = std::string(c.table) + "." + c.column;
    ChangedCopy(good, pared, std::string("ALTER TABLE ") + c.table + " DROP COLUMN " + c.column);
    ChangedCopy(good, expected, std::string("UPDATE ") + c.table + " SET " + c.column + " = " + c.value);
    const std::map<std::string, std::vector<std::string>> pared_before = Everything(*plat::db::OpenSqlite(pared, false));
    Documents("2", 1);  // not in the backup: gone after the restore

    ASSERT_EQ(Restore(pared), G("套账导入成功")) << column;
    std::map<std::string, std::vector<std::string>> set = Everything(*engine_.Direct());
    std::map<std::string, std::vector<std::string>> want = Everything(*plat::db::OpenSqlite(expected, false));
    // The restore logs the users out; every other row is the backup's, the column defaulted.
    EXPECT_EQ(set["UserInfo"].size(), want["UserInfo"].size());
    if (column == "UserInfo.DepCode") EXPECT_EQ(engine_.Rows("UserInfo where DepCode <> ' '"), 0);
    set.erase("UserInfo");
    want.erase("UserInfo");
    ExpectSameTables(set, want);
    EXPECT_EQ(Everything(*plat::db::OpenSqlite(pared, false)), pared_before) << "the backup file was changed";

    // Logins and saves are served on the restored set.
    client_ = testsupport::LoggedIn(engine_.port(), AdminLogin());
    ASSERT_TRUE(client_) << engine_.server().Output();
    Documents("3", 1);
    EXPECT_EQ(engine_.Rows("RecordIns where IDKey = 'IN3'"), 1) << column;
  }
}

// A file's bytes, or "<none>" when there is no such file.
std::string Bytes(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return "<none>";
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// `to`, a new SQLite file in the text encoding `encoding` with the schema of `from`
// (tables, keys, indexes), its tables empty.
void CopyInEncoding(const std::string& from, const std::string& to, const std::string& encoding) {
  RemoveDatabaseFile(to);
  std::vector<std::string> schema;
  {
    auto source = plat::db::OpenSqlite(from, false);
    auto rs = source->Query("SELECT sql FROM sqlite_master WHERE sql IS NOT NULL AND name NOT LIKE 'sqlite_%'",
                            plat::db::RecordsetType::ForwardOnly);
    for (; !rs->IsEOF(); rs->MoveNext()) schema.push_back(rs->GetValue(0).AsText());
  }
  auto copy = plat::db::OpenSqlite(to, /*create=*/true);
  copy->Execute("PRAGMA encoding = '" + encoding + "'");
  for (const std::string& sql : schema) copy->Execute(sql);
}

// DistrictCode made again in a backup as `columns` say (its rows kept).
std::string DistrictCodeAs(const std::string& columns) {
  return "CREATE TABLE d2 (" + columns +
         "); INSERT INTO d2 SELECT * FROM DistrictCode; DROP TABLE DistrictCode; ALTER TABLE d2 RENAME TO DistrictCode";
}

// What an administrator may give the tools beside a sound backup, on each engine: a file of
// the server's own (a side file of a database, a hard link of one, a staged copy), a backup
// with a log or journal planted beside it, one in another text encoding, one whose tables
// the server would not use as it makes them. Each is refused naming the fault, the set and
// every file given as they were; and what is sound is done whole, the set serving logins,
// saves and a synchronisation after it: a backup whose name a restore once staged, one with
// a table of its own, one in a folder with a Chinese name.
TEST_P(RestoreOverTheControlChannel, AToolTakesNoFileOfTheServersOwnAndABackupOnlyAsItLies) {
  const bool sqlite = GetParam() == Kind::Sqlite;
  const std::string dir = engine_.server().dir(), work = dir + "/Data/SampleData.mdb", good = File("good.mdb");
  Documents("1", 2);
  ASSERT_EQ(Backup(good), G("套账备份成功"));
  Documents("2", 1);  // not in the backup
  std::filesystem::create_directories(dir + "/file");
  auto copy_of_good = [&](const std::string& to) {
    RemoveDatabaseFile(to);
    std::filesystem::copy_file(good, to);
    return to;
  };
  auto link_to = [&](const std::string& file, const std::string& link) {
    std::filesystem::remove(link);
    std::filesystem::create_hard_link(file, link);
    return link;
  };
  const std::string kServerFile = G("不能选择服务器正在使用的数据库文件：");
  const std::string kFailed = G("操作失败：");
  const struct Case {
    const char* name;
    bool sqlite_only;
    bool backup;                                // a backup into the file, else a restore from it
    std::function<std::string()> file;          // made ready; the path given
    std::function<std::string()> side;          // a file beside it that must stay as it is
    const char* names;                          // what the refusal names; null: the server's file
  } cases[] = {
      {"the work database's log", false, true, [&] { return work + "-wal"; }, nullptr, nullptr},
      {"the work database's shared memory", false, true, [&] { return work + "-shm"; }, nullptr, nullptr},
      {"the set's own log", true, true, [&] { return dir + "/Data/data1.mdb-wal"; }, nullptr, nullptr},
      {"the set's own journal", true, true, [&] { return dir + "/Data/data1.mdb-journal"; }, nullptr, nullptr},
      {"a hard link of the set's file", true, false, [&] { return link_to(dir + "/Data/data1.mdb", File("link.mdb")); },
       nullptr, nullptr},
      {"a hard link of the work database", false, false, [&] { return link_to(work, File("link.mdb")); }, nullptr,
       nullptr},
      {"a backup into a hard link of the work database", false, true,
       [&] { return link_to(work, File("link.mdb")); }, nullptr, nullptr},
      {"a staged copy's place", false, false,
       [&] { return copy_of_good(dir + "/.ledgerd/staging/planted.mdb"); }, nullptr, nullptr},
      // The server's own files and folders beside the sets'.
      {"the login record", false, true, [&] { return dir + "/LogOnRecord.txt"; }, nullptr, nullptr},
      {"the configuration file", false, true, [&] { return dir + "/ZededEvoruv.cfg"; }, nullptr, nullptr},
      {"the console's socket", false, true, [&] { return dir + "/.ledgerd/console.sock"; }, nullptr, nullptr},
      {"a new file under .ledgerd", false, true, [&] { return dir + "/.ledgerd/backup.mdb"; }, nullptr, nullptr},
      {"a new file in the transfer folder", false, true, [&] { return dir + "/file/backup.mdb"; }, nullptr, nullptr},
      {"a backup uploaded to the transfer folder", false, false, [&] { return copy_of_good(dir + "/file/up.mdb"); },
       nullptr, nullptr},
      {"a link to the configuration file", false, false,
       [&] {
         std::filesystem::remove(File("cfg.mdb"));
         std::filesystem::create_symlink(dir + "/ZededEvoruv.cfg", File("cfg.mdb"));
         return File("cfg.mdb");
       },
       nullptr, nullptr},
      {"a log planted beside the backup", false, false,
       [&] {
         copy_of_good(File("planted.mdb"));
         std::ofstream(File("planted.mdb-wal"), std::ios::binary) << "a log of rows the backup never held";
         return File("planted.mdb");
       },
       [&] { return File("planted.mdb-wal"); }, "planted.mdb-wal"},
      {"a journal planted beside the backup", false, false,
       [&] {
         copy_of_good(File("planted.mdb"));
         std::ofstream(File("planted.mdb-journal"), std::ios::binary) << "a journal";
         return File("planted.mdb");
       },
       [&] { return File("planted.mdb-journal"); }, "planted.mdb-journal"},
      {"texts in UTF-16le", false, false,
       [&] {
         CopyInEncoding(good, File("utf16.mdb"), "UTF-16le");
         return File("utf16.mdb");
       },
       nullptr, "UTF-16le"},
      {"texts in UTF-16be", false, false,
       [&] {
         CopyInEncoding(good, File("utf16.mdb"), "UTF-16be");
         return File("utf16.mdb");
       },
       nullptr, "UTF-16be"},
      {"a column of another affinity", false, false,
       [&] {
         ChangedCopy(good, File("unfit.mdb"),
                     DistrictCodeAs("DistCode TEXT COLLATE RTRIM NOT NULL, CompCode TEXT COLLATE RTRIM NOT NULL, "
                                    "DistName TEXT, PostCode TEXT, PhoneCode TEXT, Grade TEXT, EndFlag INTEGER, "
                                    "Memo TEXT, updatetime TEXT, PRIMARY KEY (DistCode, CompCode)"));
         return File("unfit.mdb");
       },
       nullptr, "DistrictCode holds its column Grade as TEXT"},
      {"no primary key", false, false,
       [&] {
         ChangedCopy(good, File("unfit.mdb"),
                     DistrictCodeAs("DistCode TEXT COLLATE RTRIM NOT NULL, CompCode TEXT COLLATE RTRIM NOT NULL, "
                                    "DistName TEXT, PostCode TEXT, PhoneCode TEXT, Grade INTEGER, EndFlag INTEGER, "
                                    "Memo TEXT, updatetime TEXT"));
         return File("unfit.mdb");
       },
       nullptr, "DistrictCode has no primary key"},
      {"a key compared with its trailing blanks", false, false,
       [&] {
         ChangedCopy(good, File("unfit.mdb"),
                     DistrictCodeAs("DistCode TEXT NOT NULL, CompCode TEXT COLLATE RTRIM NOT NULL, "
                                    "DistName TEXT, PostCode TEXT, PhoneCode TEXT, Grade INTEGER, EndFlag INTEGER, "
                                    "Memo TEXT, updatetime TEXT, PRIMARY KEY (DistCode, CompCode)"));
         return File("unfit.mdb");
       },
       nullptr, "compares its key column DistCode by BINARY"},
  };
  for (const Case& c : cases) {
    if (c.sqlite_only && !sqlite) continue;
    SCOPED_TRACE(c.name);
    const std::string file = c.file();
    const std::string side = c.side ? c.side() : std::string();
    const std::string bytes = Bytes(file), side_bytes = Bytes(side);
    const std::string work_bytes = Bytes(work);
    const std::map<std::string, std::vector<std::string>> before = Everything(*engine_.Direct());
    const std::string box = c.backup ? Backup(G(file.c_str())) : Restore(G(file.c_str()));
    if (c.names == nullptr) {
      EXPECT_EQ(box, kServerFile + G(file.c_str()));
    } else {
      EXPECT_EQ(box.rfind(kFailed, 0), 0u) << box;
      EXPECT_NE(box.find(c.names), std::string::npos) << box;
    }
    ExpectSameTables(Everything(*engine_.Direct()), before);
    EXPECT_EQ(Bytes(file), bytes) << "the file given was changed";
    if (!side.empty()) EXPECT_EQ(Bytes(side), side_bytes) << "the file beside it was changed";
    EXPECT_EQ(Bytes(work), work_bytes) << "the work database was changed";
    EXPECT_FALSE(std::filesystem::exists(file + ".part"));
    std::error_code ec;
    std::filesystem::remove(side, ec);
  }
  // The staged copies left nothing behind.
  for (const auto& entry : std::filesystem::directory_iterator(dir + "/.ledgerd/staging")) {
    EXPECT_EQ(entry.path().filename(), "planted.mdb") << entry.path();
  }
  // The console's socket is still the one the console reaches the server by.
  EXPECT_TRUE(std::filesystem::is_socket(dir + "/.ledgerd/console.sock"));

  // A row whose text is longer in bytes than its field, which a client's statement stored
  // (the saves' check does not hold it), goes through a backup and a restore as it is.
  const std::string wide = G("华东华南华北华中西南西北东北港澳台海外侨");  // 20 characters, 40 bytes
  ASSERT_EQ(wide.size(), 40u);
  ASSERT_EQ(testsupport::Ask(*client_, testsupport::Statement("insert into DistrictCode (DistCode, CompCode, DistName) "
                                                              "values (\"WIDE\", \"001\", \"" + wide + "\")"))
                .dest,
            "Y");
  const std::string chinese = dir + "/" + "备份";  // the file system's name: UTF-8
  std::filesystem::create_directories(chinese);
  const std::string sound = chinese + "/set1.mdb";
  ASSERT_EQ(Backup(G(sound.c_str())), G("套账备份成功"));
  ASSERT_TRUE(std::filesystem::exists(sound));
  {
    auto file = plat::db::OpenSqlite(sound, false);
    auto rs = file->Query("select DistName from DistrictCode where DistCode = 'WIDE'", plat::db::RecordsetType::ForwardOnly);
    ASSERT_FALSE(rs->IsEOF());
    EXPECT_EQ(rs->GetValue(0).AsText(), wide);
  }
  // What is sound is done whole.
  const struct Sound {
    const char* name;
    std::function<std::string()> file;
  } sound_cases[] = {
      {"a backup under the name a restore once staged", [&] { return copy_of_good(dir + "/Data/data1.mdb.restore"); }},
      {"a backup with a table of its own",
       [&] {
         ChangedCopy(good, File("extra.mdb"), "CREATE TABLE Extra (x TEXT); INSERT INTO Extra VALUES ('kept')");
         return File("extra.mdb");
       }},
      // What an administrator's look at a backup leaves: nothing beside a backup in the
      // rollback journal; an empty log and its shared memory beside one in the
      // write-ahead log.
      {"a backup read by a reader",
       [&] {
         const std::string read = copy_of_good(File("read.mdb"));
         sqlite3* reader = nullptr;
         EXPECT_EQ(sqlite3_open_v2(read.c_str(), &reader, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
         EXPECT_EQ(sqlite3_exec(reader, "select count(*) from Customer", nullptr, nullptr, nullptr), SQLITE_OK);
         sqlite3_close(reader);
         EXPECT_FALSE(std::filesystem::exists(read + "-wal"));
         EXPECT_FALSE(std::filesystem::exists(read + "-shm"));
         return read;
       }},
      {"a backup with an empty log beside it",
       [&] {
         const std::string read = copy_of_good(File("read.mdb"));
         std::ofstream(read + "-wal");
         std::ofstream(read + "-shm") << std::string(32768, '\0');
         return read;
       }},
      {"a backup in a folder with a Chinese name", [&] { return sound; }},
  };
  for (const Sound& c : sound_cases) {
    SCOPED_TRACE(c.name);
    const std::string file = c.file();
    const std::string bytes = Bytes(file);
    ASSERT_EQ(Restore(G(file.c_str())), G("套账导入成功")) << engine_.server().Output();
    EXPECT_EQ(Bytes(file), bytes) << "the backup was changed";
    std::vector<CMessageRecord> sync;
    client_ = testsupport::LoggedIn(engine_.port(), AdminLogin(), &sync);
    ASSERT_TRUE(client_) << engine_.server().Output();
    EXPECT_FALSE(sync.empty());
    Documents("3", 1);
    EXPECT_EQ(engine_.Rows("RecordIns where IDKey = 'IN3'"), 1);
  }
  // The last restore brought the wide row back whole, as its client reads it.
  CMessageRecord read = testsupport::Ask(*client_, testsupport::DistrictRead("WIDE"));
  ASSERT_EQ(read.dest, "Y") << read.reject;
  EXPECT_NE(read.socketmsg.find(wide), std::string::npos);
}

// A backup holding a value that the set's column cannot hold as it is: an SQLite set takes
// the file whole, the value as it is; a PostgreSQL set's restore ends naming the table, the
// row's key and the column, the set as it was (a yes/no of 7, which its column holds, is
// restored as it is). On PostgreSQL a constraint that waits for
// the commit and refuses the restore (a constraint trigger of the set) is named with its
// table, the set as it was.
TEST_P(RestoreOverTheControlChannel, AValueTheSetCannotHoldAsItIsIsCarriedWholeOrNamed) {
  const bool sqlite = GetParam() == Kind::Sqlite;
  const std::string good = File("good.mdb"), unfit = File("unfit.mdb");
  Documents("1", 1);
  ASSERT_EQ(Backup(good), G("套账备份成功"));
  Documents("2", 1);
  const struct Case {
    const char* value;  // Grade, EndFlag
    const char* column;
  } cases[] = {{"'abc', 0", "Grade"}, {"1.5, 0", "Grade"}, {"1099511627776, 0", "Grade"}, {"x'00ff', 0", "Grade"},
               {"1, 7", "EndFlag"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    ChangedCopy(good, unfit,
                std::string("INSERT INTO DistrictCode (DistCode, CompCode, DistName, Grade, EndFlag) VALUES ('BAD', '001', 'b', ") +
                    c.value + ")");
    const std::map<std::string, std::vector<std::string>> before = Everything(*engine_.Direct());
    const std::string box = Restore(unfit);
    if (sqlite) {
      EXPECT_EQ(box, G("套账导入成功"));
      auto db = plat::db::OpenSqlite(unfit, false);
      const std::string column = c.column;
      auto typed = [&](plat::db::Database& d) {
        auto rs = d.Query("select typeof(" + column + ") || ':' || quote(" + column + ") from DistrictCode where DistCode = 'BAD'",
                          plat::db::RecordsetType::ForwardOnly);
        return rs->IsEOF() ? std::string("<none>") : rs->GetValue(0).AsText();
      };
      EXPECT_EQ(typed(*engine_.Direct()), typed(*db));
    } else if (std::string(c.column) == "EndFlag") {
      EXPECT_EQ(box, G("套账导入成功"));
      EXPECT_EQ(tooltest::Count(*engine_.Direct(), "DistrictCode where DistCode = 'BAD' and EndFlag = 7"), 1);
      ASSERT_EQ(Restore(good), G("套账导入成功"));
    } else {
      EXPECT_EQ(box.rfind(G("操作失败：the row of table DistrictCode whose key is (BAD, 001) cannot be copied whole: its column ") +
                              c.column,
                          0),
                0u)
          << box;
      ExpectSameTables(Everything(*engine_.Direct()), before);
    }
  }
  if (sqlite) return;
  auto direct = engine_.Direct();
  direct->ExecuteBound(
      "CREATE FUNCTION refuse_late() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN IF NEW.distname = 'refused late' "
      "THEN RAISE EXCEPTION 'refused by the test'; END IF; RETURN NULL; END $$",
      {});
  direct->ExecuteBound(
      "CREATE CONSTRAINT TRIGGER late AFTER INSERT ON districtcode DEFERRABLE INITIALLY DEFERRED FOR EACH ROW EXECUTE "
      "FUNCTION refuse_late()",
      {});
  ChangedCopy(good, unfit, "INSERT INTO DistrictCode (DistCode, CompCode, DistName) VALUES ('LATE', '001', 'refused late')");
  const std::map<std::string, std::vector<std::string>> before = Everything(*engine_.Direct());
  const std::string box = Restore(unfit);
  EXPECT_EQ(box.rfind(G("操作失败：the constraint late of table districtcode, checked at the commit, refused the rows: "
                        "[P0001] ERROR: refused by the test"),
                      0),
            0u)
      << box;
  ExpectSameTables(Everything(*engine_.Direct()), before);
}

INSTANTIATE_TEST_SUITE_P(Engines, RestoreOverTheControlChannel, ::testing::ValuesIn(testdb::Engines(testdb::Kind::Sqlite)),
                         [](const auto& info) { return std::string(testdb::KindName(info.param)); });

// A server of two account sets: set 1 on an SQLite file, whose clients go on being served,
// and set 2, which the tools hold, on the engine of the case; the hold points in reach.
class ToolHoldsTest : public ::testing::TestWithParam<Kind> {
 protected:
  static constexpr int kHeldSet = 2;

  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(Prepare());
    if (IsSkipped()) return;
    ASSERT_NO_FATAL_FAILURE(Begin());
  }
  // The place of set 2; the case is skipped where its engine is not available.
  void Prepare() {
    std::string why;
    if (GetParam() == Kind::Postgres) {
      place_ = testdb::Place::Make(Kind::Postgres, testdb::EveryTable(), &why);
      if (!place_) GTEST_SKIP() << why;
    }
    holds_ = server_.UseHoldDir();
  }
  // Starts the server, `extra` added to its configuration, and logs an administrator in to
  // each set.
  void Begin(const std::string& extra = std::string()) {
    const std::string config = place_ ? ServerProcess::Config(2, "N", place_->dsn(), place_->uid(), place_->pwd(), kHeldSet)
                                      : ServerProcess::Config(2);
    ASSERT_TRUE(server_.Start(config + extra)) << server_.Output();
    ASSERT_TRUE(console_.Connect(server_.dir() + "/.ledgerd/console.sock"));
    admin1_ = testsupport::LoggedIn(server_.port(), AdminLogin(1));
    admin2_ = testsupport::LoggedIn(server_.port(), AdminLogin(kHeldSet));
  }

  std::unique_ptr<HoldPoint> Point(const std::string& name) { return std::make_unique<HoldPoint>(holds_, name); }
  // The text of the next box, which ends a command.
  std::string Box() {
    EXPECT_TRUE(console_.RunUntil([](const plat::ControlMessage& m) { return m.type == control_msg::kBox; }))
        << server_.Output();
    return console_.boxes.empty() ? std::string() : console_.boxes.back();
  }

  // Chooses the customer import into set 2 of a file of `customers` lines; the import runs
  // once the script has filled its form.
  void StartImport(int customers) {
    const std::string file = server_.dir() + "/customers.txt";
    {
      std::ofstream out(file, std::ios::binary);
      for (int i = 0; i < customers; ++i) out << "C" << i << ",Customer " << i << ",contact,phone,address,\r\n";
    }
    console_.Fill({{G("导入套账："), G("套账") + std::to_string(kHeldSet)}, {G("导入文件："), file}});
    ASSERT_TRUE(console_.Choose(kCmdImportCustomer));
  }
  // StartImport, the tool held at its work's end (point "tool") before it commits.
  void StartHeldImport(HoldPoint& tool) {
    tool.Arm();
    StartImport(3);
    ASSERT_TRUE(console_.RunUntilTitle(kImportTitle())) << server_.Output();
    ASSERT_TRUE(tool.WaitHeld()) << server_.Output();
    tool.Disarm();
  }
  static std::string kImportTitle() { return G("正在导入基础数据，这可能需要几分钟，请稍侯 ... "); }
  static std::string kBackupTitle() { return G("正在备份套账，这可能需要几分钟，请稍侯 ... "); }
  static std::string kRestoreTitle() { return G("正在导入套账，这可能需要几分钟，请稍侯 ... "); }
  // Waits until a pass has left something waiting for the tool's hold (point "held"), lets
  // the pass and then the tool go on, and waits for the tool's end.
  void WaitedThenToolEnds(HoldPoint& held, HoldPoint& tool) {
    ASSERT_TRUE(held.WaitHeld()) << server_.Output();
    held.Disarm();
    held.Release();
    tool.Release();
    ASSERT_TRUE(console_.RunUntilBox(G("导入完成"))) << server_.Output();
  }

  // A connection of the test's own to set 2.
  std::unique_ptr<plat::db::Database> HeldSet() const {
    if (place_) return place_->Connect();
    return plat::db::OpenSqlite(server_.dir() + "/Data/data" + std::to_string(kHeldSet) + ".mdb", false);
  }
  long Customers() const {
    auto rs = HeldSet()->Query("select count(*) from Customer", plat::db::RecordsetType::ForwardOnly);
    return rs->GetValue(0).AsLong();
  }

  std::unique_ptr<testdb::Place> place_;
  ServerProcess server_;
  std::string holds_;
  ScriptedRemote console_;
  std::unique_ptr<SessionClient> admin1_, admin2_;
};

// The tool's saves run on its thread while the main thread starts, fills and commits the
// passes of set 1's saves, and neither touches what the other uses: the ThreadSanitizer
// run of the suite watches this, above all on PostgreSQL, where an upsert in a pass's
// batch may be held for a later multi-row write and so asks the batch first.
TEST_P(ToolHoldsTest, ClientsOfAnotherSetSaveWhileAToolImportsIntoItsSet) {
  constexpr int kSavers = 4;
  constexpr int kCustomers = 1500;
  std::vector<std::unique_ptr<SessionClient>> savers;
  for (int i = 0; i < kSavers; ++i) {
    const std::string id = "saver" + std::to_string(i);
    testsupport::SaveUser(*admin1_, id);
    savers.push_back(testsupport::LoggedIn(server_.port(), testsupport::UserLogin(id)));
  }
  std::atomic<bool> stop{false};
  std::vector<int> answered(kSavers, 0);
  std::vector<std::string> failures(kSavers);
  std::vector<std::thread> threads;
  for (int i = 0; i < kSavers; ++i) {
    threads.emplace_back([&, i] {
      for (int n = 0; n == 0 || !stop; ++n) {
        const std::string code = "S" + std::to_string(i) + "-" + std::to_string(n);
        CMessageRecord reply;
        if (!savers[static_cast<size_t>(i)]->Request(testsupport::DistrictSave(code, code), reply)) {
          failures[static_cast<size_t>(i)] = "no answer to " + code;
          return;
        }
        if (reply.dest != "Y") {
          failures[static_cast<size_t>(i)] = code + ": " + reply.reject;
          return;
        }
        ++answered[static_cast<size_t>(i)];
      }
    });
  }
  StartImport(kCustomers);
  const bool imported = console_.RunUntilBox(G("导入完成"));
  stop = true;
  for (std::thread& t : threads) t.join();
  ASSERT_TRUE(imported) << server_.Output();
  for (int i = 0; i < kSavers; ++i) {
    EXPECT_EQ(failures[static_cast<size_t>(i)], "") << i;
    EXPECT_GT(answered[static_cast<size_t>(i)], 0) << i;
  }
  EXPECT_EQ(Customers(), kCustomers);
}

// A restore killed (SIGKILL) while its copy of the backup is staged: the next start removes
// the copy (it holds the users' password hashes), and the set serves as it was.
// A backup killed with its copy made and not yet in the target's place: the older backup
// stays as it was, and what the copy left beside it goes at the next start, so that the
// next backup finds the room it needs and leaves nothing but the backup.
TEST_P(ToolHoldsTest, AKilledBackupLeavesTheOlderOneAndTheNextStartRemovesItsCopy) {
  const std::string folder = server_.dir() + "/backups", file = folder + "/set2.mdb";
  std::filesystem::create_directories(folder);
  ChooseBackup(console_, file, kHeldSet);
  ASSERT_TRUE(console_.RunUntilBox(G("套账备份成功"))) << server_.Output();
  auto bytes = [](const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  auto entries = [&] {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  };
  const std::string older = bytes(file);
  ASSERT_EQ(testsupport::Ask(*admin2_, testsupport::DistrictSave("AFTER", "after the backup")).dest, "Y");
  auto tool = Point("tool");
  tool->Arm();
  ChooseBackup(console_, file, kHeldSet);
  ASSERT_TRUE(console_.RunUntilTitle(G("正在备份套账，这可能需要几分钟，请稍侯 ... "))) << server_.Output();
  ASSERT_TRUE(tool->WaitHeld()) << server_.Output();
  const std::vector<std::string> left = entries();
  ASSERT_EQ(left.size(), 2u);
  EXPECT_EQ(left[0].rfind(".ledgerd-part-", 0), 0u) << left[0];
  tool->Disarm();
  server_.Kill();
  tool->Abandon();
  EXPECT_TRUE(bytes(file) == older);
  ASSERT_NO_FATAL_FAILURE(Begin());
  EXPECT_EQ(entries(), std::vector<std::string>{"set2.mdb"});
  EXPECT_TRUE(bytes(file) == older);
  ChooseBackup(console_, file, kHeldSet);
  ASSERT_TRUE(console_.RunUntilBox(G("套账备份成功"))) << server_.Output();
  EXPECT_EQ(entries(), std::vector<std::string>{"set2.mdb"});
  auto copy = plat::db::OpenSqlite(file, false);
  EXPECT_EQ(tooltest::Count(*copy, "DistrictCode where DistCode = 'AFTER'"), 1);
}

TEST_P(ToolHoldsTest, AStagedCopyThatAKillLeftIsRemovedAtTheNextStart) {
  const std::string file = server_.dir() + "/set2.mdb", staging = server_.dir() + "/.ledgerd/staging";
  ChooseBackup(console_, file, kHeldSet);
  ASSERT_TRUE(console_.RunUntilBox(G("套账备份成功"))) << server_.Output();
  auto tool = Point("tool");
  tool->Arm();
  ChooseRestore(console_, file, kHeldSet);
  ASSERT_TRUE(console_.RunUntilTitle(G("正在导入套账，这可能需要几分钟，请稍侯 ... "))) << server_.Output();
  ASSERT_TRUE(tool->WaitHeld()) << server_.Output();
  auto staged = [&] {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::recursive_directory_iterator(staging)) names.push_back(e.path().string());
    return names;
  };
  EXPECT_FALSE(staged().empty());
  tool->Disarm();
  server_.Kill();
  tool->Abandon();
  ASSERT_NO_FATAL_FAILURE(Begin());
  EXPECT_EQ(staged(), std::vector<std::string>{});
  EXPECT_EQ(testsupport::Ask(*admin2_, testsupport::DistrictSave("AFTER", "after")).dest, "Y");
}

// A base-data copy takes a row as its source holds it, also one whose text is longer in
// bytes than its field (a client's statement stored 20 Chinese characters in a field of 20
// bytes), from either engine into the other; and a backup of one set into another's log is
// refused, that set serving after it.
TEST_P(ToolHoldsTest, ABaseDataCopyCarriesARowAsItsSourceHoldsIt) {
  const std::string wide = G("华东华南华北华中西南西北东北港澳台海外侨");
  auto plant = [&](SessionClient& admin) {
    ASSERT_EQ(testsupport::Ask(admin, testsupport::Statement("insert into DistrictCode (DistCode, CompCode, DistName) "
                                                              "values (\"WIDE\", \"001\", \"" + wide + "\")"))
                  .dest,
              "Y");
  };
  auto copy = [&](int from, int to) {
    console_.Fill({{G("源 套 账："), G("套账") + std::to_string(from)}, {G("目标套账："), G("套账") + std::to_string(to)}});
    console_.Answer(true);
    ASSERT_TRUE(console_.Choose(kCmdBaseDataCopy));
    ASSERT_TRUE(console_.RunUntilBox(G("基础数据复制成功"))) << server_.Output();
  };
  auto wide_row = [&](int set) {
    auto admin = testsupport::LoggedIn(server_.port(), AdminLogin(set));
    if (!admin) return std::string("<no login>");
    CMessageRecord read = testsupport::Ask(*admin, testsupport::DistrictRead("WIDE"));
    if (read.dest != "Y") return std::string("<none>");
    return read.socketmsg.find(wide) != std::string::npos ? wide : read.socketmsg;
  };
  plant(*admin1_);
  ASSERT_NO_FATAL_FAILURE(copy(1, kHeldSet));
  EXPECT_EQ(wide_row(kHeldSet), wide);
  ASSERT_EQ(testsupport::Ask(*testsupport::LoggedIn(server_.port(), AdminLogin(1)),
                             testsupport::Statement("delete from DistrictCode where DistCode = \"WIDE\""))
                .dest,
            "Y");
  ASSERT_NO_FATAL_FAILURE(copy(kHeldSet, 1));
  EXPECT_EQ(wide_row(1), wide);

  if (place_) return;  // set 2 has a log of its own on SQLite only
  const std::string log = server_.dir() + "/Data/data2.mdb-wal";
  ChooseBackup(console_, log, 1);
  ASSERT_TRUE(console_.RunUntilBox(G("不能选择服务器正在使用的数据库文件：") + log)) << server_.Output();
  auto admin = testsupport::LoggedIn(server_.port(), AdminLogin(kHeldSet));
  ASSERT_TRUE(admin);
  EXPECT_EQ(testsupport::Ask(*admin, testsupport::DistrictSave("AFTER", "after")).dest, "Y");
}

// The identities of a set's file and its side files, as they lie.
std::vector<std::string> Identities(const std::string& file) {
  std::vector<std::string> ids;
  for (const char* side : {"", "-wal", "-shm"}) {
    FileId id;
    ids.push_back(IdOf(file + side, &id) ? std::to_string(id.dev) + ":" + std::to_string(id.ino) : "<none>");
  }
  return ids;
}

// A folder or file named as a URI would name another ("file:bk", "file:Data" and
// "data1.mdb?x=", folders of those names in the server's directory) is the file its name
// names: each backup of set 2 lies whole there, set 1's file is untouched and serves, and a
// restore from such a name reads it.
TEST_P(ToolHoldsTest, AFileNamedLikeAUriIsTheFileItsNameNames) {
  const std::string dir = server_.dir(), set1 = dir + "/Data/data1.mdb";
  ASSERT_EQ(testsupport::Ask(*admin1_, testsupport::DistrictSave("ONE", "set 1")).dest, "Y");
  ASSERT_EQ(testsupport::Ask(*admin2_, testsupport::DistrictSave("TWO", "set 2")).dest, "Y");
  std::filesystem::create_directories(dir + "/file:bk");
  std::filesystem::create_directories(dir + "/file:Data");
  const std::vector<std::string> set1_files = Identities(set1);
  const struct Case {
    const char* folder;
    const char* name;
  } cases[] = {{"file:bk", "x.mdb"}, {"file:Data", "data1.mdb?x="}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChooseBackupIn(console_, c.folder, c.name, kHeldSet);
    ASSERT_TRUE(console_.RunUntilBox(G("套账备份成功"))) << server_.Output();
    std::string problem;
    EXPECT_TRUE(CheckBackupFile(dir + "/" + c.folder + "/" + c.name, &problem)) << problem;
  }
  EXPECT_FALSE(std::filesystem::exists(dir + "/bk"));
  EXPECT_EQ(Identities(set1), set1_files);
  EXPECT_EQ(testsupport::Ask(*admin1_, testsupport::DistrictRead("ONE")).dest, "Y");
  EXPECT_EQ(testsupport::Ask(*admin1_, testsupport::DistrictRead("TWO")).dest, "N");
  EXPECT_EQ(testsupport::Ask(*admin1_, testsupport::DistrictSave("AFTER", "after")).dest, "Y");

  ASSERT_EQ(testsupport::Ask(*admin2_, testsupport::DistrictSave("GONE", "after the backup")).dest, "Y");
  ChooseRestore(console_, "file:bk/x.mdb", kHeldSet);
  ASSERT_TRUE(console_.RunUntilBox(G("套账导入成功"))) << server_.Output();
  auto admin = testsupport::LoggedIn(server_.port(), AdminLogin(kHeldSet));
  ASSERT_TRUE(admin);
  EXPECT_EQ(testsupport::Ask(*admin, testsupport::DistrictRead("TWO")).dest, "Y");
  EXPECT_EQ(testsupport::Ask(*admin, testsupport::DistrictRead("GONE")).dest, "N");
}

// A tool held between its check at the console and its work ("tool-start", as behind the
// daily backup in the queue) while its path is changed: the backup's folder swapped for a
// link to the sets' folder, and the backup file replaced by a link to set 1's file, refuse
// the tool naming the change, set 1's file and its log as they were and serving; links
// planted at the backup's target and its log are replaced and removed, set 1's files as
// they were.
TEST_P(ToolHoldsTest, ALinkSwappedInWhileAToolWaitsReachesNothing) {
  const std::string dir = server_.dir(), set1 = dir + "/Data/data1.mdb", backup = dir + "/bk.mdb";
  ASSERT_EQ(testsupport::Ask(*admin1_, testsupport::DistrictSave("ONE", "set 1")).dest, "Y");
  ChooseBackup(console_, backup, kHeldSet);
  ASSERT_TRUE(console_.RunUntilBox(G("套账备份成功"))) << server_.Output();
  ASSERT_EQ(testsupport::Ask(*admin2_, testsupport::DistrictSave("AFTER", "after the backup")).dest, "Y");
  const std::vector<std::string> set1_files = Identities(set1);
  const std::string set1_bytes = Bytes(set1);
  auto start = Point("tool-start");
  start->Arm();
  const std::string kFailed = G("操作失败：");

  // The folder of a backup's target swapped for a link to the sets' folder.
  std::filesystem::create_directories(dir + "/d");
  ChooseBackup(console_, dir + "/d/data1.mdb", kHeldSet);
  ASSERT_TRUE(console_.RunUntilTitle(kBackupTitle())) << server_.Output();
  ASSERT_TRUE(start->WaitHeld()) << server_.Output();
  std::filesystem::rename(dir + "/d", dir + "/d.old");
  std::filesystem::create_directory_symlink(dir + "/Data", dir + "/d");
  start->Release();
  std::string box = Box();
  EXPECT_EQ(box.rfind(kFailed, 0), 0u) << box;
  EXPECT_NE(box.find("is no longer the folder that was checked"), std::string::npos) << box;
  EXPECT_TRUE(std::filesystem::is_empty(dir + "/d.old"));
  EXPECT_EQ(Identities(set1), set1_files);

  // Links at the target and its side files, planted after the check.
  std::filesystem::create_directories(dir + "/e");
  ChooseBackup(console_, dir + "/e/data1.mdb", kHeldSet);
  ASSERT_TRUE(console_.RunUntilTitle(kBackupTitle())) << server_.Output();
  ASSERT_TRUE(start->WaitHeld()) << server_.Output();
  std::filesystem::create_symlink(set1, dir + "/e/data1.mdb");
  std::filesystem::create_hard_link(set1 + "-wal", dir + "/e/data1.mdb-wal");
  std::filesystem::create_symlink(set1 + "-shm", dir + "/e/data1.mdb-shm");
  start->Release();
  EXPECT_EQ(Box(), G("套账备份成功"));
  EXPECT_FALSE(std::filesystem::is_symlink(dir + "/e/data1.mdb"));
  EXPECT_FALSE(std::filesystem::exists(dir + "/e/data1.mdb-wal"));
  EXPECT_FALSE(std::filesystem::exists(dir + "/e/data1.mdb-shm"));
  std::string problem;
  EXPECT_TRUE(CheckBackupFile(dir + "/e/data1.mdb", &problem)) << problem;
  EXPECT_EQ(Identities(set1), set1_files);

  // The backup of a restore replaced by a link to set 1's file.
  ChooseRestore(console_, backup, kHeldSet);
  ASSERT_TRUE(console_.RunUntilTitle(kRestoreTitle())) << server_.Output();
  ASSERT_TRUE(start->WaitHeld()) << server_.Output();
  std::filesystem::remove(backup);
  std::filesystem::create_symlink(set1, backup);
  start->Release();
  box = Box();
  EXPECT_EQ(box.rfind(kFailed, 0), 0u) << box;
  EXPECT_NE(box.find("is no longer the file that was checked"), std::string::npos) << box;
  start->Disarm();
  EXPECT_EQ(testsupport::Ask(*admin2_, testsupport::DistrictRead("AFTER")).dest, "Y");  // set 2 as it was
  EXPECT_EQ(testsupport::Ask(*admin2_, testsupport::DistrictRead("ONE")).dest, "N");
  EXPECT_EQ(Identities(set1), set1_files);
  EXPECT_EQ(testsupport::Ask(*admin1_, testsupport::DistrictRead("ONE")).dest, "Y");
  EXPECT_EQ(testsupport::Ask(*admin1_, testsupport::DistrictSave("LATER", "later")).dest, "Y");
}

// A restore uses its backup as the console's check found it: a backup that another program
// holds open for writing then is refused, and so is one that a program would open for
// writing while it is read (the read lease held from the check; an open that does not wait
// is told that the file is busy); the set as it was. Once no program writes it, the backup
// is restored.
TEST_P(ToolHoldsTest, ABackupThatAProgramWouldWriteIsNotRestored) {
  const std::string backup = server_.dir() + "/bk.mdb";
  ASSERT_EQ(testsupport::Ask(*admin2_, testsupport::DistrictSave("KEPT", "in the backup")).dest, "Y");
  ChooseBackup(console_, backup, kHeldSet);
  ASSERT_TRUE(console_.RunUntilBox(G("套账备份成功"))) << server_.Output();
  ASSERT_EQ(testsupport::Ask(*admin2_, testsupport::DistrictSave("AFTER", "after the backup")).dest, "Y");
  sqlite3* writer = nullptr;
  ASSERT_EQ(sqlite3_open_v2(backup.c_str(), &writer, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(writer, "SELECT count(*) FROM DistrictCode", nullptr, nullptr, nullptr), SQLITE_OK);
  ChooseRestore(console_, backup, kHeldSet);
  const std::string open_box = Box();
  EXPECT_EQ(open_box.rfind(G("操作失败：another program holds the file ") + backup + " open for writing: refused", 0), 0u)
      << open_box;
  sqlite3_close(writer);
  EXPECT_EQ(testsupport::Ask(*admin2_, testsupport::DistrictRead("AFTER")).dest, "Y");

  auto read = Point("backup-read");
  read->Arm();
  ChooseRestore(console_, backup, kHeldSet);
  ASSERT_TRUE(console_.RunUntilTitle(kRestoreTitle())) << server_.Output();
  ASSERT_TRUE(read->WaitHeld()) << server_.Output();
  read->Disarm();
  const int opened = ::open(backup.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  const int why = errno;
  if (opened >= 0) ::close(opened);
  EXPECT_LT(opened, 0);
  EXPECT_EQ(why, EWOULDBLOCK);
  read->Release();
  const std::string read_box = Box();
  EXPECT_EQ(read_box.rfind(G("操作失败：the backup ") + backup + " was written while it was read: refused", 0), 0u)
      << read_box;
  EXPECT_EQ(testsupport::Ask(*admin2_, testsupport::DistrictRead("AFTER")).dest, "Y");

  ChooseRestore(console_, backup, kHeldSet);
  EXPECT_EQ(Box(), G("套账导入成功"));
  auto admin = testsupport::LoggedIn(server_.port(), AdminLogin(kHeldSet));
  ASSERT_TRUE(admin);
  CMessageRecord kept = testsupport::Ask(*admin, testsupport::DistrictRead("KEPT"));
  EXPECT_EQ(kept.dest, "Y");
  EXPECT_NE(kept.socketmsg.find("in the backup"), std::string::npos) << kept.socketmsg;
  EXPECT_EQ(testsupport::Ask(*admin, testsupport::DistrictRead("AFTER")).dest, "N");
}

// A base-data copy reads its source at one moment: held after it has read the departments
// ("copied-Department"), a department and then a warehouse that names it are saved in the
// source; the target gets neither, and every warehouse it gets has its department.
TEST_P(ToolHoldsTest, ABaseDataCopyReadsOneMomentOfItsSource) {
  auto save_pair = [&](const std::string& n) {
    CDepartmentRecord department;
    department.DepCode = "D" + n;
    department.CompCode = "001";
    department.DepName = "department " + n;
    ASSERT_EQ(testsupport::Save(*admin2_, department), "Y");
    CWarehouseRecord warehouse;
    warehouse.WhCode = "W" + n;
    warehouse.CompCode = "001";
    warehouse.WhName = "warehouse " + n;
    warehouse.DepCode = department.DepCode;
    ASSERT_EQ(testsupport::Save(*admin2_, warehouse), "Y");
  };
  save_pair("1");
  auto copied = Point("copied-Department");
  copied->Arm();
  console_.Fill({{G("源 套 账："), G("套账") + std::to_string(kHeldSet)}, {G("目标套账："), G("套账1")}});
  console_.Answer(true);
  ASSERT_TRUE(console_.Choose(kCmdBaseDataCopy));
  ASSERT_TRUE(console_.RunUntilTitle(G("正在复制基础数据，这可能需要几分钟，请稍侯 ... "))) << server_.Output();
  ASSERT_TRUE(copied->WaitHeld()) << server_.Output();
  copied->Disarm();
  save_pair("2");
  copied->Release();
  ASSERT_TRUE(console_.RunUntilBox(G("基础数据复制成功"))) << server_.Output();
  auto set1 = plat::db::OpenSqlite(server_.dir() + "/Data/data1.mdb", false);
  EXPECT_EQ(tooltest::Count(*set1, "Warehouse where WhCode = 'W1'"), 1);
  EXPECT_EQ(tooltest::Count(*set1, "Department where DepCode = 'D1'"), 1);
  EXPECT_EQ(tooltest::Count(*set1, "Warehouse where WhCode = 'W2'"), 0);
  EXPECT_EQ(tooltest::Count(*set1, "Department where DepCode = 'D2'"), 0);
  EXPECT_EQ(tooltest::Count(*set1, "Warehouse w where not exists (select 1 from Department d where d.DepCode = w.DepCode "
                                   "and d.CompCode = w.CompCode) and w.DepCode <> ' '"),
            0);
}

// A value that its target's column cannot hold as it is (planted in set 1's file, as a
// backup restored whole may bring it) ends a base-data copy into set 2 naming the table, the
// row's key and the column; set 2 as it was. A yes/no of 7 is carried as it is.
TEST_P(ToolHoldsTest, ABaseDataCopyOfAValueItCannotCarryWholeEndsNamingIt) {
  ASSERT_EQ(testsupport::Ask(*admin2_, testsupport::DistrictSave("KEPT", "set 2")).dest, "Y");
  const struct Case {
    const char* value;  // Grade, EndFlag
    const char* column;  // null: carried
  } cases[] = {{"'abc', 0", "Grade"}, {"1.5, 0", "Grade"}, {"1099511627776, 0", "Grade"}, {"x'00ff', 0", "Grade"},
               {"1, 7", nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    {
      auto set1 = plat::db::OpenSqlite(server_.dir() + "/Data/data1.mdb", false);
      set1->Execute("delete from DistrictCode where DistCode = 'BAD'");
      set1->Execute(std::string("insert into DistrictCode (DistCode, CompCode, DistName, Grade, EndFlag) values ('BAD', '001', 'b', ") +
                    c.value + ")");
    }
    console_.Fill({{G("源 套 账："), G("套账1")}, {G("目标套账："), G("套账") + std::to_string(kHeldSet)}});
    console_.Answer(true);
    ASSERT_TRUE(console_.Choose(kCmdBaseDataCopy));
    ASSERT_TRUE(console_.RunUntil([](const plat::ControlMessage& m) { return m.type == control_msg::kBox; }))
        << server_.Output();
    const std::string box = console_.boxes.back();
    if (c.column == nullptr) {
      EXPECT_EQ(box, G("基础数据复制成功"));
      EXPECT_EQ(testsupport::Ask(*admin2_, testsupport::DistrictRead("BAD")).dest, "Y");
      continue;
    }
    EXPECT_EQ(box.rfind(G("操作失败：the row of table DistrictCode whose key is (BAD, 001) cannot be copied whole: its column ") +
                            c.column,
                        0),
              0u)
        << box;
    EXPECT_EQ(testsupport::Ask(*admin2_, testsupport::DistrictRead("KEPT")).dest, "Y");
    EXPECT_EQ(testsupport::Ask(*admin2_, testsupport::DistrictRead("BAD")).dest, "N");
  }
}

// A login whose password check was submitted before the tool took the set and ends while
// the tool holds it waits, as the set's requests do, and logs in once the tool has ended.
TEST_P(ToolHoldsTest, ALoginWhoseCheckEndsDuringAHoldWaitsForItsEnd) {
  testsupport::SaveUser(*admin2_, "late");
  std::unique_ptr<HoldPoint> check = Point("check"), tool = Point("tool"), held = Point("held");
  check->Arm();
  SessionClient late;
  ASSERT_TRUE(late.Connect(server_.port()));
  ASSERT_TRUE(late.SendMessage(testsupport::LoginMessage(testsupport::UserLogin("late", "001", "0", kHeldSet)), 'X'));
  ASSERT_TRUE(check->WaitHeld()) << server_.Output();
  check->Disarm();
  StartHeldImport(*tool);

  // The check ends; the pass that finds it ended leaves it waiting for the tool.
  held->Arm();
  check->Release();
  ASSERT_NO_FATAL_FAILURE(WaitedThenToolEnds(*held, *tool));
  CMessageRecord answer;
  ASSERT_TRUE(late.Next(answer)) << server_.Output();
  CAdminRecord text;
  text.FromText(answer);
  EXPECT_EQ(text.text.substr(0, 2), "Y:") << text.text << "\n" << server_.Output();
  EXPECT_EQ(Customers(), 3);
}

// The month-end stock command of a set 1 client that names set 2 waits while a tool holds
// set 2, and takes its snapshot there once the tool has ended.
TEST_P(ToolHoldsTest, AMonthEndStockCommandOfAHeldSetWaitsForTheHoldsEnd) {
  std::unique_ptr<HoldPoint> tool = Point("tool"), held = Point("held");
  StartHeldImport(*tool);

  held->Arm();
  ASSERT_TRUE(admin1_->SendMessage(testsupport::MonthEndCommand(kHeldSet), 'X'));
  ASSERT_NO_FATAL_FAILURE(WaitedThenToolEnds(*held, *tool));
  CMessageRecord reply;
  do {
    ASSERT_TRUE(admin1_->Next(reply)) << server_.Output();
  } while (reply.msgcode == "TS");
  EXPECT_EQ(reply.dest, "Y") << reply.reject;
  auto rs = HeldSet()->Query("select content from GlobalConfig where mainid = 'CurrentStock' and subid = 'MonthDone'",
                             plat::db::RecordsetType::ForwardOnly);
  ASSERT_FALSE(rs->IsEOF());
  EXPECT_EQ(rs->GetValue(0).AsText(), "2026-03");
  EXPECT_EQ(Customers(), 3);
}

// Set 1's thread held at a commit: the automatic backup's settings, kept in set 1, come once
// it goes on, and the console answers meanwhile: the company name of set 2 is shown when
// its set is chosen, renamed, and shown renamed when it is chosen again; set 1 chosen, the
// dialog gives up waiting for its name and says so.
TEST_P(ToolHoldsTest, TheConsoleAnswersWhileTheSetOfTheBackupSettingsIsHeld) {
  std::unique_ptr<HoldPoint> commit = Point("commit");
  commit->Arm();
  ASSERT_TRUE(admin1_->SendMessage(testsupport::DistrictSave("HELD", "held"), 'X'));
  ASSERT_TRUE(commit->WaitHeld()) << server_.Output();
  commit->Disarm();

  ASSERT_TRUE(console_.Choose(kCmdAutoBackupSetting));
  std::vector<std::string> shown;
  for (const std::string& rename : {G("新名称"), std::string()}) {
    console_.FillWith([](plat::Form& f) {
      f.fields[0].value = f.fields[0].choices[kHeldSet - 1];
      return f.fields[0].action;
    });
    console_.FillWith([&shown, rename](plat::Form& f) {
      shown.push_back(f.fields[1].value);
      if (rename.empty()) return plat::Console::kFormCancel;
      f.fields[1].value = rename;
      return plat::Console::kFormOk;
    });
    const int before = console_.forms;
    ASSERT_TRUE(console_.Choose(kCmdResetCompanyName));
    ASSERT_TRUE(console_.RunUntilForms(before + 2)) << server_.Output();
  }
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_NE(shown[0], G("新名称"));
  EXPECT_EQ(shown[1], G("新名称"));

  // Set 1 itself chosen: its thread cannot read the name while its commit is held, so the
  // dialog says so and goes on with the name as typed.
  console_.FillWith([](plat::Form& f) {
    f.fields[0].value = f.fields[0].choices[0];
    f.fields[1].value = "typed";
    return f.fields[0].action;
  });
  std::string after_wait;
  console_.FillWith([&after_wait](plat::Form& f) {
    after_wait = f.fields[1].value;
    return plat::Console::kFormCancel;
  });
  const int before = console_.forms;
  ASSERT_TRUE(console_.Choose(kCmdResetCompanyName));
  ASSERT_TRUE(console_.RunUntilForms(before + 2)) << server_.Output();
  ASSERT_FALSE(console_.boxes.empty());
  EXPECT_NE(console_.boxes.back().find("did not answer"), std::string::npos) << console_.boxes.back();
  EXPECT_EQ(after_wait, "typed");

  commit->Release();
  CMessageRecord reply;
  do {
    ASSERT_TRUE(admin1_->Next(reply)) << server_.Output();
  } while (reply.msgcode == "TS");
  EXPECT_EQ(reply.dest, "Y") << reply.reject;
  std::string hour;
  console_.FillWith([&hour](plat::Form& f) {
    hour = f.fields[0].value;
    return plat::Console::kFormCancel;
  });
  ASSERT_TRUE(console_.RunUntilForms(console_.forms + 1)) << server_.Output();
  EXPECT_EQ(hour, "13");
}

// A tool's hold ends with its work, on the tool's thread: a console form opened while the
// tool works and left open after it does not keep the set from its clients. The read of set
// 2 sent from inside the open form is answered, on the tool's rows; the tool's message
// comes once the form has closed.
TEST_P(ToolHoldsTest, AFormLeftOpenAfterAToolHoldsNothing) {
  std::unique_ptr<HoldPoint> tool = Point("tool");
  StartHeldImport(*tool);
  CCustomerRecord key;
  key.CusCode = "C0";
  key.CompCode = "001";
  bool found = false;
  const int forms = console_.forms;
  console_.FillWith([&](plat::Form&) {
    tool->Release();
    testsupport::Read(*admin2_, key, &found);
    return plat::Console::kFormCancel;
  });
  ASSERT_TRUE(console_.Choose(kCmdResetCompanyName));
  ASSERT_TRUE(console_.RunUntilBox(G("导入完成"))) << server_.Output();
  EXPECT_EQ(console_.forms, forms + 1);
  EXPECT_TRUE(found) << server_.Output();
  EXPECT_EQ(Customers(), 3);
}

// A base-data copy from set 2 into set 1 whose source stands still: set 2's warehouses
// replaced by a view that never ends (what a client's statement can plant). The copy reads
// its source before it holds its target, so set 1 is served meanwhile; its reads of the
// source stop at "RequestTimeLimit" with a message that says so, or at the server's stop,
// and set 1 is left as it was.
class StandingSourceTest : public ToolHoldsTest {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(Prepare()); }

  // Plants the view in set 2 (on PostgreSQL a sleep, which its statement watcher cancels).
  void PlantEndlessView() {
    std::unique_ptr<plat::db::Database> db = HeldSet();
    if (place_) {
      db->ExecuteBound("DROP TABLE warehouse", {});
      db->ExecuteBound("CREATE VIEW warehouse AS SELECT ''::varchar(20) AS whcode FROM pg_sleep(3600)", {});
    } else {
      db->ExecuteBound("DROP TABLE Warehouse", {});
      db->ExecuteBound(
          "CREATE VIEW Warehouse AS WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r) "
          "SELECT n AS WhCode FROM r WHERE n < 0",
          {});
    }
  }
  // Chooses the copy of set 2's base data into set 1 and waits until it has started.
  void StartCopy() {
    console_.Fill({{G("源 套 账："), G("套账2")}, {G("目标套账："), G("套账1")}});
    console_.Answer(true);
    ASSERT_TRUE(console_.Choose(kCmdBaseDataCopy));
    ASSERT_TRUE(console_.RunUntilTitle(G("正在复制基础数据，这可能需要几分钟，请稍侯 ... "))) << server_.Output();
  }
  // The district row that set 1's client saved before the copy, read on set 1's file.
  long KeptRows() const {
    auto db = plat::db::OpenSqlite(server_.dir() + "/Data/data1.mdb", false);
    auto rs = db->Query("select count(*) from DistrictCode where DistCode = 'KEPT'", plat::db::RecordsetType::ForwardOnly);
    return rs->GetValue(0).AsLong();
  }
};

TEST_P(StandingSourceTest, TheCopyEndsAtTheRequestLimitAndLeavesItsTargetAsItWas) {
  const int seconds = 2 * testsupport::TimeScale();
  ASSERT_NO_FATAL_FAILURE(Begin("RequestTimeLimit " + std::to_string(seconds) + "\n"));
  ASSERT_EQ(testsupport::Ask(*admin1_, testsupport::DistrictSave("KEPT", "kept")).dest, "Y");
  PlantEndlessView();
  ASSERT_NO_FATAL_FAILURE(StartCopy());
  ASSERT_TRUE(console_.RunUntil([](const plat::ControlMessage& msg) { return msg.type == control_msg::kBox; }))
      << server_.Output();
  const std::string box = console_.boxes.back();
  EXPECT_EQ(box.rfind(G("操作失败："), 0), 0u) << box;
  EXPECT_NE(box.find("nothing was copied"), std::string::npos) << box;
  EXPECT_NE(box.find("reading Warehouse"), std::string::npos) << box;
  EXPECT_NE(box.find("RequestTimeLimit " + std::to_string(seconds) + " s"), std::string::npos) << box;
  EXPECT_EQ(KeptRows(), 1);
  EXPECT_EQ(testsupport::Ask(*admin1_, testsupport::DistrictRead("KEPT")).dest, "Y");
  EXPECT_FALSE(std::filesystem::exists(server_.dir() + "/Data/SampleData.mdb.copy1"));
}

TEST_P(StandingSourceTest, WithoutALimitTheTargetIsServedMeanwhileAndTheStopEndsTheCopy) {
  ASSERT_NO_FATAL_FAILURE(Begin("RequestTimeLimit 0\n"));
  ASSERT_EQ(testsupport::Ask(*admin1_, testsupport::DistrictSave("KEPT", "kept")).dest, "Y");
  PlantEndlessView();
  ASSERT_NO_FATAL_FAILURE(StartCopy());
  // Nothing but the stop ends the copy now: set 1 answers while it reads.
  EXPECT_EQ(testsupport::Ask(*admin1_, testsupport::DistrictSave("DURING", "during")).dest, "Y");
  EXPECT_EQ(testsupport::Ask(*admin1_, testsupport::DistrictRead("KEPT")).dest, "Y");
  EXPECT_EQ(server_.Stop(), 0) << server_.Output();  // not by the stop's last resort
  EXPECT_EQ(KeptRows(), 1);
}

INSTANTIATE_TEST_SUITE_P(Engines, StandingSourceTest, ::testing::ValuesIn(testdb::Engines(testdb::Kind::Sqlite)),
                         [](const auto& info) { return std::string(testdb::KindName(info.param)); });

// Whether a session waits for a lock on `table` of the place `db` is connected to (the
// server's, as no other session of the place's is running).
bool WaitsForLockOn(plat::db::Database& db, const std::string& table) {
  auto rs = db.QueryBound("select count(*) from pg_locks where not granted and relation = to_regclass(?)",
                          {plat::db::Value::Text(table)}, plat::db::RecordsetType::ForwardOnly);
  return rs->GetValue(0).AsLong() > 0;
}

// Account set 2 on PostgreSQL, refused at start-up (a trigger refuses the server's first
// write), then tried again while the test's own transaction holds its user table: the
// database took the connection and stands still on its first statements. The console
// answers and set 1 logs in and saves meanwhile; set 2 opens and serves once the lock goes.
TEST(LateSet, ADatabaseThatStandsStillWhileItsSetOpensHoldsNeitherTheConsoleNorAnotherSet) {
  std::string why;
  auto place = testdb::Place::Make(Kind::Postgres, testdb::EveryTable(), &why);
  if (!place) GTEST_SKIP() << why;
  auto direct = place->Connect();
  direct->ExecuteBound(
      "CREATE FUNCTION refuse_open() RETURNS trigger LANGUAGE plpgsql AS "
      "$$ BEGIN RAISE EXCEPTION 'refused by the test'; END $$",
      {});
  direct->ExecuteBound(
      "CREATE TRIGGER refuse_open BEFORE INSERT OR UPDATE ON userinfo FOR EACH STATEMENT EXECUTE FUNCTION refuse_open()",
      {});
  ServerProcess server;
  ASSERT_TRUE(server.Start(ServerProcess::Config(2, "N", place->dsn(), place->uid(), place->pwd(), 2)))
      << server.Output();
  ASSERT_TRUE(server.WaitForOutput("账套2: unavailable, its database refuses to open")) << server.Output();
  ScriptedRemote console;
  ASSERT_TRUE(console.Connect(server.dir() + "/.ledgerd/console.sock"));

  {
    plat::db::Transaction lock(*direct);
    direct->ExecuteBound("DROP TRIGGER refuse_open ON userinfo", {});
    direct->ExecuteBound("LOCK TABLE userinfo IN ACCESS EXCLUSIVE MODE", {});
    auto watcher = place->Connect();
    const auto until = std::chrono::steady_clock::now() + TestClient::kSafetyLimit;
    while (!WaitsForLockOn(*watcher, "userinfo") && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(WaitsForLockOn(*watcher, "userinfo")) << server.Output();

    console.FillWith([](plat::Form&) { return plat::Console::kFormCancel; });
    ASSERT_TRUE(console.Choose(kCmdResetCompanyName));
    ASSERT_TRUE(console.RunUntilForms(1)) << server.Output();
    auto first = testsupport::LoggedIn(server.port(), AdminLogin(1));
    ASSERT_TRUE(first) << server.Output();
    EXPECT_EQ(testsupport::Ask(*first, testsupport::DistrictSave("LATE", "first")).dest, "Y");
    EXPECT_EQ(server.Output().find("账套2: available"), std::string::npos) << server.Output();
    lock.Commit();
  }
  ASSERT_TRUE(server.WaitForOutput("账套2: available, its database is open")) << server.Output();
  auto second = testsupport::LoggedIn(server.port(), AdminLogin(2));
  ASSERT_TRUE(second) << server.Output();
  EXPECT_EQ(testsupport::Ask(*second, testsupport::DistrictSave("LATE", "second")).dest, "Y");
  EXPECT_EQ(server.Stop(), 0);
}

INSTANTIATE_TEST_SUITE_P(Engines, ToolHoldsTest, ::testing::ValuesIn(testdb::Engines(testdb::Kind::Sqlite)),
                         [](const auto& info) { return std::string(testdb::KindName(info.param)); });

}  // namespace
