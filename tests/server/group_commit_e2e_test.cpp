// Group commit and the password checks on the real server binary, on an SQLite account set
// and on PostgreSQL through ODBC: what a batch answers and stores, what waits for its
// commit, what a crash keeps, and logins whose password check runs beside other work.
//
// A held commit gathers the requests sent meanwhile into the next batch: the server stops
// at the commit of a blocker, the test queues its requests (SendQueued) and lets it go on.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <thread>

#include "db/gateway.h"
#include "platform/db/db.h"
#include "platform/text.h"
#include "tables/partners/DistrictCode.h"
#include "tables/system/Admin.h"
#include "tables/system/SortBy.h"
#include "tables/registry.h"
#include "tables/schema.h"
#include "tables/system/UserInfo.h"
#include "tests/support/hold_point.h"
#include "tests/support/e2e_helpers.h"

namespace {

using plat::db::Value;
using testdb::Kind;
using testsupport::AdminLogin;
using testsupport::DistrictRead;
using testsupport::DistrictSave;
using testsupport::Frame;
using testsupport::HoldPoint;
using testsupport::LoginMessage;
using testsupport::RecordMessage;
using testsupport::SendQueued;
using testsupport::ServerProcess;
using testsupport::SessionClient;
using testsupport::Statement;
using testsupport::UserLogin;


std::string DistCode(const CMessageRecord& m) {
  CDistrictCodeRecord r;
  r.FromText(m);
  return r.DistCode;
}

// The next message that is not a change notification: those, and any message that came
// before a transfer answer, are looked at first; change notifications are kept in `changes`.
class Replies {
 public:
  explicit Replies(SessionClient& c) : c_(c) {
    for (const CMessageRecord& m : c_.changes) (m.msgcode == "TS" ? kept_ : early_).push_back(m);
    c_.changes = kept_;
  }
  bool Next(CMessageRecord& reply) {
    if (!early_.empty()) {
      reply = early_.front();
      early_.erase(early_.begin());
      return true;
    }
    for (;;) {
      if (!c_.Next(reply)) return false;
      if (reply.msgcode != "TS") return true;
      c_.changes.push_back(reply);
    }
  }

 private:
  SessionClient& c_;
  std::vector<CMessageRecord> kept_, early_;
};

CMessageRecord NextReply(SessionClient& c) {
  CMessageRecord reply;
  EXPECT_TRUE(Replies(c).Next(reply));
  return reply;
}

// The district codes of the change notifications a client has received.
std::set<std::string> Announced(const SessionClient& c) {
  std::set<std::string> codes;
  for (const CMessageRecord& m : c.changes) {
    if (m.msgtype == "10") codes.insert(DistCode(m));
  }
  return codes;
}

// Rows that the database itself refuses, as a constraint of the account set would: a
// district named "fail" when it is written, a user named "fail", and on PostgreSQL a
// district named "late" when its transaction commits.
void AddRefusingTriggers(plat::db::Database& db) {
  if (db.engine() == plat::db::Engine::Sqlite) {
    for (const char* when : {"INSERT", "UPDATE"}) {
      db.ExecuteBound(std::string("CREATE TRIGGER refuse_district_") + when + " BEFORE " + when +
                          " ON \"DistrictCode\" WHEN NEW.\"DistName\" = 'fail' BEGIN SELECT RAISE(ABORT, "
                          "'refused by the test trigger'); END",
                      {});
    }
    db.ExecuteBound("CREATE TRIGGER refuse_user BEFORE INSERT ON \"UserInfo\" WHEN NEW.\"username\" = 'fail' "
                    "BEGIN SELECT RAISE(ABORT, 'refused by the test trigger'); END",
                    {});
    return;
  }
  auto function = [&](const std::string& name, const std::string& test, const std::string& message) {
    db.ExecuteBound("CREATE FUNCTION " + name + "() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN IF " + test +
                        " THEN RAISE EXCEPTION '" + message + "'; END IF; RETURN NEW; END $$",
                    {});
  };
  function("refuse_district", "NEW.distname = 'fail'", "refused by the test trigger");
  function("refuse_user", "NEW.username = 'fail'", "refused by the test trigger");
  function("refuse_late", "NEW.distname = 'late'", "refused at commit by the test trigger");
  db.ExecuteBound("CREATE TRIGGER refuse_district BEFORE INSERT OR UPDATE ON districtcode FOR EACH ROW "
                  "EXECUTE FUNCTION refuse_district()",
                  {});
  db.ExecuteBound("CREATE TRIGGER refuse_user BEFORE INSERT ON userinfo FOR EACH ROW EXECUTE FUNCTION refuse_user()",
                  {});
  db.ExecuteBound("CREATE CONSTRAINT TRIGGER refuse_late AFTER INSERT OR UPDATE ON districtcode DEFERRABLE "
                  "INITIALLY DEFERRED FOR EACH ROW EXECUTE FUNCTION refuse_late()",
                  {});
}

// A server on one account set of the parameter's engine with its hold points, and its
// administrator logged in.
class GroupCommitTest : public ::testing::TestWithParam<Kind> {
 protected:
  void SetUp() override {
    std::string why;
    if (!engine_.Prepare(GetParam(), &why)) GTEST_SKIP() << why;
    if (!postgres()) std::filesystem::create_directories(server_.dir() + "/Data");
    {
      auto db = Direct(true);
      EnsureDescribedTables(*db);
      AddRefusingTriggers(*db);
    }
    const std::string holds = server_.UseHoldDir();
    commit_ = std::make_unique<HoldPoint>(holds, "commit");
    check_ = std::make_unique<HoldPoint>(holds, "check");
    login_ = std::make_unique<HoldPoint>(holds, "login");
    ASSERT_TRUE(engine_.Start()) << server_.Output();
    admin_ = Connect(AdminLogin());
  }

