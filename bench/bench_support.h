// What several benchmarks measure against: a TCP echo over loopback, and the account set's
// file written, copied and read directly with SQLite; the median of rounds, and a round of threads
// counting what they do.
#pragma once

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/socket.h"

namespace bench {

// The load average of the last minute (/proc/loadavg), or -1 when it cannot be read.
inline double LoadAverage() {
  std::FILE* f = std::fopen("/proc/loadavg", "r");
  if (f == nullptr) return -1;
  double load = -1;
  if (std::fscanf(f, "%lf", &load) != 1) load = -1;
  std::fclose(f);
  return load;
}

// Printed before each measured run: a figure from a busy machine flatters the server (the
// reference slows more), so the figures to report come from runs with a low load.
// The minor page faults that process `pid` has taken so far (/proc/<pid>/stat), or -1.
inline long long MinorFaults(int pid) {
  std::FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
  if (f == nullptr) return -1;
  char text[1024] = {};
  const size_t got = std::fread(text, 1, sizeof text - 1, f);
  std::fclose(f);
  text[got] = '\0';
  // After the name in parentheses: state, ppid, pgrp, session, tty, tpgid, flags, minflt.
  const char* rest = std::strrchr(text, ')');
  long long faults = -1;
  if (rest == nullptr || std::sscanf(rest + 1, " %*c %*d %*d %*d %*d %*d %*u %lld", &faults) != 1) return -1;
  return faults;
}

inline void PrintLoadAverage() {
  std::printf("load average before the run: %.2f\n", LoadAverage());
  std::fflush(stdout);
}

// The median of a run's rounds; 0 without any.
inline double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// `threads` threads at once for `seconds`, thread t running work(t, stop) until `stop` is
// set; what the calls return (how many each did) in all, per second from the threads' start.
template <typename Work>
double PerSecond(int threads, double seconds, Work work) {
  std::atomic<bool> stop{false};
  std::atomic<long> total{0};
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] { total += work(t, static_cast<const std::atomic<bool>&>(stop)); });
  }
  const auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  stop = true;
  for (std::thread& t : pool) t.join();
  return static_cast<double>(total.load()) /
         std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The client counts that an option "--clients=1,8" lists, each between 1 and `most`.
inline std::vector<int> ClientCounts(const char* list, int most) {
  std::vector<int> counts;
  std::stringstream in(list);
  std::string one;
  while (std::getline(in, one, ',')) counts.push_back(std::max(1, std::min(most, std::atoi(one.c_str()))));
  return counts;
}

// Answers every byte with the same byte, one thread per connection.
class EchoServer {
 public:
  EchoServer() {
    std::string error;
    listener_.Open(0, 128, &error);
    accept_ = std::thread([this] { AcceptLoop(); });
  }
  ~EchoServer() {
    stop_ = true;
    accept_.join();
    for (std::thread& t : workers_) t.join();
  }
  int port() const { return listener_.LocalPort(); }

