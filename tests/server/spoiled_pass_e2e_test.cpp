// The real server binary with two account sets: set 1 on PostgreSQL through the tests' proxy,
// set 2 on an SQLite file. Requests of set 1 meet what holds its database (another
// connection's ACCESS EXCLUSIVE lock of the district codes, a COMMIT that stands still at
// the proxy, a trigger raising five million NOTICEs), each sent behind the others as clients
// send them. Every answer is true (a save answered "N" names the limit and stored nothing)
// and comes, or its connection ends, within the bound from its sending: a request of a pass
// whose commit a limit stopped within twice its limit and the grace of the hard end (its
// pass ran, and its requests run again sharing one limit), any other within its limit and
// the grace; and a second more. Set 2 saves and reads meanwhile, each "Y" within its limit.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/db/postgres/pg_link.h"
#include "tables/system/Admin.h"
#include "tests/support/db_fixture.h"
#include "tests/support/e2e_helpers.h"
#include "tests/support/in_background.h"
#include "tests/support/pg_proxy.h"
#include "tests/support/table_template.h"
#include "tests/support/time_scale.h"

namespace {

using Clock = std::chrono::steady_clock;
using testdb::PgProxy;
using testsupport::AdminLogin;
using testsupport::DistrictRead;
using testsupport::DistrictSave;
using testsupport::ServerProcess;
using testsupport::SessionClient;
using testsupport::UserLogin;

// "RequestTimeLimit" of the server, in seconds.
int LimitSeconds() { return 2 * testsupport::TimeScale(); }
Clock::duration Limit() { return std::chrono::seconds(LimitSeconds()); }
Clock::duration Grace() { return plat::db::pg::kHardEndGrace; }

// What a request is due within, from its sending.
enum class Due {
  kOneLimit,   // its limit and the grace, and a second
  kTwoLimits,  // a request of a pass that a stop spoiled: twice its limit, the grace, and a second
};
Clock::duration BoundOf(Due due) {
  return (due == Due::kOneLimit ? Limit() : 2 * Limit()) + Grace() + std::chrono::seconds(1);
}

long long Ms(Clock::duration d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); }

// What came to a request: its answer (a login's, and then "END" or nothing more), or the end
// of its connection, and how long after its sending the last of it came.
struct Came {
  bool came = false;
  bool ended = false;  // the connection ended (for a login: at any time after it was sent)
  bool synced = false;  // a login's "END"
  CMessageRecord answer;
  Clock::duration after{};

  std::string Text() const {
    if (!came) return "nothing";
    std::string text;
    if (answer.msgtype == "AD") {
      CAdminRecord login;
      login.FromText(answer);
      text = "login " + login.text.substr(0, 2) + (synced ? ", END" : "");
    } else if (!answer.msgtype.empty()) {
      text = answer.msgcode + " " + answer.dest + (answer.reject.empty() ? "" : " (" + answer.reject + ")");
    }
    return text + (ended ? (text.empty() ? "the connection ended" : ", the connection ended") : "");
  }
};

// Waits, for at most `patience` from `sent`, for the answer of `client` (change
// notifications passed over), and for a login answered "Y" also for its "END" or the end of
// its connection.
Came Await(SessionClient& client, Clock::time_point sent, Clock::duration patience, bool login) {
  Came c;
  for (;;) {
    const Clock::duration left = sent + patience - Clock::now();
    if (left <= Clock::duration::zero() ||
        !client.HasPendingBytes(std::chrono::duration_cast<std::chrono::milliseconds>(left))) {
      return c;
    }
    CMessageRecord m;
    if (!client.Next(m)) {
      c.came = c.ended = true;
      c.after = Clock::now() - sent;
      return c;
    }
    if (m.msgcode == "TS") continue;  // changes, and a login's synchronisation
    if (!login) {
      c.came = true;
      c.answer = m;
      c.after = Clock::now() - sent;
      return c;
    }
    if (m.msgtype != "AD") continue;
    CAdminRecord text;
    text.FromText(m);
    c.after = Clock::now() - sent;
    if (c.came) {
      c.synced = text.text == "END";
      if (c.synced) return c;
      continue;
    }
    c.came = true;
    c.answer = m;
    if (text.text.substr(0, 2) != "Y:") return c;
  }
}

// Waits for what comes to a request on a thread of its own, so that its time is taken as it
// arrives, whatever the test waits for meanwhile.
class Watch : public testsupport::InBackground<Came> {
 public:
  Watch(SessionClient& client, Clock::time_point sent, Clock::duration patience, bool login)
      : InBackground([&client, sent, patience, login] { return Await(client, sent, patience, login); }) {}
};

// What holds set 1's database while the case's requests are sent.
enum class Fault {
  kLock,        // another connection holds LOCK TABLE districtcode IN ACCESS EXCLUSIVE MODE
  kCommitKept,  // the save's COMMIT is kept back at the proxy: its backend waits for ever
  kNotices,     // a trigger on the save's row raises five million NOTICEs
};

