// The load that the benchmarks put on the real server over loopback, and the servers they
// put it on: reads by key from lean clients that send frames rendered beforehand and take
// the answers' frames whole, the login synchronisation timed from such a client, and saves
// from logged-in test clients; a server with its districts and users made through its
// administrator, for reads or for saves, on SQLite or on PostgreSQL through ODBC, running
// this build's binary or another one.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_server.h"
#include "bench/bench_support.h"
#include "message/text_utils.h"
#include "net/frame.h"
#include "platform/socket.h"
#include "tables/partners/DistrictCode.h"
#include "tables/system/Admin.h"
#include "tests/support/db_fixture.h"
#include "tests/support/server_process.h"

namespace bench {

// The districts D0 .. D999 of company 001 that the servers below hold.
constexpr int kDistricts = 1000;

inline std::string AdminLogin() {
  return std::string("admin.") + testsupport::ServerProcess::kAdminPassword + ".1.0.001";
}

// The frame of `m` as the server takes it, scrambled with the transport key for "X".
inline std::string Frame(char letter, const CMessageRecord& m) {
  std::string wire;
  m.ToWireText(wire);
  std::string out(wire.size() + 16 + kFrameHeaderSize, '\0');
  out.resize(static_cast<size_t>(BuildMessageFrame(letter, wire, testsupport::ServerProcess::kTransportKey,
                                                   out.data(), static_cast<int>(out.size()))));
  return out;
}

inline CMessageRecord ReadRequest(int i) {
  CDistrictCodeRecord r;
  r.DistCode = "D" + std::to_string(i % kDistricts);
  r.CompCode = "001";
  return testsupport::RecordMessage(r, "10", "R1");
}

inline CMessageRecord SaveRequest(int i) {
  CDistrictCodeRecord r;
  r.DistCode = "D" + std::to_string(i % kDistricts);
  r.CompCode = "001";
  r.DistName = "name" + std::to_string(i % 7);
  return testsupport::RecordMessage(r, "10", "W1");
}

// A request of a table code that no table has: answered without touching a database.
inline CMessageRecord NoDbRequest() {
  CMessageRecord m;
  m.msgtype = "1Z";
  m.msgcode = "R1";
  m.socketmsg = "x";
  return m;
}

// The reads of every district, rendered.
inline std::vector<std::string> ReadFrames() {
  std::vector<std::string> frames;
  for (int i = 0; i < kDistricts; ++i) frames.push_back(Frame('X', ReadRequest(i)));
  return frames;
}

// A client that sends frames rendered beforehand and takes the server's frames whole,
// answering the reply window's "RequestReturn" as the client programs do.
class RawClient {
 public:
  bool Connect(int port) {
    std::string error;
    return plat::ConnectTcp("127.0.0.1", port, socket_, &error);
  }
  bool Send(const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
      long n = socket_.SendSome(bytes.data() + sent, static_cast<long>(bytes.size() - sent));
      if (n == plat::TcpSocket::kWouldBlock) {
        socket_.WaitWritable(std::chrono::milliseconds(50));
        continue;
      }
      if (n < 0) return false;
      sent += static_cast<size_t>(n);
    }
    return true;
  }
  // The next frame that is not flow control: its letter and its payload, still encoded.
  bool Next(char* letter, const char** payload, int* length) {
    for (;;) {
      if (!Whole()) return false;
      const int n = FrameLength();
      const char l = in_[pos_ + 2];
      const char* p = in_.data() + pos_ + kFrameHeaderSize;
      pos_ += kFrameHeaderSize + static_cast<size_t>(n);
      if (l == 'S' && n == 13 && std::memcmp(p, "RequestReturn", 13) == 0) {
        if (!Send("++S00012AnswerReturn")) return false;
        continue;
      }
      *letter = l;
      *payload = p;
      *length = n;
      return true;
    }
  }

