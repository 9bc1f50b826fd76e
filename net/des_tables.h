// The permutations, S-boxes and shift schedule of the Data Encryption Standard as
// published (FIPS 46-3), shared by the "E" frame cipher and its tests. Entries of the
// permutation tables are bit numbers counted from 1 at the most significant bit.
#pragma once

#include <cstdint>

namespace des_tables {

extern const uint8_t kIP[64];
extern const uint8_t kIPInverse[64];
extern const uint8_t kExpansion[48];
extern const uint8_t kP[32];
extern const uint8_t kPC1[56];
extern const uint8_t kPC2[48];
extern const uint8_t kShifts[16];
// kSBoxes[box][row * 16 + column]
extern const uint8_t kSBoxes[8][64];

}  // namespace des_tables