// A request of a case.
enum class Kind {
  kSave,       // a district code of a client's own, not stored: answered "N" naming the limit
  kStatement,  // an ExecuteSQL on another table: answered "Y"
  kLogin,      // a login on a connection of its own: answered "Y", then "END" or its connection ended
};
struct Step {
  Kind kind;
  Due due;
};

struct Case {
  const char* name;
  Fault fault;
  std::vector<Step> steps;
  // The first is sent alone, the others once it waits on the database; else all at once.
  bool first_waits;
};

// The users whose clients save, one client each.
constexpr int kSavers = 6;

class SpoiledPassTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    place_ = testdb::Place::Make(testdb::Kind::Postgres, testdb::EveryTable(), &why);
    if (!place_) GTEST_SKIP() << why;
    const char* port = std::getenv("LEDGER_TEST_PG_PORT");
    if (port == nullptr) GTEST_SKIP() << "LEDGER_TEST_PG_PORT is not set";
    proxy_ = PgProxy::Start(std::atoi(port), &why);
    ASSERT_TRUE(proxy_) << why;
    const std::string dsn = place_->dsn() + ";Servername=127.0.0.1;Port=" + std::to_string(proxy_->port());
    ASSERT_TRUE(server_.Start(ServerProcess::Config(2, "N", dsn, place_->uid(), place_->pwd()) +
                              "RequestTimeLimit " + std::to_string(LimitSeconds()) + "\n"))
        << server_.Output();
    admin1_ = testsupport::LoggedIn(server_, AdminLogin(1));
    admin2_ = testsupport::LoggedIn(server_, AdminLogin(2));
    ASSERT_TRUE(admin1_ && admin2_);
    for (int i = 0; i < kSavers; ++i) testsupport::SaveUser(*admin1_, "saver" + std::to_string(i));
    testsupport::SaveUser(*admin1_, "late1");
    for (int i = 0; i < kSavers; ++i) {
      savers_.push_back(testsupport::LoggedIn(server_, UserLogin("saver" + std::to_string(i))));
      ASSERT_TRUE(savers_.back());
    }
    admin1_->changes.clear();
  }

  void TearDown() override {
    if (HasFailure()) std::printf("the server said:\n%s\n", server_.Output().c_str());
  }

  long Count(const std::string& sql) {
    return place_->Connect()->Query(sql, plat::db::RecordsetType::ForwardOnly)->GetValue(0).AsLong();
  }

  // Waits until a backend of set 1's database waits for a lock, or the COMMIT kept at the
  // proxy; false when it does not within the safety limit.
  bool SaveWaits(Fault fault) {
    if (fault == Fault::kCommitKept) return proxy_->WaitCut();
    if (fault == Fault::kNotices) return true;
    const Clock::time_point limit = Clock::now() + testsupport::TestClient::kSafetyLimit;
    while (Count("SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() AND "
                 "wait_event_type = 'Lock'") == 0) {
      if (Clock::now() >= limit) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }

  // A save and a read of a client of set 2 while set 1 is held: each "Y" within its limit.
  void SetTwoServed(const std::string& code) {
    for (const CMessageRecord& request : {DistrictSave(code, "meanwhile"), DistrictRead(code)}) {
      const Clock::time_point sent = Clock::now();
      ASSERT_TRUE(admin2_->SendMessage(request, 'X'));
      const Came came = Await(*admin2_, sent, testsupport::TestClient::kSafetyLimit, false);
      EXPECT_TRUE(came.came && !came.ended && came.answer.dest == "Y" && came.after <= Limit())
          << "set 2's " << request.msgcode << ": " << came.Text() << " after " << Ms(came.after) << " ms";
    }
  }

  std::unique_ptr<testdb::Place> place_;
  std::unique_ptr<PgProxy> proxy_;
  ServerProcess server_;
  std::unique_ptr<SessionClient> admin1_, admin2_;
  std::vector<std::unique_ptr<SessionClient>> savers_;
};

