// The password checks of logins on the real server over loopback, two SQLite account sets:
//  - the time from a login's sending to its answer of right passwords alone, 40 logins one
//    after another, each of a user of its own on a connection of its own: the median and
//    the slowest;
//  - the same for the four kinds of refused login (an
//    unknown user, a barred one, a wrong password for a user whose password is still plain,
//    a wrong password) and for the right password, 40 tries each, the kinds in turn, each
//    try on a connection of its own and for a user of its own (so that no try waits behind
//    the delay of an earlier failure): medians, which tell the kinds apart only as far as
//    the checks' work differs;
//  - an honest login of another user on each set while 256 connections keep sending wrong
//    passwords for one user of set 1 (each sends its next try once its last is answered):
//    the median and the slowest of 20 logins on each set, the two sets in turn, and how many
//    of the flood's tries were answered meanwhile. The flood comes from one address and the
//    honest logins from another, as from the network: the server bounds the connections
//    without a session of one address (UnloggedPerAddress, 256), which the flood fills.
// "--smoke" runs it briefly; "--tries=N" and "--flood=N" set the counts; "--only=kinds" or
// "--only=flood" runs that part alone.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "bench/bench_server.h"
#include "platform/text.h"
#include "tables/system/Admin.h"
#include "tables/system/UserInfo.h"
#include "tests/support/record_message.h"
#include "tests/support/server_process.h"

namespace {

using Clock = std::chrono::steady_clock;
using testsupport::RecordMessage;
using testsupport::ServerProcess;
using testsupport::SessionClient;

int g_tries = 40;
int g_flood = 256;
int g_honest = 20;

// Far ahead: an accepted login has nothing to synchronise.
constexpr const char* kSyncDate = "29991231";

std::string Login(const std::string& user, const std::string& password, int set) {
  return user + "." + password + "." + std::to_string(set) + "." + kSyncDate + ".001";
}

using bench::AdminText;
using bench::LoginRequest;

// Users prefix0 .. of company 001 saved through `admin`, with `password` ("": kept as the
// row's own, with no hash) and `status`.
bool SaveUsers(SessionClient& admin, const std::string& prefix, int count, const std::string& password,
               const std::string& status) {
  for (int i = 0; i < count; ++i) {
    CUserInfoRecord u;
    u.userid = prefix + std::to_string(i);
    u.CompCode = "001";
    u.username = u.userid;
    u.status = status;
    u.userright = "user";
    u.DepCode = "D1";
    u.userpassword = password;
    CMessageRecord reply;
    if (!admin.Request(RecordMessage(u, "UR", "W1"), reply) || reply.dest != "Y") return false;
    admin.changes.clear();
  }
  return true;
}

// The flood's address and the honest logins' during it (any of 127.0.0.0/8).
constexpr const char* kFloodAddress = "127.0.0.2";
constexpr const char* kHonestAddress = "127.0.0.3";

// The milliseconds from a login's sending to its answer, on a connection of its own made
// beforehand from `source`; -1 when it is not answered as `accepted` says.
double TimedLogin(int port, const std::string& text, bool accepted, const std::string& source = "127.0.0.1") {
  SessionClient c;
  if (!c.ConnectFrom(source, port)) return -1;
  const auto start = Clock::now();
  if (!c.SendMessage(LoginRequest(text), 'X')) return -1;
  CMessageRecord answer;
  if (!c.Next(answer)) return -1;
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  const std::string got = AdminText(answer);
  if (accepted ? got.substr(0, 2) != "Y:" : got != "N") return -1;
  return ms;
}

double Worst(const std::vector<double>& v) { return v.empty() ? 0 : *std::max_element(v.begin(), v.end()); }

class LoginBench {
 public:
  bool Start() {
    if (!server_.Start(ServerProcess::Config(2))) return false;
    const std::string green = GBK_TEXT("正常");
    for (int set : {1, 2}) {
      SessionClient admin;
      if (!admin.Connect(server_.port()) ||
          admin.Login(Login("admin", ServerProcess::kAdminPassword, set)).substr(0, 2) != "Y:") {
        return false;
      }
      if (set == 1) {
        if (!SaveUsers(admin, "k", g_tries, "pw", green) || !SaveUsers(admin, "b", g_tries, "pw", "locked") ||
            !SaveUsers(admin, "p", g_tries, "", green) || !SaveUsers(admin, "ok", g_tries, "pw", green) ||
            !SaveUsers(admin, "alone", g_tries, "pw", green) ||
            !SaveUsers(admin, "victim", 1, "pw", green)) {
          return false;
        }
      }
      if (!SaveUsers(admin, "h" + std::to_string(set) + "_", g_honest, "pw", green)) return false;
    }
    return true;
  }

