#include "session/password_checks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <mutex>

#include "platform/password_hash.h"
#include "platform/task_pool.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

std::shared_ptr<PendingCheck> Login(int set, const std::string& user, const std::string& address = "10.0.0.1") {
  auto c = std::make_shared<PendingCheck>();
  c->kind = PendingCheck::Kind::Login;
  c->accountSet = set;
  c->user = user;
  c->address = address;
  return c;
}

std::vector<const PendingCheck*> Ids(const std::vector<std::shared_ptr<PendingCheck>>& ready) {
  std::vector<const PendingCheck*> out;
  for (const auto& c : ready) out.push_back(c.get());
  return out;
}

const std::string& RightHash() {
  static const std::string hash = plat::HashPassword("right");
  return hash;
}

// One account set's checks on a clock of the test's own, its work done at once on the
// calling thread (the real verifications of a stored hash of "right"), each check
// finished as soon as its turn comes, as the set's thread finishes it.
class TestLane {
 public:
  Clock::time_point now = Clock::time_point{} + std::chrono::hours(1);
  CPasswordChecks checks{nullptr, nullptr, nullptr, 1, [this] { return now; }};

  // A try of `user` from `address` with `password`, queued.
  // `known`: the code names a user of the set.
  std::shared_ptr<PendingCheck> Try(const std::string& user, const std::string& address,
                                    const std::string& password = "wrong", bool known = false) {
    auto c = Login(1, user, address);
    c->password = password;
    c->storedHash = RightHash();
    c->known = known;
    checks.Add(c);
    return c;
  }
  // Hands over what may go now, in the lane's order, and finishes what ends; the tries
  // handed over ("user@address"), in order, and the logins that matched among them.
  std::vector<std::string> Run(std::vector<std::string>* matched = nullptr) {
    std::vector<std::string> handed;
    for (;;) {
      const std::vector<std::shared_ptr<PendingCheck>> turn = checks.Unsubmitted();
      if (turn.empty()) break;
      for (const auto& c : turn) {
        checks.Submit(c);
        handed.push_back(c->user + "@" + c->address);
        if (matched != nullptr && c->match) matched->push_back(handed.back());
      }
      // A login whose password matched is accepted.
      for (const auto& c : checks.Ready()) {
        checks.Remove(c.get());
        checks.Decided(*c, true);
      }
    }
    return handed;
  }
  // Fails `count` tries of `user` from `address`, each as soon as its delay lets it.
  void Fail(const std::string& user, const std::string& address, int count, bool known = false) {
    for (int i = 0; i < count; ++i) {
      Try(user, address, "wrong", known);
      while (Run().empty()) now = checks.NextDelayEnd();
    }
  }
};

using Handed = std::vector<std::string>;

// Each failure in a row of one user code from one address doubles the wait before its
// next try is checked, from 250 ms to at most 5 s: a try that comes during it waits for
// it, and is checked once it has passed.
TEST(PasswordChecks, FailuresDelayTheNextTryOfTheirCodeFromTheirAddressDoublingToACap) {
  const struct Case {
    int failures;
    milliseconds delay;
  } cases[] = {
      {1, milliseconds(250)}, {2, milliseconds(500)},   {3, milliseconds(1000)}, {4, milliseconds(2000)},
      {5, milliseconds(4000)}, {6, milliseconds(5000)}, {9, milliseconds(5000)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failures);
    TestLane lane;
    lane.Fail("u1", "10.0.0.1", c.failures);
    const Clock::time_point failed = lane.now;
    lane.Try("u1", "10.0.0.1", "right");
    EXPECT_EQ(lane.Run(), Handed{});
    EXPECT_EQ(lane.checks.NextDelayEnd(), failed + c.delay);
    lane.now = failed + c.delay - milliseconds(1);
    EXPECT_EQ(lane.Run(), Handed{});
    lane.now = failed + c.delay;
    Handed matched;
    EXPECT_EQ(lane.Run(&matched), Handed{"u1@10.0.0.1"});
    EXPECT_EQ(matched, Handed{"u1@10.0.0.1"});
    EXPECT_TRUE(lane.checks.empty());
  }
}

