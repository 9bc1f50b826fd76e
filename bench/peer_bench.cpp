// The real server over loopback: one logged-in client reading by key, alone and then
// while 20 hostile peers work on the same server (random bytes, impossible frame headers,
// half frames that then stay silent, storms of connects and disconnects). Prints the
// client's rate with the peers against its rate alone (the aim is at least 0.8), its
// slowest read, the processor time of the server and of the peers, how long a new
// connection waits for its first answer, what the peers managed to do, and how many log
// lines the server wrote.
//
// Each peer offers a fixed load, once per kPeriod: peers on the same machine that sent as
// fast as they could would measure the processor time they take themselves, not what the
// server spends on them. The two runs alternate for kRounds rounds, and the ratio printed
// is the median of the rounds', so that a change in the machine's load from other work
// during the run weighs little.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <sstream>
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
// Every peer acts once per period: kChunk random bytes, a bad header, a connect and
// disconnect.
constexpr std::chrono::microseconds kPeriod{1000};
constexpr long kChunk = 32768;
constexpr int kRounds = 5;
// How often a peer of half frames looks whether the server has closed its connection.
constexpr std::chrono::milliseconds kHalfFramePeriod{20};

std::string Code(int i) { return "D" + std::to_string(i % kRows); }

size_t LineCount(const std::string& text) { return static_cast<size_t>(std::count(text.begin(), text.end(), '\n')); }

// The processor time a process has used so far, in seconds (user and system time from
// /proc, counted in the kernel's fixed 100 ticks a second); `which` is its number or "self".
double ProcessSeconds(const std::string& which) {
  std::ifstream in("/proc/" + which + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t end_of_name = stat.rfind(')');
  if (end_of_name == std::string::npos) return 0;
  std::istringstream fields(stat.substr(end_of_name + 2));
  std::string field;
  double ticks = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i >= 14) ticks += std::atof(field.c_str());  // utime, stime
  }
  return ticks / 100;
}

// The processor time of the server and of this process (the client's and, with them,
// the peers'), and the client's operations, over the timed parts of one kind of run.
struct Phase {
  double server_seconds = 0;
  double own_seconds = 0;
  double wall = 0;
  long operations = 0;
  double slowest_ms = 0;
};

// What the peers of each kind did.
struct PeerCounts {
  std::atomic<long> connects{0};
  std::atomic<long> failed_connects{0};  // not taken within 200 ms: the listen queue was full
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
    if (!plat::ConnectTcp("127.0.0.1", port_, s, &error, std::chrono::milliseconds(200))) {
      ++counts_[kind].failed_connects;
      return false;
    }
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

  // The header and a part of a frame, then silence until the server closes the
  // connection; then the same on a new one.
  void HalfFrames(std::mt19937& random) {
    Clock::time_point next = Clock::now();
    plat::TcpSocket s;
    while (!stop_) {
      Pace(next, kHalfFramePeriod);
      if (s.IsOpen() && StillOpen(s)) continue;
      s.Close();
      if (!Connect(s, kHalfFrames)) continue;
      std::string half = "++S01000";
      half.append(noise_.data() + random() % (noise_.size() - 400), 400);
      if (!Send(s, half.data(), static_cast<long>(half.size()), kHalfFrames)) s.Close();
    }
  }

