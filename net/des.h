// The block cipher of "E" frames: DES permutations, S-boxes and shift schedule, with this
// system's own key schedule, S-box output order and final arrangement of the halves.
// It deliberately does not reproduce standard DES results; the clients use the same
// variant. Electronic-codebook mode: every 8-byte block on its own, no chaining.
#pragma once

#include <cstdint>

// Enciphers `count` consecutive 8-byte blocks of `input` into the same positions of
// `output` with the 8-byte `key`. `input` and `output` may be the same area. A count of
// 0 or less does nothing. Thread-safe: all state is local to the call.
void DesEncryptBlocks(const uint8_t key[8], const uint8_t* input, uint8_t* output, int count);
// The inverse of DesEncryptBlocks, with the same arguments and rules.
void DesDecryptBlocks(const uint8_t key[8], const uint8_t* input, uint8_t* output, int count);
