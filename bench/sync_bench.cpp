// The real server on loopback, measured against baselines of the same run:
//  - the synchronisation after login of many master rows, against reading the same rows
//    straight from the account set's SQLite file;
//  - saves of one client while 64 logged-in clients of the set each receive the change
//    message of every save, against the same saves with none listening (a server of its
//    own with the saving client alone), the two servers in alternating rounds: the saves a
//    second as the saver sees them (from its first request to its last answer) and the
//    change messages a second (from the first request to the last message received by
//    any of the 64), medians of the rounds.
// Prints the times and their ratios. Run on two builds to compare them: "--binary=PATH"
// runs that build's server (an older one) in place of this build's. "--smoke" runs it
// briefly with small numbers; "--rounds=N" and "--saves=N" set the rounds and the saves of
// each.
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "platform/text.h"
#include "tables/partners/DistrictCode.h"
#include "tables/system/UserInfo.h"
#include "tests/support/server_process.h"

namespace {

using testsupport::RecordMessage;
using testsupport::ServerProcess;
using testsupport::SessionClient;
using Clock = std::chrono::steady_clock;

std::string g_binary;  // the server binary to run; this build's when empty

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

std::string AdminLogin() { return std::string("admin.") + ServerProcess::kAdminPassword + ".1.0.001"; }

bool StartServer(ServerProcess& server) {
  if (!g_binary.empty()) server.SetBinary(g_binary);
  return server.Start();
}

struct SyncResult {
  double sync = 0, direct = 0;
  size_t messages = 0;
};

SyncResult MeasureSync(int rows, int rounds) {
  SyncResult r;
  ServerProcess server;
  if (!StartServer(server)) {
    std::fprintf(stderr, "the server did not start\n");
    return r;
  }
  // The set is opened, its tables made, by its first login: the rows go in after it.
  {
    SessionClient admin;
    if (!admin.Connect(server.port()) || admin.Login(AdminLogin()).substr(0, 1) != "Y") {
      std::fprintf(stderr, "the administrator's login was refused\n");
      return r;
    }
  }
  const std::string path = server.dir() + "/Data/data1.mdb";
  if (!bench::FillDistricts(path, rows, "D")) {
    std::fprintf(stderr, "the rows could not be written to %s\n", path.c_str());
    return r;
  }
  for (int i = 0; i < rounds; ++i) {
    SessionClient c;
    if (!c.Connect(server.port())) return r;
    std::vector<CMessageRecord> sync;
    auto start = Clock::now();
    const std::string answer = c.Login(AdminLogin(), "1.03", &sync);
    r.sync += Seconds(start);
    if (answer.substr(0, 1) != "Y") {
      std::fprintf(stderr, "the login was answered %s\n", answer.c_str());
      return SyncResult();
    }
    r.messages = sync.size();

    start = Clock::now();
    const int read = bench::ReadDistrictsDirectly(path);
    r.direct += Seconds(start);
    if (read != rows) std::fprintf(stderr, "direct read found %d rows\n", read);
  }
  return r;
}

// The change messages that the listeners have received, and when the latest came.
class Deliveries {
 public:
  void Received() {
    std::lock_guard<std::mutex> hold(lock_);
    ++count_;
    last_ = Clock::now();
    if (count_ >= awaited_) done_.notify_all();
  }
  // From now on counts from 0 and awaits `count` messages.
  void Expect(long count) {
    std::lock_guard<std::mutex> hold(lock_);
    count_ = 0;
    awaited_ = count;
  }
  // Waits for the awaited messages, at most `limit`; how many came and when the latest did.
  long Wait(std::chrono::seconds limit, Clock::time_point* last) {
    std::unique_lock<std::mutex> hold(lock_);
    done_.wait_for(hold, limit, [&] { return count_ >= awaited_; });
    *last = last_;
    return count_;
  }

 private:
  std::mutex lock_;
  std::condition_variable done_;
  long count_ = 0;
  long awaited_ = 0;
  Clock::time_point last_;
};

// Keeps reading a client's messages on its own thread, as a client program does, counting
// the change messages.
class Reader {
 public:
  Reader(std::unique_ptr<SessionClient> client, Deliveries* deliveries)
      : client_(std::move(client)), deliveries_(deliveries) {
    thread_ = std::thread([this] {
      while (!stop_.load()) {
        if (!client_->HasPendingBytes(std::chrono::milliseconds(20))) continue;
        CMessageRecord m;
        if (!client_->Next(m)) break;
        if (m.msgcode == "TS" && m.msgtype == "10") deliveries_->Received();
      }
    });
  }
  ~Reader() {
    stop_.store(true);
    thread_.join();
  }

