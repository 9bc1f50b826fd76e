// Reads beside the main thread, on the real server binary, on an SQLite account set and on
// PostgreSQL through ODBC: a save answered "Y" is read back at once, a read behind a save
// of its own connection waits for it, a read never sees what has not committed, cursors
// and the synchronisation answer as with "ReadThreads 0", a change committed during a
// synchronisation comes after its "END", and an account set without reader connections
// serves its reads on the main thread.
#include <gtest/gtest.h>

#include <filesystem>
#include <future>

#include "tables/partners/Customer.h"
#include "tables/partners/DistrictCode.h"
#include "tables/system/Admin.h"
#include "tables/system/SortBy.h"
#include "tables/system/UserInfo.h"
#include "tests/support/hold_point.h"
#include "tests/support/e2e_helpers.h"

namespace {

using testdb::Kind;
using testsupport::AdminLogin;
using testsupport::DistrictRead;
using testsupport::DistrictSave;
using testsupport::Frame;
using testsupport::HoldPoint;
using testsupport::LoginMessage;
using testsupport::RecordMessage;
using testsupport::ServerProcess;
using testsupport::SessionClient;
using testsupport::Statement;
using testsupport::UserLogin;


// A read by the alternate key (company and name).
CMessageRecord ReadByName(const std::string& name) {
  CDistrictCodeRecord r;
  r.CompCode = "001";
  r.DistName = name;
  return RecordMessage(r, "10", "R1", "ReadS");
}

CMessageRecord Cursor(const std::string& src, const std::string& key1, const std::string& key2,
                      const std::string& content1) {
  CSortByRecord p;
  p.key1 = key1;
  p.key2 = key2;
  p.content1 = content1;
  CMessageRecord m = RecordMessage(p, "SB", "S1", src);
  m.logtime = src;
  return m;
}

std::string Name(const CMessageRecord& m) {
  CDistrictCodeRecord r;
  r.FromText(m);
  return r.DistName;
}

std::string Code(const CMessageRecord& m) {
  CDistrictCodeRecord r;
  r.FromText(m);
  return r.DistCode;
}

// The next message that is not a change notification ("TS"); those are kept.
CMessageRecord NextReply(SessionClient& c) {
  CMessageRecord m;
  for (;;) {
    if (!c.Next(m)) {
      ADD_FAILURE() << "the connection ended";
      return CMessageRecord();
    }
    if (m.msgcode != "TS") return m;
    c.changes.push_back(m);
  }
}

// Whether the server has sent nothing yet: the worker answers a download request itself,
// after everything it has taken before, and that answer comes first.
bool NothingSentYet(SessionClient& c) {
  if (!c.SendFrame('K', "no-such-file")) return false;
  Frame first;
  if (!c.ReceiveFrame(first)) return false;
  return first.letter == 'L';
}

std::string WithReadThreads(const std::string& config, int threads) {
  return config + "ReadThreads " + std::to_string(threads) + "\n";
}

// A server on one account set of the engine, with its hold points, "ReadThreads" as given
// (-1: not set), and its administrator logged in.
class ReadServer {
 public:
  ReadServer(Kind kind, int threads) : kind_(kind) {
    std::string why;
    if (!engine_.Prepare(kind, &why)) {
      skip_ = why;
      return;
    }
    std::string config = engine_.Config();
    if (threads >= 0) config = WithReadThreads(config, threads);
    config_ = config;
    holds_ = server.UseHoldDir();
    commit = std::make_unique<HoldPoint>(holds_, "commit");
    sync = std::make_unique<HoldPoint>(holds_, "sync");
    reader = std::make_unique<HoldPoint>(holds_, "reader");
  }

  const std::string& skip() const { return skip_; }

  // Starts the server and logs the administrator in; false when it does not start.
  bool Start() {
    if (!server.Start(config_)) return false;
    admin = Connect(AdminLogin());
    return admin != nullptr;
  }

  std::unique_ptr<SessionClient> Connect(const std::string& login, std::vector<CMessageRecord>* sync_rows = nullptr) {
    return testsupport::LoggedIn(server.port(), login, sync_rows);
  }

  void AddUser(const std::string& id) { testsupport::SaveUser(*admin, id); }

  void Run(const std::string& sql) {
    CMessageRecord reply;
    ASSERT_TRUE(admin->Request(Statement(sql), reply));
    ASSERT_EQ(reply.dest, "Y") << sql << ": " << reply.reject;
  }

