// The real server over loopback: one logged-in client reading by key, alone and then
// while 20 hostile peers work on the same server (random bytes, impossible frame headers,
// half frames that then stay silent, storms of connects and disconnects). Prints the
// client's rate with the peers against its rate alone (the aim is at least 0.8), its
// slowest read, what the peers managed to do, and how many log lines the server wrote.
//
// Each peer offers a fixed load (kPeriod): peers on the same machine that sent as fast
// as they could would measure the processor time they take themselves, not what the
// server spends on them.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <deque>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_ratio.h"
#include "platform/socket.h"
#include "tables/partners/DistrictCode.h"
#include "tests/support/server_process.h"

namespace {

using testsupport::RecordMessage;
using testsupport::ServerProcess;
using testsupport::SessionClient;
using Clock = std::chrono::steady_clock;

constexpr int kRows = 1000;
constexpr int kPeers = 20;
// How long the peers run before the client's reads are timed, so that the server is
// measured in the steady state of the attack rather than its first moments.
constexpr std::chrono::milliseconds kWarmUp{500};
// Every peer acts once per period: a chunk of bytes, a bad header, a connect.
constexpr std::chrono::microseconds kPeriod{1000};
// A peer of half frames opens a connection every this often and keeps up to kHeld.
constexpr std::chrono::milliseconds kHalfFramePeriod{20};
constexpr size_t kHeld = 100;

std::string Code(int i) { return "D" + std::to_string(i % kRows); }

size_t LineCount(const std::string& text) { return static_cast<size_t>(std::count(text.begin(), text.end(), '\n')); }

// What the peers of each kind did.
struct PeerCounts {
  std::atomic<long> connects{0};
  std::atomic<long> bytes{0};
};

// Twenty peers that never log in, five of each kind, each on its own thread.
class HostilePeers {
 public:
  enum Kind { kRandomBytes, kBadHeaders, kHalfFrames, kStorm, kKinds };

  explicit HostilePeers(int port) : port_(port) {
    std::mt19937 random(12345);
    noise_.resize(1 << 20);
    for (char& c : noise_) c = static_cast<char>(random() & 0xff);
  }
  ~HostilePeers() { Stop(); }

  void Start() {
    stop_ = false;
    for (int i = 0; i < kPeers; ++i) threads_.emplace_back([this, i] { Run(static_cast<Kind>(i % kKinds), i); });
  }
  void Stop() {
    stop_ = true;
    for (std::thread& t : threads_) t.join();
    threads_.clear();
  }
  const PeerCounts& counts(Kind kind) const { return counts_[kind]; }

 private:
  bool Connect(plat::TcpSocket& s, Kind kind) {
    std::string error;
    if (!plat::ConnectTcp("127.0.0.1", port_, s, &error, std::chrono::milliseconds(200))) return false;
    s.SetNonBlocking(true);
    ++counts_[kind].connects;
    return true;
  }

  // Writes all of `bytes`; false when the server closed the connection or the run ends.
  bool Send(plat::TcpSocket& s, const char* bytes, long count, Kind kind) {
    long sent = 0;
    while (sent < count && !stop_) {
      long n = s.SendSome(bytes + sent, count - sent);
      if (n == plat::TcpSocket::kWouldBlock) {
        s.WaitWritable(std::chrono::milliseconds(50));
        continue;
      }
      if (n < 0) return false;
      sent += n;
    }
    counts_[kind].bytes += sent;
    return sent == count;
  }

  // Waits for the peer's next turn; a peer that fell behind does not catch up in a burst.
  static void Pace(Clock::time_point& next, Clock::duration period) {
    next += period;
    const auto now = Clock::now();
    if (next < now) next = now;
    std::this_thread::sleep_until(next);
  }

  // Reads and drops whatever the server sends; false once it has closed the connection.
  static bool StillOpen(plat::TcpSocket& s) {
    char sink[4096];
    for (;;) {
      long n = s.Receive(sink, sizeof sink);
      if (n == plat::TcpSocket::kWouldBlock) return true;
      if (n <= 0) return false;
    }
  }

  void Run(Kind kind, int seed) {
    std::mt19937 random(static_cast<unsigned>(seed));
    switch (kind) {
      case kRandomBytes: return RandomBytes(random);
      case kBadHeaders: return BadHeaders(random);
      case kHalfFrames: return HalfFrames(random);
      default: return Storm();
    }
  }

  // A chunk of random bytes each period on one connection, on a new one when the server
  // has closed it.
  void RandomBytes(std::mt19937& random) {
    constexpr long kChunk = 4096;
    Clock::time_point next = Clock::now();
    plat::TcpSocket s;
    while (!stop_) {
      Pace(next, kPeriod);
      if (!s.IsOpen() && !Connect(s, kRandomBytes)) continue;
      const char* at = noise_.data() + random() % (noise_.size() - kChunk);
      if (!StillOpen(s) || !Send(s, at, kChunk, kRandomBytes)) s.Close();
    }
  }

  // A header whose length is above the limit or negative, with a little noise, each
  // period; on a new connection when the server has closed it.
  void BadHeaders(std::mt19937& random) {
    static const char* const kHeaders[] = {"++S99999", "++X20001", "++E-0001", "++S-9999", "++M50000", "++K-0020"};
    Clock::time_point next = Clock::now();
    plat::TcpSocket s;
    while (!stop_) {
      Pace(next, kPeriod);
      if (!s.IsOpen() && !Connect(s, kBadHeaders)) continue;
      std::string frame = kHeaders[random() % 6];
      frame.append(noise_.data() + random() % (noise_.size() - 64), 56);
      if (!StillOpen(s) || !Send(s, frame.data(), static_cast<long>(frame.size()), kBadHeaders)) s.Close();
    }
  }