 private:
  std::unique_ptr<SessionClient> client_;
  Deliveries* deliveries_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

CUserInfoRecord User(const std::string& id, const std::string& comp) {
  CUserInfoRecord u;
  u.userid = id;
  u.CompCode = comp;
  u.username = id;
  u.status = GBK_TEXT("正常");
  u.userright = "user";
  u.DepCode = "D1";
  u.userpassword = "pw";
  return u;
}

// A server whose saving client saves rows of company 001 while `listeners` sessions of
// that company are logged in and read. The saver belongs to another company and so is
// not sent its own changes: its connection carries one answer per save.
class SaveFixture {
 public:
  bool Start(int listeners) {
    if (!StartServer(server_)) return false;
    CMessageRecord reply;
    {
      SessionClient admin;
      if (!admin.Connect(server_.port()) || admin.Login(AdminLogin()).substr(0, 1) != "Y") return false;
      if (!admin.Request(RecordMessage(User("saver", "003"), "UR", "W1"), reply) || reply.dest != "Y") return false;
      for (int i = 0; i < listeners; ++i) {
        admin.changes.clear();
        if (!admin.Request(RecordMessage(User("u" + std::to_string(i), "001"), "UR", "W1"), reply) ||
            reply.dest != "Y") {
          return false;
        }
      }
    }
    if (!saver_.Connect(server_.port()) || saver_.Login("saver.pw.1.0.003").substr(0, 1) != "Y") return false;
    for (int i = 0; i < listeners; ++i) {
      auto c = std::make_unique<SessionClient>();
      if (!c->Connect(server_.port()) || c->Login("u" + std::to_string(i) + ".pw.1.0.001").substr(0, 1) != "Y") {
        return false;
      }
      readers_.push_back(std::make_unique<Reader>(std::move(c), &deliveries_));
    }
    listeners_ = listeners;
    // One round unmeasured: the rows exist from here on, so that every round updates them.
    return Round(100).saves > 0;
  }

  struct Figures {
    double saves = 0;     // a second, as the saver sees them
    double messages = 0;  // change messages a second, to the last one received
    long received = 0, awaited = 0;
  };

  // `saves` saves one after the other, each awaiting its answer; then the change messages.
  Figures Round(int saves) {
    Figures f;
    f.awaited = static_cast<long>(saves) * listeners_;
    deliveries_.Expect(f.awaited);
    CDistrictCodeRecord row;
    row.CompCode = "001";
    CMessageRecord reply;
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < saves; ++i) {
      row.DistCode = "S" + std::to_string(i % 100);
      row.DistName = "saved " + std::to_string(round_) + " " + std::to_string(i);
      if (!saver_.Request(RecordMessage(row, "10", "W1"), reply) || reply.dest != "Y") return Figures();
      saver_.changes.clear();
    }
    f.saves = saves / Seconds(start);
    ++round_;
    if (listeners_ == 0) return f;
    Clock::time_point last;
    f.received = deliveries_.Wait(std::chrono::seconds(60), &last);
    const double seconds = std::chrono::duration<double>(last - start).count();
    if (seconds > 0) f.messages = static_cast<double>(f.received) / seconds;
    return f;
  }

 private:
  ServerProcess server_;
  SessionClient saver_;
  Deliveries deliveries_;
  std::vector<std::unique_ptr<Reader>> readers_;
  int listeners_ = 0;
  int round_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  bool smoke = false;
  int rounds = 0, saves = 0;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--smoke") == 0) smoke = true;
    if (std::strncmp(argv[i], "--binary=", 9) == 0) g_binary = argv[i] + 9;
    if (std::strncmp(argv[i], "--rounds=", 9) == 0) rounds = std::max(1, std::atoi(argv[i] + 9));
    if (std::strncmp(argv[i], "--saves=", 8) == 0) saves = std::max(1, std::atoi(argv[i] + 8));
  }
  const int rows = smoke ? 2000 : 100000;
  const int sync_rounds = smoke ? 1 : 3;
  const int listeners = smoke ? 4 : 64;
  if (rounds == 0) rounds = smoke ? 1 : 5;
  if (saves == 0) saves = smoke ? 50 : 1000;
  bench::PrintLoadAverage();
  std::printf("%u cores; server %s\n", std::thread::hardware_concurrency(),
              g_binary.empty() ? "of this build" : g_binary.c_str());

  SyncResult s = MeasureSync(rows, sync_rounds);
  if (s.messages == 0) {
    std::fprintf(stderr, "the synchronisation could not be measured\n");
    return 1;
  }
  std::printf("login synchronisation of %d rows (%zu messages): %.3f s; direct read of the file: %.3f s; "
              "ratio %.1f\n",
              rows, s.messages, s.sync / sync_rounds, s.direct / sync_rounds, s.sync / s.direct);
  std::fflush(stdout);

  SaveFixture alone, fanned;
  if (!alone.Start(0) || !fanned.Start(listeners)) {
    std::fprintf(stderr, "the saves could not be set up\n");
    return 1;
  }
  std::vector<double> alone_saves, fanned_saves, fanned_messages;
  long received = 0, awaited = 0;
  for (int r = 0; r < rounds; ++r) {
    const SaveFixture::Figures a = alone.Round(saves);
    const SaveFixture::Figures f = fanned.Round(saves);
    if (a.saves == 0 || f.saves == 0) {
      std::fprintf(stderr, "a save was not accepted\n");
      return 1;
    }
    alone_saves.push_back(a.saves);
    fanned_saves.push_back(f.saves);
    fanned_messages.push_back(f.messages);
    received += f.received;
    awaited += f.awaited;
  }
  const double sa = bench::Median(alone_saves), sf = bench::Median(fanned_saves);
  std::printf("saves of one client, %d a round, median of %d rounds: none listening %.0f/s; %d logged-in clients "
              "receiving each change %.0f/s (ratio %.2f)\n",
              saves, rounds, sa, listeners, sf, sa > 0 ? sf / sa : 0);
  std::printf("change messages to the %d clients: %.0f/s to the last one received (%ld of %ld received)\n", listeners,
              bench::Median(fanned_messages), received, awaited);
  return 0;
}
