// What one account set's clients that take nothing make the real server hold, against
// README's bounds: a server of two SQLite account sets with low bounds (ResultMemoryLimit 4
// MiB, TotalResultMemoryLimit 64 MiB, SqliteMemoryLimit 128 MiB), a fresh one for each case,
// and in each case set 1's clients doing one thing without reading their answers: logins
// that synchronise a wide table, cursor answers, piled requests, instant messages to
// receivers, bulk sends,
// short synchronised rows after a long one. For each case it prints the growth of the
// server's peak (VmHWM) beside README's bound for the set and for the whole process, the
// seconds set 2 took to log in, save and read meanwhile, and how many of set 1's connections
// were closed for their part. "--smoke" runs every case small.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_server.h"
#include "bench/bench_support.h"
#include "tables/collaboration/InstantMessage.h"
#include "tables/partners/DistrictCode.h"
#include "tables/system/Admin.h"
#include "tables/system/SortBy.h"
#include "tests/support/server_process.h"

namespace {

using testsupport::RecordMessage;
using testsupport::ServerProcess;
using testsupport::SessionClient;

constexpr long long kMiB = 1024 * 1024;
constexpr long long kConnectionMiB = 4;
constexpr long long kTotalMiB = 64;
constexpr long long kSqliteMiB = 128;
constexpr int kWide = 18000;
bool g_smoke = false;

// The peak of the server's resident memory, in bytes (VmHWM); -1 when unknown.
long long Peak(int pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::atoll(line.c_str() + 6) * 1024;
  }
  return -1;
}

// README's bounds: a set's (its share, 0.3 MiB a connection, one pass's answers, one
// Select's allowance, its share of SQLite's bound) and the process's beyond its start.
long long SetBound(int connections) {
  return (kTotalMiB / 2 + 20 + 2 * kConnectionMiB + kSqliteMiB / 2) * kMiB + connections * 3 * kMiB / 10;
}
long long ProcessBound(int connections) {
  return (kSqliteMiB + kTotalMiB + 2 * (20 + 2 * kConnectionMiB)) * kMiB + connections * 4 * kMiB / 10;
}

// A request in the parameter table's form, as cursors and client statements come.
CMessageRecord Parameters(const std::string& src, const std::string& key1, const std::string& key2,
                          const std::string& content1, const std::string& msgcode = "S1") {
  CSortByRecord p;
  p.key1 = key1;
  p.key2 = key2;
  p.content1 = content1;
  return RecordMessage(p, "SB", msgcode, src);
}

