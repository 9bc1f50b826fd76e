#include "platform/password_hash.h"

#include <gtest/gtest.h>

#include <argon2.h>

#include <atomic>
#include <chrono>
#include <new>
#include <string>
#include <thread>
#include <vector>

namespace {

// Hashes that the stored credentials of earlier releases hold, made by the library those
// used: each verifies its password, and only it, unchanged.
TEST(PasswordHash, StoredHashesOfEarlierReleasesVerify) {
  const struct Case {
    const char* hash;
    std::string password;
  } cases[] = {
      {"$argon2id$v=19$m=16384,t=2,p=1$+0X4e2aug/sYdgx4rM2yhw$pZ0qMpq+eL0Y0TdC8fVLvXqOQXUSy93tFa5uEbBFOg4", "right"},
      {"$argon2id$v=19$m=16384,t=2,p=1$Z622sp9rgvHwMDg1NdgQGQ$sDSko7IVjMwkY8RsXJlXaw8AKHzZqOgS0J0IAYnhM1E", ""},
      {"$argon2id$v=19$m=16384,t=2,p=1$exYxyGFCvIJr2FeRRONHMg$FIZgkUaoagsqLjZ0unwVVCyTiaxp5cO5GZfR2x8mSzI",
       "\xc3\xdc\xc2\xeb pw 123"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hash);
    EXPECT_TRUE(plat::VerifyPassword(c.hash, c.password));
    EXPECT_FALSE(plat::VerifyPassword(c.hash, c.password + "x"));
    EXPECT_FALSE(plat::VerifyPassword(c.hash, "wrong"));
  }
}

// A hash of ours is self-describing, in the form the earlier releases stored, salted anew
// each time, and verifies its password alone.
TEST(PasswordHash, HashesVerifyTheirPasswordAlone) {
  const std::string a = plat::HashPassword("secret");
  const std::string b = plat::HashPassword("secret");
  EXPECT_EQ(a.rfind("$argon2id$v=19$m=16384,t=2,p=1$", 0), 0u) << a;
  EXPECT_EQ(a.size(), std::string("$argon2id$v=19$m=16384,t=2,p=1$").size() + 22 + 1 + 43) << a;
  EXPECT_NE(a, b);
  EXPECT_TRUE(plat::VerifyPassword(a, "secret"));
  EXPECT_TRUE(plat::VerifyPassword(b, "secret"));
  EXPECT_FALSE(plat::VerifyPassword(a, "Secret"));
  EXPECT_FALSE(plat::VerifyPassword(a, ""));
}

// Anything but a well-formed hash within the bound of costs matches nothing, and costs nothing.
TEST(PasswordHash, AnythingElseMatchesNothing) {
  const std::string good =
      "$argon2id$v=19$m=16384,t=2,p=1$+0X4e2aug/sYdgx4rM2yhw$pZ0qMpq+eL0Y0TdC8fVLvXqOQXUSy93tFa5uEbBFOg4";
  const std::string texts[] = {
      "",
      "right",
      "$argon2i$v=19$m=16384,t=2,p=1$+0X4e2aug/sYdgx4rM2yhw$pZ0qMpq+eL0Y0TdC8fVLvXqOQXUSy93tFa5uEbBFOg4",
      "$argon2id$v=16$m=16384,t=2,p=1$+0X4e2aug/sYdgx4rM2yhw$pZ0qMpq+eL0Y0TdC8fVLvXqOQXUSy93tFa5uEbBFOg4",
      "$argon2id$v=19$m=99999999,t=2,p=1$+0X4e2aug/sYdgx4rM2yhw$pZ0qMpq+eL0Y0TdC8fVLvXqOQXUSy93tFa5uEbBFOg4",
      "$argon2id$v=19$m=16384,t=9999,p=1$+0X4e2aug/sYdgx4rM2yhw$pZ0qMpq+eL0Y0TdC8fVLvXqOQXUSy93tFa5uEbBFOg4",
      "$argon2id$v=19$m=016384,t=2,p=1$+0X4e2aug/sYdgx4rM2yhw$pZ0qMpq+eL0Y0TdC8fVLvXqOQXUSy93tFa5uEbBFOg4",
      "$argon2id$v=19$m=16384,t=2,p=1$+0X4e2aug/sYdgx4rM2yhw$pZ0qMpq+eL0Y0TdC8fVLvXqOQXUSy93tFa5uEbBFOg4=",
      "$argon2id$v=19$m=16384,t=2,p=1$+0X4e2aug/sYdgx4rM2yhw$pZ0qMpq+eL0Y0TdC8fVLvXqOQXUSy93tFa5uEbBFOg",
      "$argon2id$v=19$m=16384,t=2,p=1$+0X4e2aug/sYdgx4rM2yhw",
      "$argon2id$v=19$m=16384,t=2,p=1$+0X4e2aug/sYdgx4rM2yhw$pZ0qMpq+eL0Y0TdC8fVLvXqOQXUSy93tFa5uEbBFOg4$",
      good.substr(0, good.size() - 1) + "5",  // stray bits in the last character
      good + std::string(1, '\0'),
      "$argon2id$v=19$m=1048576,t=64,p=1$+0X4e2aug/sYdgx4rM2yhw$pZ0qMpq+eL0Y0TdC8fVLvXqOQXUSy93tFa5uEbBFOg4",
      "$argon2id$v=19$m=65537,t=2,p=1$+0X4e2aug/sYdgx4rM2yhw$pZ0qMpq+eL0Y0TdC8fVLvXqOQXUSy93tFa5uEbBFOg4",
      "$argon2id$v=19$m=16384,t=9,p=1$+0X4e2aug/sYdgx4rM2yhw$pZ0qMpq+eL0Y0TdC8fVLvXqOQXUSy93tFa5uEbBFOg4",
      "$argon2id$v=19$m=16384,t=2,p=0$+0X4e2aug/sYdgx4rM2yhw$pZ0qMpq+eL0Y0TdC8fVLvXqOQXUSy93tFa5uEbBFOg4",
  };
  for (const std::string& text : texts) {
    EXPECT_FALSE(plat::VerifyPassword(text, "right")) << text;
    // A shorter tag is another's well-formed hash, checked and not matched.
    const bool shorter = text == good.substr(0, good.size() - 1);
    EXPECT_EQ(plat::StandingOf(text), shorter ? plat::HashStanding::Foreign : plat::HashStanding::Refused) << text;
  }
  EXPECT_TRUE(plat::VerifyPassword(good, "right"));
}

// The library's own hashes: those of our costs are ours; others within four times our memory
// and passes are foreign, verify, and are told apart so that a right login makes them ours.
TEST(PasswordHash, TheLibrarysHashesStandByTheirCosts) {
  const struct Case {
    uint32_t memory, passes, lanes;
    size_t salt, tag;
    plat::HashStanding standing;
  } cases[] = {
      {16384, 2, 1, 16, 32, plat::HashStanding::Own},     {16384, 2, 1, 8, 32, plat::HashStanding::Foreign},
      {16384, 2, 1, 16, 16, plat::HashStanding::Foreign}, {4096, 3, 1, 16, 32, plat::HashStanding::Foreign},
      {65536, 1, 1, 16, 32, plat::HashStanding::Foreign}, {16384, 8, 1, 16, 32, plat::HashStanding::Foreign},
      {8192, 2, 4, 16, 32, plat::HashStanding::Foreign},  {65600, 1, 1, 16, 32, plat::HashStanding::Refused},
      {1024, 9, 1, 16, 32, plat::HashStanding::Refused},
  };
  for (const Case& c : cases) {
    const std::string salt(c.salt, 's');
    std::vector<char> encoded(argon2_encodedlen(c.passes, c.memory, c.lanes, static_cast<uint32_t>(c.salt),
                                                static_cast<uint32_t>(c.tag), Argon2_id));
    ASSERT_EQ(argon2id_hash_encoded(c.passes, c.memory, c.lanes, "pw", 2, salt.data(), salt.size(), c.tag,
                                    encoded.data(), encoded.size()),
              ARGON2_OK);
    const std::string hash(encoded.data());
    SCOPED_TRACE(hash);
    EXPECT_EQ(plat::StandingOf(hash), c.standing);
    EXPECT_EQ(plat::VerifyPassword(hash, "pw"), c.standing != plat::HashStanding::Refused);
    EXPECT_FALSE(plat::VerifyPassword(hash, "pw2"));
  }
  EXPECT_EQ(plat::StandingOf(plat::HashPassword("x")), plat::HashStanding::Own);
  EXPECT_EQ(argon2id_verify(plat::HashPassword("x").c_str(), "x", 1), ARGON2_OK);
}

// Where memory is short (at most one hash's at once, as under a cap on the address space),
// checks that find none wait for the block a running check gives back, and every right
// password matches; with none running and none to come, a check says so once its deadline
// has passed.
TEST(PasswordHash, AChecksMemoryIsWaitedForWithinItsDeadline) {
  const std::string hash = plat::HashPassword("right");
  plat::LimitHashMemoryBlocks(1);
  std::atomic<int> matched{0}, failed{0};
  std::vector<std::thread> threads;
  const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(5);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      try {
        matched += plat::VerifyPassword(hash, "right", until) ? 1 : 0;
      } catch (const std::bad_alloc&) {
        ++failed;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(matched.load(), 8);
  EXPECT_EQ(failed.load(), 0);
  plat::LimitHashMemoryBlocks(0);
  EXPECT_THROW(plat::VerifyPassword(hash, "right", std::chrono::steady_clock::now()), std::bad_alloc);
  plat::LimitHashMemoryBlocks(SIZE_MAX);
  EXPECT_TRUE(plat::VerifyPassword(hash, "right"));
}

// A hash or a check that finds no memory says so (std::bad_alloc), never a mismatch, and
// the next one on the same thread works again.
TEST(PasswordHash, AFailedAllocationIsNotAMismatch) {
  const std::string hash = plat::HashPassword("right");
  plat::FailNextHashAllocation();
  EXPECT_THROW(plat::VerifyPassword(hash, "right"), std::bad_alloc);
  EXPECT_TRUE(plat::VerifyPassword(hash, "right"));
  plat::FailNextHashAllocation();
  EXPECT_THROW(plat::HashPassword("right"), std::bad_alloc);
  EXPECT_TRUE(plat::VerifyPassword(plat::HashPassword("right"), "right"));
}

// Threads hash beside each other, each with its own memory.
TEST(PasswordHash, ThreadsCheckBesideEachOther) {
  const std::string hash = plat::HashPassword("right");
  std::vector<std::thread> threads;
  std::vector<int> matched(4, 0);
  for (size_t t = 0; t < matched.size(); ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 3; ++i) matched[t] += plat::VerifyPassword(hash, i == 1 ? "wrong" : "right") ? 1 : 0;
    });
  }
  for (std::thread& t : threads) t.join();
  for (int m : matched) EXPECT_EQ(m, 2);
}

}  // namespace
