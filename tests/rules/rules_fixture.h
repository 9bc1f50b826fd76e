// An account set of each engine (with its own local work database), handed to the rules as
// the dispatcher hands them over, and the save of a Report2 row carrying a period-end
// command as one request sends it: run in one transaction, taken back when it fails.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "db/gateway.h"
#include "db/local_db.h"
#include "net/session_context.h"
#include "platform/db/db.h"
#include "rules/held_numbers.h"
#include "rules/rule_runner.h"
#include "tables/record.h"
#include "tables/system/Report2.h"
#include "tests/support/gateway_fixture.h"
#include "tests/support/record_message.h"

namespace testrules {

// What the before-write rules made of a command: 1 lets the save go on.
struct Answer {
  int passes = -1;
  std::string reject;
};

class RulesTest : public testdb::GatewayTest {
 protected:
  // What the dispatcher hands the rules of a request on this account set.
  RuleContext Rules() { return {*gw_, session_, account_sets_, nullptr, &held_numbers_}; }

  static CReport2Record Command(const std::string& text1, const std::string& text2 = "",
                                const std::string& text3 = "", const std::string& text4 = "",
                                const std::string& text5 = "") {
    CReport2Record r;
    r.idkey = "cmd";
    r.text1 = text1;
    r.text2 = text2;
    r.text3 = text3;
    r.text4 = text4;
    r.text5 = text5;
    return r;
  }

  // The before-write rules of the command's save, in one transaction of the account set
  // that commits when they return and rolls back when they raise.
  Answer Send(const CReport2Record& command) {
    CMessageRecord request = testsupport::RecordMessage(command, "RB", "W1");
    Answer a;
    plat::db::Transaction transaction(gw_->database());
    a.passes = RunBeforeWriteHooks(request, Rules());
    transaction.Commit();
    a.reject = request.reject;
    return a;
  }

  // Saves a row directly.
  void Put(CTableRecord& row) { ASSERT_EQ(gw_->Upsert(row), 1) << row.desc().name; }

  SessionContext session_;
  // The numbers that logged-in sessions hold, as the renumberings see them.
  CHeldNumbers held_numbers_;
  // The other account sets that the rules may reach; empty: none.
  std::function<CDbGateway*(int account_set)> account_sets_;
};

}  // namespace testrules
