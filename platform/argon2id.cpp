#include "platform/argon2id.h"

#include <algorithm>
#include <atomic>
#include <utility>
#include <cstring>
#include <stdexcept>
#include <string.h>  // explicit_bzero

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define LEDGER_ARGON2_X86 1
#endif

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "blocks are read as little-endian words");

namespace plat::argon2id {
namespace {

// ---- BLAKE2b (RFC 7693), unkeyed, digests of 1 to 64 bytes ----

constexpr uint64_t kIv[8] = {0x6a09e667f3bcc908ULL, 0xbb67ae8584caa73bULL, 0x3c6ef372fe94f82bULL,
                             0xa54ff53a5f1d36f1ULL, 0x510e527fade682d1ULL, 0x9b05688c2b3e6c1fULL,
                             0x1f83d9abfb41bd6bULL, 0x5be0cd19137e2179ULL};

constexpr uint8_t kSigma[12][16] = {
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, {14, 10, 4, 8, 9, 15, 13, 6, 1, 12, 0, 2, 11, 7, 5, 3},
    {11, 8, 12, 0, 5, 2, 15, 13, 10, 14, 3, 6, 7, 1, 9, 4}, {7, 9, 3, 1, 13, 12, 11, 14, 2, 6, 5, 10, 4, 0, 15, 8},
    {9, 0, 5, 7, 2, 4, 10, 15, 14, 1, 11, 12, 6, 8, 3, 13}, {2, 12, 6, 10, 0, 11, 8, 3, 4, 13, 7, 5, 15, 14, 1, 9},
    {12, 5, 1, 15, 14, 13, 4, 10, 0, 7, 6, 3, 9, 2, 8, 11}, {13, 11, 7, 14, 12, 1, 3, 9, 5, 0, 15, 4, 8, 6, 2, 10},
    {6, 15, 14, 9, 11, 3, 0, 8, 12, 2, 13, 7, 1, 4, 10, 5}, {10, 2, 8, 4, 7, 6, 1, 5, 15, 11, 9, 14, 3, 12, 13, 0},
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, {14, 10, 4, 8, 9, 15, 13, 6, 1, 12, 0, 2, 11, 7, 5, 3},
};

inline uint64_t Rotr(uint64_t x, int n) { return (x >> n) | (x << (64 - n)); }

inline uint64_t Load64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

class Blake2b {
 public:
  explicit Blake2b(size_t digest) : digest_(digest) {
    std::memcpy(h_, kIv, sizeof h_);
    h_[0] ^= 0x01010000ULL ^ digest;
  }
  Blake2b& Update(const void* data, size_t size) {
    const auto* in = static_cast<const uint8_t*>(data);
    while (size > 0) {
      // The last block is compressed only at the end, marked as the last.
      if (filled_ == sizeof buffer_) {
        counted_ += sizeof buffer_;
        Compress(false);
        filled_ = 0;
      }
      const size_t n = std::min(size, sizeof buffer_ - filled_);
      std::memcpy(buffer_ + filled_, in, n);
      filled_ += n;
      in += n;
      size -= n;
    }
    return *this;
  }
  Blake2b& Update32(uint32_t value) {
    const uint8_t le[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                           static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
    return Update(le, sizeof le);
  }
  void Final(uint8_t* out) {
    counted_ += filled_;
    std::memset(buffer_ + filled_, 0, sizeof buffer_ - filled_);
    Compress(true);
    uint8_t bytes[64];
    std::memcpy(bytes, h_, sizeof bytes);
    std::memcpy(out, bytes, digest_);
    explicit_bzero(bytes, sizeof bytes);
    explicit_bzero(buffer_, sizeof buffer_);
    explicit_bzero(h_, sizeof h_);
  }

 private:
  void Compress(bool last) {
    uint64_t m[16];
    for (int i = 0; i < 16; ++i) m[i] = Load64(buffer_ + 8 * i);
    uint64_t v[16];
    for (int i = 0; i < 8; ++i) {
      v[i] = h_[i];
      v[i + 8] = kIv[i];
    }
    v[12] ^= counted_;  // the byte count stays far below 2^64: its high word is 0
    if (last) v[14] = ~v[14];
    auto g = [&v](int a, int b, int c, int d, uint64_t x, uint64_t y) {
      v[a] = v[a] + v[b] + x;
      v[d] = Rotr(v[d] ^ v[a], 32);
      v[c] = v[c] + v[d];
      v[b] = Rotr(v[b] ^ v[c], 24);
      v[a] = v[a] + v[b] + y;
      v[d] = Rotr(v[d] ^ v[a], 16);
      v[c] = v[c] + v[d];
      v[b] = Rotr(v[b] ^ v[c], 63);
    };
    for (const auto& s : kSigma) {
      g(0, 4, 8, 12, m[s[0]], m[s[1]]);
      g(1, 5, 9, 13, m[s[2]], m[s[3]]);
      g(2, 6, 10, 14, m[s[4]], m[s[5]]);
      g(3, 7, 11, 15, m[s[6]], m[s[7]]);
      g(0, 5, 10, 15, m[s[8]], m[s[9]]);
      g(1, 6, 11, 12, m[s[10]], m[s[11]]);
      g(2, 7, 8, 13, m[s[12]], m[s[13]]);
      g(3, 4, 9, 14, m[s[14]], m[s[15]]);
    }
    for (int i = 0; i < 8; ++i) h_[i] ^= v[i] ^ v[i + 8];
    explicit_bzero(m, sizeof m);
    explicit_bzero(v, sizeof v);
  }

  size_t digest_;
  uint64_t h_[8];
  uint8_t buffer_[128] = {};
  size_t filled_ = 0;
  uint64_t counted_ = 0;
};

// H': a digest of any length from BLAKE2b's, its length first in what is hashed.
void LongHash(uint8_t* out, size_t size, const uint8_t* in, size_t in_size) {
  if (size <= 64) {
    Blake2b(size).Update32(static_cast<uint32_t>(size)).Update(in, in_size).Final(out);
    return;
  }
  uint8_t v[64];
  Blake2b(64).Update32(static_cast<uint32_t>(size)).Update(in, in_size).Final(v);
  std::memcpy(out, v, 32);
  out += 32;
  size_t left = size - 32;
  while (left > 64) {
    Blake2b(64).Update(v, sizeof v).Final(v);
    std::memcpy(out, v, 32);
    out += 32;
    left -= 32;
  }
  Blake2b(left).Update(v, sizeof v).Final(out);
  explicit_bzero(v, sizeof v);
}

// ---- The blocks ----

constexpr size_t kWords = 128;  // of a block of 1 KiB
constexpr uint32_t kSlices = 4;
constexpr uint32_t kAddressesInBlock = 128;
constexpr uint64_t kType = 2;  // Argon2id

// Aligned for the vector loads and stores.
struct alignas(16) Block {
  uint64_t v[kWords];
};

// The permutation P of the compression on 16 words, their order that of RFC 9106.
inline uint64_t BlaMka(uint64_t x, uint64_t y) {
  return x + y + 2 * static_cast<uint64_t>(static_cast<uint32_t>(x)) * static_cast<uint32_t>(y);
}

inline void Mix(uint64_t& a, uint64_t& b, uint64_t& c, uint64_t& d) {
  a = BlaMka(a, b);
  d = Rotr(d ^ a, 32);
  c = BlaMka(c, d);
  b = Rotr(b ^ c, 24);
  a = BlaMka(a, b);
  d = Rotr(d ^ a, 16);
  c = BlaMka(c, d);
  b = Rotr(b ^ c, 63);
}

// The 16 words at v[at(0)], ..., v[at(15)].
template <typename At>
inline void Permute(uint64_t* v, At at) {
  Mix(v[at(0)], v[at(4)], v[at(8)], v[at(12)]);
  Mix(v[at(1)], v[at(5)], v[at(9)], v[at(13)]);
  Mix(v[at(2)], v[at(6)], v[at(10)], v[at(14)]);
  Mix(v[at(3)], v[at(7)], v[at(11)], v[at(15)]);
  Mix(v[at(0)], v[at(5)], v[at(10)], v[at(15)]);
  Mix(v[at(1)], v[at(6)], v[at(11)], v[at(12)]);
  Mix(v[at(2)], v[at(7)], v[at(8)], v[at(13)]);
  Mix(v[at(3)], v[at(4)], v[at(9)], v[at(14)]);
}

// next = G(prev, ref), XORed into what next held when `keep` (the passes after the first).
void FillPortable(const Block& prev, const Block& ref, Block& next, bool keep) {
  Block r;
  Block t;
  for (size_t i = 0; i < kWords; ++i) {
    r.v[i] = prev.v[i] ^ ref.v[i];
    t.v[i] = keep ? r.v[i] ^ next.v[i] : r.v[i];
  }
  // The rows: 16 words in a row; the columns: pairs of words 16 apart.
  for (size_t row = 0; row < 8; ++row) {
    Permute(r.v, [row](int k) { return 16 * row + k; });
  }
  for (size_t col = 0; col < 8; ++col) {
    Permute(r.v, [col](int k) { return 2 * col + 16 * (k / 2) + (k % 2); });
  }
  for (size_t i = 0; i < kWords; ++i) next.v[i] = r.v[i] ^ t.v[i];
}

#ifdef LEDGER_ARGON2_X86

#define LEDGER_SSSE3 __attribute__((target("ssse3")))
#define LEDGER_SSSE3_INLINE __attribute__((target("ssse3"), always_inline)) inline

LEDGER_SSSE3_INLINE __m128i BlaMka(__m128i x, __m128i y) {
  const __m128i z = _mm_mul_epu32(x, y);
  return _mm_add_epi64(_mm_add_epi64(x, y), _mm_add_epi64(z, z));
}

LEDGER_SSSE3_INLINE __m128i Rotr32(__m128i x) { return _mm_shuffle_epi32(x, _MM_SHUFFLE(2, 3, 0, 1)); }
LEDGER_SSSE3_INLINE __m128i Rotr24(__m128i x) {
  return _mm_shuffle_epi8(x, _mm_setr_epi8(3, 4, 5, 6, 7, 0, 1, 2, 11, 12, 13, 14, 15, 8, 9, 10));
}
LEDGER_SSSE3_INLINE __m128i Rotr16(__m128i x) {
  return _mm_shuffle_epi8(x, _mm_setr_epi8(2, 3, 4, 5, 6, 7, 0, 1, 10, 11, 12, 13, 14, 15, 8, 9));
}
LEDGER_SSSE3_INLINE __m128i Rotr63(__m128i x) { return _mm_xor_si128(_mm_srli_epi64(x, 63), _mm_add_epi64(x, x)); }

// Mix on two words of each of a, b, c and d at once.
LEDGER_SSSE3_INLINE void Mix(__m128i& a, __m128i& b, __m128i& c, __m128i& d) {
  a = BlaMka(a, b);
  d = Rotr32(_mm_xor_si128(d, a));
  c = BlaMka(c, d);
  b = Rotr24(_mm_xor_si128(b, c));
  a = BlaMka(a, b);
  d = Rotr16(_mm_xor_si128(d, a));
  c = BlaMka(c, d);
  b = Rotr63(_mm_xor_si128(b, c));
}

// The four words of (x0, x1) moved one place towards the first (the first to the end), or
// one place towards the last.
LEDGER_SSSE3_INLINE void RotateDown(__m128i& x0, __m128i& x1) {
  const __m128i t = _mm_alignr_epi8(x1, x0, 8);
  x1 = _mm_alignr_epi8(x0, x1, 8);
  x0 = t;
}
LEDGER_SSSE3_INLINE void RotateUp(__m128i& x0, __m128i& x1) {
  const __m128i t = _mm_alignr_epi8(x0, x1, 8);
  x1 = _mm_alignr_epi8(x1, x0, 8);
  x0 = t;
}

// P on eight registers s[i0], ..., s[i7] (two words each, the words in P's order): the
// columns of the 4x4 matrix of words, then its diagonals, which the registers reach by
// turning the rows b, c and d by one, two and three words, and back.
LEDGER_SSSE3_INLINE void Permute(__m128i* s, int i0, int i1, int i2, int i3, int i4, int i5, int i6, int i7) {
  __m128i a0 = s[i0], a1 = s[i1], b0 = s[i2], b1 = s[i3], c0 = s[i4], c1 = s[i5], d0 = s[i6], d1 = s[i7];
  Mix(a0, b0, c0, d0);
  Mix(a1, b1, c1, d1);
  RotateDown(b0, b1);
  std::swap(c0, c1);
  RotateUp(d0, d1);
  Mix(a0, b0, c0, d0);
  Mix(a1, b1, c1, d1);
  RotateUp(b0, b1);
  std::swap(c0, c1);
  RotateDown(d0, d1);
  s[i0] = a0;
  s[i1] = a1;
  s[i2] = b0;
  s[i3] = b1;
  s[i4] = c0;
  s[i5] = c1;
  s[i6] = d0;
  s[i7] = d1;
}

LEDGER_SSSE3 void FillSsse3(const Block& prev, const Block& ref, Block& next, bool keep) {
  __m128i r[64];
  __m128i t[64];
  const auto* p = reinterpret_cast<const __m128i*>(prev.v);
  const auto* q = reinterpret_cast<const __m128i*>(ref.v);
  auto* n = reinterpret_cast<__m128i*>(next.v);
  for (int i = 0; i < 64; ++i) {
    r[i] = _mm_xor_si128(_mm_load_si128(p + i), _mm_load_si128(q + i));
    t[i] = keep ? _mm_xor_si128(r[i], _mm_load_si128(n + i)) : r[i];
  }
  for (int row = 0; row < 8; ++row) {
    const int b = 8 * row;
    Permute(r, b, b + 1, b + 2, b + 3, b + 4, b + 5, b + 6, b + 7);
  }
  for (int col = 0; col < 8; ++col) {
    Permute(r, col, col + 8, col + 16, col + 24, col + 32, col + 40, col + 48, col + 56);
  }
  for (int i = 0; i < 64; ++i) _mm_store_si128(n + i, _mm_xor_si128(r[i], t[i]));
}

using FillFunction = void (*)(const Block&, const Block&, Block&, bool);

FillFunction VectorFill() { return __builtin_cpu_supports("ssse3") ? FillSsse3 : FillPortable; }

#else

using FillFunction = void (*)(const Block&, const Block&, Block&, bool);
FillFunction VectorFill() { return FillPortable; }

#endif

std::atomic<bool> g_portable{false};

struct Instance {
  Block* memory;
  uint32_t lanes;
  uint32_t laneLength;
  uint32_t segmentLength;
  uint32_t passes;
  FillFunction fill;
};

// The block that block `index` of the segment takes beside the one before it, from the
// 32 low bits of its pseudo-random word and the area it may reference.
uint32_t ReferenceIndex(const Instance& in, uint32_t pass, uint32_t slice, uint32_t index, uint32_t random,
                        bool same_lane) {
  uint32_t area;
  if (pass == 0) {
    if (slice == 0) {
      area = index - 1;
    } else if (same_lane) {
      area = slice * in.segmentLength + index - 1;
    } else {
      area = slice * in.segmentLength - (index == 0 ? 1 : 0);
    }
  } else if (same_lane) {
    area = in.laneLength - in.segmentLength + index - 1;
  } else {
    area = in.laneLength - in.segmentLength - (index == 0 ? 1 : 0);
  }
  uint64_t x = random;
  x = (x * x) >> 32;
  const uint64_t relative = area - 1 - ((static_cast<uint64_t>(area) * x) >> 32);
  const uint32_t start = pass != 0 && slice != kSlices - 1 ? (slice + 1) * in.segmentLength : 0;
  return static_cast<uint32_t>((start + relative) % in.laneLength);
}

void FillSegment(const Instance& in, uint32_t pass, uint32_t lane, uint32_t slice) {
  // The first half of the first pass takes its references from a counter, not from the
  // blocks (so that its memory reads tell nothing of the password).
  const bool independent = pass == 0 && slice < kSlices / 2;
  Block zero{};
  Block input{};
  Block addresses{};
  if (independent) {
    input.v[0] = pass;
    input.v[1] = lane;
    input.v[2] = slice;
    input.v[3] = static_cast<uint64_t>(in.laneLength) * in.lanes;
    input.v[4] = in.passes;
    input.v[5] = kType;
  }
  auto next_addresses = [&] {
    ++input.v[6];
    in.fill(zero, input, addresses, false);
    in.fill(zero, addresses, addresses, false);
  };
  uint32_t start = 0;
  if (pass == 0 && slice == 0) {
    start = 2;  // the first two blocks of each lane are made from the seed
    if (independent) next_addresses();
  }
  Block* lane_blocks = in.memory + static_cast<size_t>(lane) * in.laneLength;
  for (uint32_t i = start; i < in.segmentLength; ++i) {
    const uint32_t current = slice * in.segmentLength + i;
    const uint32_t previous = current == 0 ? in.laneLength - 1 : current - 1;
    uint64_t random;
    if (independent) {
      if (i % kAddressesInBlock == 0) next_addresses();
      random = addresses.v[i % kAddressesInBlock];
    } else {
      random = lane_blocks[previous].v[0];
    }
    uint32_t ref_lane = static_cast<uint32_t>((random >> 32) % in.lanes);
    if (pass == 0 && slice == 0) ref_lane = lane;
    const uint32_t ref_index =
        ReferenceIndex(in, pass, slice, i, static_cast<uint32_t>(random), ref_lane == lane);
    const Block& ref = in.memory[static_cast<size_t>(ref_lane) * in.laneLength + ref_index];
    in.fill(lane_blocks[previous], ref, lane_blocks[current], pass > 0);
  }
  explicit_bzero(&input, sizeof input);
  explicit_bzero(&addresses, sizeof addresses);
}

bool InRange(const Cost& cost) {
  return cost.lanes >= 1 && cost.lanes < (1u << 24) && cost.passes >= 1 &&
         cost.memoryKiB >= uint64_t{2} * kSlices * cost.lanes;
}

// The blocks of a lane: the memory's whole slices, shared out between the lanes.
uint32_t LaneLength(const Cost& cost) {
  return static_cast<uint32_t>(cost.memoryKiB / (uint64_t{kSlices} * cost.lanes) * kSlices);
}

}  // namespace

size_t MemoryBytes(const Cost& cost) {
  if (!InRange(cost)) return 0;
  return static_cast<size_t>(LaneLength(cost)) * cost.lanes * sizeof(Block);
}

void Hash(const Cost& cost, Bytes password, Bytes salt, uint8_t* memory, uint8_t* out, size_t out_size, Bytes secret,
          Bytes data) {
  if (!InRange(cost) || out_size < 4 || out_size > UINT32_MAX || reinterpret_cast<uintptr_t>(memory) % 16 != 0) {
    throw std::invalid_argument("Argon2id: a cost or a buffer out of range");
  }
  Instance in{};
  in.memory = reinterpret_cast<Block*>(memory);
  in.lanes = cost.lanes;
  in.laneLength = LaneLength(cost);
  in.segmentLength = in.laneLength / kSlices;
  in.passes = cost.passes;
  in.fill = g_portable.load(std::memory_order_relaxed) ? FillPortable : VectorFill();

  // The seed: every input and cost, each text after its length.
  uint8_t seed[72];
  Blake2b(64)
      .Update32(cost.lanes)
      .Update32(static_cast<uint32_t>(out_size))
      .Update32(cost.memoryKiB)
      .Update32(cost.passes)
      .Update32(0x13)
      .Update32(static_cast<uint32_t>(kType))
      .Update32(static_cast<uint32_t>(password.size))
      .Update(password.data, password.size)
      .Update32(static_cast<uint32_t>(salt.size))
      .Update(salt.data, salt.size)
      .Update32(static_cast<uint32_t>(secret.size))
      .Update(secret.data, secret.size)
      .Update32(static_cast<uint32_t>(data.size))
      .Update(data.data, data.size)
      .Final(seed);
  for (uint32_t lane = 0; lane < in.lanes; ++lane) {
    for (uint32_t first = 0; first < 2; ++first) {
      std::memcpy(seed + 64, &first, 4);
      std::memcpy(seed + 68, &lane, 4);
      LongHash(reinterpret_cast<uint8_t*>(&in.memory[static_cast<size_t>(lane) * in.laneLength + first]),
               sizeof(Block), seed, sizeof seed);
    }
  }
  explicit_bzero(seed, sizeof seed);

  // Lane by lane within each slice: a lane references the others only in slices done.
  for (uint32_t pass = 0; pass < in.passes; ++pass) {
    for (uint32_t slice = 0; slice < kSlices; ++slice) {
      for (uint32_t lane = 0; lane < in.lanes; ++lane) FillSegment(in, pass, lane, slice);
    }
  }

  Block last = in.memory[in.laneLength - 1];
  for (uint32_t lane = 1; lane < in.lanes; ++lane) {
    const Block& b = in.memory[static_cast<size_t>(lane) * in.laneLength + in.laneLength - 1];
    for (size_t i = 0; i < kWords; ++i) last.v[i] ^= b.v[i];
  }
  LongHash(out, out_size, reinterpret_cast<const uint8_t*>(last.v), sizeof last);
  explicit_bzero(&last, sizeof last);
  explicit_bzero(memory, MemoryBytes(cost));
}

void UsePortableCode(bool portable) { g_portable.store(portable); }

}  // namespace plat::argon2id
