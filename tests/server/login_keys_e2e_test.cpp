// A login is decided by the stored user, on the real server binary, on an SQLite account set
// and on PostgreSQL through ODBC: the user's hash is looked up by the key its stored row
// holds, and that key must be the code sent, so that a row that an administrator's
// collation on UserInfo alone finds (another case) logs no one in, with an empty password
// least of all; a user whose password is kept as a hash never logs in by the row's own
// column, and one whose hash has gone missing is refused with a log line, while a user never
// given a password still logs in without one.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/db/db.h"
#include "tests/support/e2e_helpers.h"

namespace {

using plat::db::RecordsetType;
using plat::db::Value;
using testdb::Kind;
using testsupport::AdminLogin;
using testsupport::SessionClient;
using testsupport::UserLogin;

class LoginKeysTest : public ::testing::TestWithParam<Kind> {
 protected:
  void SetUp() override {
    std::string why;
    if (!engine_.Prepare(GetParam(), &why)) GTEST_SKIP() << why;
    ASSERT_TRUE(engine_.Start()) << engine_.server().Output();
    admin_ = testsupport::LoggedIn(engine_.server(), AdminLogin());
    ASSERT_TRUE(admin_);
    direct_ = engine_.Direct();
  }

  bool postgres() const { return GetParam() == Kind::Postgres; }
  // The login's answer: "Y:..." or "N".
  std::string Login(const std::string& login) {
    SessionClient client;
    EXPECT_TRUE(client.Connect(engine_.port()));
    return client.Login(login);
  }
  std::string Hash(const std::string& id) {
    auto rs = direct_->QueryBound("select pwhash from UserCredential where userid = ?", {Value::Text(id)},
                                  RecordsetType::ForwardOnly);
    return rs->IsEOF() ? std::string("<none>") : rs->GetValue(0).AsText();
  }
  void Plant(const std::string& sql) { direct_->ExecuteBound(sql, {}); }

