// A client's own requests beside what others send it, on the real server over loopback (two
// SQLite account sets, ResultMemoryLimit 4, TotalResultMemoryLimit 64):
//
// - a receiver that reads at 1 MB/s, as a slow link does, while eight senders pour instant
//   messages of 18 KB on it, sends a read by key every 0.2 s: the time each waits for its
//   answer (median, 99th percentile, most), to be within 2 s, on this build and the other;
// - a receiver that reads at 100 KB/s while two writers save bursts of 5,000 rows every
//   10 s (their change messages take it 8 s or more to read, within its part) sends a read
//   by key every 0.2 s: the same figures, on this build and the other;
// - saves and reads by key of eight clients while 64 logged-in receivers take the change
//   messages of the saves, on this build and on another one given (--binary=PATH) in
//   alternating rounds: the ratio of this build's to the other's.
//
// "--smoke" runs each small; "--rounds=N" sets the alternating rounds, "--seconds=S" their length;
// "--only=floods" or "--only=saves" runs the receiver's figures or the saves' alone.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_server.h"
#include "bench/bench_support.h"
#include "tables/collaboration/InstantMessage.h"
#include "tables/partners/DistrictCode.h"
#include "tests/support/record_message.h"
#include "tests/support/server_process.h"

namespace {

using testsupport::RecordMessage;
using testsupport::ServerProcess;
using testsupport::SessionClient;

bool g_smoke = false;
int g_rounds = 0;
double g_seconds = 0;
std::string g_binary;  // the other build's server binary; none: this build's figures only
std::string g_only;

int Rounds() { return g_rounds > 0 ? g_rounds : g_smoke ? 1 : 5; }
double Seconds() { return g_seconds > 0 ? g_seconds : g_smoke ? 1.0 : 5.0; }

std::string Config() {
  return ServerProcess::Config(2) + "ReadThreads 2\nResultMemoryLimit 4\nTotalResultMemoryLimit 64\n";
}

std::string Login(const std::string& user) { return user + ".pw.1.0.001"; }

std::unique_ptr<SessionClient> Client(int port, const std::string& login) {
  auto client = std::make_unique<SessionClient>();
  if (!client->Connect(port) || client->Login(login).substr(0, 1) != "Y") return nullptr;
  return client;
}

std::string AdminLogin(int set) {
  return "admin." + std::string(ServerProcess::kAdminPassword) + "." + std::to_string(set) + ".0.001";
}

CMessageRecord Save(const std::string& code) {
  CDistrictCodeRecord r;
  r.DistCode = code;
  r.CompCode = "001";
  r.DistName = "n";
  return RecordMessage(r, "10", "W1");
}

CMessageRecord Read(const std::string& code) {
  CDistrictCodeRecord r;
  r.DistCode = code;
  r.CompCode = "001";
  return RecordMessage(r, "10", "R1");
}

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

// A receiver that reads at `pace` bytes a second, as a slow link does, and sends a read by key
// every 0.2 s for `length` from `start`: the time each waited for its answer, and how many of the messages it
// took `counts` says are the flood's. `weight` gives the bytes a message is taken as.
struct ReceiverReads {
  std::vector<double> waits;
  long taken = 0;
  bool closed = false;

  void Print(const std::string& binary, const char* beside, const char* what) const {
    std::printf("%s: a receiver's reads beside %s: %zu reads, %ld %s taken, "
                "wait median %.2f s, p99 %.2f s, most %.2f s%s%s\n",
                binary.empty() ? "this build" : "the other", beside, waits.size(), taken, what,
                Percentile(waits, 0.5), Percentile(waits, 0.99), Percentile(waits, 1.0),
                Percentile(waits, 1.0) <= 2.0 ? " (within 2 s)" : " (PAST 2 s)",
                closed ? "; the receiver was closed" : "");
  }
};

ReceiverReads ReadWhileTaking(SessionClient& receiver, std::chrono::steady_clock::time_point start,
                              std::chrono::steady_clock::duration length, long pace,
                              const std::function<bool(const CMessageRecord&)>& counts,
                              const std::function<long long(const CMessageRecord&)>& weight) {
  ReceiverReads r;
  long long bytes = 0;
  const auto end = start + length;
  while (std::chrono::steady_clock::now() < end && !r.closed) {
    const auto asked = std::chrono::steady_clock::now();
    if (!receiver.SendMessage(Read("K1"), 'X')) break;
    for (CMessageRecord m;;) {
      if (!receiver.Next(m)) {
        r.closed = true;
        break;
      }
      r.taken += counts(m) ? 1 : 0;
      bytes += weight(m);
      std::this_thread::sleep_until(start + std::chrono::microseconds(bytes * 1000000 / pace));
      if (m.msgcode == "R2") break;
    }
    if (r.closed) break;
    r.waits.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count());
    std::this_thread::sleep_until(asked + std::chrono::milliseconds(200));
  }
  return r;
}

