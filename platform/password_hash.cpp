#include "platform/password_hash.h"

#include <sys/mman.h>
#include <sys/random.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/argon2id.h"
#include "platform/mutex.h"

namespace plat {
namespace {

// Interactive-login costs, kept moderate: the checks run on a pool of their own, but every
// login waits for one, so a verification stays in the tens of milliseconds. The hashes
// read "$argon2id$v=19$m=16384,t=2,p=1$<salt>$<hash>" (16 bytes of salt, 32 of hash, both
// in base64 without padding), as those stored by earlier releases do.
constexpr uint32_t kTimeCost = 2;
constexpr uint32_t kMemoryKiB = static_cast<uint32_t>(kPasswordHashMemory >> 10);
constexpr uint32_t kLanes = 1;
constexpr uint32_t kVersion = 0x13;
constexpr size_t kSaltBytes = 16;
constexpr size_t kLeastSaltBytes = 8;
constexpr size_t kHashBytes = 32;
// Far more than any hash of ours asks for: a stored hash that asks for more is refused,
// so that no stored text makes a check take what the machine has.
constexpr uint32_t kMostMemoryKiB = uint32_t{1} << 20;  // 1 GiB
constexpr uint32_t kMostTimeCost = 64;
constexpr size_t kMostHashBytes = 1024;

std::atomic<bool> g_fail_next{false};

// The memory of the hashes: a block of kPasswordHashMemory that a hash takes is kept, once
// it is done, for the next one on any thread (the latest kept first), for as long as other
// hashes run: so that while checks follow one another, as in a flood of logins, a check
// costs no mapping, page faults and unmapping of its own. Once none runs, all but one
// block go back to the system, so that the server holds no more than a hash's memory
// between bursts of them (and, during one, what it held then anyway). A hash that asks for
// more maps memory of its own for itself.
class KeptBlocks {
 public:
  uint8_t* Take() EXCLUDES(lock_) {
    {
      plat::MutexLock hold(lock_);
      // Room for every block there may be once this one is given back: Give allocates
      // nothing, so that giving a block back cannot fail.
      free_.reserve(free_.size() + running_ + 1);
      ++running_;
      if (!free_.empty()) {
        uint8_t* block = free_.back();
        free_.pop_back();
        return block;
      }
    }
    void* block = ::mmap(nullptr, kPasswordHashMemory, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block != MAP_FAILED) return static_cast<uint8_t*>(block);
    plat::MutexLock hold(lock_);
    --running_;
    return nullptr;
  }
  void Give(uint8_t* block) EXCLUDES(lock_) {
    std::vector<uint8_t*> spare;
    {
      plat::MutexLock hold(lock_);
      --running_;
      free_.push_back(block);
      if (running_ == 0 && free_.size() > 1) {
        spare.assign(free_.begin(), free_.end() - 1);
        free_.erase(free_.begin(), free_.end() - 1);
      }
    }
    for (uint8_t* b : spare) ::munmap(b, kPasswordHashMemory);
  }