  testsupport::EngineServer engine_;
  ServerProcess& server = engine_.server();
  std::unique_ptr<HoldPoint> commit, sync, reader;
  std::unique_ptr<SessionClient> admin;

 private:
  Kind kind_;
  std::string config_, holds_, skip_;
};

class ReadThreadsTest : public ::testing::TestWithParam<Kind> {
 protected:
  void SetUp() override {
    s_ = std::make_unique<ReadServer>(GetParam(), 4);
    if (!s_->skip().empty()) GTEST_SKIP() << s_->skip();
    ASSERT_TRUE(s_->Start()) << s_->server.Output();
  }

  std::unique_ptr<ReadServer> s_;
};

// Pipelined behind its save, on the same connection: a read by key, by the alternate key
// and a Select with its count all see the save; another client sees it once it is "Y".
TEST_P(ReadThreadsTest, ASavedRowIsReadBackAtOnce) {
  s_->AddUser("u1");
  auto other = s_->Connect(UserLogin("u1"));
  ASSERT_TRUE(other);
  SessionClient& admin = *s_->admin;
  for (const char* name : {"first", "second"}) {
    ASSERT_TRUE(admin.SendMessage(DistrictSave("P1", name), 'X'));
    ASSERT_TRUE(admin.SendMessage(DistrictRead("P1"), 'X'));
    ASSERT_TRUE(admin.SendMessage(ReadByName(name), 'X'));
    ASSERT_TRUE(admin.SendMessage(
        Cursor("Select", "DistrictCode", "select * from DistrictCode where DistName = '" + std::string(name) + "'", "7"),
        'X'));
    ASSERT_TRUE(admin.SendMessage(Cursor("Count", "", "", "7"), 'X'));
    CMessageRecord saved = NextReply(admin);
    EXPECT_EQ(saved.msgcode, "W2");
    EXPECT_EQ(saved.dest, "Y") << saved.reject;
    CMessageRecord by_key = NextReply(admin);
    EXPECT_EQ(by_key.dest, "Y");
    EXPECT_EQ(Name(by_key), name);
    CMessageRecord by_name = NextReply(admin);
    EXPECT_EQ(by_name.dest, "Y");
    EXPECT_EQ(Code(by_name), "P1");
    CMessageRecord count = NextReply(admin);
    EXPECT_EQ(count.msgcode, "S2");
    EXPECT_EQ(count.dest, "1");

    CMessageRecord seen;
    ASSERT_TRUE(other->Request(DistrictRead("P1"), seen));
    EXPECT_EQ(seen.dest, "Y");
    EXPECT_EQ(Name(seen), name);
  }
}

// While a save waits for its commit, a read behind it on its connection waits too, and a
// read of another client is answered from what is committed.
TEST_P(ReadThreadsTest, AReadBehindASaveWaitsForItsCommitAndOthersSeeOnlyCommittedRows) {
  s_->AddUser("u1");
  auto other = s_->Connect(UserLogin("u1"));
  ASSERT_TRUE(other);
  SessionClient& admin = *s_->admin;
  CMessageRecord reply;
  ASSERT_TRUE(admin.Request(DistrictSave("H1", "committed"), reply));

  s_->commit->Arm();
  ASSERT_TRUE(admin.SendMessage(DistrictSave("H1", "held"), 'X'));
  ASSERT_TRUE(s_->commit->WaitHeld());
  s_->commit->Disarm();
  ASSERT_TRUE(admin.SendMessage(DistrictRead("H1"), 'X'));
  EXPECT_TRUE(NothingSentYet(admin));
  ASSERT_TRUE(other->Request(DistrictRead("H1"), reply));  // answered while the commit is held
  EXPECT_EQ(reply.dest, "Y");
  EXPECT_EQ(Name(reply), "committed");
  s_->commit->Release();

  CMessageRecord saved = NextReply(admin);
  EXPECT_EQ(saved.msgcode, "W2");
  EXPECT_EQ(saved.dest, "Y");
  CMessageRecord read = NextReply(admin);
  EXPECT_EQ(read.msgcode, "R2");
  EXPECT_EQ(Name(read), "held");
  ASSERT_TRUE(other->Request(DistrictRead("H1"), reply));
  EXPECT_EQ(Name(reply), "held");
}

// A change committed while a login's synchronisation reads its snapshot is not among its
// rows and reaches the client after "END"; a change from before the login is a row, and so
// is the user's own row as the login has just stored it.
TEST_P(ReadThreadsTest, AChangeCommittedDuringASynchronisationComesAfterItsEnd) {
  s_->AddUser("u1");
  CMessageRecord reply;
  ASSERT_TRUE(s_->admin->Request(DistrictSave("S1", "before"), reply));
  SessionClient user;
  ASSERT_TRUE(user.Connect(s_->server.port()));
  s_->sync->Arm();
  ASSERT_TRUE(user.SendMessage(LoginMessage(UserLogin("u1")), 'X'));
  ASSERT_TRUE(s_->sync->WaitHeld());
  s_->sync->Disarm();
  ASSERT_TRUE(s_->admin->Request(DistrictSave("S2", "during"), reply));
  EXPECT_EQ(reply.dest, "Y");
  s_->sync->Release();

  std::vector<std::string> seen;  // "row:" or "change:" with the district code, and "END"
  std::string own_row_active;
  bool ended = false;
  while (!ended) {
    CMessageRecord m;
    ASSERT_TRUE(user.Next(m));
    if (m.msgtype == "AD") {
      CAdminRecord answer;
      answer.FromText(m);
      if (answer.text == "END") {
        seen.push_back("END");
        ended = true;
      }
      continue;
    }
    if (m.msgtype == "10") seen.push_back((m.logtime == "0" ? "change:" : "row:") + Code(m));
    if (m.msgtype == "UR" && m.logtime != "0") {
      CUserInfoRecord u;
      u.FromText(m);
      if (u.userid == "u1") own_row_active = u.active;
    }
  }
  EXPECT_EQ(own_row_active, "Y");
  CMessageRecord m;
  ASSERT_TRUE(user.Request(DistrictRead("S2"), m));  // behind the change, which has come by now
  for (const CMessageRecord& change : user.changes) {
    if (change.msgtype == "10") seen.push_back("change:" + Code(change));
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"row:S1", "END", "change:S2"}));
}

