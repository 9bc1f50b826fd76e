// The requests of the posting rules on an account set of each engine, as the request
// dispatcher makes them: a "W1" runs its before-write rules and saves the row as one unit,
// then its after-write rule; a "D3" runs its before-delete rule and deletes the row when
// the rule lets it.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <type_traits>

#include "db/gateway.h"
#include "platform/db/db.h"
#include "rules/rule_runner.h"
#include "rules/rule_support.h"
#include "tables/registry.h"
#include "tests/rules/rules_fixture.h"
#include "tests/support/record_message.h"

namespace rulestest {

inline std::string CodeOf(const CTableRecord& r) { return FindTableByName(r.desc().name)->code; }

// A new record of a table named at run time.
inline std::unique_ptr<CTableRecord> Make(const char* table) { return FindTableDesc(table)->make(); }

class PostingTest : public testrules::RulesTest {
 protected:
  // The after-write rule's result; the save must succeed.
  int Write(CTableRecord& row) {
    CMessageRecord request = testsupport::RecordMessage(row, CodeOf(row), "W1");
    plat::db::Transaction transaction(gw_->database());
    const int saved = SaveWithRules(request, Rules(), &PostingTest::SaveRow);
    EXPECT_NE(saved, 0) << row.desc().name;
    const int posted = saved == 1 ? RunAfterWriteHooks(request, Rules()) : 0;
    transaction.Commit();
    return posted;
  }
  // The table's save, as the dispatcher's save handler does it.
  static int SaveRow(const CMessageRecord& request, CDbGateway& gateway) {
    std::unique_ptr<CTableRecord> row = FindTableByCode(request.msgtype)->desc()->make();
    row->FromText(request);
    return gateway.Upsert(*row);
  }
  // A copy of a record of a known class (never of the base, which would lose its columns).
  template <typename R>
    requires(!std::is_same_v<R, CTableRecord>)
  int Write(R row) {
    return Write(static_cast<CTableRecord&>(row));
  }
  // The before-delete rule's result; `reject` receives the request's reject afterwards.
  int Remove(const CTableRecord& row, std::string* reject = nullptr, const std::string& sent_reject = " ") {
    CMessageRecord request = testsupport::RecordMessage(row, CodeOf(row), "D3");
    request.reject = sent_reject;
    plat::db::Transaction transaction(gw_->database());
    const int go = RunBeforeDeleteHooks(request, Rules());
    if (reject != nullptr) *reject = request.reject;
    if (go == 1) gw_->DeleteByKey(row);
    transaction.Commit();
    return go;
  }
  // The stored row of the key, or the key as it is when there is none.
  template <typename R>
  R Load(R key) {
    gw_->Get(key);
    return key;
  }
  bool IsStored(CTableRecord& key) { return gw_->Get(key) == 1; }
};

}  // namespace rulestest
