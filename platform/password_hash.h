// Salted, slow password hashes (Argon2id), so that stored login passwords cannot be read
// back or compared cheaply. The memory of a hash is kept for the next one, on any thread,
// while hashes run. A hash or a check that finds no memory throws std::bad_alloc: the
// server's failure, never a mismatch.
#pragma once

#include <cstddef>
#include <string>

namespace plat {

// The memory that one hash of ours takes to make or to verify, for as long as it runs.
constexpr size_t kPasswordHashMemory = size_t{16} << 20;

// A self-describing hash string of `password` with a fresh random salt.
std::string HashPassword(const std::string& password);
// Whether `password` matches a string made by HashPassword; false for anything else.
bool VerifyPassword(const std::string& hash, const std::string& password);
// A hash of ours of random bytes, made once at the first call (on any thread): verifying a
// password against it costs what verifying a stored hash costs and never matches, for a
// login that has no hash of its own to be checked against.
const std::string& FixedHash();
// Tests: the next hash or check, on any thread, finds no memory.
void FailNextHashAllocation();

}  // namespace plat
