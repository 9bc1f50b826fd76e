// Argon2id (version 0x13) with the caller's memory: the password checks keep theirs
// between checks, so that a check costs no mapping, page faults and unmapping of its own.
// The blocks are filled with the CPU's vector instructions where it has them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace plat::argon2id {

struct Cost {
  uint32_t memoryKiB = 0;  // at least 8 for each lane
  uint32_t passes = 0;     // at least 1
  uint32_t lanes = 0;      // 1 to 2^24 - 1
};

struct Bytes {
  const uint8_t* data = nullptr;
  size_t size = 0;
};

// The memory a hash of `cost` fills: whole 1 KiB blocks, four slices in each lane; 0 for
// a cost out of range.
size_t MemoryBytes(const Cost& cost);

// Derives `out_size` (4 or more) bytes of tag from `password` and `salt` (and the optional
// `secret` and `data`) into `out`. `memory` holds MemoryBytes(cost) bytes, 16-byte aligned;
// it is wiped before the call returns. Throws std::invalid_argument for a cost out of
// range, a tag shorter than 4 bytes or memory not so aligned.
void Hash(const Cost& cost, Bytes password, Bytes salt, uint8_t* memory, uint8_t* out, size_t out_size,
          Bytes secret = {}, Bytes data = {});

// Tests: fill the blocks with the portable code, not with vector instructions.
void UsePortableCode(bool portable);

}  // namespace plat::argon2id
