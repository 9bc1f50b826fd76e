// Salted, slow password hashes (Argon2id, by libargon2), so that stored login passwords
// cannot be read back or compared cheaply. The memory of a hash is the server's, handed to
// the library through its allocation callbacks and kept for the next hash, on any thread,
// while hashes run. A hash or a check that finds no memory waits, up to the deadline it is
// given, for a block that a running hash gives back; one that finds none by then throws
// std::bad_alloc: the server's failure, never a mismatch.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

namespace plat {

// The memory that one hash of ours takes to make or to verify, for as long as it runs.
constexpr size_t kPasswordHashMemory = size_t{16} << 20;

// How a stored hash stands against the server's own costs: one of ours (our costs, salt and
// tag lengths); another's whose memory and passes are at most kCostBound times ours, which
// verifies and is made ours at its next right login; or one that is not checked at all (it
// does not parse, or asks for more than that bound), whose login is refused.
enum class HashStanding { Own, Foreign, Refused };
constexpr unsigned kCostBound = 4;
HashStanding StandingOf(const std::string& hash);

using HashDeadline = std::chrono::steady_clock::time_point;

// A self-describing hash string of `password` with a fresh random salt. `until`: how long
// it may wait for memory ({}: not at all).
std::string HashPassword(const std::string& password, HashDeadline until = {});
// Whether `password` matches a hash that StandingOf does not refuse; false for anything
// else, at no cost. `until` as for HashPassword.
bool VerifyPassword(const std::string& hash, const std::string& password, HashDeadline until = {});
// A hash of ours of random bytes, made once at the first call (on any thread): verifying a
// password against it costs what verifying a stored hash costs and never matches, for a
// login that has no hash of its own to be checked against.
const std::string& FixedHash();
// Tests: the next hash or check, on any thread, finds no memory, as if none came back by its
// deadline.
void FailNextHashAllocation();
// Tests: at most `blocks` hashes hold memory at once, as under a cap on the address space
// (SIZE_MAX: no such bound).
void LimitHashMemoryBlocks(size_t blocks);

}  // namespace plat
