// The deadlines that a spoiled pass gives its reruns, on a real SQLite file: each rerun's
// steps end by the deadlines of the reruns still to come, also of one that kept its own.
#include "session/request_pass.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "db/commit_batch.h"
#include "net/server_socket.h"
#include "platform/db/db.h"
#include "platform/db/request_deadline.h"
#include "tests/support/db_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;

// Runs each request as a write of one row of the set's file in the pass's batch, the request
// coded "fail" failing after its write (which spoils a shared batch), and notes what each run
// was given.
class Host : public CRequestPass::Host {
 public:
  explicit Host(plat::db::Database& db, CCommitBatch& batch) : db_(db), batch_(batch) {}
  bool Execute(PassRequest& r) override {
    runs[r.request.msgcode].push_back(pass->StepOf(r));
    batch_.Write(db_);
    db_.ExecuteBound("INSERT OR REPLACE INTO T (K) VALUES (?)", {plat::db::Value::Text(r.request.msgcode)});
    return r.request.msgcode != "fail";
  }
  std::function<void()> SaveState(CServerSocket&) override {
    return [] {};
  }
  void Deliver(PassOutput&) override {}

  CRequestPass* pass = nullptr;
  std::map<std::string, std::vector<plat::db::StepTime>> runs;

 private:
  plat::db::Database& db_;
  CCommitBatch& batch_;
};

class RequestPassTest : public ::testing::Test {
 protected:
  void SetUp() override {
    place_ = testdb::Place::Make(testdb::Kind::Sqlite, nullptr);
    db_ = plat::db::OpenSqlite(place_->dir() + "/set.mdb", true);
    db_->ExecuteBound("CREATE TABLE T (K TEXT PRIMARY KEY)", {});
    batch_.SetStatementLimit(4);
    host_ = std::make_unique<Host>(*db_, batch_);
    pass_ = std::make_unique<CRequestPass>(batch_, *host_);
    host_->pass = pass_.get();
  }

  PassRequest Request(CServerSocket& connection, const std::string& code, Clock::time_point arrived,
                      bool waited_beside = false) {
    PassRequest r;
    r.connection = connection.Ref();
    r.request.msgcode = code;
    r.request.arrived = arrived;
    r.waited_beside = waited_beside;
    return r;
  }

  std::unique_ptr<testdb::Place> place_;
  std::unique_ptr<plat::db::Database> db_;
  CCommitBatch batch_;
  std::unique_ptr<Host> host_;
  std::unique_ptr<CRequestPass> pass_;
  CServerSocket first_{nullptr}, beside_{nullptr}, failing_{nullptr};
};

// A save, a password save that waited beside an earlier pass (its one limit 2 s from now) and
// a save that fails in the shared transaction: the pass is spoiled, and the three run again in
// their order. The first rerun's part of the shared limit ends 2 s from the spoil and its
// grace 3 s after: it still ends a moment before the deadline of the password save behind it,
// which kept its one limit, and is cancelled by that limit.
TEST_F(RequestPassTest, ARerunEndsByTheDeadlinesOfTheRerunsStillToCome) {
  const plat::db::DeadlineRule rule = plat::db::DeadlineRule::Of(4);
  const Clock::time_point now = Clock::now();
  const Clock::time_point beside_arrived = now - std::chrono::seconds(2);
  pass_->Begin();
  pass_->Run(Request(first_, "first", now));
  pass_->Run(Request(beside_, "beside", beside_arrived, true));
  pass_->Run(Request(failing_, "fail", now));
  pass_->Finish();
  ASSERT_EQ(host_->runs["first"].size(), 2u) << "the pass was not run again";
  ASSERT_EQ(host_->runs["beside"].size(), 2u);
  const plat::db::StepTime rerun = host_->runs["first"][1];
  const Clock::time_point beside_due = beside_arrived + rule.limit;
  EXPECT_LE(rerun.cancel, beside_due);
  EXPECT_LE(rerun.end, beside_due + rule.grace - rule.moment)
      << std::chrono::duration_cast<std::chrono::milliseconds>(rerun.end - beside_due).count() << " ms past its limit";
  // The password save itself runs again by its one deadline.
  EXPECT_LE(host_->runs["beside"][1].end, beside_due + rule.grace);
}

}  // namespace