TEST_F(SpoiledPassTest, EveryRequestIsAnsweredWithinItsBoundFromItsSending) {
  const std::vector<Step> three(3, {Kind::kSave, Due::kTwoLimits});
  const std::vector<Step> all(kSavers, {Kind::kSave, Due::kTwoLimits});
  // The cases that hold the database longest come last: a COMMIT kept back costs set 1 its
  // connection, renewed behind it.
  const Case cases[] = {
      {"saves of three clients sent together behind a lock", Fault::kLock, three, false},
      // More than a moment each after the shared limit would give: the last are held to
      // twice their limit and the grace all the same.
      {"a save behind a lock, then saves of five other clients behind it", Fault::kLock, all, true},
      {"a save, then an ExecuteSQL on another table and a login behind a lock",
       Fault::kLock,
       {{Kind::kSave, Due::kTwoLimits}, {Kind::kStatement, Due::kOneLimit}, {Kind::kLogin, Due::kOneLimit}},
       true},
      {"a save under a trigger raising five million NOTICEs", Fault::kNotices, {{Kind::kSave, Due::kOneLimit}}, false},
      {"a save whose COMMIT stands still", Fault::kCommitKept, {{Kind::kSave, Due::kOneLimit}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string tag = std::to_string(&c - cases);
    std::unique_ptr<plat::db::Database> lock;
    switch (c.fault) {
      case Fault::kLock:
        lock = place_->Connect();
        lock->Begin();
        lock->Execute("LOCK TABLE districtcode IN ACCESS EXCLUSIVE MODE");
        break;
      case Fault::kNotices: {
        auto db = place_->Connect();
        db->ExecuteBound("CREATE FUNCTION flood() RETURNS trigger LANGUAGE plpgsql AS 'BEGIN "
                         "FOR i IN 1..5000000 LOOP RAISE NOTICE ''notice %'', i; END LOOP; RETURN NEW; END'",
                         {});
        db->ExecuteBound("CREATE TRIGGER flood BEFORE INSERT OR UPDATE ON districtcode FOR EACH ROW "
                         "EXECUTE FUNCTION flood()",
                         {});
        break;
      }
      case Fault::kCommitKept: proxy_->Arm(PgProxy::Cut::CommitKept, "F" + tag + "S0"); break;
    }

    // Each request on a client of its own: the saves on the savers', the statement on the
    // administrator's, the login on a connection made for it.
    std::vector<std::string> codes;
    std::vector<std::unique_ptr<SessionClient>> logins;
    std::vector<std::unique_ptr<Watch>> watches;
    int saves_sent = 0;
    for (size_t s = 0; s < c.steps.size(); ++s) {
      const Step& step = c.steps[s];
      if (s == 1 && c.first_waits) {
        ASSERT_TRUE(SaveWaits(c.fault)) << "the first save does not wait on the database";
      }
      const Clock::duration patience = BoundOf(step.due) + testsupport::TestClient::kSafetyLimit;
      SessionClient* client = nullptr;
      CMessageRecord request;
      switch (step.kind) {
        case Kind::kSave:
          client = savers_[static_cast<size_t>(saves_sent)].get();
          codes.push_back("F" + tag + "S" + std::to_string(saves_sent++));
          request = DistrictSave(codes.back(), "held");
          break;
        case Kind::kStatement:
          client = admin1_.get();
          request = testsupport::Statement("UPDATE GlobalConfig SET content = 'x' WHERE mainid = 'none" + tag + "'");
          break;
        case Kind::kLogin:
          logins.push_back(std::make_unique<SessionClient>());
          client = logins.back().get();
          ASSERT_TRUE(client->Connect(server_.port()));
          request = testsupport::LoginMessage(UserLogin("late1"));
          break;
      }
      const Clock::time_point sent = Clock::now();
      ASSERT_TRUE(client->SendMessage(request, 'X'));
      watches.push_back(std::make_unique<Watch>(*client, sent, patience, step.kind == Kind::kLogin));
    }
    if (c.fault == Fault::kCommitKept) {
      ASSERT_TRUE(SaveWaits(c.fault)) << "the proxy saw no COMMIT of the save";
    }
    ASSERT_NO_FATAL_FAILURE(SetTwoServed("O" + tag));

    for (size_t s = 0; s < c.steps.size(); ++s) {
      const Step& step = c.steps[s];
      const Came& came = watches[s]->Result();
      std::printf("[ timing ] %s: request %zu: %s after %lld ms (bound %lld ms)\n", c.name, s, came.Text().c_str(),
                  Ms(came.after), Ms(BoundOf(step.due)));
      EXPECT_TRUE(came.came && came.after <= BoundOf(step.due))
          << "request " << s << ": " << came.Text() << " after " << Ms(came.after) << " ms";
      switch (step.kind) {
        case Kind::kSave:
          // A COMMIT kept back may leave nothing to say: its connection ends.
          if (came.ended && c.fault == Fault::kCommitKept) break;
          EXPECT_EQ(came.answer.dest, "N") << came.Text();
          EXPECT_NE(came.answer.reject.find(plat::db::kServingTimeLimit), std::string::npos) << came.Text();
          break;
        case Kind::kStatement: EXPECT_EQ(came.answer.dest, "Y") << came.Text(); break;
        case Kind::kLogin: {
          CAdminRecord login;
          login.FromText(came.answer);
          EXPECT_EQ(login.text.substr(0, 2), "Y:") << came.Text();
          EXPECT_TRUE(came.synced || came.ended) << came.Text();
          break;
        }
      }
    }

    if (lock) lock->Rollback();
    if (c.fault == Fault::kNotices) {
      auto db = place_->Connect();
      db->ExecuteBound("DROP TRIGGER flood ON districtcode", {});
      db->ExecuteBound("DROP FUNCTION flood()", {});
    }
    EXPECT_EQ(Count("SELECT count(*) FROM districtcode WHERE distcode LIKE 'F" + tag + "%'"), 0);
  }
  // Set 1 serves again once nothing holds it.
  const CMessageRecord saved = testsupport::Ask(*admin1_, DistrictSave("AFTER", "after the cases"));
  EXPECT_EQ(saved.dest, "Y") << saved.reject;
}

}  // namespace
