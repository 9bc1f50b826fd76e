// The real server on loopback, measured against baselines of the same run:
//  - the synchronisation after login of many master rows, against reading the same rows
//    straight from the account set's SQLite file;
//  - saves while many clients of the account set are connected (each save notifies them
//    all), against the same saves with only the saving client connected.
// Prints the times and their ratios. "--smoke" runs a few seconds with small numbers.
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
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

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

std::string AdminLogin() { return std::string("admin.") + ServerProcess::kAdminPassword + ".1.0.001"; }



struct SyncResult {
  double sync = 0, direct = 0;
  size_t messages = 0;
};

SyncResult MeasureSync(int rows, int rounds) {
  SyncResult r;
  ServerProcess server;
  if (!server.Start()) return r;
  const std::string path = server.dir() + "/Data/data1.mdb";
  if (!bench::FillDistricts(path, rows, "D")) return r;
  for (int i = 0; i < rounds; ++i) {
    SessionClient c;
    if (!c.Connect(server.port())) return r;
    std::vector<CMessageRecord> sync;
    auto start = Clock::now();
    c.Login(AdminLogin(), "1.03", &sync);
    r.sync += Seconds(start);
    r.messages = sync.size();

    start = Clock::now();
    int read = bench::ReadDistrictsDirectly(path);
    r.direct += Seconds(start);
    if (read != rows) std::fprintf(stderr, "direct read found %d rows\n", read);
  }
  return r;
}

// Keeps reading a client's messages on its own thread, as a client program does.
class Reader {
 public:
  explicit Reader(std::unique_ptr<SessionClient> client) : client_(std::move(client)) {
    thread_ = std::thread([this] {
      while (!stop_.load()) {
        if (!client_->HasPendingBytes(std::chrono::milliseconds(20))) continue;
        CMessageRecord m;
        if (!client_->Next(m)) break;
        received_.fetch_add(1);
      }
    });
  }
  ~Reader() {
    stop_.store(true);
    thread_.join();
  }
  long received() const { return received_.load(); }

 private:
  std::unique_ptr<SessionClient> client_;
  std::atomic<bool> stop_{false};
  std::atomic<long> received_{0};
  std::thread thread_;
};

CUserInfoRecord User(const std::string& id, const std::string& comp) {
  CUserInfoRecord u;
  u.userid = id;
  u.CompCode = comp;
  u.status = GBK_TEXT("正常");
  u.userright = "user";
  u.userpassword = "pw";
  return u;
}

// Saves per second of rows of company 001 with `listeners` sessions of that company
// connected. The saver belongs to another company and so is not sent its own changes:
// its connection carries one reply per save, as the listeners' carry one notification.
double SavesPerSecond(int listeners, int saves, long* delivered) {
  ServerProcess server;
  if (!server.Start()) return 0;
  CMessageRecord reply;
  {
    SessionClient admin;
    if (!admin.Connect(server.port()) || admin.Login(AdminLogin()).substr(0, 1) != "Y") return 0;
    admin.Request(RecordMessage(User("saver", "003"), "UR", "W1"), reply);
    for (int i = 0; i < listeners; ++i) {
      admin.Request(RecordMessage(User("u" + std::to_string(i), "001"), "UR", "W1"), reply);
    }
  }
  SessionClient saver;
  if (!saver.Connect(server.port()) || saver.Login("saver.pw.1.0.003").substr(0, 1) != "Y") return 0;
  std::vector<std::unique_ptr<Reader>> readers;
  for (int i = 0; i < listeners; ++i) {
    auto c = std::make_unique<SessionClient>();
    if (!c->Connect(server.port()) || c->Login("u" + std::to_string(i) + ".pw.1.0.001").substr(0, 1) != "Y") {
      return 0;
    }
    readers.push_back(std::make_unique<Reader>(std::move(c)));
  }
  saver.Request(RecordMessage(CDistrictCodeRecord(), "10", "R1"), reply);  // the logins' changes have passed
  saver.changes.clear();
  std::vector<long> before;
  for (auto& r : readers) before.push_back(r->received());

  CDistrictCodeRecord row;
  row.CompCode = "001";
  auto start = Clock::now();
  for (int i = 0; i < saves; ++i) {
    row.DistCode = "S" + std::to_string(i % 100);
    row.DistName = "saved " + std::to_string(i);
    saver.Request(RecordMessage(row, "10", "W1"), reply);
  }
  const double elapsed = Seconds(start);
  // Every listener receives every save; wait for the last deliveries before counting.
  *delivered = 0;
  for (int wait = 0; wait < 500; ++wait) {
    long total = 0;
    for (size_t i = 0; i < readers.size(); ++i) total += readers[i]->received() - before[i];
    *delivered = total;
    if (total >= static_cast<long>(saves) * listeners) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return saves / elapsed;
}

}  // namespace

int main(int argc, char** argv) {
  const bool smoke = argc > 1 && std::strcmp(argv[1], "--smoke") == 0;
  const int rows = smoke ? 2000 : 100000;
  const int rounds = smoke ? 1 : 3;
  const int clients = smoke ? 5 : 50;
  const int saves = smoke ? 50 : 1000;

  SyncResult s = MeasureSync(rows, rounds);
  if (s.messages == 0) {
    std::fprintf(stderr, "the synchronisation could not be measured\n");
    return 1;
  }
  std::printf("login synchronisation of %d rows (%zu messages): %.3f s; direct read of the file: %.3f s; "
              "ratio %.1f\n",
              rows, s.messages, s.sync / rounds, s.direct / rounds, s.sync / s.direct);

  long delivered_one = 0, delivered_many = 0;
  const double alone = SavesPerSecond(0, saves, &delivered_one);
  const double fanned = SavesPerSecond(clients - 1, saves, &delivered_many);
  if (alone == 0 || fanned == 0) {
    std::fprintf(stderr, "the saves could not be measured\n");
    return 1;
  }
  std::printf("saves with 1 client: %.0f/s; with %d clients: %.0f/s (%ld of %ld notifications delivered); "
              "ratio %.2f\n",
              alone, clients, fanned, delivered_many, static_cast<long>(saves) * (clients - 1), alone / fanned);
  return 0;
}