  // The header and a part of a frame, then silence: up to kHeld such connections held
  // open, the oldest given up for a new one every kHalfFramePeriod.
  void HalfFrames(std::mt19937& random) {
    std::deque<plat::TcpSocket> held;
    Clock::time_point next = Clock::now();
    while (!stop_) {
      Pace(next, kHalfFramePeriod);
      if (held.size() >= kHeld) held.pop_front();
      for (auto it = held.begin(); it != held.end();) it = StillOpen(*it) ? it + 1 : held.erase(it);
      plat::TcpSocket s;
      if (Connect(s, kHalfFrames)) {
        std::string half = "++S01000";
        half.append(noise_.data() + random() % (noise_.size() - 400), 400);
        if (Send(s, half.data(), static_cast<long>(half.size()), kHalfFrames)) held.push_back(std::move(s));
      }
    }
  }

  // A connect and at once a disconnect each period, every other one reset.
  void Storm() {
    bool reset = false;
    Clock::time_point next = Clock::now();
    while (!stop_) {
      Pace(next, kPeriod);
      plat::TcpSocket s;
      if (!Connect(s, kStorm)) continue;
      if (reset) s.Abort();
      reset = !reset;
    }
  }

  const int port_;
  std::string noise_;
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
  PeerCounts counts_[kKinds];
};

struct Fixture {
  ServerProcess server;
  SessionClient client;
  std::unique_ptr<HostilePeers> peers;
  size_t log_lines_before = 0;
  size_t log_lines_after = 0;
  double peer_seconds = 0;
  bool ok = false;

  Fixture() {
    if (!server.Start() || !client.Connect(server.port())) return;
    if (client.Login(std::string("admin.") + ServerProcess::kAdminPassword + ".1.0.001").substr(0, 1) != "Y") return;
    CMessageRecord reply;
    for (int i = 0; i < kRows; ++i) {
      CDistrictCodeRecord r;
      r.DistCode = Code(i);
      r.CompCode = "001";
      r.DistName = "name" + std::to_string(i % 7);
      if (!client.Request(RecordMessage(r, "10", "W1"), reply) || reply.dest != "Y") return;
    }
    client.changes.clear();
    peers = std::make_unique<HostilePeers>(server.port());
    ok = true;
  }
};

Fixture& F() {
  static Fixture f;
  return f;
}

// Reads by key, with the slowest read in milliseconds as a counter.
void ReadLoop(benchmark::State& state) {
  SessionClient& c = F().client;
  CMessageRecord reply;
  int i = 0;
  double slowest = 0;
  for (auto _ : state) {
    CDistrictCodeRecord key;
    key.DistCode = Code(i++);
    key.CompCode = "001";
    const auto start = Clock::now();
    if (!c.Request(RecordMessage(key, "10", "R1"), reply) || reply.dest != "Y") {
      state.SkipWithError("a read failed");
      break;
    }
    slowest = std::max(slowest, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  state.counters["slowest_ms"] = benchmark::Counter(slowest, benchmark::Counter::kAvgThreads);
  state.SetItemsProcessed(state.iterations());
}

void BM_ReadAlone(benchmark::State& state) {
  if (!F().ok) return state.SkipWithError("the server did not start");
  ReadLoop(state);
}

void BM_ReadWithHostilePeers(benchmark::State& state) {
  if (!F().ok) return state.SkipWithError("the server did not start");
  Fixture& f = F();
  f.log_lines_before = LineCount(f.server.Output());
  f.peers->Start();
  std::this_thread::sleep_for(kWarmUp);
  const auto start = Clock::now();
  ReadLoop(state);
  f.peer_seconds += std::chrono::duration<double>(Clock::now() - start).count() +
                    std::chrono::duration<double>(kWarmUp).count();
  f.peers->Stop();
  f.log_lines_after += LineCount(f.server.Output()) - f.log_lines_before;
}

BENCHMARK(BM_ReadAlone)->UseRealTime()->MinTime(3);
BENCHMARK(BM_ReadWithHostilePeers)->UseRealTime()->MinTime(3);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const std::string alone = "BM_ReadAlone/min_time:3.000/real_time";
  const std::string hostile = "BM_ReadWithHostilePeers/min_time:3.000/real_time";
  if (reporter.Time(alone) > 0 && reporter.Time(hostile) > 0) {
    const double rate_alone = 1e9 / reporter.Time(alone);
    const double rate_hostile = 1e9 / reporter.Time(hostile);
    std::printf("reads by key of one client with %d hostile peers: %.0f/s against %.0f/s alone, ratio %.2fx "
                "(aim: at least 0.80x)\n",
                kPeers, rate_hostile, rate_alone, rate_hostile / rate_alone);
  }
  Fixture& f = F();
  if (f.ok && f.peer_seconds > 0) {
    static const char* const kNames[] = {"random bytes", "impossible headers", "half frames", "connect storms"};
    for (int k = 0; k < HostilePeers::kKinds; ++k) {
      const PeerCounts& c = f.peers->counts(static_cast<HostilePeers::Kind>(k));
      std::printf("peers sending %s: %.0f connects/s, %.1f MB/s\n", kNames[k], c.connects / f.peer_seconds,
                  c.bytes / f.peer_seconds / 1e6);
    }
    std::printf("log lines the server wrote while the peers ran: %zu\n", f.log_lines_after);
  }
  benchmark::Shutdown();
  return 0;
}
