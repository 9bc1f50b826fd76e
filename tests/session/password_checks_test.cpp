#include "session/password_checks.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "platform/password_hash.h"
#include "platform/task_pool.h"

namespace {

std::shared_ptr<PendingCheck> Login(int set, const std::string& user) {
  auto c = std::make_shared<PendingCheck>();
  c->kind = PendingCheck::Kind::Login;
  c->accountSet = set;
  c->user = user;
  return c;
}

std::vector<const PendingCheck*> Ids(const std::vector<std::shared_ptr<PendingCheck>>& ready) {
  std::vector<const PendingCheck*> out;
  for (const auto& c : ready) out.push_back(c.get());
  return out;
}

// A login whose check is back waits for the earlier logins of the same user on the same
// account set; others go on.
TEST(PasswordChecks, LoginsOfOneUserFinishInArrivalOrder) {
  CPasswordChecks checks(nullptr, nullptr, nullptr);
  auto first = Login(1, "u1");
  auto second = Login(1, "u1");
  auto other_set = Login(2, "u1");
  auto other_user = Login(1, "u2");
  auto save = std::make_shared<PendingCheck>();
  save->kind = PendingCheck::Kind::Save;
  for (const auto& c : {first, second, other_set, other_user, save}) checks.Add(c);
  for (const auto& c : {second, other_set, other_user, save}) c->done = true;
  EXPECT_EQ(Ids(checks.Ready()), (std::vector<const PendingCheck*>{other_set.get(), other_user.get(), save.get()}));
  first->done = true;
  EXPECT_EQ(Ids(checks.Ready()), (std::vector<const PendingCheck*>{first.get(), second.get(), other_set.get(),
                                                                   other_user.get(), save.get()}));
  checks.Remove(first.get());
  EXPECT_EQ(Ids(checks.Ready()).front(), second.get());
}

// The work itself: a login's verification of its stored hash, a save's hash, a plain
// password's hash for its conversion; the hook refuses a check.
TEST(PasswordChecks, VerifiesAndHashes) {
  const std::string stored = plat::HashPassword("right");
  struct Case {
    const char* name;
    PendingCheck::Kind kind;
    std::string password;
    bool plain;
    bool hook;
    bool match;
    bool hashed;
  } cases[] = {
      {"right password", PendingCheck::Kind::Login, "right", false, true, true, false},
      {"wrong password", PendingCheck::Kind::Login, "wrong", false, true, false, false},
      {"plain password converted", PendingCheck::Kind::Login, "plain", true, true, true, true},
      {"refused by the hook", PendingCheck::Kind::Login, "right", false, false, false, false},
      {"save", PendingCheck::Kind::Save, "new", false, true, false, true},
  };
  for (const Case& c : cases) {
    CPasswordChecks checks(nullptr, nullptr, [&c] { return c.hook; });
    auto check = std::make_shared<PendingCheck>();
    check->kind = c.kind;
    check->password = c.password;
    check->plain = c.plain;
    check->storedHash = stored;
    checks.Add(check);
    checks.Submit(check);
    EXPECT_TRUE(check->done.load()) << c.name;
    EXPECT_EQ(check->match, c.match) << c.name;
    EXPECT_EQ(!check->hash.empty(), c.hashed) << c.name;
    if (c.hashed) {
      EXPECT_TRUE(plat::VerifyPassword(check->hash, c.password)) << c.name;
    }
    EXPECT_TRUE(checks.Unsubmitted().empty()) << c.name;
  }
}

// On a pool every account set shares, one lane hands over no more checks than the pool has
// threads: the others wait until one of its checks has ended, so that another set's check
// is never queued behind all of them.
TEST(PasswordChecks, ALaneHandsThePoolNoMoreChecksThanItHasThreads) {
  std::mutex lock;
  std::condition_variable changed;
  int released = 0, ended = 0;
  plat::TaskPool pool(2, plat::TaskPool::Priority::Background);  // ends before what its work uses
  CPasswordChecks checks(
      &pool,
      [&] {
        std::lock_guard<std::mutex> hold(lock);
        ++ended;
        changed.notify_all();
      },
      [&] {
        std::unique_lock<std::mutex> hold(lock);
        changed.wait(hold, [&] { return released > 0; });
        --released;
        return false;
      });
  std::vector<std::shared_ptr<PendingCheck>> all;
  for (int i = 0; i < 5; ++i) {
    all.push_back(Login(1, "u" + std::to_string(i)));
    checks.Add(all.back());
  }
  std::vector<std::shared_ptr<PendingCheck>> handed = checks.Unsubmitted();
  ASSERT_EQ(Ids(handed), (std::vector<const PendingCheck*>{all[0].get(), all[1].get()}));
  for (const auto& c : handed) checks.Submit(c);
  EXPECT_TRUE(checks.Unsubmitted().empty());
  {
    std::unique_lock<std::mutex> hold(lock);
    released = 1;
    changed.notify_all();
    changed.wait(hold, [&] { return ended == 1; });
  }
  handed = checks.Unsubmitted();
  ASSERT_EQ(handed.size(), 1u);
  EXPECT_EQ(handed.front().get(), all[2].get());
  for (const auto& c : handed) checks.Submit(c);
  {
    std::unique_lock<std::mutex> hold(lock);
    released = 2;
    changed.notify_all();
    changed.wait(hold, [&] { return ended == 3; });
  }
  for (const auto& c : checks.Unsubmitted()) checks.Submit(c);
  {
    std::unique_lock<std::mutex> hold(lock);
    released = 2;
    changed.notify_all();
    changed.wait(hold, [&] { return ended == 5; });
  }
  for (const auto& c : all) EXPECT_TRUE(c->done.load());
}

}  // namespace
