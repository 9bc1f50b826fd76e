// The gateway of a PostgreSQL account set whose connection the server ends
// (pg_terminate_backend, what a restart does to every session): the loss is logged once,
// the connection is opened again off the calling thread, and the account set's other
// connections are renewed through the gateway.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "db/gateway.h"
#include "tables/partners/DistrictCode.h"
#include "tests/support/db_fixture.h"
#include "tests/support/table_template.h"

namespace {

using plat::db::Database;
using plat::db::DbError;
using plat::db::RecordsetType;
using plat::db::Value;

CDistrictCodeRecord District(const std::string& code) {
  CDistrictCodeRecord r;
  r.DistCode = code;
  r.CompCode = "001";
  r.DistName = "name " + code;
  return r;
}

class ConnectionRenewalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    place_ = testdb::Place::Make(testdb::Kind::Postgres, testdb::EveryTable(), &why);
    if (!place_) GTEST_SKIP() << why;
    gw_.SetLogSink([this](const std::string& line, int set) {
      EXPECT_EQ(set, 4);
      log_.push_back(line);
    });
    gw_.OpenOdbc(place_->dsn(), place_->uid(), place_->pwd());
    log_.clear();  // the open's own lines (a warning about the suite's role) are not looked at
  }

  // The server ends the session of `db`, and the next call on it meets that.
  void EndSession(Database& db) {
    auto pid = db.QueryBound("SELECT pg_backend_pid()", {}, RecordsetType::ForwardOnly)->GetValue(0).AsLong();
    auto admin = place_->Connect();
    auto ended =
        admin->QueryBound("SELECT pg_terminate_backend(?, 10000)", {Value::Long(pid)}, RecordsetType::ForwardOnly);
    ASSERT_EQ(ended->GetValue(0).AsText(), "1");
    EXPECT_THROW(db.QueryBound("SELECT 1", {}, RecordsetType::ForwardOnly), DbError);
    ASSERT_TRUE(db.lost());
  }

  // Whether the district is found, the gateway answering again within the safety limit;
  // each failed read is what a request meanwhile gets.
  bool GetOnceBack(const std::string& code, int* refused) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < limit) {
      CDistrictCodeRecord r = District(code);
      try {
        return gw_.Get(r) == 1;
      } catch (const DbError&) {
        ++*refused;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  std::unique_ptr<testdb::Place> place_;
  CDbGateway gw_{4};
  std::vector<std::string> log_;
};

TEST_F(ConnectionRenewalTest, ALostConnectionIsLoggedOnceAndOpenedAgain) {
  CDistrictCodeRecord saved = District("D1");
  ASSERT_EQ(gw_.Upsert(saved), 1);
  EndSession(gw_.database());
  CDistrictCodeRecord meanwhile = District("D2");
  EXPECT_THROW(gw_.Upsert(meanwhile), DbError);

  int refused = 0;
  ASSERT_TRUE(GetOnceBack("D1", &refused));
  ASSERT_EQ(log_.size(), 2u);
  EXPECT_NE(log_[0].find("connection to the database is lost"), std::string::npos) << log_[0];
  EXPECT_NE(log_[1].find("open again"), std::string::npos) << log_[1];
  // Served as before: the saves' statements, prepared again on the new connection.
  CDistrictCodeRecord after = District("D3");
  EXPECT_EQ(gw_.Upsert(after), 1);
  CDistrictCodeRecord d2 = District("D2");
  EXPECT_EQ(gw_.Get(d2), 0);
  gw_.KeepConnected();
  EXPECT_EQ(log_.size(), 2u);

  // A second loss is a new one.
  EndSession(gw_.database());
  ASSERT_TRUE(GetOnceBack("D3", &refused));
  EXPECT_EQ(log_.size(), 4u);
}

TEST_F(ConnectionRenewalTest, OtherConnectionsAreRenewedWhileTheGatewaysOwnIsOpen) {
  auto reader = plat::db::OpenOdbc(gw_.connect_text());
  EXPECT_TRUE(gw_.RenewConnection(*reader));  // not lost
  EndSession(*reader);
  ASSERT_TRUE(gw_.RenewConnection(*reader));
  EXPECT_FALSE(reader->lost());
  CDistrictCodeRecord saved = District("R1");
  ASSERT_EQ(gw_.Upsert(saved), 1);
  EXPECT_FALSE(reader->QueryBound("SELECT 1 FROM districtcode WHERE distcode = ?", {Value::Text("R1")},
                                  RecordsetType::ForwardOnly)
                   ->IsEOF());

  // Both lost: the reader waits for the gateway's own connection, without trying.
  EndSession(gw_.database());
  EndSession(*reader);
  gw_.KeepConnected();
  EXPECT_FALSE(gw_.RenewConnection(*reader));
  EXPECT_TRUE(reader->lost());
  int refused = 0;
  ASSERT_TRUE(GetOnceBack("R1", &refused));
  EXPECT_TRUE(gw_.RenewConnection(*reader));
  EXPECT_FALSE(reader->lost());
}

}  // namespace