  void Kinds() {
    const struct Kind {
      const char* name;
      const char* prefix;
      const char* password;
      bool accepted;
    } kinds[] = {
        {"unknown user", "nobody", "pw", false},
        {"barred user", "b", "pw", false},
        {"plain password, wrong", "p", "wrong", false},
        {"wrong password", "k", "wrong", false},
        {"right password", "ok", "pw", true},
    };
    // Warm: one of each that is not measured.
    for (const Kind& k : kinds) TimedLogin(server_.port(), Login(std::string(k.prefix) + "w", k.password, 1), false);
    int failed = 0;
    std::vector<double> alone;
    for (int i = 0; i < g_tries; ++i) {
      const double t = TimedLogin(server_.port(), Login("alone" + std::to_string(i), "pw", 1), true);
      if (t < 0) {
        ++failed;
      } else {
        alone.push_back(t);
      }
    }
    std::printf("right passwords alone, %d logins one after another: median %7.2f ms, slowest %7.2f ms\n", g_tries,
                bench::Median(alone), Worst(alone));
    std::vector<std::vector<double>> ms(std::size(kinds));
    for (int i = 0; i < g_tries; ++i) {
      for (size_t k = 0; k < std::size(kinds); ++k) {
        const double t = TimedLogin(server_.port(), Login(kinds[k].prefix + std::to_string(i), kinds[k].password, 1),
                                    kinds[k].accepted);
        if (t < 0) {
          ++failed;
        } else {
          ms[k].push_back(t);
        }
      }
    }
    std::printf("logins from sending to answer, %d tries of each kind in turn (median, slowest):\n", g_tries);
    for (size_t k = 0; k < std::size(kinds); ++k) {
      std::printf("  %-24s %7.2f ms  %7.2f ms\n", kinds[k].name, bench::Median(ms[k]), Worst(ms[k]));
    }
    if (failed > 0) std::printf("  %d tries not answered as expected\n", failed);
    std::fflush(stdout);
  }

  void Flood() {
    std::atomic<bool> stop{false};
    std::atomic<int> started{0}, answered{0}, lost{0};
    std::vector<std::thread> flood;
    for (int t = 0; t < g_flood; ++t) {
      flood.emplace_back([&, t] {
        SessionClient c;
        int n = 0;
        const auto send = [&] {
          const std::string password = "wrong" + std::to_string(t) + "_" + std::to_string(n++);
          return c.SendMessage(LoginRequest(Login("victim0", password, 1)), 'X');
        };
        const bool first = c.ConnectFrom(kFloodAddress, server_.port()) && send();
        ++started;
        if (!first) {
          ++lost;
          return;
        }
        while (!stop) {
          if (!c.HasPendingBytes(std::chrono::milliseconds(50))) continue;
          CMessageRecord answer;
          if (!c.Next(answer)) {
            ++lost;
            return;
          }
          ++answered;
          if (!send()) {
            ++lost;
            return;
          }
        }
      });
    }
    // Every flood connection has its first try sent (or has failed to), and a moment more.
    while (started.load() < g_flood) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const int answered_before = answered.load();
    const auto start = Clock::now();
    std::vector<double> ms[2];
    int failed = 0;
    for (int i = 0; i < g_honest; ++i) {
      for (int set : {1, 2}) {
        const double t =
            TimedLogin(server_.port(), Login("h" + std::to_string(set) + "_" + std::to_string(i), "pw", set), true,
                       kHonestAddress);
        if (t < 0) {
          ++failed;
        } else {
          ms[set - 1].push_back(t);
        }
      }
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const int flood_answered = answered.load() - answered_before;
    stop = true;
    for (std::thread& t : flood) t.join();
    std::printf("honest logins during a flood of wrong passwords for one user of set 1 over %d connections "
                "from one address:\n",
                g_flood);
    for (int set : {1, 2}) {
      std::printf("  set %d: median %7.2f ms, slowest %7.2f ms (%d logins)\n", set, bench::Median(ms[set - 1]),
                  Worst(ms[set - 1]), g_honest);
    }
    std::printf("  the flood's tries answered meanwhile: %d in %.1f s\n", flood_answered, seconds);
    if (lost.load() > 0) std::printf("  %d flood connections ended by the server or refused\n", lost.load());
    if (failed > 0) std::printf("  %d honest logins not accepted\n", failed);
    std::fflush(stdout);
  }

 private:
  ServerProcess server_;
};

}  // namespace

int main(int argc, char** argv) {
  std::string only;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--only=", 7) == 0) only = argv[i] + 7;
    if (std::strcmp(argv[i], "--smoke") == 0) {
      g_tries = 5;
      g_flood = 32;
      g_honest = 4;
    }
    if (std::strncmp(argv[i], "--tries=", 8) == 0) g_tries = std::max(1, std::atoi(argv[i] + 8));
    if (std::strncmp(argv[i], "--flood=", 8) == 0) g_flood = std::max(1, std::atoi(argv[i] + 8));
  }
  bench::PrintLoadAverage();
  std::printf("%u cores\n", std::thread::hardware_concurrency());
  LoginBench bench;
  if (!bench.Start()) {
    std::printf("the server did not start, or its users could not be saved\n");
    return 1;
  }
  if (only.empty() || only == "kinds") bench.Kinds();
  if (only.empty() || only == "flood") bench.Flood();
  return 0;
}