 private:
  int FrameLength() const {
    int n = 0;
    for (size_t i = pos_ + 3; i < pos_ + kFrameHeaderSize; ++i) n = n * 10 + (in_[i] - '0');
    return n;
  }
  bool Whole() {
    for (;;) {
      const size_t have = in_.size() - pos_;
      if (have >= static_cast<size_t>(kFrameHeaderSize) &&
          have >= static_cast<size_t>(kFrameHeaderSize + FrameLength())) {
        return true;
      }
      if (pos_ > 0) {
        in_.erase(0, pos_);
        pos_ = 0;
      }
      char buffer[65536];
      long n = socket_.Receive(buffer, sizeof buffer);
      if (n == plat::TcpSocket::kWouldBlock) {
        if (!socket_.WaitReadable(std::chrono::seconds(20))) return false;
        continue;
      }
      if (n <= 0) return false;
      in_.append(buffer, static_cast<size_t>(n));
    }
  }

  plat::TcpSocket socket_;
  std::string in_;
  size_t pos_ = 0;
};

// Whether a scrambled frame's message is of msgtype "AD" (a login answer): its seventh
// header field.
inline bool IsAnswer(const char* payload, int length) {
  char head[96];
  const int n = std::min(length, static_cast<int>(sizeof head));
  std::memcpy(head, payload, static_cast<size_t>(n));
  UnscrambleBytes(head, n);
  int field = 0;
  for (int i = 0; i < n; ++i) {
    if (head[i] != kFieldSep) continue;
    if (++field == 6) return i + 3 < n && head[i + 1] == 'A' && head[i + 2] == 'D' && head[i + 3] == kFieldSep;
  }
  return false;
}

// What a login took: in all, and from its first answer to "END" (the synchronisation).
struct LoginTimes {
  double login = 0;
  double sync = 0;
  size_t rows = 0;
};

// Logs a raw client in; true when "END" came. The rows are counted as a client keeps them:
// only the answers are read whole here.
inline bool RawLogin(RawClient& c, const std::string& text, LoginTimes* times = nullptr) {
  using Clock = std::chrono::steady_clock;
  CAdminRecord admin;
  admin.testreqid = "1.03";
  admin.text = text;
  const auto start = Clock::now();
  if (!c.Send(Frame('X', testsupport::RecordMessage(admin, "AD", "LN")))) return false;
  Clock::time_point answered = start;
  size_t seen = 0;
  for (;;) {
    char letter;
    const char* p;
    int n;
    if (!c.Next(&letter, &p, &n)) return false;
    if (letter == 'X' && !IsAnswer(p, n)) {
      ++seen;
      continue;
    }
    CMessageRecord m;
    std::string body(p, static_cast<size_t>(n));
    if (letter == 'X') UnscrambleBytes(body.data(), n);
    m.FromWireText(body);
    if (m.msgtype != "AD") {
      ++seen;
      continue;
    }
    CAdminRecord answer;
    answer.FromText(m);
    if (answer.text == "N") return false;
    if (answer.text == "END") break;
    answered = Clock::now();
  }
  if (times != nullptr) {
    const auto end = Clock::now();
    times->login = std::chrono::duration<double>(end - start).count();
    times->sync = std::chrono::duration<double>(end - answered).count();
    times->rows = seen;
  }
  return true;
}

// Where the decoding clients leave a byte of their work, so that none of it is left out.
inline volatile char g_decoded = 0;

// What a client program does with each answer: the frame unscrambled, the message parsed
// and the row read out of it. Returns a byte of it.
inline char Decode(const char* payload, int length) {
  std::string body(payload, static_cast<size_t>(length));
  UnscrambleBytes(body.data(), length);
  CMessageRecord m;
  m.FromWireText(body);
  CDistrictCodeRecord row;
  row.FromText(m);
  return static_cast<char>(m.msgcode.size() + row.DistName.size() + row.Memo.size());
}

// Sends a request that touches no database and takes every frame up to its answer, so
// that nothing queued for the client before it is left.
inline bool Settle(RawClient& c) {
  CMessageRecord request = NoDbRequest();
  request.logtime = "settle";
  if (!c.Send(Frame('X', request))) return false;
  for (;;) {
    char letter;
    const char* p;
    int n;
    if (!c.Next(&letter, &p, &n)) return false;
    if (letter != 'X') continue;
    std::string body(p, static_cast<size_t>(n));
    UnscrambleBytes(body.data(), n);
    CMessageRecord m;
    m.FromWireText(body);
    if (m.logtime == "settle") return true;
  }
}