INSTANTIATE_TEST_SUITE_P(Engines, ReadThreadsTest, ::testing::Values(Kind::Sqlite, Kind::Postgres),
                         [](const auto& info) { return testdb::KindName(info.param); });

// The answers of one script of reads on a fresh server: cursors over two slots, bulk
// sending, a Select that writes, reads by key, alternate key and short name, and the rows
// of the script's tables in a login's synchronisation (the times of the users' rows left
// out: they differ from server to server, as do the start-up's settings rows).
std::vector<std::string> ScriptAnswers(Kind kind, int threads, std::string* skip) {
  std::vector<std::string> out;
  ReadServer s(kind, threads);
  if (!s.skip().empty()) {
    *skip = s.skip();
    return out;
  }
  EXPECT_TRUE(s.Start()) << s.server.Output();
  if (!s.admin) return out;
  SessionClient& admin = *s.admin;
  for (int i = 1; i <= 4; ++i) {
    s.Run("insert into DistrictCode (DistCode, CompCode, DistName, Grade, updatetime) values ('D" +
          std::to_string(i) + "', '001', 'name " + std::to_string(i) + "', " + std::to_string(i) +
          ", '20260105-08:00:00')");
  }
  s.Run("insert into Customer (CusCode, CompCode, CusName, CusShort, updatetime) values ('C1', '001', "
        "'Customer one', 'cone', '20260105-08:00:00')");
  s.AddUser("u1");
  auto record = [&](const CMessageRecord& m) {
    std::string wire;
    m.ToWireText(wire);
    out.push_back(wire);
  };
  std::vector<CMessageRecord> script = {
      Cursor("Select", "DistrictCode,DistrictCode", "select * from DistrictCode order by DistCode", "1,2"),
      Cursor("Count", "", "", "1"),
      Cursor("Count", "", "", "2"),
      Cursor("Next", "", "", "10001"),
      Cursor("Next", "", "", "20001"),
      Cursor("Prev", "", "", "10001"),
      Cursor("MoveNext", "", "", "10001"),
      Cursor("Current", "", "", "1"),
      Cursor("IsEOF", "", "", "1"),
      Cursor("Last", "", "", "2"),
      Cursor("IsEOF", "", "", "2"),
      Cursor("First", "", "", "2"),
      Cursor("IsBOF", "", "", "2"),
      Cursor("MovePrev", "", "", "10002"),
      Cursor("Next", "", "", "5"),
      Cursor("Select", "DistrictCode", "insert into DistrictCode (DistCode, CompCode, DistName, updatetime) "
                                       "values ('W1', '001', 'written', '20260105-08:00:00')", "3"),
      Cursor("Count", "", "", "3"),
      DistrictRead("W1"),
      ReadByName("name 2"),
  };
  CCustomerRecord customer;
  customer.CompCode = "001";
  customer.CusShort = "cone";
  script.push_back(RecordMessage(customer, "05", "R1", "ReadT"));
  for (CMessageRecord& request : script) {
    if (!admin.SendMessage(request, 'X')) return out;
    if (request.src == "Select") continue;  // never answered
    record(NextReply(admin));
  }
  // Bulk sending of both slots' next rows, then the rows of a synchronisation.
  if (!admin.SendMessage(Cursor("SetMsgNum", "", "", "3,1,1,2"), 'X')) return out;
  for (CMessageRecord m; admin.Next(m);) {
    if (m.msgcode == "TS") continue;  // a change message may come at any time
    record(m);
    if (m.msgtype == "BE") break;
  }
  std::vector<CMessageRecord> rows;
  auto user = s.Connect(UserLogin("u1"), &rows);
  for (CMessageRecord& m : rows) {
    if (m.msgtype != "10" && m.msgtype != "05" && m.msgtype != "UR") continue;
    if (m.msgtype == "UR") {
      CUserInfoRecord u;
      u.FromText(m);
      u.logontime = u.exittime = u.updatetime = "";
      u.ToText(m);
      m.msgtype = "UR";
      m.msgcode = "TS";
    }
    record(m);
  }
  return out;
}

