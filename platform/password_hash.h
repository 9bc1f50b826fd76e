// Salted, slow password hashes (Argon2id), so that stored login passwords cannot be read
// back or compared cheaply.
#pragma once

#include <string>

namespace plat {

// A self-describing hash string of `password` with a fresh random salt.
std::string HashPassword(const std::string& password);
// Whether `password` matches a string made by HashPassword; false for anything else.
bool VerifyPassword(const std::string& hash, const std::string& password);

}  // namespace plat
