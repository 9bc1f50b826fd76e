#include "net/des.h"

#include "net/des_tables.h"

namespace {

using namespace des_tables;

// Picks bits of the `in_bits`-wide value `in` by the 1-based numbers in `table`, most
// significant first.
uint64_t Permute(uint64_t in, int in_bits, const uint8_t* table, int out_bits) {
  uint64_t out = 0;
  for (int i = 0; i < out_bits; ++i) out = (out << 1) | ((in >> (in_bits - table[i])) & 1u);
  return out;
}

uint32_t RotateLeft(uint32_t word, int bits) { return (word << bits) | (word >> (32 - bits)); }

// Seven bits of a 28-bit half to each of four bytes, in their seven high bits.
uint32_t SpreadHalf(uint32_t half28) {
  uint32_t word = 0;
  for (int j = 0; j < 4; ++j) word = (word << 8) | (((half28 >> (21 - 7 * j)) & 0x7Fu) << 1);
  return word;
}

struct Subkeys {
  uint64_t k[16];
};

// The key schedule: the PC-1 halves laid out seven bits to a byte in a 64-bit register
// whose two 32-bit words rotate whole, zero bits included; PC-2 reads that register.
Subkeys MakeSubkeys(const uint8_t key[8]) {
  uint64_t key64 = 0;
  for (int i = 0; i < 8; ++i) key64 = (key64 << 8) | key[i];
  uint64_t cd = Permute(key64, 64, kPC1, 56);
  uint32_t high = SpreadHalf(static_cast<uint32_t>(cd >> 28) & 0x0FFFFFFFu);
  uint32_t low = SpreadHalf(static_cast<uint32_t>(cd) & 0x0FFFFFFFu);
  Subkeys keys;
  for (int round = 0; round < 16; ++round) {
    high = RotateLeft(high, kShifts[round]);
    low = RotateLeft(low, kShifts[round]);
    uint64_t reg = (static_cast<uint64_t>(high) << 32) | low;
    keys.k[round] = Permute(reg, 64, kPC2, 48);
  }
  return keys;
}

// The round function; the S-box output enters P with its four bytes in reverse order.
uint32_t Feistel(uint32_t r, uint64_t subkey) {
  uint64_t e = Permute(r, 32, kExpansion, 48) ^ subkey;
  uint32_t s = 0;
  for (int box = 0; box < 8; ++box) {
    unsigned six = static_cast<unsigned>(e >> (42 - 6 * box)) & 0x3Fu;
    unsigned row = ((six >> 4) & 2u) | (six & 1u);
    unsigned column = (six >> 1) & 0xFu;
    s = (s << 4) | kSBoxes[box][row * 16 + column];
  }
  uint32_t reversed = (s >> 24) | ((s >> 8) & 0xFF00u) | ((s << 8) & 0xFF0000u) | (s << 24);
  return static_cast<uint32_t>(Permute(reversed, 32, kP, 32));
}

uint64_t LoadBlock(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | p[i];
  return v;
}

void StoreBlock(uint64_t v, uint8_t* p) {
  for (int i = 7; i >= 0; --i) {
    p[i] = static_cast<uint8_t>(v);
    v >>= 8;
  }
}

// One block; the halves are not exchanged after the last round, in either direction.
uint64_t CipherBlock(const Subkeys& keys, uint64_t block, bool decipher) {
  uint64_t ip = Permute(block, 64, kIP, 64);
  uint32_t left = static_cast<uint32_t>(ip >> 32);
  uint32_t right = static_cast<uint32_t>(ip);
  if (!decipher) {
    for (int i = 0; i < 16; ++i) {
      uint32_t next = left ^ Feistel(right, keys.k[i]);
      left = right;
      right = next;
    }
  } else {
    for (int i = 15; i >= 0; --i) {
      uint32_t previous = right ^ Feistel(left, keys.k[i]);
      right = left;
      left = previous;
    }
  }
  return Permute((static_cast<uint64_t>(left) << 32) | right, 64, kIPInverse, 64);
}

void CipherBlocks(const uint8_t key[8], const uint8_t* input, uint8_t* output, int count,
                  bool decipher) {
  if (count <= 0) return;
  const Subkeys keys = MakeSubkeys(key);
  for (int b = 0; b < count; ++b) {
    uint64_t block = LoadBlock(input + 8 * b);
    StoreBlock(CipherBlock(keys, block, decipher), output + 8 * b);
  }
}

}  // namespace

void DesEncryptBlocks(const uint8_t key[8], const uint8_t* input, uint8_t* output, int count) {
  CipherBlocks(key, input, output, count, false);
}

void DesDecryptBlocks(const uint8_t key[8], const uint8_t* input, uint8_t* output, int count) {
  CipherBlocks(key, input, output, count, true);
}
