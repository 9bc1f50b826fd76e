#include "platform/password_hash.h"

#include <sodium.h>

#include <stdexcept>

namespace plat {
namespace {

// Interactive-login costs, kept moderate: the checks run on a pool of their own, but every
// login waits for one, so a verification stays in the tens of milliseconds.
constexpr unsigned long long kOpsLimit = 2;

void EnsureSodium() {
  static const int ready = sodium_init();
  if (ready < 0) throw std::runtime_error("the password hashing library cannot start");
}

}  // namespace

std::string HashPassword(const std::string& password) {
  EnsureSodium();
  char out[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str(out, password.data(), password.size(), kOpsLimit, kPasswordHashMemory) != 0) {
    throw std::runtime_error("out of memory while hashing a password");
  }
  return out;
}

bool VerifyPassword(const std::string& hash, const std::string& password) {
  EnsureSodium();
  if (hash.empty() || hash.size() >= crypto_pwhash_STRBYTES) return false;
  return crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}

const std::string& FixedHash() {
  static const std::string hash = [] {
    EnsureSodium();
    unsigned char secret[32];
    randombytes_buf(secret, sizeof secret);
    return HashPassword(std::string(reinterpret_cast<const char*>(secret), sizeof secret));
  }();
  return hash;
}

}  // namespace plat
