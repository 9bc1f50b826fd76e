#include "net/des.h"

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <vector>

#include "net/des_tables.h"

namespace {

// A bit-by-bit reference of the cipher with each of its three departures from standard
// DES as a switch. With every switch off it must reproduce the published DES results,
// which vouches for the shared tables; with every switch on it must match the cipher.
struct Departures {
  bool register_key_schedule;  // PC-1 halves seven bits to a byte, 32-bit rotations
  bool reversed_sbox_bytes;    // S-box output enters P with its bytes reversed
  bool no_final_exchange;      // L16 R16 enter IP-inverse without the exchange
};
constexpr Departures kStandard{false, false, false};
constexpr Departures kVariant{true, true, true};

using Bits = std::vector<int>;

Bits ToBits(uint64_t value, int n) {
  Bits bits(n);
  for (int i = 0; i < n; ++i) bits[i] = static_cast<int>((value >> (n - 1 - i)) & 1);
  return bits;
}

uint64_t FromBits(const Bits& bits) {
  uint64_t value = 0;
  for (int b : bits) value = (value << 1) | static_cast<uint64_t>(b);
  return value;
}

Bits Select(const Bits& in, const uint8_t* table, int n) {
  Bits out(n);
  for (int i = 0; i < n; ++i) out[i] = in[table[i] - 1];
  return out;
}

void RotateLeft(Bits& bits, int from, int width, int by) {
  Bits copy(bits.begin() + from, bits.begin() + from + width);
  for (int i = 0; i < width; ++i) bits[from + i] = copy[(i + by) % width];
}

std::vector<Bits> ReferenceSubkeys(uint64_t key, Departures d) {
  Bits cd = Select(ToBits(key, 64), des_tables::kPC1, 56);
  std::vector<Bits> keys;
  if (!d.register_key_schedule) {
    for (int round = 0; round < 16; ++round) {
      RotateLeft(cd, 0, 28, des_tables::kShifts[round]);
      RotateLeft(cd, 28, 28, des_tables::kShifts[round]);
      keys.push_back(Select(cd, des_tables::kPC2, 48));
    }
    return keys;
  }
  Bits reg(64, 0);
  for (int byte = 0; byte < 8; ++byte) {
    for (int k = 0; k < 7; ++k) reg[8 * byte + k] = cd[7 * byte + k];
  }
  for (int round = 0; round < 16; ++round) {
    RotateLeft(reg, 0, 32, des_tables::kShifts[round]);
    RotateLeft(reg, 32, 32, des_tables::kShifts[round]);
    keys.push_back(Select(reg, des_tables::kPC2, 48));
  }
  return keys;
}

Bits ReferenceF(const Bits& r, const Bits& k, Departures d) {
  Bits e = Select(r, des_tables::kExpansion, 48);
  for (int i = 0; i < 48; ++i) e[i] ^= k[i];
  Bits s;
  for (int box = 0; box < 8; ++box) {
    const int* g = &e[6 * box];
    int row = g[0] * 2 + g[5];
    int column = g[1] * 8 + g[2] * 4 + g[3] * 2 + g[4];
    Bits four = ToBits(des_tables::kSBoxes[box][row * 16 + column], 4);
    s.insert(s.end(), four.begin(), four.end());
  }
  if (d.reversed_sbox_bytes) {
    Bits reversed(32);
    for (int byte = 0; byte < 4; ++byte) {
      for (int k = 0; k < 8; ++k) reversed[8 * byte + k] = s[8 * (3 - byte) + k];
    }
    s = reversed;
  }
  return Select(s, des_tables::kP, 32);
}

uint64_t ReferenceEncrypt(uint64_t key, uint64_t block, Departures d) {
  std::vector<Bits> keys = ReferenceSubkeys(key, d);
  Bits ip = Select(ToBits(block, 64), des_tables::kIP, 64);
  Bits left(ip.begin(), ip.begin() + 32), right(ip.begin() + 32, ip.end());
  for (int round = 0; round < 16; ++round) {
    Bits f = ReferenceF(right, keys[round], d);
    for (int i = 0; i < 32; ++i) f[i] ^= left[i];
    left = std::move(right);
    right = std::move(f);
  }
  const Bits& first = d.no_final_exchange ? left : right;
  const Bits& second = d.no_final_exchange ? right : left;
  Bits joined;
  for (int b : first) joined.push_back(b);
  for (int b : second) joined.push_back(b);
  return FromBits(Select(joined, des_tables::kIPInverse, 64));
}

std::array<uint8_t, 8> Bytes(uint64_t value) {
  std::array<uint8_t, 8> out{};
  for (int i = 7; i >= 0; --i, value >>= 8) out[i] = static_cast<uint8_t>(value);
  return out;
}

uint64_t Value(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | p[i];
  return v;
}

uint64_t Encrypt(uint64_t key, uint64_t block) {
  auto k = Bytes(key);
  auto b = Bytes(block);
  uint8_t out[8];
  DesEncryptBlocks(k.data(), b.data(), out, 1);
  return Value(out);
}

struct Vector {
  uint64_t key, plain, standard_cipher;
};

// Published results of standard DES.
const Vector kStandardVectors[] = {
    {0x133457799BBCDFF1ull, 0x0123456789ABCDEFull, 0x85E813540F0AB405ull},
    {0x0E329232EA6D0D73ull, 0x8787878787878787ull, 0x0000000000000000ull},
    {0x0000000000000000ull, 0x0000000000000000ull, 0x8CA64DE9C1B123A7ull},
    {0xFFFFFFFFFFFFFFFFull, 0xFFFFFFFFFFFFFFFFull, 0x7359B2163E4EDC58ull},
};

TEST(DesCipher, ReferenceReproducesStandardDesWithEveryDepartureOff) {
  for (const Vector& v : kStandardVectors) {
    EXPECT_EQ(ReferenceEncrypt(v.key, v.plain, kStandard), v.standard_cipher) << std::hex << v.key;
  }
}

TEST(DesCipher, DiffersFromStandardDes) {
  for (const Vector& v : kStandardVectors) {
    EXPECT_NE(Encrypt(v.key, v.plain), v.standard_cipher) << std::hex << v.key;
  }
}

TEST(DesCipher, MatchesTheReferenceWithAllThreeDepartures) {
  for (const Vector& v : kStandardVectors) {
    EXPECT_EQ(Encrypt(v.key, v.plain), ReferenceEncrypt(v.key, v.plain, kVariant));
  }
  std::mt19937_64 random(20261217);
  for (int i = 0; i < 200; ++i) {
    uint64_t key = random(), block = random();
    ASSERT_EQ(Encrypt(key, block), ReferenceEncrypt(key, block, kVariant)) << i;
  }
}

TEST(DesCipher, EachDepartureOnItsOwnChangesTheResult) {
  const Vector& v = kStandardVectors[0];
  const uint64_t variant = Encrypt(v.key, v.plain);
  for (Departures missing_one : {Departures{false, true, true}, Departures{true, false, true},
                                 Departures{true, true, false}}) {
    EXPECT_NE(ReferenceEncrypt(v.key, v.plain, missing_one), variant);
  }
}

TEST(DesCipher, DecipheringUndoesEnciphering) {
  std::mt19937_64 random(7);
  std::vector<uint8_t> data(8 * 64);
  for (auto& b : data) b = static_cast<uint8_t>(random());
  for (int i = 0; i < 20; ++i) {
    auto key = Bytes(random());
    std::vector<uint8_t> cipher(data.size()), back(data.size());
    DesEncryptBlocks(key.data(), data.data(), cipher.data(), 64);
    EXPECT_NE(cipher, data);
    DesDecryptBlocks(key.data(), cipher.data(), back.data(), 64);
    EXPECT_EQ(back, data);
  }
}

TEST(DesCipher, LowBitOfEachKeyByteIsUnused) {
  auto key = Bytes(0x133457799BBCDFF1ull);
  auto flipped = key;
  for (size_t i = 0; i < flipped.size(); i += 3) flipped[i] ^= 1;
  const uint8_t block[8] = {'T', 'r', 'a', 'n', 's', 'p', 'o', 'r'};
  uint8_t a[8], b[8];
  DesEncryptBlocks(key.data(), block, a, 1);
  DesEncryptBlocks(flipped.data(), block, b, 1);
  EXPECT_EQ(Value(a), Value(b));
}

TEST(DesCipher, BlocksAreEncipheredOnTheirOwnAndInPlace) {
  auto key = Bytes(0x0123456789ABCDEFull);
  uint8_t two[16] = {1, 2, 3, 4, 5, 6, 7, 8, 1, 2, 3, 4, 5, 6, 7, 8};
  uint8_t copy[16];
  std::copy(two, two + 16, copy);
  DesEncryptBlocks(key.data(), two, two, 2);  // same area in and out
  EXPECT_EQ(Value(two), Value(two + 8));
  EXPECT_EQ(Value(two), Encrypt(0x0123456789ABCDEFull, Value(copy)));
}

TEST(DesCipher, CountZeroOrLessLeavesTheOutputUntouched) {
  auto key = Bytes(1);
  const uint8_t in[8] = {9, 9, 9, 9, 9, 9, 9, 9};
  for (int count : {0, -1}) {
    uint8_t out[8] = {0};
    DesEncryptBlocks(key.data(), in, out, count);
    DesDecryptBlocks(key.data(), in, out, count);
    EXPECT_EQ(Value(out), 0u);
  }
}

}  // namespace