  // A connect at once followed by a disconnect, every other one reset.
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
  Phase reads_alone, reads_hostile, connects_alone, connects_hostile;
  size_t log_lines = 0;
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

// Runs the benchmark's loop with `operation` timed, adding its figures to `phase`; the
// slowest operation in milliseconds becomes a counter.
template <typename Operation>
void Measure(benchmark::State& state, Phase& phase, Operation operation) {
  const std::string server = std::to_string(F().server.pid());
  const double server_before = ProcessSeconds(server);
  const double own_before = ProcessSeconds("self");
  const auto wall_before = Clock::now();
  double slowest = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    if (!operation()) {
      state.SkipWithError("the server did not answer as it should");
      break;
    }
    slowest = std::max(slowest, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  phase.server_seconds += ProcessSeconds(server) - server_before;
  phase.own_seconds += ProcessSeconds("self") - own_before;
  phase.wall += std::chrono::duration<double>(Clock::now() - wall_before).count();
  phase.operations += static_cast<long>(state.iterations());
  phase.slowest_ms = std::max(phase.slowest_ms, slowest);
  state.counters["slowest_ms"] = benchmark::Counter(slowest, benchmark::Counter::kAvgThreads);
  state.SetItemsProcessed(state.iterations());
}

// Runs `measure` while the peers work, after they have warmed up.
template <typename Body>
void WithPeers(Body measure) {
  Fixture& f = F();
  const size_t lines_before = LineCount(f.server.Output());
  f.peers->Start();
  const auto start = Clock::now();
  std::this_thread::sleep_for(kWarmUp);
  measure();
  f.peers->Stop();
  f.peer_seconds += std::chrono::duration<double>(Clock::now() - start).count();
  f.log_lines += LineCount(f.server.Output()) - lines_before;
}

// One read by key of the logged-in client.
bool ReadOne() {
  static int i = 0;
  CDistrictCodeRecord key;
  key.DistCode = Code(i++);
  key.CompCode = "001";
  CMessageRecord reply;
  return F().client.Request(RecordMessage(key, "10", "R1"), reply) && reply.dest == "Y";
}

// What a client meets that connects: its connection taken and its first request (a login
// that is refused, which touches no session) answered.
bool ConnectOne() {
  SessionClient c;
  return c.Connect(F().server.port()) && c.Login("nobody.none.1.0.001") == "N";
}

void BM_ReadAlone(benchmark::State& state) {
  if (!F().ok) return state.SkipWithError("the server did not start");
  Measure(state, F().reads_alone, ReadOne);
}

void BM_ReadWithHostilePeers(benchmark::State& state) {
  if (!F().ok) return state.SkipWithError("the server did not start");
  WithPeers([&] { Measure(state, F().reads_hostile, ReadOne); });
}

void BM_ConnectAlone(benchmark::State& state) {
  if (!F().ok) return state.SkipWithError("the server did not start");
  Measure(state, F().connects_alone, ConnectOne);
}

void BM_ConnectWithHostilePeers(benchmark::State& state) {
  if (!F().ok) return state.SkipWithError("the server did not start");
  WithPeers([&] { Measure(state, F().connects_hostile, ConnectOne); });
}

double PerSecond(double seconds, const Phase& p) { return p.wall > 0 ? seconds / p.wall : 0; }
double MeanMs(const Phase& p) { return p.operations > 0 ? 1e3 * p.wall / static_cast<double>(p.operations) : 0; }

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Registered in alternation, so that they also run in alternation.
  for (int r = 1; r <= kRounds; ++r) {
    const std::string round = "/round:" + std::to_string(r);
    benchmark::RegisterBenchmark(("BM_ReadAlone" + round).c_str(), BM_ReadAlone)->UseRealTime()->MinTime(1);
    benchmark::RegisterBenchmark(("BM_ReadWithHostilePeers" + round).c_str(), BM_ReadWithHostilePeers)
        ->UseRealTime()
        ->MinTime(1);
  }
  benchmark::RegisterBenchmark("BM_ConnectAlone", BM_ConnectAlone)->UseRealTime()->MinTime(1);
  benchmark::RegisterBenchmark("BM_ConnectWithHostilePeers", BM_ConnectWithHostilePeers)->UseRealTime()->MinTime(2);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  std::vector<double> ratios;
  for (int r = 1; r <= kRounds; ++r) {
    const std::string suffix = "/round:" + std::to_string(r) + "/min_time:1.000/real_time";
    const double alone = reporter.Time("BM_ReadAlone" + suffix);
    const double hostile = reporter.Time("BM_ReadWithHostilePeers" + suffix);
    if (alone > 0 && hostile > 0) ratios.push_back(alone / hostile);  // rate with peers / rate alone
  }
  Fixture& f = F();
  if (!ratios.empty()) {
    std::sort(ratios.begin(), ratios.end());
    const size_t n = ratios.size();
    std::printf("reads by key of one client with %d hostile peers: %.0f/s against %.0f/s alone (slowest %.1f ms "
                "against %.1f ms), median ratio of %zu rounds %.2fx (lowest %.2fx, highest %.2fx; aim: at least "
                "0.80x)\n",
                kPeers, PerSecond(static_cast<double>(f.reads_hostile.operations), f.reads_hostile),
                PerSecond(static_cast<double>(f.reads_alone.operations), f.reads_alone), f.reads_hostile.slowest_ms,
                f.reads_alone.slowest_ms, n, ratios[n / 2], ratios.front(), ratios.back());
    std::printf("server processor time: %.2f s a second alone, %.2f s a second with the peers; this process "
                "(client and peers): %.2f and %.2f\n",
                PerSecond(f.reads_alone.server_seconds, f.reads_alone),
                PerSecond(f.reads_hostile.server_seconds, f.reads_hostile),
                PerSecond(f.reads_alone.own_seconds, f.reads_alone),
                PerSecond(f.reads_hostile.own_seconds, f.reads_hostile));
  }
  if (f.connects_alone.operations > 0 && f.connects_hostile.operations > 0) {
    std::printf("a new connection's first answer: %.2f ms with the peers against %.2f ms alone (slowest %.1f ms "
                "against %.1f ms)\n",
                MeanMs(f.connects_hostile), MeanMs(f.connects_alone), f.connects_hostile.slowest_ms,
                f.connects_alone.slowest_ms);
  }
  if (f.ok && f.peer_seconds > 0) {
    static const char* const kNames[] = {"random bytes", "impossible headers", "half frames", "connect storms"};
    for (int k = 0; k < HostilePeers::kKinds; ++k) {
      const PeerCounts& c = f.peers->counts(static_cast<HostilePeers::Kind>(k));
      std::printf("peers sending %s: %.0f connects/s (%.0f/s not taken), %.1f MB/s\n", kNames[k],
                  c.connects / f.peer_seconds, c.failed_connects / f.peer_seconds, c.bytes / f.peer_seconds / 1e6);
    }
    std::printf("log lines the server wrote while the peers ran: %zu\n", f.log_lines);
  }
  benchmark::Shutdown();
  return 0;
}