 private:
  plat::Mutex lock_;
  std::vector<uint8_t*> free_ GUARDED_BY(lock_);
  size_t running_ GUARDED_BY(lock_) = 0;  // blocks taken and not yet given back
};

KeptBlocks& Blocks() {
  static KeptBlocks* blocks = new KeptBlocks;  // lives as long as any thread that hashes
  return *blocks;
}

// The memory of one hash of `bytes`: a kept block when it is of our own hashes' size;
// nullptr when none could be had.
uint8_t* Allocate(size_t bytes) {
  if (g_fail_next.exchange(false)) return nullptr;
  if (bytes == kPasswordHashMemory) return Blocks().Take();
  void* block = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return block == MAP_FAILED ? nullptr : static_cast<uint8_t*>(block);
}

// Wiped by the hash already.
void Free(uint8_t* memory, size_t bytes) {
  if (bytes == kPasswordHashMemory) {
    Blocks().Give(memory);
  } else {
    ::munmap(memory, bytes);
  }
}

const char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string ToBase64(const uint8_t* data, size_t size) {
  std::string out;
  uint32_t bits = 0;
  int held = 0;
  for (size_t i = 0; i < size; ++i) {
    bits = (bits << 8) | data[i];
    held += 8;
    while (held >= 6) {
      held -= 6;
      out += kBase64[(bits >> held) & 63];
    }
  }
  if (held > 0) out += kBase64[(bits << (6 - held)) & 63];
  return out;
}

// False for anything but base64 without padding whose last character has no stray bits.
bool FromBase64(const std::string& text, std::string& out) {
  out.clear();
  uint32_t bits = 0;
  int held = 0;
  for (const char ch : text) {
    const char* at = std::strchr(kBase64, ch);
    if (ch == '\0' || at == nullptr) return false;
    bits = (bits << 6) | static_cast<uint32_t>(at - kBase64);
    held += 6;
    if (held >= 8) {
      held -= 8;
      out += static_cast<char>((bits >> held) & 0xff);
    }
  }
  return held < 6 && (bits & ((1u << held) - 1)) == 0 && text.size() % 4 != 1;
}

// A decimal number of at most nine digits, without a leading zero.
bool ReadNumber(const std::string& text, size_t& at, uint32_t& value) {
  const size_t start = at;
  value = 0;
  while (at < text.size() && text[at] >= '0' && text[at] <= '9' && at - start < 9) {
    value = value * 10 + static_cast<uint32_t>(text[at] - '0');
    ++at;
  }
  if (at == start || (text[start] == '0' && at - start > 1)) return false;
  return true;
}

bool Expect(const std::string& text, size_t& at, const char* word) {
  const size_t n = std::strlen(word);
  if (text.compare(at, n, word) != 0) return false;
  at += n;
  return true;
}

struct Parsed {
  uint32_t memory = 0, time = 0, lanes = 0;
  std::string salt, hash;
};

bool Parse(const std::string& text, Parsed& p) {
  size_t at = 0;
  uint32_t version = 0;
  if (!Expect(text, at, "$argon2id$v=") || !ReadNumber(text, at, version) || version != kVersion) {
    return false;
  }
  if (!Expect(text, at, "$m=") || !ReadNumber(text, at, p.memory) || !Expect(text, at, ",t=") ||
      !ReadNumber(text, at, p.time) || !Expect(text, at, ",p=") || !ReadNumber(text, at, p.lanes) ||
      !Expect(text, at, "$")) {
    return false;
  }
  const size_t end = text.find('$', at);
  if (end == std::string::npos) return false;
  if (!FromBase64(text.substr(at, end - at), p.salt) || !FromBase64(text.substr(end + 1), p.hash)) return false;
  return p.lanes >= 1 && p.lanes <= 16 && p.time >= 1 && p.time <= kMostTimeCost && p.memory >= 8 * p.lanes &&
         p.memory <= kMostMemoryKiB && p.salt.size() >= kLeastSaltBytes && p.hash.size() >= 4 &&
         p.hash.size() <= kMostHashBytes;
}

// Runs the hash of `password` into `out` (its size the hash's length); throws when no
// memory could be had for it.
void Run(const std::string& password, const std::string& salt, uint32_t memory, uint32_t time, uint32_t lanes,
         std::string& out) {
  const argon2id::Cost cost{memory, time, lanes};
  const size_t bytes = argon2id::MemoryBytes(cost);
  if (bytes == 0) throw std::invalid_argument("password hash: a cost out of range");
  uint8_t* blocks = Allocate(bytes);
  if (blocks == nullptr) throw std::bad_alloc();
  struct Given {
    uint8_t* blocks;
    size_t bytes;
    ~Given() { Free(blocks, bytes); }
  } given{blocks, bytes};
  argon2id::Hash(cost, {reinterpret_cast<const uint8_t*>(password.data()), password.size()},
                 {reinterpret_cast<const uint8_t*>(salt.data()), salt.size()}, blocks,
                 reinterpret_cast<uint8_t*>(out.data()), out.size());
}

bool SameBytes(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  unsigned char differ = 0;
  for (size_t i = 0; i < a.size(); ++i) differ |= static_cast<unsigned char>(a[i] ^ b[i]);
  return differ == 0;
}

void RandomBytes(void* out, size_t size) {
  auto* bytes = static_cast<uint8_t*>(out);
  while (size > 0) {
    const ssize_t n = ::getrandom(bytes, size, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("no random bytes for a password hash's salt");
    }
    bytes += n;
    size -= static_cast<size_t>(n);
  }
}

}  // namespace

std::string HashPassword(const std::string& password) {
  std::string salt(kSaltBytes, '\0');
  RandomBytes(salt.data(), salt.size());
  std::string hash(kHashBytes, '\0');
  Run(password, salt, kMemoryKiB, kTimeCost, kLanes, hash);
  return "$argon2id$v=19$m=" + std::to_string(kMemoryKiB) + ",t=" + std::to_string(kTimeCost) +
         ",p=" + std::to_string(kLanes) + "$" + ToBase64(reinterpret_cast<const uint8_t*>(salt.data()), salt.size()) +
         "$" + ToBase64(reinterpret_cast<const uint8_t*>(hash.data()), hash.size());
}

bool VerifyPassword(const std::string& hash, const std::string& password) {
  Parsed p;
  if (hash.empty() || !Parse(hash, p)) return false;
  std::string made(p.hash.size(), '\0');
  Run(password, p.salt, p.memory, p.time, p.lanes, made);
  return SameBytes(made, p.hash);
}

const std::string& FixedHash() {
  static const std::string hash = [] {
    unsigned char secret[32];
    RandomBytes(secret, sizeof secret);
    return HashPassword(std::string(reinterpret_cast<const char*>(secret), sizeof secret));
  }();
  return hash;
}

void FailNextHashAllocation() { g_fail_next.store(true); }

}  // namespace plat