  testsupport::EngineServer engine_;
  std::unique_ptr<SessionClient> admin_;
  std::unique_ptr<plat::db::Database> direct_;
};

// UserInfo's key compared without case by an administrator's collation (SQLite: the table
// made anew with its rows; PostgreSQL: a nondeterministic ICU collation, where the cluster
// has ICU): "VIC" finds vic's row, whose hash is stored under "vic". A login "VIC" is
// refused with an empty password and with vic's own; vic logs in as before, and its hash
// is as it was.
TEST_P(LoginKeysTest, ARowFoundThroughACollationIsNoUser) {
  testsupport::SaveUser(*admin_, "vic");
  const std::string hash = Hash("vic");
  ASSERT_NE(hash, "<none>");
  if (postgres()) {
    auto icu = direct_->QueryBound("select count(*) from pg_collation where collprovider = 'i'", {},
                                   RecordsetType::ForwardOnly);
    if (icu->GetValue(0).AsLong() == 0) GTEST_SKIP() << "the cluster has no ICU collations";
    Plant("CREATE COLLATION ledger_nocase (provider = icu, locale = 'und-u-ks-level2', deterministic = false)");
    Plant("ALTER TABLE userinfo ALTER COLUMN userid TYPE bpchar COLLATE ledger_nocase");
  } else {
    Plant("CREATE TABLE UserInfo_old AS SELECT * FROM UserInfo");
    Plant("DROP TABLE UserInfo");
    Plant("CREATE TABLE UserInfo (userid TEXT COLLATE NOCASE, CompCode TEXT COLLATE RTRIM, username TEXT, usertitle "
          "TEXT, status TEXT, active TEXT, enterdate TEXT, DepCode TEXT, PersonCode TEXT, userright TEXT, usertype "
          "TEXT, userpermit TEXT, userlimit TEXT, userpassword TEXT, address1 TEXT, address2 TEXT, phone1 TEXT, phone2 "
          "TEXT, email1 TEXT, email2 TEXT, CompCodeList TEXT, ListFlag INTEGER, logontime TEXT, exittime TEXT, "
          "updatetime TEXT, PRIMARY KEY (userid, CompCode))");
    Plant("INSERT INTO UserInfo SELECT * FROM UserInfo_old");
    Plant("DROP TABLE UserInfo_old");
  }
  {
    // The collation holds: the row is found under the other case.
    auto rs = direct_->QueryBound("select count(*) from UserInfo where userid = 'VIC'", {}, RecordsetType::ForwardOnly);
    ASSERT_EQ(rs->GetValue(0).AsLong(), 1);
  }
  EXPECT_EQ(Login("VIC..1.0.001"), "N");
  EXPECT_EQ(Login("VIC.pw-vic.1.0.001"), "N");
  EXPECT_EQ(Login(UserLogin("vic")).substr(0, 2), "Y:") << engine_.server().Output();
  EXPECT_EQ(Hash("vic"), hash);
}

// A user whose password is kept as a hash: the row's own column never logs it in, and once
// its hash is gone (an administrator's delete) no password does, the log saying why. A user
// never given a password logs in without one, as before.
TEST_P(LoginKeysTest, AUserKeptAsAHashLogsInByTheHashAlone) {
  testsupport::SaveUser(*admin_, "kim");
  testsupport::SaveUser(*admin_, "ann");
  testsupport::SaveUser(*admin_, "nopw", "001", "D1", std::string());
  ASSERT_NE(Hash("kim"), "<none>");
  ASSERT_EQ(Hash("nopw"), "<none>");
  // An administrator writes a password into the row's own column of a user with a hash.
  Plant("UPDATE UserInfo SET userpassword = 'plain-kim' WHERE userid = 'kim'");
  EXPECT_EQ(Login("kim.plain-kim.1.0.001"), "N");
  EXPECT_EQ(Login(UserLogin("kim")).substr(0, 2), "Y:") << engine_.server().Output();
  // ann's hash is gone: neither an empty password nor its own logs it in.
  Plant("DELETE FROM UserCredential WHERE userid = 'ann'");
  EXPECT_EQ(Login("ann..1.0.001"), "N");
  EXPECT_EQ(Login(UserLogin("ann")), "N");
  EXPECT_TRUE(engine_.server().WaitForOutput("login of ann on account set 1 refused: the user's password is kept as a "
                                             "hash, and the credential table holds none of it"))
      << engine_.server().Output();
  // A user never given a password.
  EXPECT_EQ(Login("nopw..1.0.001").substr(0, 2), "Y:") << engine_.server().Output();
  EXPECT_EQ(Login("nopw.other.1.0.001"), "N");
  // A save with an empty password keeps what the row's column says: ann stays refused.
  testsupport::SaveUser(*admin_, "ann", "001", "D1", std::string());
  EXPECT_EQ(Login("ann..1.0.001"), "N");
  // A password saved anew logs it in again.
  testsupport::SaveUser(*admin_, "ann", "001", "D1", std::string("new-ann"));
  EXPECT_EQ(Login("ann.new-ann.1.0.001").substr(0, 2), "Y:") << engine_.server().Output();
}

// A client's statement writes a password into the row's own column of a user with a hash:
// neither now nor once the server has started again (which converts the plain passwords it
// finds) does that text log the user in, and the user's own password still does.
TEST_P(LoginKeysTest, AColumnAClientWroteNeverReplacesAHash) {
  testsupport::SaveUser(*admin_, "kim");
  testsupport::SaveUser(*admin_, "eve");
  const std::string hash = Hash("kim");
  ASSERT_NE(hash, "<none>");
  {
    std::unique_ptr<SessionClient> eve = testsupport::LoggedIn(engine_.server(), UserLogin("eve"));
    ASSERT_TRUE(eve);
    const CMessageRecord reply =
        testsupport::Ask(*eve, testsupport::Statement("UPDATE UserInfo SET userpassword = 'taken' WHERE userid = 'kim'"));
    ASSERT_EQ(reply.dest, "Y") << reply.reject;
  }
  EXPECT_EQ(Login("kim.taken.1.0.001"), "N");
  admin_.reset();
  ASSERT_EQ(engine_.server().Stop(), 0) << engine_.server().Output();
  ASSERT_TRUE(engine_.Start()) << engine_.server().Output();
  EXPECT_EQ(Login("kim.taken.1.0.001"), "N");
  EXPECT_EQ(Login(UserLogin("kim")).substr(0, 2), "Y:") << engine_.server().Output();
  EXPECT_EQ(Hash("kim"), hash);
}

INSTANTIATE_TEST_SUITE_P(Engines, LoginKeysTest, ::testing::Values(Kind::Sqlite, Kind::Postgres),
                         [](const auto& info) { return std::string(testdb::KindName(info.param)); });

}  // namespace