// Round trips of the first `clients` of `pool`, one thread each, for `seconds` (or until
// `until` is set, when given): each sends one of `frames` and takes one answer in turn,
// decoding it when `decode`; each round trip's milliseconds go to `latencies` when given.
// Round trips per second.
inline double RoundTrips(std::vector<std::unique_ptr<RawClient>>& pool, int clients,
                         const std::vector<std::string>& frames, double seconds,
                         std::vector<double>* latencies = nullptr, const std::atomic<bool>* until = nullptr,
                         bool decode = false) {
  using Clock = std::chrono::steady_clock;
  std::atomic<bool> stop{false};
  std::atomic<long> total{0};
  std::vector<std::vector<double>> lat(static_cast<size_t>(clients));
  std::vector<std::thread> threads;
  for (int t = 0; t < clients; ++t) {
    threads.emplace_back([&, t] {
      RawClient& c = *pool[static_cast<size_t>(t)];
      long done = 0;
      char decoded = 0;
      for (size_t i = static_cast<size_t>(t) * 97; !stop.load(std::memory_order_relaxed); ++i) {
        const auto start = Clock::now();
        char letter;
        const char* p;
        int n;
        if (!c.Send(frames[i % frames.size()]) || !c.Next(&letter, &p, &n)) break;
        if (decode) decoded = static_cast<char>(decoded ^ Decode(p, n));
        if (latencies != nullptr) {
          lat[static_cast<size_t>(t)].push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        }
        ++done;
      }
      g_decoded = decoded;
      total += done;
    });
  }
  const auto start = Clock::now();
  if (until != nullptr) {
    while (!until->load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  } else {
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  }
  stop = true;
  for (std::thread& t : threads) t.join();
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  if (latencies != nullptr) {
    for (auto& l : lat) latencies->insert(latencies->end(), l.begin(), l.end());
  }
  return static_cast<double>(total.load()) / elapsed;
}

// Starts `server` (this build's binary when `binary` is empty, otherwise the one at that
// path) on one account set: an SQLite file, or on PostgreSQL through ODBC a private schema
// of the test cluster (`place`) when `postgres`.
inline bool StartServer(testsupport::ServerProcess& server, std::unique_ptr<testdb::Place>& place, bool postgres,
                        const std::string& binary) {
  std::string config;
  if (postgres) {
    std::string why;
    place = testdb::Place::Make(testdb::Kind::Postgres, &why);
    if (!place) return false;
    config = testsupport::ServerProcess::Config(1, "N", place->dsn(), place->uid(), place->pwd());
  }
  if (!binary.empty()) server.SetBinary(binary);
  return server.Start(config);
}

// A server with kDistricts districts and `clients_wanted` logged-in raw clients (users b0 ..);
// on PostgreSQL through ODBC, in a private schema of the test cluster, when `postgres`.
struct ReadServer {
  std::unique_ptr<testdb::Place> place;
  testsupport::ServerProcess server;
  std::vector<std::unique_ptr<RawClient>> clients;
  bool ok = false;

  ReadServer(bool postgres, int clients_wanted, const std::string& binary = std::string()) {
    if (!StartServer(server, place, postgres, binary)) return;
    testsupport::SessionClient admin;
    if (!admin.Connect(server.port()) || admin.Login(AdminLogin()).substr(0, 1) != "Y") return;
    CMessageRecord reply;
    if (!AddUsers(admin, "b", clients_wanted)) return;
    for (int i = 0; i < kDistricts; ++i) {
      if (!admin.Request(SaveRequest(i), reply) || reply.dest != "Y") return;
      admin.changes.clear();
    }
    // The administrator's logout is announced to the clients logged in then: it is over
    // before the first of them logs in.
    admin.Close();
    if (!server.WaitForOutput("    admin    离线")) return;  // the log as headless output shows it
    // Today's rows only: the logins synchronise the users, not the districts.
    const std::string today = NowStamp().substr(0, 8);
    for (int i = 0; i < clients_wanted; ++i) {
      auto c = std::make_unique<RawClient>();
      if (!c->Connect(server.port()) || !RawLogin(*c, "b" + std::to_string(i) + ".pw.1." + today + ".001")) return;
      clients.push_back(std::move(c));
    }
    // Each login's update of its user is announced to the clients logged in before: those
    // messages are taken now, or a client would count them as answers and send ahead.
    for (auto& c : clients) {
      if (!Settle(*c)) return;
    }
    ok = true;
  }
};

// Logged-in clients of the users prefix0 .. prefix(count - 1).
inline bool ConnectUsers(testsupport::ServerProcess& server, const std::string& prefix, int count,
                         std::vector<std::unique_ptr<testsupport::SessionClient>>& out) {
  for (int i = 0; i < count; ++i) {
    auto c = std::make_unique<testsupport::SessionClient>();
    if (!c->Connect(server.port())) return false;
    if (c->Login(prefix + std::to_string(i) + ".pw.1.0.001").substr(0, 1) != "Y") return false;
    out.push_back(std::move(c));
  }
  return true;
}

// The server of one account set with kDistricts districts and `users` logged-in users (b0 ..);
// on PostgreSQL through ODBC, in a private schema of the test cluster, when `postgres`.
struct SaveServer {
  std::unique_ptr<testdb::Place> place;
  testsupport::ServerProcess server;
  std::vector<std::unique_ptr<testsupport::SessionClient>> clients;
  bool ok = false;

  SaveServer(bool postgres, int users, const std::string& binary = std::string()) {
    if (!StartServer(server, place, postgres, binary)) return;
    auto admin = std::make_unique<testsupport::SessionClient>();
    if (!admin->Connect(server.port()) || admin->Login(AdminLogin()).substr(0, 1) != "Y") return;
    if (!AddUsers(*admin, "b", users)) return;
    CMessageRecord reply;
    for (int i = 0; i < kDistricts; ++i) {
      if (!admin->Request(SaveRequest(i), reply) || reply.dest != "Y") return;
      admin->changes.clear();
    }
    admin.reset();
    ok = ConnectUsers(server, "b", users, clients);
  }

  // Exactly `n` clients logged in (b0 .. b(n - 1)), so that a round of n clients sends
  // each change to n connections, as many as save. A user logged out a moment ago may
  // still be known to the server as logged in: the login is tried again.
  bool Keep(int n) {
    while (static_cast<int>(clients.size()) > n) clients.pop_back();
    while (static_cast<int>(clients.size()) < n) {
      bool in = false;
      for (int attempt = 0; attempt < 100 && !in; ++attempt) {
        auto c = std::make_unique<testsupport::SessionClient>();
        if (!c->Connect(server.port())) return false;
        in = c->Login("b" + std::to_string(clients.size()) + ".pw.1.0.001").substr(0, 1) == "Y";
        if (in) {
          clients.push_back(std::move(c));
        } else {
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
      }
      if (!in) return false;
    }
    return true;
  }
};

// Saves per second of the first `clients` of the server's clients for `seconds`, each
// sending one save at a time. What earlier rounds left queued for every client (the
// changes of their saves, which reach all of them) is taken first.
inline double SaveRound(SaveServer& s, int clients, double seconds) {
  CMessageRecord reply;
  for (auto& c : s.clients) {
    c->Request(ReadRequest(0), reply);
    c->changes.clear();
  }
  return PerSecond(clients, seconds, [&](int t, const std::atomic<bool>& stop) {
    testsupport::SessionClient& c = *s.clients[static_cast<size_t>(t)];
    CMessageRecord answer;
    long done = 0;
    for (int i = t * 97; !stop.load(std::memory_order_relaxed); ++i) {
      if (!c.Request(SaveRequest(i), answer)) break;
      c.changes.clear();
      ++done;
    }
    return done;
  });
}

}  // namespace bench