class Run {
 public:
  bool Start() {
    std::string config = ServerProcess::Config(2);
    config += "ReadThreads 2\nResultMemoryLimit " + std::to_string(kConnectionMiB) + "\nTotalResultMemoryLimit " +
              std::to_string(kTotalMiB) + "\nSqliteMemoryLimit " + std::to_string(kSqliteMiB) + "\n";
    if (!server_.Start(config)) return false;
    admin_ = Client("admin." + std::string(ServerProcess::kAdminPassword) + ".1.0.001");
    if (!admin_ || !bench::AddUsers(*admin_, "u", 24)) return false;
    start_ = Peak(server_.pid());
    return true;
  }
  std::unique_ptr<SessionClient> Client(const std::string& login) {
    auto c = std::make_unique<SessionClient>();
    if (!c->Connect(server_.port()) || c->Login(login).substr(0, 2) != "Y:") return nullptr;
    return c;
  }
  static std::string User(int n) { return "u" + std::to_string(n) + ".pw.1.0.001"; }
  std::unique_ptr<SessionClient> Silent(int n) {
    auto c = std::make_unique<SessionClient>();
    CAdminRecord login;
    login.testreqid = "1.03";
    login.text = User(n);
    if (!c->Connect(server_.port()) || !c->SendMessage(RecordMessage(login, "AD", "LN"), 'X')) return nullptr;
    return c;
  }
  bool Execute(const std::string& sql) {
    CMessageRecord reply;
    return admin_->Request(Parameters("ExecuteSQL", sql, "", "", "E1"), reply) && reply.dest == "Y";
  }
  bool Districts(const std::string& prefix, int rows, int memo) {
    return Execute("INSERT INTO DistrictCode (DistCode, CompCode, DistName, Memo, updatetime) WITH RECURSIVE c(x) AS "
                   "(SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < " + std::to_string(rows) + ") SELECT '" + prefix +
                   "' || x, '001', 'n', " + (memo > 0 ? "hex(zeroblob(" + std::to_string(memo / 2) + "))" : "''") +
                   ", '20260101-00:00:00' FROM c");
  }
  bool SelectWide(SessionClient& c, int rows) {
    const std::string sql = "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < " +
                            std::to_string(rows) + ") SELECT 'K' || x AS DistCode, 'n' AS DistName, hex(zeroblob(" +
                            std::to_string(kWide / 2) + ")) AS Memo FROM c";
    CMessageRecord reply;
    return c.SendMessage(Parameters("Select", "DistrictCode", sql, "1"), 'X') &&
           c.Request(Parameters("Count", "", "", "1"), reply);
  }
  // Set 2 logs in, saves and reads back: its seconds, or -1 when it fails.
  double SetTwo() {
    const auto start = std::chrono::steady_clock::now();
    auto c = Client("admin." + std::string(ServerProcess::kAdminPassword) + ".2.0.001");
    CDistrictCodeRecord r;
    r.DistCode = "S2";
    r.CompCode = "001";
    r.DistName = "n";
    CMessageRecord reply;
    if (!c || !c->Request(RecordMessage(r, "10", "W1"), reply) || reply.dest != "Y") return -1;
    if (!c->Request(RecordMessage(r, "10", "R1"), reply) || reply.dest != "Y") return -1;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  // The connections closed for their part so far.
  int Closed() const {
    const std::string out = server_.Output();
    int n = 0;
    const std::string line = "pass its part of the memory of account set 1";
    for (size_t at = out.find(line); at != std::string::npos; at = out.find(line, at + 1)) ++n;
    return n;
  }
  // Waits up to 25 s for `closes` connections closed for their part.
  void WaitClosed(int closes) const {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(25);
    while (Closed() < closes && std::chrono::steady_clock::now() < limit) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  void Print(const char* name, int connections, double set_two) const {
    const long long grew = Peak(server_.pid()) - start_;
    std::printf("%-40s peak +%5lld MiB  set bound %4lld MiB  process bound %4lld MiB  set 2 %.2f s  closed %d\n", name,
                grew / kMiB, SetBound(connections) / kMiB, ProcessBound(connections + 2) / kMiB, set_two, Closed());
    std::fflush(stdout);
  }
  SessionClient& admin() { return *admin_; }

 private:
  ServerProcess server_;
  std::unique_ptr<SessionClient> admin_;
  long long start_ = 0;
};

int Scaled(int n) { return g_smoke ? n / 20 : n; }

void UnreadSyncs() {
  Run run;
  if (!run.Start() || !run.Districts("W", Scaled(8000), kWide)) return;
  std::vector<std::unique_ptr<SessionClient>> silent;
  for (int n = 0; n < 8; ++n) silent.push_back(run.Silent(n));
  const double two = run.SetTwo();
  run.WaitClosed(8);
  run.Print("8 logins that read nothing synchronise", 8, two);
}

void UntakenCursorAnswers() {
  Run run;
  if (!run.Start()) return;
  auto c = run.Client(Run::User(0));
  if (!c || !run.SelectWide(*c, 1)) return;
  for (int i = 0; i < Scaled(50000); ++i) {
    if (!c->SendMessage(Parameters("First", "", "", "1"), 'X')) break;
  }
  const double two = run.SetTwo();
  run.WaitClosed(1);
  run.Print("cursor answers never taken", 1, two);
}

void PiledRequests() {
  Run run;
  if (!run.Start()) return;
  auto c = run.Client(Run::User(0));
  if (!c || !run.SelectWide(*c, 1)) return;
  // Up to 80,000 cursor requests padded to 18 KB (1.4 GB): the client's send stops once the
  // server reads its socket no further, until the connection is closed.
  CMessageRecord first = Parameters("First", "", "", "1");
  first.sendroute = std::string(kWide, 'p');
  std::thread piling([&] {
    for (int i = 0; i < Scaled(80000); ++i) {
      if (!c->SendMessage(first, 'X')) break;
    }
  });
  const double two = run.SetTwo();
  run.WaitClosed(1);
  piling.join();
  run.Print("requests of 18 KB piled, none answered", 1, two);
}

void UnreadInstantMessages() {
  Run run;
  if (!run.Start()) return;
  std::vector<std::unique_ptr<SessionClient>> receivers;
  for (int n = 0; n < 20; ++n) receivers.push_back(run.Client(Run::User(n)));
  CInstantMessageRecord im;
  im.SenderID = "admin";
  im.ReceiverCompCode = "001";
  im.Content = std::string(kWide, 'c');
  for (int i = 0; i < Scaled(3500); ++i) {
    im.IDKey = "m" + std::to_string(i);
    CMessageRecord reply;
    if (!run.admin().Request(RecordMessage(im, "IM", "W1"), reply)) break;
    run.admin().changes.clear();
  }
  // Each receiver takes them within its part and no more (the sender, which reads, takes
  // them all): none is closed.
  const double two = run.SetTwo();
  run.Print("instant messages to 20 that do not read", 21, two);
}

void UnreadBulkSends() {
  Run run;
  if (!run.Start()) return;
  std::vector<std::unique_ptr<SessionClient>> clients;
  for (int n = 0; n < 12; ++n) {
    clients.push_back(run.Client(Run::User(n)));
    if (!clients.back() || !run.SelectWide(*clients.back(), 200)) return;
  }
  for (auto& c : clients) {
    for (int i = 0; i < 16; ++i) {
      c->SendMessage(Parameters("First", "", "", "1"), 'X');
      c->SendMessage(Parameters("SetMsgNum", "", "", "200,1,1"), 'X');
    }
  }
  const double two = run.SetTwo();
  run.WaitClosed(12);
  run.Print("12 bulk sends nobody reads", 12, two);
}

void ShortRowsAfterALongOne() {
  Run run;
  if (!run.Start() || !run.Districts("A", 1, kWide) || !run.Districts("B", Scaled(80000), 0)) return;
  auto silent = run.Silent(0);
  const double two = run.SetTwo();
  // Its synchronisation has queued every row once a later login has been served.
  auto later = run.Client(Run::User(1));
  run.Print("short sync rows after a long one", 2, two);
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--smoke") == 0) g_smoke = true;
  }
  bench::PrintLoadAverage();
  UnreadSyncs();
  UntakenCursorAnswers();
  PiledRequests();
  UnreadInstantMessages();
  UnreadBulkSends();
  ShortRowsAfterALongOne();
  return 0;
}
