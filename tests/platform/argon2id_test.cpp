#include "platform/argon2id.h"

#include <argon2.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using plat::argon2id::Bytes;
using plat::argon2id::Cost;

struct Aligned {
  explicit Aligned(size_t size) : data(static_cast<uint8_t*>(std::aligned_alloc(64, (size + 63) / 64 * 64))) {}
  ~Aligned() { std::free(data); }
  uint8_t* data;
};

Bytes Of(const std::string& s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

std::string Hex(const std::vector<uint8_t>& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (uint8_t b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

std::vector<uint8_t> Ours(const Cost& cost, const std::string& password, const std::string& salt, size_t size,
                          const std::string& secret = "", const std::string& data = "") {
  Aligned memory(plat::argon2id::MemoryBytes(cost));
  std::vector<uint8_t> out(size);
  plat::argon2id::Hash(cost, Of(password), Of(salt), memory.data, out.data(), out.size(), Of(secret), Of(data));
  return out;
}

std::vector<uint8_t> Library(const Cost& cost, const std::string& password, const std::string& salt, size_t size,
                             const std::string& secret, const std::string& data) {
  std::vector<uint8_t> out(size);
  std::string pwd = password, slt = salt, key = secret, ad = data;
  argon2_context c{};
  c.out = out.data();
  c.outlen = static_cast<uint32_t>(size);
  c.pwd = reinterpret_cast<uint8_t*>(pwd.data());
  c.pwdlen = static_cast<uint32_t>(pwd.size());
  c.salt = reinterpret_cast<uint8_t*>(slt.data());
  c.saltlen = static_cast<uint32_t>(slt.size());
  c.secret = key.empty() ? nullptr : reinterpret_cast<uint8_t*>(key.data());
  c.secretlen = static_cast<uint32_t>(key.size());
  c.ad = ad.empty() ? nullptr : reinterpret_cast<uint8_t*>(ad.data());
  c.adlen = static_cast<uint32_t>(ad.size());
  c.t_cost = cost.passes;
  c.m_cost = cost.memoryKiB;
  c.lanes = cost.lanes;
  c.threads = 1;
  c.version = ARGON2_VERSION_13;
  EXPECT_EQ(argon2_ctx(&c, Argon2_id), ARGON2_OK);
  return out;
}

class Argon2idTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { plat::argon2id::UsePortableCode(GetParam()); }
  void TearDown() override { plat::argon2id::UsePortableCode(false); }
};

// The test vector of RFC 9106 (5.3): a secret and associated data, four lanes.
TEST_P(Argon2idTest, TheStandardsVectorIsMet) {
  const std::vector<uint8_t> tag = Ours({32, 3, 4}, std::string(32, '\x01'), std::string(16, '\x02'), 32,
                                        std::string(8, '\x03'), std::string(12, '\x04'));
  EXPECT_EQ(Hex(tag), "0d640df58d78766c08c037a34a8b53c9d01ef0452d75b65eb52520e96b01e659");
}

// Every path of the blocks' filling and of the long digest against another implementation:
// lanes referencing one another, memory not a multiple of four lanes' slices, one pass and
// many, segments past one block of addresses, tags shorter and longer than a digest, empty
// and long inputs.
TEST_P(Argon2idTest, MatchesAnotherImplementationAcrossCosts) {
  const struct Case {
    Cost cost;
    size_t tag;
    std::string password, salt, secret, data;
  } cases[] = {
      {{8, 1, 1}, 4, "", "saltsalt", "", ""},
      {{16384, 2, 1}, 32, "right", "0123456789abcdef", "", ""},
      {{1024, 3, 2}, 64, "pw", "somesalt", "", ""},
      {{1037, 1, 3}, 65, std::string(200, 'p'), std::string(40, 's'), "", ""},
      {{2048, 2, 4}, 100, "x", "saltsaltsalt", "key", "associated"},
      {{520, 4, 1}, 1024, "long tag", "saltsalt", "", ""},
      {{64, 1, 8}, 16, "\xc3\xdc\xc2\xeb", std::string(16, '\0'), "", ""},
      {{4096, 2, 2}, 32, "two lanes", "segments past one block of addresses", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.cost.memoryKiB) + " KiB, t=" + std::to_string(c.cost.passes) +
                 ", p=" + std::to_string(c.cost.lanes) + ", tag " + std::to_string(c.tag));
    EXPECT_EQ(Hex(Ours(c.cost, c.password, c.salt, c.tag, c.secret, c.data)),
              Hex(Library(c.cost, c.password, c.salt, c.tag, c.secret, c.data)));
  }
}

// The memory it was given holds nothing of the hash once it returns.
TEST_P(Argon2idTest, ItsMemoryIsWipedAfterwards) {
  const Cost cost{256, 2, 2};
  const size_t size = plat::argon2id::MemoryBytes(cost);
  ASSERT_EQ(size, 256u * 1024);
  Aligned memory(size);
  std::vector<uint8_t> out(32);
  const std::string pw = "pw", salt = "saltsalt";
  plat::argon2id::Hash(cost, Of(pw), Of(salt), memory.data, out.data(), out.size());
  size_t left = 0;
  for (size_t i = 0; i < size; ++i) left += memory.data[i] != 0;
  EXPECT_EQ(left, 0u);
}

// A cost out of range has no memory and is refused, as are a tag too short and memory that
// the vector code cannot take.
TEST(Argon2id, WhatIsOutOfRangeIsRefused) {
  const Cost refused[] = {{8, 1, 0}, {8, 0, 1}, {7, 1, 1}, {63, 1, 8}, {1u << 20, 1, 1u << 24}, {64, 1, 1u << 30}};
  for (const Cost& cost : refused) {
    SCOPED_TRACE(std::to_string(cost.memoryKiB) + " KiB, t=" + std::to_string(cost.passes) +
                 ", p=" + std::to_string(cost.lanes));
    EXPECT_EQ(plat::argon2id::MemoryBytes(cost), 0u);
    Aligned memory(1024 * 1024);
    uint8_t out[32];
    EXPECT_THROW(plat::argon2id::Hash(cost, {}, {}, memory.data, out, sizeof out), std::invalid_argument);
  }
  // Whole slices of each lane: 4 lanes of 4 slices of 64 blocks from 1,037 KiB.
  EXPECT_EQ(plat::argon2id::MemoryBytes({1037, 1, 4}), 1024u * 1024);
  Aligned memory(plat::argon2id::MemoryBytes({8, 1, 1}) + 16);
  uint8_t out[32];
  EXPECT_THROW(plat::argon2id::Hash({8, 1, 1}, {}, {}, memory.data, out, 3), std::invalid_argument);
  EXPECT_THROW(plat::argon2id::Hash({8, 1, 1}, {}, {}, memory.data + 8, out, sizeof out), std::invalid_argument);
}

INSTANTIATE_TEST_SUITE_P(Code, Argon2idTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "Portable" : "Vector";
                         });

}  // namespace
