// Password checks a second against the threads that run them at once, each thread checking
// one stored hash (Argon2id, 16 MiB, two passes) over and over:
//  - "kept": the server's checks (plat::VerifyPassword: libargon2), the memory of each check kept for
//    the next one;
//  - "fresh": the same hash checked by libsodium as earlier releases did, which maps, faults
//    in and unmaps its memory for each check.
// For 1, 2, 4, ... threads up to the cores and then the cores: checks a second in all, and
// the time of one check (median over the threads' checks). The thread count that gives the
// most checks a second is the one the password pool is worth. "--smoke" runs it briefly;
// "--seconds=N" sets each run's time (default 3).
#include <sodium.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/password_hash.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Figures {
  double per_second = 0;
  double median_ms = 0;
};

Figures Run(int threads, std::chrono::milliseconds length, const std::function<bool()>& check) {
  std::atomic<bool> go{false}, stop{false};
  std::vector<std::vector<double>> times(static_cast<size_t>(threads));
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      while (!go) std::this_thread::yield();
      while (!stop) {
        const Clock::time_point start = Clock::now();
        if (!check()) std::abort();
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        times[static_cast<size_t>(t)].push_back(ms);
      }
    });
  }
  const Clock::time_point start = Clock::now();
  go = true;
  std::this_thread::sleep_for(length);
  stop = true;
  for (std::thread& t : pool) t.join();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::vector<double> all;
  for (const auto& each : times) all.insert(all.end(), each.begin(), each.end());
  Figures f;
  f.per_second = static_cast<double>(all.size()) / seconds;
  if (!all.empty()) {
    std::nth_element(all.begin(), all.begin() + static_cast<long>(all.size() / 2), all.end());
    f.median_ms = all[all.size() / 2];
  }
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  std::chrono::milliseconds length(3000);
  bool smoke = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--smoke") == 0) smoke = true;
    if (std::strncmp(argv[i], "--seconds=", 10) == 0) {
      length = std::chrono::milliseconds(1000 * std::atoi(argv[i] + 10));
    }
  }
  if (smoke) length = std::chrono::milliseconds(200);
  if (sodium_init() < 0) return 1;
  const std::string hash = plat::HashPassword("right");
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  std::vector<int> counts;
  for (int n = 1; n < static_cast<int>(cores); n *= 2) counts.push_back(n);
  counts.push_back(static_cast<int>(cores));
  if (smoke) counts = {1, std::min(2, static_cast<int>(cores))};
  const auto kept = [&] { return plat::VerifyPassword(hash, "right"); };
  const auto fresh = [&] { return crypto_pwhash_str_verify(hash.c_str(), "right", 5) == 0; };
  std::printf("%8s %14s %12s %14s %12s\n", "threads", "kept checks/s", "kept ms", "fresh checks/s", "fresh ms");
  for (int threads : counts) {
    const Figures k = Run(threads, length, kept);
    const Figures f = Run(threads, length, fresh);
    std::printf("%8d %14.1f %12.1f %14.1f %12.1f\n", threads, k.per_second, k.median_ms, f.per_second, f.median_ms);
  }
  return 0;
}
