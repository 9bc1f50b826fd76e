#include "app/defaults.h"

#include <cstdlib>
#include <fstream>

#include "app/config.h"
#include "platform/files.h"

namespace {

std::string PrintableAlphabet() {
  std::string a;
  for (char c = '!'; c <= '~'; ++c) a += c;
  return a;
}

// Letters and digits only: the login text cuts its parts at '.', so a password must
// not hold one.
const std::string kPasswordAlphabet =
    "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789";
constexpr size_t kPasswordLength = 16;

}  // namespace

std::string GenerateTransportKey() { return plat::RandomText(8, PrintableAlphabet()); }

std::string SampleConfigText(const std::string& transport_key) {
  return "# account sets\n"
         "DataCount 1\n"
         "ODBCFlag1 N\n"
         "DataServer1 Data/data1.mdb\n"
         "# the reply window of the connections\n"
         "MessageBlock 1000\n"
         "WebFlag N\n"
         "# the cipher key of enciphered frames, the same in every client\n"
         "TransportKey " + transport_key + "\n";
}

std::string PrepareDefaultInstallation() {
  if (!plat::FileExists(kConfigFileName) &&
      !plat::WritePrivateFile(kConfigFileName, SampleConfigText(GenerateTransportKey()))) {
    return std::string("cannot write ") + kConfigFileName;
  }
  for (const char* folder : {"file", "Data"}) {
    if (!plat::MakeFolder(folder)) return std::string("cannot create the folder ") + folder;
  }
  return std::string();
}

AdminPassword ObtainAdminPassword(const std::string& app_dir) {
  AdminPassword result;
  const char* given = std::getenv(kAdminPasswordVariable);
  if (given != nullptr && *given != '\0') {
    result.password = given;
    result.source = std::string("environment variable ") + kAdminPasswordVariable;
    return result;
  }
  std::string path = app_dir + "/" + kAdminPasswordFile;
  // One password per installation: a file written by an earlier start stays the source,
  // so an account set created later gets the same administrator password.
  if (plat::FileExists(path)) {
    std::ifstream in(path);
    std::string kept;
    std::getline(in, kept);
    // Written back through the private writer, which narrows a mode left open to others.
    if (!kept.empty() && plat::WritePrivateFile(path, kept + "\n")) {
      result.password = kept;
      result.source = path;
      return result;
    }
  }
  std::string password = plat::RandomText(kPasswordLength, kPasswordAlphabet);
  result.source = path;
  result.generated = true;
  if (plat::WritePrivateFile(path, password + "\n")) result.password = password;
  return result;
}
