// The real server binary on PostgreSQL through ODBC: a commit runs the checks deferred to
// it, and so what a client planted there (here a deferred constraint trigger that sleeps on
// the saves of one user). Such a commit is cancelled at "RequestTimeLimit" as any statement
// is, PostgreSQL rolls its transaction back, and the requests of its pass run again one by
// one, sharing one limit from the stop: the save whose own commit runs past it is answered "N"
// naming the limit and nothing of it is stored, while the other requests are answered "Y"
// and stored. At the server's stop such a commit is cancelled before the connections close,
// and nothing of it is committed.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "tests/support/e2e_helpers.h"
#include "tests/support/record_message.h"
#include "tests/support/time_scale.h"

namespace {

using testsupport::AdminLogin;
using testsupport::Ask;
using testsupport::DistrictRead;
using testsupport::DistrictSave;
using testsupport::NextAnswer;
using testsupport::RecordMessage;
using testsupport::SessionClient;
using testsupport::UserSave;
using testsupport::UserLogin;

// The user whose saves the planted trigger holds at their commit.
constexpr const char* kSlowUser = "slowc";

class CommitLimitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (!engine_.Prepare(testdb::Kind::Postgres, &why)) GTEST_SKIP() << why;
  }

  void StartServer(const std::string& extra) {
    ASSERT_TRUE(engine_.Start(engine_.Config() + extra)) << engine_.server().Output();
    ASSERT_TRUE(testsupport::WaitForNewSetsOpen(engine_.server(), {1})) << engine_.server().Output();
    admin_ = testsupport::LoggedIn(engine_.port(), AdminLogin());
    ASSERT_TRUE(admin_);
    for (const char* id : {"u1", "u9"}) testsupport::SaveUser(*admin_, id);
  }

  // A client's planted code, in the set's own database: every save of kSlowUser sleeps in
  // its commit.
  void Plant() {
    auto db = engine_.Direct();
    db->ExecuteBound(
        "CREATE FUNCTION slow_commit() RETURNS trigger LANGUAGE plpgsql AS "
        "'BEGIN IF NEW.userid = ''" + std::string(kSlowUser) +
            "'' THEN PERFORM pg_sleep(100000); END IF; RETURN NULL; END'",
        {});
    db->ExecuteBound(
        "CREATE CONSTRAINT TRIGGER slow_commit AFTER INSERT OR UPDATE ON UserInfo DEFERRABLE INITIALLY DEFERRED "
        "FOR EACH ROW EXECUTE FUNCTION slow_commit()",
        {});
  }

  long Stored(const std::string& table, const std::string& where) {
    return engine_.Direct()
        ->Query("SELECT count(*) FROM " + table + " WHERE " + where, plat::db::RecordsetType::ForwardOnly)
        ->GetValue(0)
        .AsLong();
  }
  long UsersNamed(const std::string& id) { return Stored("UserInfo", "userid = '" + id + "'"); }


  testsupport::EngineServer engine_;
  std::unique_ptr<SessionClient> admin_;
};

TEST_F(CommitLimitTest, ACommitPastTheRequestLimitIsAnsweredNAndTheOthersAreServed) {
  ASSERT_NO_FATAL_FAILURE(StartServer("RequestTimeLimit " + std::to_string(2 * testsupport::TimeScale()) + "\n"));
  auto other = testsupport::LoggedIn(engine_.port(), UserLogin("u1"));
  ASSERT_TRUE(other);
  ASSERT_NO_FATAL_FAILURE(Plant());
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    const std::string code = "CL" + std::to_string(round);
    const std::string user = "u" + std::to_string(round + 2);
    // The held save and, behind it on the same connection, a save of another user that may
    // share its pass; meanwhile another client saves and a third logs in (a user of its
    // own: a login ends its user's other sessions).
    ASSERT_TRUE(admin_->SendMessage(UserSave(kSlowUser), 'X'));
    ASSERT_TRUE(admin_->SendMessage(UserSave(user), 'X'));
    CMessageRecord saved;
    ASSERT_TRUE(other->Request(DistrictSave(code, "Name " + code), saved)) << "no answer to another client's save";
    EXPECT_EQ(saved.dest, "Y") << saved.reject;
    SessionClient later;
    ASSERT_TRUE(later.Connect(engine_.port()));
    const std::string login = later.Login(UserLogin("u9"));
    EXPECT_EQ(login.substr(0, 2), "Y:") << login;

    CMessageRecord reply;
    ASSERT_TRUE(NextAnswer(*admin_, reply));
    EXPECT_EQ(reply.dest, "N");
    EXPECT_NE(reply.reject.find("time limit of a request"), std::string::npos) << reply.reject;
    ASSERT_TRUE(NextAnswer(*admin_, reply));
    EXPECT_EQ(reply.dest, "Y") << reply.reject;

    EXPECT_EQ(UsersNamed(kSlowUser), 0);
    EXPECT_EQ(UsersNamed(user), 1);
    EXPECT_EQ(Stored("DistrictCode", "DistCode = '" + code + "'"), 1);
    EXPECT_EQ(Ask(*admin_, DistrictRead(code)).dest, "Y");
  }
}

TEST_F(CommitLimitTest, TheStopDuringSuchACommitCancelsItAndCommitsNothing) {
  // No request limit: only the stop ends the commit.
  ASSERT_NO_FATAL_FAILURE(StartServer("RequestTimeLimit 0\n"));
  ASSERT_NO_FATAL_FAILURE(Plant());
  ASSERT_TRUE(admin_->SendMessage(UserSave(kSlowUser), 'X'));
  const std::string in_commit =
      "datname = current_database() AND wait_event = 'PgSleep' AND upper(query) LIKE 'COMMIT%'";
  auto db = engine_.Direct();
  const auto sleeping = [&] {
    return db->Query("SELECT count(*) FROM pg_stat_activity WHERE " + in_commit, plat::db::RecordsetType::ForwardOnly)
               ->GetValue(0)
               .AsLong() > 0;
  };
  bool under_way = false;
  for (const auto limit = std::chrono::steady_clock::now() + testsupport::TestClient::kSafetyLimit;
       !under_way && std::chrono::steady_clock::now() < limit;) {
    under_way = sleeping();
    if (!under_way) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(under_way);
  // A commit that ran on would keep the server from ending before its last resort (status 1).
  EXPECT_EQ(engine_.server().Stop(), 0) << engine_.server().Output();
  EXPECT_FALSE(sleeping());
  EXPECT_EQ(UsersNamed(kSlowUser), 0);
}

}  // namespace
