#include "platform/password_hash.h"

#include <argon2.h>
#include <sys/mman.h>
#include <sys/random.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <climits>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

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
// A stored hash that asks for more than kCostBound times our memory or passes is not
// checked, so that no stored text makes a check take what the machine has, or the time of
// many checks.
constexpr uint32_t kMostMemoryKiB = kCostBound * kMemoryKiB;
constexpr uint32_t kMostTimeCost = kCostBound * kTimeCost;
constexpr size_t kMostHashBytes = 1024;

std::atomic<bool> g_fail_next{false};

// The memory of the hashes: a block of kPasswordHashMemory that a hash takes is kept, once
// it is done, for the next one on any thread (the latest kept first), for as long as other
// hashes run: so that while checks follow one another, as in a flood of logins, a check
// costs no mapping, page faults and unmapping of its own. Once none runs, all but one
// block go back to the system, so that the server holds no more than a hash's memory
// between bursts of them (and, during one, what it held then anyway). A hash that asks for
// another size maps memory of its own for itself. A hash that finds no memory (the address
// space is capped) waits, up to its deadline, for one that a running hash gives back.
class KeptBlocks {
 public:
  uint8_t* Take(size_t bytes, HashDeadline until) EXCLUDES(lock_) {
    plat::MutexLock hold(lock_);
    for (;;) {
      if (held_ < limit_) {
        if (bytes == kPasswordHashMemory && !free_.empty()) {
          uint8_t* block = free_.back();
          free_.pop_back();
          ++held_;
          return block;
        }
        // Room for every block there may be once this one is given back: Give allocates
        // nothing, so that giving a block back cannot fail.
        free_.reserve(held_ + 1);
        ++held_;
        hold.Unlock(lock_);
        void* block = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        hold.Lock(lock_);
        if (block != MAP_FAILED) return static_cast<uint8_t*>(block);
        --held_;
        // A block of another size may find room where the kept ones are given back.
        if (!free_.empty()) {
          std::vector<uint8_t*> spare;
          spare.swap(free_);
          hold.Unlock(lock_);
          for (uint8_t* b : spare) ::munmap(b, kPasswordHashMemory);
          hold.Lock(lock_);
          continue;
        }
      }
      // Only a running hash gives memory back.
      if (held_ == 0 || until == HashDeadline{} || std::chrono::steady_clock::now() >= until) return nullptr;
      // In steps, so that a far deadline (none: the end of time) is waited for as any.
      given_.wait_until(hold.native(), std::min(until, std::chrono::steady_clock::now() + std::chrono::seconds(1)));
    }
  }
  void Give(uint8_t* block, size_t bytes) EXCLUDES(lock_) {
    std::vector<uint8_t*> spare;
    {
      plat::MutexLock hold(lock_);
      --held_;
      if (bytes == kPasswordHashMemory) {
        free_.push_back(block);
        block = nullptr;
      }
      if (held_ == 0 && free_.size() > 1) {
        spare.assign(free_.begin(), free_.end() - 1);
        free_.erase(free_.begin(), free_.end() - 1);
      }
    }
    given_.notify_all();
    if (block != nullptr) ::munmap(block, bytes);
    for (uint8_t* b : spare) ::munmap(b, kPasswordHashMemory);
  }
  void Limit(size_t blocks) EXCLUDES(lock_) {
    {
      plat::MutexLock hold(lock_);
      limit_ = blocks;
    }
    given_.notify_all();
  }

 private:
  plat::Mutex lock_;
  std::condition_variable given_;
  std::vector<uint8_t*> free_ GUARDED_BY(lock_);
  size_t held_ GUARDED_BY(lock_) = 0;  // blocks taken and not yet given back
  size_t limit_ GUARDED_BY(lock_) = SIZE_MAX;
};

KeptBlocks& Blocks() {
  static KeptBlocks* blocks = new KeptBlocks;  // lives as long as any thread that hashes
  return *blocks;
}

// How long the hash running on this thread may wait for its memory.
thread_local HashDeadline t_until{};

// The library's allocation callbacks: the memory of one hash of `bytes`, a kept block when
// it is of our own hashes' size; nullptr when none could be had by the hash's deadline.
int Allocate(uint8_t** memory, size_t bytes) {
  *memory = g_fail_next.exchange(false) ? nullptr : Blocks().Take(bytes, t_until);
  return *memory != nullptr ? ARGON2_OK : ARGON2_MEMORY_ALLOCATION_ERROR;
}

// Wiped by the library already.
void Free(uint8_t* memory, size_t bytes) { Blocks().Give(memory, bytes); }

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

// Runs the hash of `password` into `out` (its size the tag's length); throws when no
// memory could be had for it by `until`.
void Run(const std::string& password, const std::string& salt, uint32_t memory, uint32_t time, uint32_t lanes,
         std::string& out, HashDeadline until) {
  argon2_context context{};
  context.out = reinterpret_cast<uint8_t*>(out.data());
  context.outlen = static_cast<uint32_t>(out.size());
  // Read only: the context clears nothing (no flags).
  context.pwd = reinterpret_cast<uint8_t*>(const_cast<char*>(password.data()));
  context.pwdlen = static_cast<uint32_t>(password.size());
  context.salt = reinterpret_cast<uint8_t*>(const_cast<char*>(salt.data()));
  context.saltlen = static_cast<uint32_t>(salt.size());
  context.t_cost = time;
  context.m_cost = memory;
  context.lanes = lanes;
  context.threads = 1;  // on the calling thread: the password pool is the server's parallelism
  context.version = ARGON2_VERSION_13;
  context.allocate_cbk = Allocate;
  context.free_cbk = Free;
  context.flags = ARGON2_DEFAULT_FLAGS;
  t_until = until;
  const int result = argon2_ctx(&context, Argon2_id);
  t_until = {};
  if (result == ARGON2_MEMORY_ALLOCATION_ERROR) throw std::bad_alloc();
  if (result != ARGON2_OK) throw std::invalid_argument(std::string("password hash: ") + argon2_error_message(result));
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

HashStanding StandingOf(const std::string& hash) {
  Parsed p;
  if (!Parse(hash, p)) return HashStanding::Refused;
  const bool own = p.memory == kMemoryKiB && p.time == kTimeCost && p.lanes == kLanes && p.salt.size() == kSaltBytes &&
                   p.hash.size() == kHashBytes;
  return own ? HashStanding::Own : HashStanding::Foreign;
}

std::string HashPassword(const std::string& password, HashDeadline until) {
  std::string salt(kSaltBytes, '\0');
  RandomBytes(salt.data(), salt.size());
  std::string hash(kHashBytes, '\0');
  Run(password, salt, kMemoryKiB, kTimeCost, kLanes, hash, until);
  return "$argon2id$v=19$m=" + std::to_string(kMemoryKiB) + ",t=" + std::to_string(kTimeCost) +
         ",p=" + std::to_string(kLanes) + "$" + ToBase64(reinterpret_cast<const uint8_t*>(salt.data()), salt.size()) +
         "$" + ToBase64(reinterpret_cast<const uint8_t*>(hash.data()), hash.size());
}

bool VerifyPassword(const std::string& hash, const std::string& password, HashDeadline until) {
  Parsed p;
  if (hash.empty() || !Parse(hash, p)) return false;
  std::string made(p.hash.size(), '\0');
  Run(password, p.salt, p.memory, p.time, p.lanes, made, until);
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

void LimitHashMemoryBlocks(size_t blocks) { Blocks().Limit(blocks); }

}  // namespace plat