  bool postgres() const { return GetParam() == Kind::Postgres; }

  // A connection of the test's own to the account set.
  std::unique_ptr<plat::db::Database> Direct(bool create = false) { return engine_.Direct(create); }
  // The DistName stored for `code`, or "<none>".
  std::string Stored(const std::string& code) { return StoredIn(*Direct(), code); }
  static std::string StoredIn(plat::db::Database& db, const std::string& code) {
    const plat::db::Engine e = db.engine();
    auto rs = db.QueryBound("SELECT " + QuoteIdent("DistName", e) + " FROM " + QuoteIdent("DistrictCode", e) +
                                 " WHERE " + QuoteIdent("DistCode", e) + " = ?",
                             {Value::Text(code)}, plat::db::RecordsetType::ForwardOnly);
    return rs->IsEOF() ? "<none>" : rs->GetValue(0).AsText();
  }
  long Credentials(const std::string& userid) {
    auto db = Direct();
    const plat::db::Engine e = db->engine();
    auto rs = db->QueryBound("SELECT COUNT(*) FROM " + QuoteIdent("UserCredential", e) + " WHERE " +
                                 QuoteIdent("userid", e) + " = ?",
                             {Value::Text(userid)}, plat::db::RecordsetType::ForwardOnly);
    return rs->GetValue(0).AsLong();
  }

  std::unique_ptr<SessionClient> Connect(const std::string& login) {
    return testsupport::LoggedIn(server_.port(), login);
  }

  // Saves a user of company 001 through the administrator; an empty password keeps the
  // stored one.
  std::string SaveUser(const std::string& id, const std::string& status, const std::string& password,
                       const std::string& name = "") {
    CUserInfoRecord u;
    u.userid = id;
    u.CompCode = "001";
    u.username = name.empty() ? "User " + id : name;
    u.status = status;
    u.userright = "user";
    u.DepCode = "D1";
    u.userpassword = password;
    CMessageRecord reply;
    EXPECT_TRUE(admin_->Request(RecordMessage(u, "UR", "W1"), reply));
    EXPECT_EQ(reply.msgcode, "W2");
    return reply.dest;
  }
  void AddUser(const std::string& id) { ASSERT_EQ(SaveUser(id, GBK_TEXT("正常"), "pw-" + id), "Y"); }

