#include "tests/support/pg_cluster.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <thread>

#include "platform/process.h"
#include "tests/support/time_scale.h"

namespace testdb {
namespace {

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? std::string() : std::string(v);
}

// The value of `export NAME=value` in a cluster's env file.
std::string Exported(const std::string& env_file, const std::string& name) {
  std::ifstream in(env_file);
  const std::string prefix = "export " + name + "=";
  for (std::string line; std::getline(in, line);) {
    if (line.compare(0, prefix.size(), prefix) == 0) return line.substr(prefix.size());
  }
  return std::string();
}

}  // namespace

std::unique_ptr<PgCluster> PgCluster::Start(std::string* why_not) {
  if (Env("LEDGER_TEST_PG_DSN").empty()) {
    if (why_not != nullptr) *why_not = "LEDGER_TEST_PG_DSN is not set";
    return nullptr;
  }
  std::random_device rd;
  std::unique_ptr<PgCluster> c(new PgCluster());
  // In the folder that scripts/test.sh names, which stops what a test that ended abruptly
  // left running; else in the temporary folder.
  const std::string folder = Env("LEDGER_TEST_OWN_CLUSTERS");
  const std::filesystem::path base = folder.empty() ? std::filesystem::temp_directory_path() : std::filesystem::path(folder);
  c->dir_ = (base / ("ledger-own-pg-" + std::to_string(rd()))).string();
  // The script picks a random port; one taken by another cluster meanwhile fails the start.
  std::string said;
  for (int attempt = 0; attempt < 3 && c->port_.empty(); ++attempt) {
    if (c->Run("start", &said)) {
      c->port_ = Exported(c->dir_ + "/env", "LEDGER_TEST_PG_PORT");
    } else {
      c->Run("stop");
    }
  }
  if (c->port_.empty()) {
    // The suite has PostgreSQL: a cluster that cannot be made is a fault of the run, which
    // the test that asked for it reports even where it then skips.
    ADD_FAILURE() << "scripts/pg-cluster.sh start failed:\n" << said;
    if (why_not != nullptr) *why_not = "scripts/pg-cluster.sh start failed";
    return nullptr;
  }
  c->dsn_ = Env("LEDGER_TEST_PG_DSN") + ";Port=" + c->port_;
  c->uid_ = Exported(c->dir_ + "/env", "LEDGER_TEST_PG_UID");
  c->pwd_ = Exported(c->dir_ + "/env", "LEDGER_TEST_PG_PWD");
  return c;
}

PgCluster::~PgCluster() { Run("stop"); }

bool PgCluster::Run(const std::string& command, std::string* said) const {
  plat::ChildProcess child;
  const std::string out = dir_ + ".out";
  if (!child.Start({"bash", LEDGER_PG_CLUSTER_SCRIPT, command, dir_}, std::filesystem::temp_directory_path().string(),
                   out, out)) {
    return false;
  }
  const bool ok = child.Wait() == 0;
  if (said != nullptr) {
    std::ifstream in(out);
    *said = std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::error_code ec;
  std::filesystem::remove(out, ec);
  return ok;
}

std::vector<int> PgCluster::Processes() const {
  std::vector<int> found;
  std::ifstream pid_file(dir_ + "/data/postmaster.pid");
  int postmaster = 0;
  if (!(pid_file >> postmaster) || postmaster <= 0) return found;
  found.push_back(postmaster);
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // pid (comm) state ppid ...: the name may hold blanks and parentheses, the last ')' ends it.
    const size_t end = line.rfind(')');
    if (end == std::string::npos) continue;
    std::istringstream rest(line.substr(end + 1));
    std::string state;
    int parent = 0;
    if (rest >> state >> parent && parent == postmaster) found.push_back(std::stoi(name));
  }
  return found;
}

bool PgCluster::Signal(int signal, bool postmaster_first) const {
  std::vector<int> processes = Processes();
  if (processes.empty()) return false;
  const int postmaster = processes.front();
  if (!postmaster_first) std::reverse(processes.begin(), processes.end());
  bool ok = true;
  // A backend that ends meanwhile is no failure; the postmaster gone is one.
  for (int pid : processes) ok = (::kill(pid, signal) == 0 || (errno == ESRCH && pid != postmaster)) && ok;
  return ok;
}

bool PgCluster::Freeze() { return Signal(SIGSTOP, true); }
bool PgCluster::Thaw() { return Signal(SIGCONT, false); }

bool PgCluster::FreezePostmaster() {
  const std::vector<int> processes = Processes();
  return !processes.empty() && ::kill(processes.front(), SIGSTOP) == 0;
}

bool PgCluster::IsBackend(int pid) const {
  const std::vector<int> processes = Processes();
  return pid > 0 && !processes.empty() && pid != processes.front() &&
         std::find(processes.begin(), processes.end(), pid) != processes.end();
}

bool PgCluster::Pause(int pid) const { return IsBackend(pid) && ::kill(pid, SIGSTOP) == 0; }
bool PgCluster::Unpause(int pid) const { return IsBackend(pid) && ::kill(pid, SIGCONT) == 0; }

bool PgCluster::Kill(int pid) const {
  if (!IsBackend(pid) || ::kill(pid, SIGKILL) != 0) return false;
  // A zombie still takes signals: gone only once the postmaster has reaped it, which it does
  // where it starts the recovery, before it takes another connection.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60 * testsupport::TimeScale());
  while (::kill(pid, 0) == 0 || errno != ESRCH) {
    if (std::chrono::steady_clock::now() >= limit) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

bool PgCluster::WaitAccepting() const {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60 * testsupport::TimeScale());
  for (;;) {
    try {
      if (Connect()) return true;
    } catch (const std::exception&) {
      // Refused while it recovers ("the database system is in recovery mode").
    }
    if (std::chrono::steady_clock::now() >= limit) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

// A start that failed says why: the script's words and the end of the server's log.
bool PgCluster::Started(const char* command) const {
  std::string said;
  if (Run(command, &said)) return true;
  std::string text = ServerLog();
  if (text.size() > 2000) text.erase(0, text.size() - 2000);
  ADD_FAILURE() << "pg-cluster.sh " << command << " failed: " << said << "\nthe end of server.log:\n" << text;
  return false;
}

bool PgCluster::Restart() { return Started("restart"); }
bool PgCluster::Halt() { return Run("halt"); }
bool PgCluster::Resume() { return Started("resume"); }

std::unique_ptr<plat::db::Database> PgCluster::Connect() const { return plat::db::OpenOdbc(ConnectText()); }

std::string PgCluster::ConnectText(bool unix_domain) const {
  // The server's sockets are in the cluster's folder (unix_socket_directories).
  return "ODBC;DSN=" + (unix_domain ? SocketDsn() : dsn_) + ";UID=" + uid_ + ";PWD=" + pwd_;
}

std::string PgCluster::ServerLog() const {
  std::ifstream in(dir_ + "/server.log");
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace testdb
