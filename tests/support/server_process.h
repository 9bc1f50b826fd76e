// The real server binary in a throw-away application directory, and a client that
// logs in and talks to it the way the client programs do.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/process.h"
#include "tests/support/record_message.h"
#include "tests/support/test_client.h"

namespace testsupport {

class ServerProcess {
 public:
  static constexpr const char* kAdminPassword = "Adm1nPass";
  static constexpr const char* kTransportKey = "Ab3$xy7Q";

  ServerProcess();
  ~ServerProcess();  // SIGTERM, then waits; removes the directory

  // Writes `config` (a whole "ZededEvoruv.cfg"; empty: one SQLite account set) and starts
  // the server on a free port; true once it accepts connections.
  bool Start(const std::string& config = std::string());
  // Ends the server with SIGTERM; its exit code. One that has not ended within the safety
  // limit is killed (128 + SIGKILL).
  int Stop();
  // Ends the server at once with SIGKILL, as a crash would.
  void Kill();
  // The folder of the server's hold points (LEDGERD_HOLD_DIR) from the next Start on;
  // empty: none.
  void SetHoldDir(const std::string& dir) { hold_dir_ = dir; }
  // Makes the folder "holds" in the server's directory and sets it as above; its path.
  std::string UseHoldDir();
  // The server binary that the next Start runs; this build's (LEDGERD_PATH) unless set, as
  // a benchmark sets another build's to compare the two.
  void SetBinary(const std::string& path) { binary_ = path; }
  const std::string& binary() const { return binary_; }

  int port() const { return port_; }
  int pid() const { return child_.pid(); }
  const std::string& dir() const { return dir_; }
  std::string Output() const;  // what the server wrote to standard output
  // Waits until the server's output holds `text` (log lines may follow the reply that
  // caused them); false if it never comes within a generous limit.
  bool WaitForOutput(const std::string& text) const;

  static std::string DefaultConfig();
  // `count` account sets: set `odbc_set` on the ODBC data source `dsn` (a DSN, with any
  // ";ConnSettings=..." that selects a private schema) when `dsn` is not empty, otherwise
  // on an SQLite file like the others ("Data/data<n>.mdb"). The server reads ODBCSYSINI
  // and ODBCINI from the environment it inherits.
  static std::string Config(int count, const std::string& web_flag = "N", const std::string& dsn = "",
                            const std::string& uid = "", const std::string& pwd = "", int odbc_set = 1);

 private:
  std::string dir_;
  std::string hold_dir_;
  std::string binary_;
  int port_ = 0;
  int port_lock_ = -1;  // keeps port_ to this server while it runs
  plat::ChildProcess child_;
  bool running_ = false;
};

// A logged-in client: answers the reply window's "RequestReturn" itself.
class SessionClient : public TestClient {
 public:
  SessionClient() : TestClient(ServerProcess::kTransportKey) {}

  // Sends a login; returns the text of the first answer ("N", or "Y:..."). When accepted,
  // `sync` receives the messages up to the answer "END".
  std::string Login(const std::string& login_text, const std::string& version = "1.03",
                    std::vector<CMessageRecord>* sync = nullptr);
  // Sends a request as an "X" frame and returns the next message that is not a change
  // notification ("TS"); the notifications that come first are kept in `changes`.
  bool Request(const CMessageRecord& request, CMessageRecord& reply);

  std::vector<CMessageRecord> changes;
  // The next message that is not flow control.
  bool Next(CMessageRecord& message);
  // The next frame whose letter is one of `letters` (the answers of a file transfer):
  // flow control on the way is answered, and the messages that come first (change
  // notifications, which may arrive at any time) are kept in `changes`.
  bool NextFrame(const std::string& letters, Frame& frame);
  // Whether a message arrives within `wait` (flow control answered on the way).
  bool QuietFor(std::chrono::milliseconds wait);
  // Sends `request` and returns every message before the first one with `msgcode`
  // `last` (which is put in `reply`); false when the connection ends first.
  bool Collect(const CMessageRecord& request, const std::string& last, std::vector<CMessageRecord>& before,
               CMessageRecord& reply);
};


}  // namespace testsupport
