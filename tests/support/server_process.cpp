#include "tests/support/server_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>
#include <thread>
#include <vector>

#include "tests/support/listener.h"
#include "tables/system/Admin.h"

namespace testsupport {
namespace {

// A port for a test server that no other test server on this machine takes meanwhile:
// below the ephemeral range (where client connections and bind(0) take theirs, and so
// where two servers of a parallel run could meet), free when tried, and reserved by a lock
// on a file that ends with the process holding it. `lock` receives the lock's descriptor.
int ReservePort(int* lock) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / "ledger-test-ports";
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  std::random_device rd;
  for (int attempt = 0; attempt < 1000; ++attempt) {
    const int port = 10000 + static_cast<int>(rd() % 10000);
    const std::string path = (dir / std::to_string(port)).string();
    int fd = ::open(path.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) continue;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      ::close(fd);
      continue;
    }
    plat::TcpListener probe;
    std::string error;
    if (!probe.Open(port, 5, &error)) {
      ::close(fd);
      continue;
    }
    probe.Close();
    *lock = fd;
    return port;
  }
  return 0;
}

// Waits at most `limit` for the end of process `pid`, a child not yet reaped: false when
// it is still running then.
bool EndsWithin(int pid, std::chrono::milliseconds limit) {
  const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) return true;  // no way to wait with a limit: the caller waits as before
  pollfd ended{fd, POLLIN, 0};
  int ready;
  do {
    ready = ::poll(&ended, 1, static_cast<int>(limit.count()));
  } while (ready < 0 && errno == EINTR);
  ::close(fd);
  return ready != 0;
}

// True when process `pid` holds the socket listening on TCP `port` of loopback: another
// test's server may have taken the port between the probe above and our child's start,
// and a connect alone cannot tell the two apart.
bool ListensOn(int pid, int port) {
  ino_t listener = 0;
  if (TcpListener({"127.0.0.1", port}, &listener) != Asked::kFound) return false;
  const std::string inode = "socket:[" + std::to_string(listener) + "]";
  std::error_code ec;
  for (const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    std::error_code link_ec;
    if (std::filesystem::read_symlink(fd.path(), link_ec).string() == inode) return true;
  }
  return false;
}

}  // namespace

ServerProcess::ServerProcess() : binary_(LEDGERD_PATH) {
  std::random_device rd;
  std::filesystem::path dir = std::filesystem::temp_directory_path() /
                              ("ledger_server_" + std::to_string(::getpid()) + "_" + std::to_string(rd()));
  std::filesystem::create_directories(dir);
  dir_ = dir.string();
}