class ReadThreadsAnswerTest : public ::testing::TestWithParam<Kind> {};

TEST_P(ReadThreadsAnswerTest, CursorsAndTheSynchronisationAnswerAsOnTheMainThread) {
  std::string skip;
  const std::vector<std::string> on_main = ScriptAnswers(GetParam(), 0, &skip);
  if (!skip.empty()) GTEST_SKIP() << skip;
  const std::vector<std::string> beside = ScriptAnswers(GetParam(), 3, &skip);
  EXPECT_GT(on_main.size(), 20u);
  ASSERT_EQ(beside.size(), on_main.size());
  for (size_t i = 0; i < on_main.size(); ++i) EXPECT_EQ(beside[i], on_main[i]) << "answer " << i;
}

// An account set whose reader connection cannot be opened starts all the same, says so in
// its log, and serves its reads on the main thread.
TEST_P(ReadThreadsAnswerTest, AnAccountSetWithoutReaderConnectionsReadsOnTheMainThread) {
  ReadServer s(GetParam(), 4);
  if (!s.skip().empty()) GTEST_SKIP() << s.skip();
  s.reader->Arm();
  std::future<bool> refused = std::async(std::launch::async, [&] {
    if (!s.reader->WaitHeld()) return false;
    s.reader->Disarm();
    s.reader->Release(/*fail=*/true);
    return true;
  });
  ASSERT_TRUE(s.Start()) << s.server.Output();
  EXPECT_TRUE(refused.get());
  EXPECT_TRUE(s.server.WaitForOutput("no reader connection")) << s.server.Output();

  SessionClient& admin = *s.admin;
  ASSERT_TRUE(admin.SendMessage(DistrictSave("F1", "fallback"), 'X'));
  ASSERT_TRUE(admin.SendMessage(DistrictRead("F1"), 'X'));
  ASSERT_TRUE(admin.SendMessage(Cursor("Select", "DistrictCode", "select * from DistrictCode", "4"), 'X'));
  ASSERT_TRUE(admin.SendMessage(Cursor("Count", "", "", "4"), 'X'));
  EXPECT_EQ(NextReply(admin).dest, "Y");
  CMessageRecord read = NextReply(admin);
  EXPECT_EQ(read.dest, "Y");
  EXPECT_EQ(Name(read), "fallback");
  EXPECT_EQ(NextReply(admin).dest, "1");
}

INSTANTIATE_TEST_SUITE_P(Engines, ReadThreadsAnswerTest, ::testing::Values(Kind::Sqlite, Kind::Postgres),
                         [](const auto& info) { return testdb::KindName(info.param); });

}  // namespace
