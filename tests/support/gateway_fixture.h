// A gateway on a new, empty account set of each engine (an SQLite file, or a PostgreSQL
// database of its own through ODBC), with every described table; it collects the change
// messages of its upserts.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "db/gateway.h"
#include "tests/support/db_fixture.h"
#include "tests/support/table_template.h"

namespace testdb {

class GatewayTest : public ::testing::TestWithParam<Kind> {
 protected:
  explicit GatewayTest(int account_set = 1) : account_set_(account_set) {}

  void SetUp() override {
    std::string why;
    place_ = Place::Make(GetParam(), EveryTable(), &why);
    if (!place_) GTEST_SKIP() << why;
    Reopen();
  }

  // Opens the account set again on a fresh gateway, as a restart would.
  void Reopen() {
    gw_ = std::make_unique<CDbGateway>(account_set_);
    if (GetParam() == Kind::Sqlite) {
      gw_->OpenDao(place_->path());
    } else {
      gw_->OpenOdbc(place_->dsn(), place_->uid(), place_->pwd());
    }
    gw_->SetChangeSink([this](const CMessageRecord& m, int set) {
      changes_.push_back(m);
      sets_.push_back(set);
    });
  }

  // Rows of "table [where ...]".
  long CountRows(const std::string& from_where) {
    auto rs = gw_->OpenQuery("select count(*) from " + from_where);
    return rs->GetValue(0).AsLong();
  }

  const int account_set_;
  std::unique_ptr<Place> place_;
  std::unique_ptr<CDbGateway> gw_;
  std::vector<CMessageRecord> changes_;
  std::vector<int> sets_;
};

}  // namespace testdb