 private:
  void AcceptLoop() {
    while (!stop_) {
      plat::TcpSocket s;
      if (listener_.Accept(s)) {
        workers_.emplace_back([this, sock = std::make_shared<plat::TcpSocket>(std::move(s))] { Echo(*sock); });
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    }
  }
  void Echo(plat::TcpSocket& s) {
    char buffer[65536];
    while (!stop_) {
      long n = s.Receive(buffer, sizeof buffer);
      if (n == plat::TcpSocket::kWouldBlock) {
        s.WaitReadable(std::chrono::milliseconds(50));
        continue;
      }
      if (n <= 0) return;
      long sent = 0;
      while (sent < n) {
        long k = s.SendSome(buffer + sent, n - sent);
        if (k == plat::TcpSocket::kWouldBlock) {
          s.WaitWritable(std::chrono::milliseconds(50));
          continue;
        }
        if (k < 0) return;
        sent += k;
      }
    }
  }

  plat::TcpListener listener_;
  std::thread accept_;
  std::vector<std::thread> workers_;
  std::atomic<bool> stop_{false};
};

// Writes `rows` DistrictCode rows, coded `code_prefix` and a number, straight into the
// account set's file.
inline bool FillDistricts(const std::string& path, int rows, const std::string& code_prefix) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) return false;
  sqlite3_busy_timeout(db, 10000);
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db,
                     "INSERT INTO DistrictCode (DistCode, CompCode, DistName, PostCode, Grade, Memo, updatetime) "
                     "VALUES (?, '001', ?, '200000', 1, 'memo', '20260101-08:00:00')",
                     -1, &insert, nullptr);
  bool ok = insert != nullptr;
  for (int i = 0; ok && i < rows; ++i) {
    const std::string code = code_prefix + std::to_string(i);
    const std::string name = "District " + std::to_string(i);
    sqlite3_bind_text(insert, 1, code.data(), static_cast<int>(code.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 2, name.data(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
    ok = sqlite3_step(insert) == SQLITE_DONE;
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  sqlite3_exec(db, ok ? "COMMIT" : "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close_v2(db);
  return ok;
}

// A copy `to` of the SQLite file `from`, taken while the server may be writing it (VACUUM
// INTO); what stood at `to` before is removed first.
inline void CopyDatabase(const std::string& from, const std::string& to) {
  for (const char* side : {"", "-wal", "-shm"}) std::remove((to + side).c_str());
  sqlite3* src = nullptr;
  sqlite3_open_v2(from.c_str(), &src, SQLITE_OPEN_READWRITE, nullptr);
  sqlite3_busy_timeout(src, 10000);
  sqlite3_exec(src, ("VACUUM INTO '" + to + "'").c_str(), nullptr, nullptr, nullptr);
  sqlite3_close_v2(src);
}

// The saves of DistrictCode rows done directly on an account set's file, as the server's
// upsert does them: the row looked up by key, then updated, each save committed alone. A
// connection of its own in WAL mode with the given "synchronous".
class DirectSaver {
 public:
  DirectSaver(const std::string& path, const char* synchronous) {
    sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    sqlite3_busy_timeout(db_, 10000);
    sqlite3_exec(db_, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
    sqlite3_exec(db_, (std::string("PRAGMA synchronous=") + synchronous).c_str(), nullptr, nullptr, nullptr);
    sqlite3_prepare_v2(db_, "SELECT 1 FROM DistrictCode WHERE DistCode = ? AND CompCode = ?", -1, &select_, nullptr);
    sqlite3_prepare_v2(db_,
                       "UPDATE DistrictCode SET DistName = ?, updatetime = ? WHERE DistCode = ? AND CompCode = ?",
                       -1, &update_, nullptr);
  }
  ~DirectSaver() {
    sqlite3_finalize(select_);
    sqlite3_finalize(update_);
    sqlite3_close_v2(db_);
  }
  DirectSaver(const DirectSaver&) = delete;
  DirectSaver& operator=(const DirectSaver&) = delete;

  bool ok() const { return select_ != nullptr && update_ != nullptr; }

  // Saves district "D<i % rows>" of company 001 under a name of its own; whether it was.
  bool Save(int i, int rows, const std::string& now) {
    const std::string code = "D" + std::to_string(i % rows);
    const std::string name = "name" + std::to_string(i % 7);
    Bind(select_, 1, code);
    Bind(select_, 2, "001");
    sqlite3_step(select_);
    sqlite3_reset(select_);
    Bind(update_, 1, name);
    Bind(update_, 2, now);
    Bind(update_, 3, code);
    Bind(update_, 4, "001");
    const bool done = sqlite3_step(update_) == SQLITE_DONE;
    sqlite3_reset(update_);
    return done;
  }

 private:
  static void Bind(sqlite3_stmt* s, int n, const std::string& v) {
    sqlite3_bind_text(s, n, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
  }

  sqlite3* db_ = nullptr;
  sqlite3_stmt* select_ = nullptr;
  sqlite3_stmt* update_ = nullptr;
};

// Reads every DistrictCode row and every column as text; the number of rows.
inline int ReadDistrictsDirectly(const std::string& path) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* select = nullptr;
  sqlite3_prepare_v2(db, "SELECT * FROM DistrictCode", -1, &select, nullptr);
  int rows = 0;
  size_t bytes = 0;
  while (select != nullptr && sqlite3_step(select) == SQLITE_ROW) {
    for (int c = 0; c < sqlite3_column_count(select); ++c) {
      const unsigned char* p = sqlite3_column_text(select, c);
      std::string v(p == nullptr ? "" : reinterpret_cast<const char*>(p),
                    static_cast<size_t>(sqlite3_column_bytes(select, c)));
      bytes += v.size();
    }
    ++rows;
  }
  sqlite3_finalize(select);
  sqlite3_close_v2(db);
  return bytes > 0 ? rows : 0;
}

}  // namespace bench
