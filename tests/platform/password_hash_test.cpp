#include "platform/password_hash.h"

#include <gtest/gtest.h>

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

// Anything but a well-formed hash of reasonable cost matches nothing, and costs nothing.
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
  };
  for (const std::string& text : texts) EXPECT_FALSE(plat::VerifyPassword(text, "right")) << text;
  EXPECT_TRUE(plat::VerifyPassword(good, "right"));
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
