// A "W1" write as the request dispatcher carries it out, on an account set of each engine:
// in one transaction, the before-write rules and the save as one unit, then, once saved,
// the after-write rules.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <utility>

#include "db/gateway.h"
#include "platform/db/db.h"
#include "rules/rule_runner.h"
#include "tables/registry.h"
#include "tests/rules/posting_fixture.h"
#include "tests/support/filled_record.h"
#include "tests/support/record_message.h"

namespace rulestest {

// What a write came to.
struct Written {
  int saved = -1;      // 1: the row was stored
  std::string reject;  // the request's reject afterwards
  CMessageRecord request;
};

class WriteTest : public PostingTest {
 protected:
  Written Send(const CTableRecord& row, const std::string& sent_reject = " ") {
    Written w;
    w.request = testsupport::RecordMessage(row, CodeOf(row), "W1");
    w.request.reject = sent_reject;
    plat::db::Transaction transaction(gw_->database());
    w.saved = SaveWithRules(w.request, Rules(), &WriteTest::SaveRow);
    if (w.saved == 1) RunAfterWriteHooks(w.request, Rules());
    transaction.Commit();
    w.reject = w.request.reject;
    return w;
  }
  int Save(const CTableRecord& row) { return Send(row).saved; }


  // Whether the row with the record's key is stored.
  bool Stored(const CTableRecord& r) {
    std::unique_ptr<CTableRecord> key = r.desc().make();
    for (int i = 0; i < r.desc().key_count; ++i) key->SetValue(i, r.GetValue(i));
    return gw_->Get(*key) == 1;
  }
  // The stored row with the record's key, or the key alone.
  std::unique_ptr<CTableRecord> Reload(const CTableRecord& r) {
    std::unique_ptr<CTableRecord> key = r.desc().make();
    for (int i = 0; i < r.desc().key_count; ++i) key->SetValue(i, r.GetValue(i));
    gw_->Get(*key);
    return key;
  }
};

}  // namespace rulestest
