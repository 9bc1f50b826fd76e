// Salted, slow password hashes (Argon2id), so that stored login passwords cannot be read
// back or compared cheaply.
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

}  // namespace plat