// A receiver's reads beside a flood of instant messages to it, on `binary` (this build's when
// empty).
void ReadsBesideAFlood(const std::string& binary) {
  ServerProcess server;
  if (!binary.empty()) server.SetBinary(binary);
  if (!server.Start(Config())) {
    std::printf("the server did not start\n%s", server.Output().c_str());
    return;
  }
  constexpr int kSenders = 8;
  constexpr int kText = 18000;
  constexpr long kPace = 1000 * 1000;
  {
    auto admin = Client(server.port(), AdminLogin(1));
    if (!admin || !bench::AddUsers(*admin, "s", kSenders) || !bench::AddUsers(*admin, "r", 1)) return;
    CMessageRecord reply;
    if (!admin->Request(Save("K1"), reply)) return;
  }
  SessionClient receiver;
  receiver.SetReceiveBuffer(64 * 1024);
  if (!receiver.Connect(server.port()) || receiver.Login(Login("r0")).substr(0, 1) != "Y") return;
  std::atomic<bool> pouring{true};
  std::vector<std::thread> senders;
  for (int i = 0; i < kSenders; ++i) {
    senders.emplace_back([&, i] {
      auto sender = Client(server.port(), Login("s" + std::to_string(i)));
      if (!sender) return;
      CInstantMessageRecord im;
      im.SenderID = "s" + std::to_string(i);
      im.ReceiverID = "r0";
      im.Content = std::string(kText, 'c');
      for (int n = 0; pouring; ++n) {
        for (int k = 0; k < 8; ++k) {
          im.IDKey = "m" + std::to_string(i) + "-" + std::to_string(n) + "-" + std::to_string(k);
          if (!sender->SendMessage(RecordMessage(im, "IM", "W1"), 'X')) return;
        }
        for (int k = 0; k < 8; ++k) {
          CMessageRecord answer;
          do {
            if (!sender->Next(answer)) return;
          } while (answer.msgcode == "TS");
        }
      }
    });
  }
  bench::PrintLoadAverage();
  const auto start = std::chrono::steady_clock::now();
  const auto length = std::chrono::seconds(g_smoke ? 3 : 20);
  const ReceiverReads reads = ReadWhileTaking(
      receiver, start, length, kPace, [](const CMessageRecord& m) { return m.msgtype == "IM" && m.msgcode == "TS"; },
      [&](const CMessageRecord& m) -> long long { return m.msgtype == "IM" && m.msgcode == "TS" ? kText + 200 : 300; });
  pouring = false;
  for (std::thread& t : senders) t.join();
  reads.Print(binary, "a flood of instant messages to it", "messages");
}

// A receiver's reads beside bursts of change messages to it, on `binary` (this build's when
// empty).
void ReadsBesideChanges(const std::string& binary) {
  ServerProcess server;
  if (!binary.empty()) server.SetBinary(binary);
  if (!server.Start(Config())) {
    std::printf("the server did not start\n%s", server.Output().c_str());
    return;
  }
  constexpr int kWriters = 2;
  constexpr int kBurst = 5000;
  constexpr long kPace = 100 * 1000;
  const auto every = std::chrono::seconds(10);
  {
    auto admin = Client(server.port(), AdminLogin(1));
    if (!admin || !bench::AddUsers(*admin, "w", kWriters) || !bench::AddUsers(*admin, "r", 1)) return;
    CMessageRecord reply;
    if (!admin->Request(Save("K1"), reply)) return;
  }
  SessionClient receiver;
  receiver.SetReceiveBuffer(16 * 1024);
  if (!receiver.Connect(server.port()) || receiver.Login(Login("r0")).substr(0, 1) != "Y") return;
  std::atomic<bool> pouring{true};
  std::vector<std::thread> writers;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kWriters; ++i) {
    writers.emplace_back([&, i] {
      auto writer = Client(server.port(), Login("w" + std::to_string(i)));
      if (!writer) return;
      CDistrictCodeRecord r;
      r.CompCode = "001";
      r.DistName = "n";
      r.Memo = std::string(90, 'm');
      for (auto burst = start; pouring; burst += every) {
        std::this_thread::sleep_until(burst);
        for (int n = 0; n < kBurst / kWriters && pouring; n += 8) {
          for (int k = 0; k < 8; ++k) {
            r.DistCode = "w" + std::to_string(i) + "-" + std::to_string(n + k);
            if (!writer->SendMessage(RecordMessage(r, "10", "W1"), 'X')) return;
          }
          for (int k = 0; k < 8; ++k) {
            CMessageRecord answer;
            do {
              if (!writer->Next(answer)) return;
            } while (answer.msgcode == "TS");
          }
          writer->changes.clear();
        }
      }
    });
  }
  bench::PrintLoadAverage();
  const auto length = std::chrono::seconds(g_smoke ? 3 : 20);
  const ReceiverReads reads = ReadWhileTaking(
      receiver, start, length, kPace, [](const CMessageRecord& m) { return m.msgcode == "TS"; },
      [&](const CMessageRecord& m) { return static_cast<long long>(receiver.MessageFrame(m, 'X').size()); });
  pouring = false;
  for (std::thread& t : writers) t.join();
  reads.Print(binary, "bursts of change messages to it", "changes");
}