// What the delay of one key leaves alone, and what ends it.
TEST(PasswordChecks, ADelayHoldsItsOwnKeyAlone) {
  const struct Case {
    const char* name;
    std::function<void(TestLane&)> run;
  } cases[] = {
      {"another address is not delayed, for the same user",
       [](TestLane& lane) {
         lane.Fail("u1", "10.0.0.1", 3);
         lane.Try("u1", "10.0.0.1", "right");
         lane.Try("u1", "10.0.0.2", "right");
         Handed matched;
         EXPECT_EQ(lane.Run(&matched), Handed{"u1@10.0.0.2"});
         EXPECT_EQ(matched, Handed{"u1@10.0.0.2"});
       }},
      {"another code from the same address is not delayed",
       [](TestLane& lane) {
         lane.Fail("u1", "10.0.0.1", 3);
         lane.Try("u2", "10.0.0.1");
         EXPECT_EQ(lane.Run(), Handed{"u2@10.0.0.1"});
       }},
      {"trailing blanks name the same code",
       [](TestLane& lane) {
         lane.Fail("u1", "10.0.0.1", 1);
         lane.Try("u1  ", "10.0.0.1");
         EXPECT_EQ(lane.Run(), Handed{});
       }},
      {"a right password after the delay ends it",
       [](TestLane& lane) {
         lane.Fail("u1", "10.0.0.1", 4);
         lane.Try("u1", "10.0.0.1", "right");
         lane.now = lane.checks.NextDelayEnd();
         Handed matched;
         EXPECT_EQ(lane.Run(&matched), Handed{"u1@10.0.0.1"});
         EXPECT_EQ(matched, Handed{"u1@10.0.0.1"});
         EXPECT_EQ(lane.checks.delays().size(), 0u);
         lane.Try("u1", "10.0.0.1");
         EXPECT_EQ(lane.Run(), Handed{"u1@10.0.0.1"});  // and the next failure starts again from 250 ms
         lane.Try("u1", "10.0.0.1");
         EXPECT_EQ(lane.checks.NextDelayEnd(), lane.now + CLoginDelays::kFirstDelay);
       }},
      {"tries of one key are checked one at a time, in the order they came",
       [](TestLane& lane) {
         auto first = lane.Try("u1", "10.0.0.1", "right");
         auto second = lane.Try("u1", "10.0.0.1", "right");
         auto other = lane.Try("u1", "10.0.0.2", "right");
         EXPECT_EQ(Ids(lane.checks.Unsubmitted()), (std::vector<const PendingCheck*>{first.get(), other.get()}));
         lane.checks.Submit(first);
         lane.checks.Submit(other);
         // Checked, but not finished yet: the key's next still waits.
         EXPECT_TRUE(lane.checks.Unsubmitted().empty());
         lane.checks.Remove(first.get());
         EXPECT_EQ(Ids(lane.checks.Unsubmitted()), (std::vector<const PendingCheck*>{second.get()}));
       }},
      {"a try whose connection went before its turn counts for nothing",
       [](TestLane& lane) {
         auto gone = lane.Try("u1", "10.0.0.1");
         lane.checks.Remove(gone.get());
         lane.Try("u1", "10.0.0.1");
         EXPECT_EQ(lane.Run(), Handed{"u1@10.0.0.1"});
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestLane lane;
    c.run(lane);
  }
}

// The logins whose turn may come take it first from addresses known for their user (each
// address in its turn), then from the others, each network (IPv4 /24, IPv6 /64) in its
// turn, whatever codes they name: any number of fresh addresses leaves a login from a known
// one the next turn, and a flood from one network leaves another network its turns.
TEST(PasswordChecks, TheTurnsGoByKnownAddressThenByNetwork) {
  struct Try {
    std::string user, address;
    bool known = false;
  };
  std::vector<Try> fresh_flood;
  for (int i = 0; i < 2000; ++i) {
    fresh_flood.push_back({"f" + std::to_string(i), "127.0." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1)});
  }
  std::vector<Try> one_network;
  for (int i = 1; i <= 5; ++i) one_network.push_back({"g" + std::to_string(i), "127.0.0." + std::to_string(i)});
  const struct Case {
    const char* name;
    std::vector<Try> tries;  // in arrival order
    size_t handed_first;     // how many are handed over before the rest come (0: all come at once)
    std::vector<Try> later;
    size_t compared;  // how many of the first handed over are compared (0: all)
    Handed order;     // of all handed over, the first ones first
  } cases[] = {
      {"an address's codes share its turns",
       {{"a", "1"}, {"b", "1"}, {"c", "1"}, {"x", "2"}, {"y", "3"}},
       0,
       {},
       0,
       {"a@1", "x@2", "y@3", "b@1", "c@1"}},
      {"a group that comes later goes before the one served last",
       {{"x", "1"}, {"y", "1"}, {"z", "1"}},
       1,
       {{"w", "9"}},
       0,
       {"x@1", "w@9", "y@1", "z@1"}},
      {"fresh addresses of one network take its turns, another network's between them",
       one_network,
       0,
       {{"h", "127.1.0.1"}, {"i", "::ffff:127.2.0.1"}, {"j", "2001:db8::1"}, {"k", "2001:db8::2"}},
       0,
       {"g1@127.0.0.1", "h@127.1.0.1", "i@::ffff:127.2.0.1", "j@2001:db8::1", "g2@127.0.0.2", "k@2001:db8::2",
        "g3@127.0.0.3", "g4@127.0.0.4", "g5@127.0.0.5"}},
      {"a known address goes before every other, each known address in its turn",
       {{"a", "127.0.0.1"}, {"b", "127.0.0.2"}, {"k", "127.1.0.1", true}, {"k", "127.1.0.2", true},
        {"m", "127.1.0.1", true}},
       0,
       {},
       0,
       {"k@127.1.0.1", "k@127.1.0.2", "m@127.1.0.1", "a@127.0.0.1", "b@127.0.0.2"}},
      {"2,000 fresh addresses, then the known one: it goes next",
       fresh_flood,
       1,
       {{"honest", "127.1.0.1", true}},
       3,
       {"f0@127.0.0.1", "honest@127.1.0.1", "f250@127.0.1.1"}},
      {"2,000 fresh addresses of 8 networks, then one of another network: it goes after their first turns",
       fresh_flood,
       1,
       {{"other", "127.1.0.1"}},
       10,
       {"f0@127.0.0.1", "f250@127.0.1.1", "f500@127.0.2.1", "f750@127.0.3.1", "f1000@127.0.4.1", "f1250@127.0.5.1",
        "f1500@127.0.6.1", "f1750@127.0.7.1", "other@127.1.0.1", "f1@127.0.0.2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestLane lane;
    const auto add = [&](const Try& t) {
      auto check = Login(1, t.user, t.address);
      check->password = "wrong";
      check->storedHash = RightHash();
      check->known_place = t.known;
      check->done = true;  // its work is not what is tested here
      lane.checks.Add(check);
    };
    for (const Try& t : c.tries) add(t);
    Handed order;
    const auto hand = [&](size_t most) {
      std::vector<std::shared_ptr<PendingCheck>> turn = lane.checks.Unsubmitted();
      if (turn.size() > most) turn.resize(most);
      for (const auto& check : turn) {
        lane.checks.Submit(check);
        order.push_back(check->user + "@" + check->address);
      }
    };
    if (c.handed_first > 0) hand(c.handed_first);
    for (const Try& t : c.later) add(t);
    hand(c.compared == 0 ? SIZE_MAX : c.compared - order.size());
    EXPECT_EQ(order, c.order);
  }
}

// A known user's failures pace that user's checks from every address but one where it
// logged in lately: one check a period, the period growing with the failures and counted
// from the check the pace let go last (from the first failure at first), so that failures
// meanwhile do not begin it again; a code of no user paces nothing.
TEST(PasswordChecks, AUsersFailuresPaceItsChecksFromAnyAddressButAKnownOne) {
  const Clock::time_point start = Clock::time_point{} + std::chrono::hours(1);
  {
    CLoginDelays delays;
    for (int i = 0; i < 3; ++i) {
      const std::string address = "127.0.0." + std::to_string(i + 1);
      delays.Failed(CLoginDelays::Key("ty", address), "ty", true, start + milliseconds(100 * i));
    }
    delays.Failed(CLoginDelays::Key("nobody", "127.0.0.1"), "nobody", false, start);
    EXPECT_TRUE(delays.Paced("ty "));
    EXPECT_FALSE(delays.Paced("nobody"));
    EXPECT_EQ(delays.PaceOf("ty"), start + 4 * CLoginDelays::kFirstDelay);  // not from the last failure
    delays.Paced("ty", start + milliseconds(2000));
    EXPECT_EQ(delays.PaceOf("ty"), start + milliseconds(2000) + 4 * CLoginDelays::kFirstDelay);
  }
  // Through the lane: strangers' failures from many addresses, then ty's own tries.
  const struct Case {
    const char* name;
    std::string address;
    bool known;
    bool at_once;  // handed over at once, before the pace's end
  } cases[] = {
      {"from an address where ty logged in", "127.1.0.1", true, true},
      {"from another address", "127.1.0.2", false, false},
      {"from an address of the guesses", "127.0.0.1", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestLane lane;
    for (int i = 0; i < 4; ++i) lane.Fail("ty", "127.0.0." + std::to_string(i + 1), 1, true);
    auto own = Login(1, "ty", c.address);
    own->password = "right";
    own->storedHash = RightHash();
    own->known = true;
    own->known_place = c.known;
    lane.checks.Add(own);
    // The strangers keep guessing meanwhile, each from an address of its own.
    for (int i = 0; i < 40; ++i) lane.Try("ty", "127.0.5." + std::to_string(i + 1), "wrong", true);
    std::vector<std::string> matched;
    Handed handed = lane.Run(&matched);
    EXPECT_EQ(!matched.empty(), c.at_once) << testing::PrintToString(handed);
    // Paced, it is served once the pace has let at most one guess go before it: its
    // network's turn comes next.
    for (int pass = 0; pass < 100 && matched.empty(); ++pass) {
      lane.now = lane.checks.NextDelayEnd();
      for (const std::string& h : lane.Run(&matched)) handed.push_back(h);
    }
    EXPECT_EQ(matched, std::vector<std::string>{"ty@" + c.address});
    const auto before = std::find(handed.begin(), handed.end(), "ty@" + c.address) - handed.begin();
    EXPECT_LE(before, 1) << testing::PrintToString(handed);
  }
}

// A login refused after its password matched (the user's level, the client's version)
// counts as a wrong password does: the next try waits as after a wrong one. A check that
// could not be done counts for nothing.
TEST(PasswordChecks, ARefusalAfterARightPasswordCountsAsAWrongOne) {
  for (bool accepted : {false, true}) {
    SCOPED_TRACE(accepted);
    TestLane lane;
    lane.Fail("u1", "10.0.0.1", 1);
    lane.now += CLoginDelays::kFirstDelay;
    auto right = lane.Try("u1", "10.0.0.1", "right");
    for (const auto& c : lane.checks.Unsubmitted()) lane.checks.Submit(c);
    ASSERT_TRUE(right->match);
    for (const auto& c : lane.checks.Ready()) lane.checks.Remove(c.get());
    lane.checks.Decided(*right, accepted);
    lane.checks.Decided(*right, accepted);  // run again: counted once
    lane.Try("u1", "10.0.0.1");
    EXPECT_EQ(lane.checks.NextDelayEnd(),
              accepted ? Clock::time_point::max() : lane.now + 2 * CLoginDelays::kFirstDelay);
  }
  TestLane lane;
  auto broken = lane.Try("u1", "10.0.0.1", "right");
  plat::FailNextHashAllocation();
  for (const auto& c : lane.checks.Unsubmitted()) lane.checks.Submit(c);
  EXPECT_TRUE(broken->error);
  EXPECT_FALSE(broken->match);
  for (const auto& c : lane.checks.Ready()) lane.checks.Remove(c.get());
  lane.Try("u1", "10.0.0.1");
  EXPECT_EQ(lane.Run(), Handed{"u1@10.0.0.1"});
}

// A login whose check is back waits for the logins of the same user on the same account
// set handed to the pool before it; others go on, and so does one whose earlier login is
// still held by its delay (handed over later, it finishes later).
TEST(PasswordChecks, LoginsOfOneUserFinishInTheOrderTheyWereHandedOver) {
  TestLane lane;
  auto first = lane.Try("u1", "10.0.0.1");
  auto second = lane.Try("u1", "10.0.0.2");
  auto other_user = lane.Try("u2", "10.0.0.1");
  auto other_set = Login(2, "u1", "10.0.0.3");
  lane.checks.Add(other_set);
  auto save = std::make_shared<PendingCheck>();
  save->kind = PendingCheck::Kind::Save;
  save->password = "new";
  lane.checks.Add(save);
  for (const auto& c : lane.checks.Unsubmitted()) lane.checks.Submit(c);
  ASSERT_LT(first->turn, second->turn);
  first->done = false;  // still on the pool
  EXPECT_EQ(Ids(lane.checks.Ready()),
            (std::vector<const PendingCheck*>{other_user.get(), other_set.get(), save.get()}));
  first->done = true;
  EXPECT_EQ(Ids(lane.checks.Ready()), (std::vector<const PendingCheck*>{first.get(), second.get(), other_user.get(),
                                                                        other_set.get(), save.get()}));
  for (const auto& c : lane.checks.Ready()) lane.checks.Remove(c.get());

  // u1 from .1 has failed: its next try waits; one from .4 coming after it goes first.
  auto held = lane.Try("u1", "10.0.0.1", "right");
  auto elsewhere = lane.Try("u1", "10.0.0.4", "right");
  EXPECT_EQ(lane.Run(), Handed{"u1@10.0.0.4"});
  EXPECT_EQ(Ids(lane.checks.Waiting()), (std::vector<const PendingCheck*>{held.get()}));
  lane.now = lane.checks.NextDelayEnd();
  EXPECT_EQ(lane.Run(), Handed{"u1@10.0.0.1"});
}

// The work itself: a login's verification of its stored hash, a save's hash, a plain
// password's hash for its conversion; a login with no hash of its own (`refused`) is
// verified against the fixed hash and refused whatever its password; the hook refuses a
// check.
TEST(PasswordChecks, VerifiesAndHashes) {
  struct Case {
    const char* name;
    PendingCheck::Kind kind;
    std::string password;
    bool plain;
    bool refused;
    bool hook;
    bool match;
    bool hashed;
  } cases[] = {
      {"right password", PendingCheck::Kind::Login, "right", false, false, true, true, false},
      {"wrong password", PendingCheck::Kind::Login, "wrong", false, false, true, false, false},
      {"plain password converted", PendingCheck::Kind::Login, "plain", true, false, true, true, true},
      {"no hash of its own", PendingCheck::Kind::Login, "right", false, true, true, false, false},
      {"refused by the hook", PendingCheck::Kind::Login, "right", false, false, false, false, false},
      {"save", PendingCheck::Kind::Save, "new", false, false, true, false, true},
  };
  for (const Case& c : cases) {
    CPasswordChecks checks(nullptr, nullptr, [&c] { return c.hook; });
    auto check = std::make_shared<PendingCheck>();
    check->kind = c.kind;
    check->password = c.password;
    check->plain = c.plain;
    check->refused = c.refused;
    check->storedHash = RightHash();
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
  // The fixed hash is one of ours, the same each time, and matches nothing.
  EXPECT_EQ(&plat::FixedHash(), &plat::FixedHash());
  EXPECT_EQ(plat::FixedHash().rfind("$argon2id$", 0), 0u) << plat::FixedHash();
  EXPECT_FALSE(plat::VerifyPassword(plat::FixedHash(), ""));
}

// The memory of failures is bounded: at most kKept keys, a new one pushing out the one
// whose last failure is oldest, and a key forgotten once its last failure is old.
TEST(PasswordChecks, TheMemoryOfFailuresIsBounded) {
  CLoginDelays delays;
  Clock::time_point now = Clock::time_point{} + std::chrono::hours(1);
  const auto key = [](size_t i) { return CLoginDelays::Key("u" + std::to_string(i), "10.0.0.1"); };
  delays.Failed(key(0), now);
  for (size_t i = 1; i < CLoginDelays::kKept + 10; ++i) {
    now += milliseconds(1);
    delays.Failed(key(i), now);
    if (i == CLoginDelays::kKept) delays.Failed(key(0), now);  // failed again: now among the latest
  }
  EXPECT_EQ(delays.size(), CLoginDelays::kKept);
  EXPECT_NE(delays.Until(key(0)), Clock::time_point{});
  for (size_t i = 1; i <= 10; ++i) EXPECT_EQ(delays.Until(key(i)), Clock::time_point{}) << i;
  EXPECT_NE(delays.Until(key(11)), Clock::time_point{});
  EXPECT_NE(delays.Until(key(CLoginDelays::kKept + 9)), Clock::time_point{});

  now += CLoginDelays::kForgetAfter + milliseconds(1);
  delays.Failed(key(1), now);
  EXPECT_EQ(delays.size(), 1u);

  // A code is kept to a bounded length: a stranger's long codes take little.
  EXPECT_EQ(CLoginDelays::Key(std::string(100000, 'a'), "10.0.0.1").size(),
            std::string("10.0.0.1/").size() + CLoginDelays::kCodeBytes);
}

// Every account set has its share of the one pool: a thread that frees up takes the next
// set's check in turn, so that one set's many checks leave another's few their turn.
TEST(PasswordChecks, EachSetHasItsShareOfThePool) {
  std::mutex lock;
  std::condition_variable changed;
  bool gated = false, open = false;
  std::vector<std::string> ran;
  const auto note = [&](const std::string& what) {
    std::lock_guard<std::mutex> hold(lock);
    ran.push_back(what);
    changed.notify_all();
  };
  plat::TaskPool pool(1, plat::TaskPool::Priority::Background);  // ends before what its work uses
  pool.Submit([&] {
    std::unique_lock<std::mutex> hold(lock);
    gated = true;
    changed.notify_all();
    changed.wait(hold, [&] { return open; });
  });
  {
    // The pool's one thread is held before anything else is queued.
    std::unique_lock<std::mutex> hold(lock);
    changed.wait(hold, [&] { return gated; });
  }
  // Set 1's flood queued first, then one check of set 2 and one of set 3.
  for (int i = 0; i < 3; ++i) {
    pool.Submit([&note, i] { note("set1-" + std::to_string(i)); }, 1);
  }
  CPasswordChecks set2(&pool, [&] { note("set2"); }, [] { return false; }, 2);
  CPasswordChecks set3(&pool, [&] { note("set3"); }, [] { return false; }, 3);
  for (CPasswordChecks* lane : {&set2, &set3}) {
    lane->Add(Login(lane == &set2 ? 2 : 3, "u1"));
    for (const auto& c : lane->Unsubmitted()) lane->Submit(c);
  }
  std::unique_lock<std::mutex> hold(lock);
  open = true;
  changed.notify_all();
  changed.wait(hold, [&] { return ran.size() == 5; });
  EXPECT_EQ(ran, (std::vector<std::string>{"set1-0", "set2", "set3", "set1-1", "set1-2"}));
}

// On the pool, a lane hands over no more checks than the pool has threads (the others
// wait until one of its checks has ended, so that they are read just before their work),
// and a try held by its delay is handed over in the pass that the pool asks for once the
// delay has passed.
TEST(PasswordChecks, OnThePoolALaneKeepsToItsThreadsAndIsWokenAtTheDelaysEnd) {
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
      },
      1);
  const auto release = [&](int count, int until_ended) {
    std::unique_lock<std::mutex> hold(lock);
    released += count;
    changed.notify_all();
    changed.wait(hold, [&] { return ended >= until_ended; });
  };
  std::vector<std::shared_ptr<PendingCheck>> all;
  for (int i = 0; i < 5; ++i) {
    all.push_back(Login(1, "u" + std::to_string(i)));
    checks.Add(all.back());
  }
  std::vector<std::shared_ptr<PendingCheck>> handed = checks.Unsubmitted();
  ASSERT_EQ(Ids(handed), (std::vector<const PendingCheck*>{all[0].get(), all[1].get()}));
  for (const auto& c : handed) checks.Submit(c);
  EXPECT_TRUE(checks.Unsubmitted().empty());
  release(1, 1);
  handed = checks.Unsubmitted();
  ASSERT_EQ(Ids(handed), (std::vector<const PendingCheck*>{all[2].get()}));
  for (const auto& c : handed) checks.Submit(c);
  release(2, 3);
  for (const auto& c : checks.Unsubmitted()) checks.Submit(c);
  release(2, 5);
  for (const auto& c : all) EXPECT_TRUE(c->done.load());
  for (const auto& c : checks.Ready()) checks.Remove(c.get());
  ASSERT_TRUE(checks.empty());

  // u0 has failed (the hook refused it): its next try waits for the delay, and the pool
  // wakes the lane once it has passed.
  auto next = Login(1, "u0");
  checks.Add(next);
  EXPECT_TRUE(checks.Unsubmitted().empty());
  const Clock::time_point end = checks.NextDelayEnd();
  ASSERT_NE(end, Clock::time_point::max());
  checks.AwaitDelays();
  {
    std::unique_lock<std::mutex> hold(lock);
    changed.wait(hold, [&] { return ended == 6; });
  }
  EXPECT_GE(Clock::now(), end);
  handed = checks.Unsubmitted();
  ASSERT_EQ(Ids(handed), (std::vector<const PendingCheck*>{next.get()}));
  checks.Submit(next);
  release(1, 7);
  EXPECT_TRUE(next->done.load());
}

}  // namespace