ServerProcess::~ServerProcess() {
  Stop();
  // A failed test shows what its server wrote last: a case that fails only on a loaded
  // machine can then be read from the run's output alone.
  if (::testing::UnitTest::GetInstance()->current_test_info() != nullptr && ::testing::Test::HasFailure()) {
    for (const char* name : {"stdout.txt", "stderr.txt"}) {
      std::ifstream in(dir_ + "/" + name);
      std::stringstream text;
      text << in.rdbuf();
      const std::string out = text.str();
      if (out.empty()) continue;
      constexpr size_t kTail = 6000;
      std::cerr << "--- the server's " << name << (out.size() > kTail ? " (its end)" : "") << ":\n"
                << (out.size() > kTail ? out.substr(out.size() - kTail) : out) << "\n--- end of " << name << "\n";
    }
  }
  if (port_lock_ >= 0) ::close(port_lock_);
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

std::string ServerProcess::DefaultConfig() { return Config(1); }

std::string ServerProcess::Config(int count, const std::string& web_flag, const std::string& dsn,
                                  const std::string& uid, const std::string& pwd, int odbc_set) {
  std::string c = "DataCount " + std::to_string(count) + "\n";
  for (int n = 1; n <= count; ++n) {
    const std::string s = std::to_string(n);
    if (n == odbc_set && !dsn.empty()) {
      c += "ODBCFlag" + s + " Y\nDataServer" + s + " " + dsn + "\nUID" + s + " " + uid + "\nPWD" + s + " " + pwd + "\n";
    } else {
      c += "ODBCFlag" + s + " N\nDataServer" + s + " Data/data" + s + ".mdb\n";
    }
  }
  return c + "MessageBlock 1000\nWebFlag " + web_flag + "\nTransportKey " + kTransportKey + "\n";
}

bool ServerProcess::Start(const std::string& config) {
  {
    std::ofstream out(dir_ + "/ZededEvoruv.cfg");
    out << (config.empty() ? DefaultConfig() : config);
  }
  ::setenv("LEDGERD_ADMIN_PASSWORD", kAdminPassword, 1);
  if (hold_dir_.empty()) {
    ::unsetenv("LEDGERD_HOLD_DIR");
  } else {
    ::setenv("LEDGERD_HOLD_DIR", hold_dir_.c_str(), 1);
  }
  for (int attempt = 0; attempt < 5 && !running_; ++attempt) {
    if (port_lock_ >= 0) ::close(port_lock_);
    port_lock_ = -1;
    port_ = ReservePort(&port_lock_);
    if (!child_.Start({binary_, "--create-default", "--port", std::to_string(port_)}, dir_,
                      dir_ + "/stdout.txt", dir_ + "/stderr.txt")) {
      return false;
    }
    for (int i = 0; i < 400 * TimeScale(); ++i) {
      if (!child_.Running()) break;
      TestClient probe;
      if (probe.Connect(port_)) {
        if (ListensOn(child_.pid(), port_)) running_ = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    if (!running_ && child_.Running()) {
      child_.Signal(SIGKILL);
      child_.Wait();
    }
  }
  return running_;
}

int ServerProcess::Stop() {
  if (!running_) return -1;
  running_ = false;
  child_.Signal(SIGTERM);
  // A server that does not end on SIGTERM fails its test (128 + SIGKILL) instead of hanging it.
  if (!EndsWithin(child_.pid(), TestClient::kSafetyLimit)) child_.Signal(SIGKILL);
  return child_.Wait();
}

void ServerProcess::Kill() {
  if (!running_) return;
  running_ = false;
  child_.Signal(SIGKILL);
  child_.Wait();
}

std::string ServerProcess::Output() const {
  std::ifstream in(dir_ + "/stdout.txt");
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool ServerProcess::WaitForOutput(const std::string& text) const {
  for (int i = 0; i < 2000 * TimeScale(); ++i) {
    if (Output().find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return Output().find(text) != std::string::npos;
}

bool SessionClient::Next(CMessageRecord& message) {
  for (;;) {
    Frame f;
    if (!ReceiveFrame(f)) return false;
    if (f.payload == "RequestReturn") {
      SendFrame('S', "AnswerReturn");
      continue;
    }
    message.FromWireText(f.payload);
    return true;
  }
}

bool SessionClient::NextFrame(const std::string& letters, Frame& frame) {
  for (;;) {
    if (!ReceiveFrame(frame)) return false;
    if (letters.find(frame.letter) != std::string::npos) return true;
    if (frame.payload == "RequestReturn") {
      SendFrame('S', "AnswerReturn");
      continue;
    }
    CMessageRecord message;
    message.FromWireText(frame.payload);
    changes.push_back(message);
  }
}

bool SessionClient::QuietFor(std::chrono::milliseconds wait) {
  while (HasPendingBytes(wait)) {
    Frame f;
    if (!ReceiveFrame(f)) return true;
    if (f.payload == "RequestReturn") {
      SendFrame('S', "AnswerReturn");
      continue;
    }
    return false;
  }
  return true;
}

std::string SessionClient::Login(const std::string& login_text, const std::string& version,
                                 std::vector<CMessageRecord>* sync) {
  CAdminRecord admin;
  admin.testreqid = version;
  admin.text = login_text;
  CMessageRecord m = RecordMessage(admin, "AD", "LN");
  if (!SendMessage(m, 'X')) return "<send failed>";
  CMessageRecord answer;
  // A connection that has a session already may hear of changes before the answer.
  do {
    if (!Next(answer)) return "<no answer>";
    if (answer.msgtype != "AD") changes.push_back(answer);
  } while (answer.msgtype != "AD");
  CAdminRecord a;
  a.FromText(answer);
  if (a.text == "N") return a.text;
  for (;;) {
    CMessageRecord next;
    if (!Next(next)) return "<no END>";
    CAdminRecord end;
    end.FromText(next);
    if (next.msgtype == "AD" && end.text == "END") break;
    if (sync != nullptr) sync->push_back(next);
  }
  return a.text;
}

std::string ServerProcess::UseHoldDir() {
  const std::string holds = dir_ + "/holds";
  std::filesystem::create_directories(holds);
  SetHoldDir(holds);
  return holds;
}

bool SessionClient::Collect(const CMessageRecord& request, const std::string& last,
                            std::vector<CMessageRecord>& before, CMessageRecord& reply) {
  if (!SendMessage(request, 'X')) return false;
  for (;;) {
    if (!Next(reply)) return false;
    if (reply.msgcode == last) return true;
    before.push_back(reply);
  }
}

bool SessionClient::Request(const CMessageRecord& request, CMessageRecord& reply) {
  if (!SendMessage(request, 'X')) return false;
  for (;;) {
    if (!Next(reply)) return false;
    if (reply.msgcode != "TS") return true;
    changes.push_back(reply);
  }
}

}  // namespace testsupport