// Saves and reads by key of eight clients with 64 logged-in receivers of their changes, on one
// binary: saves and reads a second.
struct Figures {
  double saves = 0;
  double reads = 0;
};

Figures SavesBesideReceivers(const std::string& binary) {
  Figures figures;
  ServerProcess server;
  if (!binary.empty()) server.SetBinary(binary);
  if (!server.Start(Config())) return figures;
  constexpr int kReceivers = 64;
  constexpr int kSavers = 4;
  constexpr int kReaders = 4;
  {
    auto admin = Client(server.port(), AdminLogin(1));
    if (!admin || !bench::AddUsers(*admin, "c", kReceivers + kSavers + kReaders)) return figures;
    CMessageRecord reply;
    for (int i = 0; i < 100; ++i) {
      if (!admin->Request(Save("K" + std::to_string(i)), reply)) return figures;
    }
  }
  std::atomic<bool> stop{false};
  std::vector<std::thread> receivers;
  for (int i = 0; i < kReceivers; ++i) {
    receivers.emplace_back([&, i] {
      auto receiver = Client(server.port(), Login("c" + std::to_string(i)));
      if (!receiver) return;
      while (!stop) receiver->QuietFor(std::chrono::milliseconds(100));
    });
  }
  auto work = [&](int t, const std::atomic<bool>& done) -> long {
    const bool saver = t < kSavers;
    auto client = Client(server.port(), Login("c" + std::to_string(kReceivers + t)));
    if (!client) return 0;
    long n = 0;
    CMessageRecord reply;
    while (!done) {
      const std::string code = "K" + std::to_string((t * 13 + n) % 100);
      if (!client->Request(saver ? Save(code) : Read(code), reply)) break;
      client->changes.clear();
      ++n;
    }
    return saver ? n : -n;
  };
  // Saves count up, reads down: the two figures of one run.
  std::atomic<long> saves{0};
  std::atomic<long> reads{0};
  std::vector<std::thread> clients;
  std::atomic<bool> done{false};
  for (int t = 0; t < kSavers + kReaders; ++t) {
    clients.emplace_back([&, t] {
      const long n = work(t, done);
      (n >= 0 ? saves : reads) += n >= 0 ? n : -n;
    });
  }
  const auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(Seconds()));
  done = true;
  for (std::thread& t : clients) t.join();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  stop = true;
  for (std::thread& t : receivers) t.join();
  figures.saves = static_cast<double>(saves.load()) / seconds;
  figures.reads = static_cast<double>(reads.load()) / seconds;
  return figures;
}

void SavesBesideReceiversAgainstTheOtherBuild() {
  std::vector<double> ours_saves, ours_reads, other_saves, other_reads;
  for (int round = 0; round < Rounds(); ++round) {
    bench::PrintLoadAverage();
    const Figures ours = SavesBesideReceivers("");
    ours_saves.push_back(ours.saves);
    ours_reads.push_back(ours.reads);
    std::printf("round %d: this build %.0f saves/s, %.0f reads/s", round + 1, ours.saves, ours.reads);
    if (!g_binary.empty()) {
      const Figures other = SavesBesideReceivers(g_binary);
      other_saves.push_back(other.saves);
      other_reads.push_back(other.reads);
      std::printf("; the other %.0f saves/s, %.0f reads/s", other.saves, other.reads);
    }
    std::printf("\n");
    std::fflush(stdout);
  }
  std::printf("saves and reads by key with 64 logged-in receivers (medians): this build %.0f saves/s, %.0f reads/s",
              bench::Median(ours_saves), bench::Median(ours_reads));
  if (!g_binary.empty()) {
    std::printf("; the other %.0f saves/s, %.0f reads/s; ratio saves %.3f, reads %.3f", bench::Median(other_saves),
                bench::Median(other_reads), bench::Median(ours_saves) / bench::Median(other_saves),
                bench::Median(ours_reads) / bench::Median(other_reads));
  }
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--smoke") == 0) g_smoke = true;
    if (std::strncmp(argv[i], "--rounds=", 9) == 0) g_rounds = std::atoi(argv[i] + 9);
    if (std::strncmp(argv[i], "--seconds=", 10) == 0) g_seconds = std::atof(argv[i] + 10);
    if (std::strncmp(argv[i], "--binary=", 9) == 0) g_binary = argv[i] + 9;
    if (std::strncmp(argv[i], "--only=", 7) == 0) g_only = argv[i] + 7;
  }
  if (g_only != "saves") {
    ReadsBesideAFlood("");
    if (!g_binary.empty()) ReadsBesideAFlood(g_binary);
    ReadsBesideChanges("");
    if (!g_binary.empty()) ReadsBesideChanges(g_binary);
  }
  if (g_only != "floods") SavesBesideReceiversAgainstTheOtherBuild();
  return 0;
}