  std::string ReadLoginLog() const {
    std::ifstream in(server_.dir() + "/LogOnRecord.txt", std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

  // A read whose reply comes after everything queued for the client before it.
  void Settle(SessionClient& c) {
    CMessageRecord reply;
    ASSERT_TRUE(c.Request(DistrictRead("settle"), reply));
  }

  // Holds the commit of a blocker save of the administrator: what is queued until
  // Release forms the next batch.
  void HoldABatch(const std::string& blocker) {
    commit_->Arm();
    ASSERT_TRUE(admin_->SendMessage(DistrictSave(blocker, "blocker"), 'X'));
    ASSERT_TRUE(commit_->WaitHeld());
  }

  testsupport::EngineServer engine_;
  ServerProcess& server_ = engine_.server();
  std::unique_ptr<HoldPoint> commit_;
  std::unique_ptr<HoldPoint> check_;
  std::unique_ptr<HoldPoint> login_;
  std::unique_ptr<SessionClient> admin_;
};

TEST_P(GroupCommitTest, NothingOfABatchLeavesBeforeItsCommit) {
  AddUser("u1");
  auto saver = Connect(UserLogin("u1"));
  Settle(*admin_);
  Settle(*saver);
  admin_->changes.clear();
  saver->changes.clear();

  commit_->Arm();
  ASSERT_TRUE(saver->SendMessage(DistrictSave("H1", "held"), 'X'));
  ASSERT_TRUE(commit_->WaitHeld());
  commit_->Disarm();
  // Held at the commit: the row is not stored, and neither the reply nor the change has
  // been queued, for each worker answers a download request at once and that comes first.
  EXPECT_EQ(Stored("H1"), "<none>");
  for (SessionClient* c : {saver.get(), admin_.get()}) {
    ASSERT_TRUE(c->SendFrame('K', "no-such-file"));
    Frame first;
    ASSERT_TRUE(c->ReceiveFrame(first));
    EXPECT_EQ(first.letter, 'L') << first.payload;
  }
  commit_->Release();

  CMessageRecord reply = NextReply(*saver);
  EXPECT_EQ(reply.msgcode, "W2");
  EXPECT_EQ(reply.dest, "Y");
  EXPECT_EQ(Stored("H1"), "held");
  EXPECT_EQ(Announced(*saver), std::set<std::string>{"H1"});  // its own change came first
  Settle(*admin_);
  EXPECT_EQ(Announced(*admin_), std::set<std::string>{"H1"});
}

TEST_P(GroupCommitTest, AFailingRequestLeavesTheRestOfItsBatchCommitted) {
  AddUser("u1");
  AddUser("u2");
  auto one = Connect(UserLogin("u1"));
  auto two = Connect(UserLogin("u2"));
  Settle(*one);
  Settle(*two);
  two->changes.clear();

  HoldABatch("B0");
  SendQueued(*one, DistrictSave("A", "kept"));
  SendQueued(*one, DistrictSave("F", "fail"));
  SendQueued(*one, DistrictSave("C", "kept"));
  SendQueued(*two, DistrictSave("D", "kept"));
  commit_->Disarm();
  commit_->Release();

  EXPECT_EQ(NextReply(*admin_).dest, "Y");
  Replies replies(*one);
  for (const char* expected : {"Y", "N", "Y"}) {
    CMessageRecord reply;
    ASSERT_TRUE(replies.Next(reply));
    EXPECT_EQ(reply.msgcode, "W2");
    EXPECT_EQ(reply.dest, expected);
    if (std::string(expected) == "N") {
      EXPECT_NE(reply.reject.find("refused by the test trigger"), std::string::npos) << reply.reject;
    }
  }
  EXPECT_EQ(NextReply(*two).dest, "Y");
  for (const char* code : {"A", "C", "D"}) EXPECT_EQ(Stored(code), "kept") << code;
  EXPECT_EQ(Stored("F"), "<none>");
  Settle(*two);
  EXPECT_EQ(Announced(*two), (std::set<std::string>{"B0", "A", "C", "D"}));

  // A request whose later write fails keeps none of its earlier ones: the password of a
  // user whose row the database refuses is not stored either.
  EXPECT_EQ(SaveUser("u9", GBK_TEXT("正常"), "pw-u9", "fail"), "N");
  EXPECT_EQ(Credentials("u9"), 0);
}

// The batch's commit fails: every request that used it runs again alone, and what it
// answers is what is stored. By the hold point, the save's own second commit fails too;
// on PostgreSQL a deferred constraint refuses the save at every commit.
TEST_P(GroupCommitTest, AFailedCommitIsAnsweredAsStored) {
  struct Case {
    const char* name;
    const char* value;
    bool by_hold_point;
  };
  std::vector<Case> cases = {{"refused", "refused", true}};
  if (postgres()) cases.push_back({"late", "late", false});
  AddUser("u1");
  AddUser("u2");
  AddUser("u3");
  auto one = Connect(UserLogin("u1"));
  auto two = Connect(UserLogin("u2"));
  auto three = Connect(UserLogin("u3"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string x = std::string(c.name) + "X";
    const std::string z = std::string(c.name) + "Z";
    for (SessionClient* client : {one.get(), two.get(), three.get()}) {
      Settle(*client);
      client->changes.clear();
    }
    HoldABatch(std::string(c.name) + "B");
    SendQueued(*one, DistrictSave(x, c.value));
    SendQueued(*two, DistrictRead(x));  // sees the save inside the batch
    SendQueued(*three, DistrictSave(z, "z"));
    if (c.by_hold_point) {
      commit_->Release();                    // the blocker commits
      ASSERT_TRUE(commit_->WaitHeld());      // the batch of the three
      commit_->Release(/*fail=*/true);
      ASSERT_TRUE(commit_->WaitHeld());      // the save, run again alone
      commit_->Disarm();
      commit_->Release(/*fail=*/true);
    } else {
      commit_->Disarm();
      commit_->Release();
    }
    EXPECT_EQ(NextReply(*admin_).dest, "Y");
    CMessageRecord saved = NextReply(*one);
    EXPECT_EQ(saved.msgcode, "W2");
    EXPECT_EQ(saved.dest, "N");
    CMessageRecord read = NextReply(*two);
    EXPECT_EQ(read.msgcode, "R2");
    EXPECT_EQ(read.dest, "N");  // not found, as stored
    EXPECT_EQ(NextReply(*three).dest, "Y");
    EXPECT_EQ(Stored(x), "<none>");
    EXPECT_EQ(Stored(z), "z");
    for (SessionClient* client : {one.get(), two.get(), three.get()}) {
      Settle(*client);
      EXPECT_EQ(Announced(*client).count(x), 0u);
      EXPECT_EQ(Announced(*client).count(z), 1u);
    }
  }
}

// A save alone, the only request of its pass (on PostgreSQL one statement that commits by
// itself), is answered as stored: refused by a trigger as it is written, on PostgreSQL by
// a deferred constraint at its commit, or at every commit by the hold point, it answers "N"
// with the reason and leaves nothing; one whose first commit the hold point refuses runs
// again and is stored. Without the hold point, the same save in a batch of two answers the
// same, reason and all.
TEST_P(GroupCommitTest, ASaveAloneIsAnsweredAsStored) {
  struct Case {
    const char* code;
    const char* value;
    int refusals;  // commits that the hold point fails; 0: it is not armed
    const char* dest;
    const char* reason;  // in the reject of an "N"
  };
  std::vector<Case> cases = {
      {"trigger", "fail", 0, "N", "refused by the test trigger"},
      {"held", "held", 2, "N", "the commit was refused"},
      {"again", "again", 1, "Y", ""},
      {"plain", "plain", 0, "Y", ""},
  };
  if (postgres()) cases.push_back({"late", "late", 0, "N", "refused at commit by the test trigger"});
  AddUser("u1");
  AddUser("u2");
  auto other = Connect(UserLogin("u1"));
  auto third = Connect(UserLogin("u2"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    const bool stored = std::string(c.dest) == "Y";
    for (SessionClient* client : {admin_.get(), other.get(), third.get()}) {
      Settle(*client);
      client->changes.clear();
    }
    if (c.refusals > 0) commit_->Arm();
    ASSERT_TRUE(admin_->SendMessage(DistrictSave(c.code, c.value), 'X'));
    for (int i = 0; i < c.refusals; ++i) {
      ASSERT_TRUE(commit_->WaitHeld());
      EXPECT_EQ(Stored(c.code), "<none>");
      if (i + 1 == c.refusals) commit_->Disarm();
      commit_->Release(/*fail=*/true);
    }
    CMessageRecord reply = NextReply(*admin_);
    EXPECT_EQ(reply.msgcode, "W2");
    EXPECT_EQ(reply.dest, c.dest);
    EXPECT_NE(reply.reject.find(c.reason), std::string::npos) << reply.reject;
    EXPECT_EQ(Stored(c.code), stored ? c.value : "<none>");
    Settle(*other);
    EXPECT_EQ(Announced(*other).count(c.code), stored ? 1u : 0u);
    if (c.refusals > 0) continue;

    const std::string batched = std::string(c.code) + "2";
    HoldABatch(std::string(c.code) + "B");
    SendQueued(*other, DistrictSave(batched, c.value));
    SendQueued(*third, DistrictSave(std::string(c.code) + "3", "kept"));
    commit_->Disarm();
    commit_->Release();
    EXPECT_EQ(NextReply(*admin_).dest, "Y");
    CMessageRecord in_batch = NextReply(*other);
    EXPECT_EQ(in_batch.dest, reply.dest);
    EXPECT_EQ(in_batch.reject, reply.reject);
    EXPECT_EQ(NextReply(*third).dest, "Y");
    EXPECT_EQ(Stored(batched), stored ? c.value : "<none>");
  }
}

TEST_P(GroupCommitTest, AStatementThatCommitsOrRollsBackTouchesNoOtherSave) {
  AddUser("u1");
  AddUser("u2");
  AddUser("u3");
  auto one = Connect(UserLogin("u1"));
  auto two = Connect(UserLogin("u2"));
  auto three = Connect(UserLogin("u3"));
  for (const char* sql : {"ROLLBACK", "COMMIT"}) {
    SCOPED_TRACE(sql);
    const std::string before = std::string(sql) + "1";
    const std::string after = std::string(sql) + "3";
    HoldABatch(std::string(sql) + "B");
    SendQueued(*one, DistrictSave(before, "saved"));
    SendQueued(*two, Statement(sql));
    SendQueued(*three, DistrictSave(after, "saved"));
    commit_->Disarm();
    commit_->Release();
    EXPECT_EQ(NextReply(*admin_).dest, "Y");
    EXPECT_EQ(NextReply(*one).dest, "Y");
    EXPECT_EQ(NextReply(*two).msgcode, "E2");
    EXPECT_EQ(NextReply(*three).dest, "Y");
    EXPECT_EQ(Stored(before), "saved");
    EXPECT_EQ(Stored(after), "saved");
  }
  // Later saves are batched and committed as before.
  CMessageRecord reply;
  ASSERT_TRUE(one->Request(DistrictSave("later", "saved"), reply));
  EXPECT_EQ(reply.dest, "Y");
  EXPECT_EQ(Stored("later"), "saved");
}

// Logins of one user that follow each other closely finish in the order they came: each
// is answered, each later one ends the one before, and the last stays.
TEST_P(GroupCommitTest, TheLastOfQuickLoginsOfOneUserStaysIn) {
  AddUser("u1");
  std::vector<std::unique_ptr<SessionClient>> logins;
  for (int i = 0; i < 4; ++i) {
    auto c = std::make_unique<SessionClient>();
    ASSERT_TRUE(c->Connect(server_.port()));
    testsupport::SendLoginQueued(*c, LoginMessage(UserLogin("u1")), *login_);  // queued before the next one is sent
    logins.push_back(std::move(c));
  }
  std::vector<Replies> readers;
  for (auto& c : logins) readers.emplace_back(*c);
  for (size_t i = 0; i < logins.size(); ++i) {
    CMessageRecord answer;
    ASSERT_TRUE(readers[i].Next(answer)) << i;
    CAdminRecord a;
    a.FromText(answer);
    EXPECT_EQ(a.text.substr(0, 2), "Y:") << i;
    if (i + 1 < logins.size()) {
      EXPECT_TRUE(logins[i]->WaitForClose()) << i;
    }
  }
  SessionClient& last = *logins.back();
  CMessageRecord end;
  do {
    ASSERT_TRUE(readers.back().Next(end));
  } while (end.msgtype != "AD");
  CMessageRecord reply;
  ASSERT_TRUE(last.Request(DistrictRead("none"), reply));
  EXPECT_EQ(reply.msgcode, "R2");
}

TEST_P(GroupCommitTest, AUserBlockedWhileTheLoginIsCheckedIsRefused) {
  AddUser("u1");
  check_->Arm();
  SessionClient c;
  ASSERT_TRUE(c.Connect(server_.port()));
  ASSERT_TRUE(c.SendMessage(LoginMessage(UserLogin("u1")), 'X'));
  ASSERT_TRUE(check_->WaitHeld());
  check_->Disarm();
  // The main thread serves others meanwhile: the administrator blocks the user.
  EXPECT_EQ(SaveUser("u1", "locked", ""), "Y");
  check_->Release();
  CMessageRecord answer;
  ASSERT_TRUE(c.Next(answer));
  CAdminRecord a;
  a.FromText(answer);
  EXPECT_EQ(a.text, "N");
  // The refused login did not mark the user logged on.
  CUserInfoRecord key;
  key.userid = "u1";
  key.CompCode = "001";
  CMessageRecord reply;
  ASSERT_TRUE(admin_->Request(RecordMessage(key, "UR", "R1"), reply));
  CUserInfoRecord row;
  row.FromText(reply);
  EXPECT_EQ(row.status, "locked");
  EXPECT_NE(row.active, "Y");
  EXPECT_EQ(row.logontime.find_first_not_of(' '), std::string::npos) << row.logontime;
}

// The sockets a process holds open.
int OpenSockets(int pid) {
  int n = 0;
  std::error_code ec;
  for (const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    std::error_code link_ec;
    if (std::filesystem::read_symlink(fd.path(), link_ec).string().rfind("socket:", 0) == 0) ++n;
  }
  return n;
}

size_t Occurrences(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// A login whose connection closes while its password is checked is dropped: it neither
// ends the user's session nor counts as a login, and the user's next login goes through.
TEST_P(GroupCommitTest, ALoginWhoseConnectionClosesDuringItsCheckIsDropped) {
  AddUser("u1");
  std::unique_ptr<SessionClient> first = Connect(UserLogin("u1"));
  const int sockets = OpenSockets(server_.pid());
  check_->Arm();
  {
    SessionClient leaving;
    ASSERT_TRUE(leaving.Connect(server_.port()));
    ASSERT_TRUE(leaving.SendMessage(LoginMessage(UserLogin("u1")), 'X'));
    ASSERT_TRUE(check_->WaitHeld());
    check_->Disarm();
  }
  // The server has let the connection go (its socket closes once it has left the pool).
  for (int i = 0; i < 2000 && OpenSockets(server_.pid()) > sockets; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(OpenSockets(server_.pid()), sockets);
  check_->Release();
  // The first session goes on after the check has ended.
  CMessageRecord reply;
  ASSERT_TRUE(first->Request(DistrictRead("none"), reply));
  EXPECT_EQ(reply.msgcode, "R2");
  // A later login of the user finishes only after the dropped one: the two logins that
  // went through are the only ones logged, and the later ends the first session.
  std::unique_ptr<SessionClient> again = Connect(UserLogin("u1"));
  EXPECT_TRUE(first->WaitForClose());
  const std::string log = ReadLoginLog();
  EXPECT_EQ(Occurrences(log, "   u1  1   1.03" + GBK_TEXT("  登录")), 2u) << log;
  ASSERT_TRUE(again->Request(DistrictRead("none"), reply));
  EXPECT_EQ(reply.msgcode, "R2");
}

// The server is killed while clients save: every save answered "Y" is stored. One client
// alone saves in passes of one save each (on PostgreSQL one statement that commits by
// itself); eight save in shared batches. The server starts again for the next case.
TEST_P(GroupCommitTest, AKillUnderWritersLosesNoAnsweredSave) {
  struct Case {
    int writers;
    int answered_before_the_kill;
  };
  for (const Case& c : {Case{1, 100}, Case{8, 400}}) {
    SCOPED_TRACE(c.writers);
    std::vector<std::unique_ptr<SessionClient>> writers;
    for (int i = 0; i < c.writers; ++i) {
      const std::string id = "w" + std::to_string(c.writers) + "-" + std::to_string(i);
      AddUser(id);
      writers.push_back(Connect(UserLogin(id)));
    }
    std::mutex lock;
    std::condition_variable progressed;
    int answered = 0;
    std::vector<std::vector<std::string>> saved(static_cast<size_t>(c.writers));
    std::vector<std::thread> threads;
    for (int i = 0; i < c.writers; ++i) {
      threads.emplace_back([&, i] {
        SessionClient& w = *writers[static_cast<size_t>(i)];
        for (int n = 0; n < 100000; ++n) {
          const std::string code = "k" + std::to_string(c.writers) + "-" + std::to_string(i) + "-" + std::to_string(n);
          CMessageRecord reply;
          if (!w.Request(DistrictSave(code, "v" + std::to_string(n)), reply)) return;  // the server is gone
          w.changes.clear();
          if (reply.dest != "Y") continue;
          std::lock_guard<std::mutex> hold(lock);
          saved[static_cast<size_t>(i)].push_back(code);
          ++answered;
          progressed.notify_all();
        }
      });
    }
    {
      std::unique_lock<std::mutex> hold(lock);
      progressed.wait(hold, [&] { return answered >= c.answered_before_the_kill; });
    }
    server_.Kill();
    for (std::thread& t : threads) t.join();
    int checked = 0;
    auto db = Direct();
    for (int i = 0; i < c.writers; ++i) {
      for (const std::string& code : saved[static_cast<size_t>(i)]) {
        EXPECT_NE(StoredIn(*db, code), "<none>") << code;
        ++checked;
      }
    }
    EXPECT_GE(checked, c.answered_before_the_kill);
    ASSERT_TRUE(engine_.Start()) << server_.Output();
    admin_ = Connect(AdminLogin());
  }
}

// A row that the database refuses, saved in a pass with the saves of other connections.
// On PostgreSQL the pass holds its saves for one multi-row write: the refusal comes in
// whichever request writes next (the same row again, a row of another table), the batch is
// spoiled and its requests run again one by one. The log names only the request whose row
// was refused, and the other requests are answered "Y".
TEST_P(GroupCommitTest, TheLogNamesOnlyTheRequestWhoseRowWasRefused) {
  struct Case {
    const char* name;
    CMessageRecord (*next)(const std::string& code);  // what the second connection sends
  };
  const Case cases[] = {
      {"same", [](const std::string& code) { return DistrictSave(code, "kept"); }},
      {"other", [](const std::string& code) {
         CSortByRecord row;
         row.key1 = code;
         return RecordMessage(row, testsupport::CodeOf(row), "W1");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string refused = std::string(c.name) + "-refused";
    const std::string next = std::string(c.name) + "-next";
    const std::string plain = std::string(c.name) + "-plain";
    for (const std::string& id : {refused, next, plain}) AddUser(id);
    auto one = Connect(UserLogin(refused));
    auto two = Connect(UserLogin(next));
    auto three = Connect(UserLogin(plain));
    const std::string code = std::string(c.name) + "F";
    HoldABatch(std::string(c.name) + "B");
    SendQueued(*one, DistrictSave(code, "fail"));
    SendQueued(*two, c.next(code));
    SendQueued(*three, DistrictSave(std::string(c.name) + "P", "kept"));
    commit_->Disarm();
    commit_->Release();

    EXPECT_EQ(NextReply(*admin_).dest, "Y");
    CMessageRecord reply = NextReply(*one);
    EXPECT_EQ(reply.dest, "N");
    EXPECT_NE(reply.reject.find("refused by the test trigger"), std::string::npos) << reply.reject;
    EXPECT_EQ(NextReply(*two).dest, "Y");
    EXPECT_EQ(NextReply(*three).dest, "Y");
    // Every line of the pass is written by then: one thread logs them in their order.
    ASSERT_TRUE(server_.WaitForOutput(" of " + refused + " failed: ")) << server_.Output();
    const std::string log = server_.Output();
    EXPECT_EQ(Occurrences(log, " of " + refused + " failed: "), 1u) << log;
    EXPECT_EQ(log.find(" of " + next + " failed"), std::string::npos) << log;
    EXPECT_EQ(log.find(" of " + plain + " failed"), std::string::npos) << log;
  }
  // SQLite writes each row at once: the refused request fails alone and nothing runs again.
  EXPECT_EQ(Occurrences(server_.Output(), "requests run again one by one"), postgres() ? std::size(cases) : 0u)
      << server_.Output();
}

// A read on the main thread whose answer is too long for one frame, behind its
// connection's save in the pass of a refused row: the spoiled batch runs both again, and
// the read's "refused" line is written once, with the answer that goes out.
TEST_P(GroupCommitTest, ARefusedAnswerOfARerunIsLoggedOnce) {
  server_.Stop();
  ASSERT_TRUE(engine_.Start(engine_.Config() + "ReadThreads 0\n")) << server_.Output();
  admin_ = Connect(AdminLogin());
  {
    std::string log;
    while (log.size() < 50000) log += "line\r\n";
    Direct()->ExecuteBound("INSERT INTO OAEverythings (IDKey, EveryLog, updatetime) VALUES (?, ?, ?)",
                           {Value::Text("big"), Value::Text(log), Value::Text("20260101-00:00:00")});
  }
  for (const char* id : {"reader", "refused", "next"}) AddUser(id);
  auto reader = Connect(UserLogin("reader"));
  auto one = Connect(UserLogin("refused"));
  auto two = Connect(UserLogin("next"));
  std::unique_ptr<CTableRecord> big = FindTableDesc("OAEverythings")->make();
  big->SetValue(big->desc().FindColumn("IDKey"), Value::Text("big"));
  HoldABatch("RB");
  SendQueued(*reader, DistrictSave("RS", "kept"));
  SendQueued(*reader, RecordMessage(*big, FindTableByName("OAEverythings")->code, "R1"));
  SendQueued(*one, DistrictSave("RF", "fail"));
  SendQueued(*two, DistrictSave("RN", "kept"));
  commit_->Disarm();
  commit_->Release();

  EXPECT_EQ(NextReply(*admin_).dest, "Y");
  EXPECT_EQ(NextReply(*reader).dest, "Y");
  EXPECT_EQ(NextReply(*reader).dest, "N");
  EXPECT_EQ(NextReply(*one).dest, "N");
  EXPECT_EQ(NextReply(*two).dest, "Y");
  // Every line of the pass is written by then: one thread logs them in their order.
  ASSERT_TRUE(server_.WaitForOutput(" of reader refused: ")) << server_.Output();
  EXPECT_EQ(Occurrences(server_.Output(), " of reader refused: "), 1u) << server_.Output();
}

// The same for a login that finishes in the pass of the refused row, behind it: the login
// goes through and is not logged as failed.
TEST_P(GroupCommitTest, ALoginBehindARefusedRowIsNotLoggedAsFailed) {
  AddUser("other");
  AddUser("refused");
  AddUser("plain");
  ASSERT_EQ(SaveUser("fresh", GBK_TEXT("正常"), ""), "Y");  // no password: checked at once
  auto other = Connect(UserLogin("other"));
  auto one = Connect(UserLogin("refused"));
  SessionClient fresh;
  ASSERT_TRUE(fresh.Connect(server_.port()));
  {
    // Its worker serves it once its first frame has come (and takes the pool lock then).
    ASSERT_TRUE(fresh.SendFrame('K', "no-such-file"));
    Frame refused;
    ASSERT_TRUE(fresh.NextFrame("L", refused));
  }
  auto three = Connect(UserLogin("plain"));
  // The login is queued in the pass of a held commit; its check ends as that pass ends, and
  // it finishes in the next pass, after the saves queued meanwhile.
  HoldABatch("B0");
  SendQueued(*other, DistrictSave("B1", "blocker"));
  testsupport::SendLoginQueued(fresh, LoginMessage("fresh..1.0.001"), *login_);
  commit_->Release();
  ASSERT_TRUE(commit_->WaitHeld());
  SendQueued(*one, DistrictSave("F", "fail"));
  SendQueued(*three, DistrictSave("P", "kept"));
  commit_->Disarm();
  commit_->Release();

  EXPECT_EQ(NextReply(*admin_).dest, "Y");
  EXPECT_EQ(NextReply(*other).dest, "Y");
  CMessageRecord answer = NextReply(fresh);
  CAdminRecord a;
  a.FromText(answer);
  EXPECT_EQ(a.text.substr(0, 2), "Y:") << a.text;
  EXPECT_EQ(NextReply(*one).dest, "N");
  EXPECT_EQ(NextReply(*three).dest, "Y");
  ASSERT_TRUE(server_.WaitForOutput(" of refused failed: ")) << server_.Output();
  const std::string log = server_.Output();
  EXPECT_EQ(log.find("login of fresh"), std::string::npos) << log;
  EXPECT_EQ(log.find(" of plain failed"), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(Engines, GroupCommitTest, ::testing::ValuesIn(testdb::Engines(testdb::Kind::Postgres)),
                         [](const auto& info) { return std::string(testdb::KindName(info.param)); });

}  // namespace
