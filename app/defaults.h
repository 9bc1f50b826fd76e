// The embedded default installation: a fresh application directory gets a sample
// configuration (one SQLite account set), the folders the server uses, and secrets of
// its own instead of built-in ones.
#pragma once

#include <string>

// The environment variable that may give the administrator's password.
inline constexpr const char* kAdminPasswordVariable = "LEDGERD_ADMIN_PASSWORD";
// Where a generated administrator password is kept, relative to the application directory.
inline constexpr const char* kAdminPasswordFile = "admin-password.txt";
// Where the password that the server made for the client role of account set `n` is kept
// (PostgreSQL), readable by the server's user only: "client-login<n>.txt" in `app_dir`.
inline std::string ClientPasswordPath(const std::string& app_dir, int n) {
  return app_dir + "/client-login" + std::to_string(n) + ".txt";
}

// Eight random printable characters (no blanks): the cipher key shared with the clients.
std::string GenerateTransportKey();

// The sample "ZededEvoruv.cfg" for one Jet account set in Data/data1.mdb.
std::string SampleConfigText(const std::string& transport_key);

// In the current (application) directory: writes the sample configuration when there
// is none, readable by the server's user only since it holds the transport key, and
// creates the folders "file" and "Data". Returns "" or the reason it could not.
std::string PrepareDefaultInstallation();

// The administrator's password and where it came from.
struct AdminPassword {
  std::string password;
  // "environment variable LEDGERD_ADMIN_PASSWORD", or the path of the generated file.
  std::string source;
  bool generated = false;
};

// Takes the password from the environment variable when it is set and not empty;
// otherwise generates one and writes it to `app_dir`/admin-password.txt, readable by
// the server's user only. The password never goes to the log. An empty password in
// the result means the file could not be written.
AdminPassword ObtainAdminPassword(const std::string& app_dir);
