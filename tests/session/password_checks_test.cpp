#include "session/password_checks.h"

#include <gtest/gtest.h>

#include "platform/password_hash.h"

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

}  // namespace
