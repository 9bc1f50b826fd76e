// Logins of strangers from many addresses beside an honest user's, on the real server over
// loopback (one SQLite account set):
//  - "fresh": N connections from N addresses never seen (127.0.x.y), each sending one login
//    of a user code of its own, all at once; meanwhile the honest user logs in from the
//    address of its earlier login (127.1.0.1), five times one after another: the time of each
//    honest login, and the checks a second that answered the strangers;
//  - N = 200 and 2,000 by default ("--counts=200,2000").
// "--smoke" runs it with 20 strangers.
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

constexpr const char* kSyncDate = "29991231";
constexpr const char* kHonestAddress = "127.1.0.1";

std::string Login(const std::string& user, const std::string& password) {
  return user + "." + password + ".1." + kSyncDate + ".001";
}

using bench::AdminText;
using bench::LoginRequest;

std::string Address(int i) { return "127.0." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1); }

// The honest login's milliseconds; -1 when it is not accepted.
double Honest(int port) {
  SessionClient c;
  if (!c.ConnectFrom(kHonestAddress, port)) return -1;
  const auto start = Clock::now();
  if (!c.SendMessage(LoginRequest(Login("honest", "pw")), 'X')) return -1;
  CMessageRecord answer;
  do {
    if (!c.Next(answer)) return -1;
  } while (answer.msgtype != "AD");
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  return AdminText(answer).substr(0, 2) == "Y:" ? ms : -1;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> counts = {200, 2000};
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--smoke") == 0) counts = {20};
    if (std::strncmp(argv[i], "--counts=", 9) == 0) {
      counts.clear();
      for (const char* p = argv[i] + 9; *p != '\0';) {
        counts.push_back(std::atoi(p));
        while (*p != '\0' && *p != ',') ++p;
        if (*p == ',') ++p;
      }
    }
  }
  for (int n : counts) {
    ServerProcess server;
    if (!server.Start(ServerProcess::Config(1))) {
      std::fprintf(stderr, "the server did not start\n%s\n", server.Output().c_str());
      return 1;
    }
    {
      SessionClient admin;
      if (!admin.Connect(server.port()) ||
          admin.Login(Login("admin", ServerProcess::kAdminPassword)).substr(0, 2) != "Y:") {
        return 1;
      }
      CUserInfoRecord u;
      u.userid = "honest";
      u.CompCode = "001";
      u.username = "honest";
      u.status = GBK_TEXT("正常");
      u.userright = "user";
      u.DepCode = "D1";
      u.userpassword = "pw";
      CMessageRecord reply;
      if (!admin.Request(RecordMessage(u, "UR", "W1"), reply) || reply.dest != "Y") return 1;
    }
    if (Honest(server.port()) < 0) return 1;  // its address is known from here on
    std::vector<std::unique_ptr<SessionClient>> strangers;
    for (int i = 0; i < n; ++i) {
      auto c = std::make_unique<SessionClient>();
      if (!c->ConnectFrom(Address(i), server.port())) {
        std::fprintf(stderr, "connection %d from %s failed\n", i, Address(i).c_str());
        return 1;
      }
      strangers.push_back(std::move(c));
    }
    const auto start = Clock::now();
    for (int i = 0; i < n; ++i) {
      if (!strangers[static_cast<size_t>(i)]->SendMessage(LoginRequest(Login("fresh" + std::to_string(i), "x")), 'X')) {
        return 1;
      }
    }
    std::atomic<int> answered{0};
    std::thread reader([&] {
      for (auto& c : strangers) {
        CMessageRecord answer;
        if (c->Next(answer)) ++answered;
      }
    });
    std::vector<double> honest;
    for (int i = 0; i < 5; ++i) honest.push_back(Honest(server.port()));
    reader.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::sort(honest.begin(), honest.end());
    std::printf("%5d strangers: honest login %.1f ms median, %.1f ms slowest (of 5); %d answered in %.2f s, %.1f "
                "checks/s\n",
                n, honest[2], honest[4], answered.load(), seconds, answered.load() / seconds);
  }
  return 0;
}
