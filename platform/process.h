// Process-level services: the termination signals, the terminal test, the current
// directory and handing a file to the desktop's opener.
#pragma once

#include <string>

namespace plat {

// Catches SIGTERM and SIGINT for the whole process and makes them readable on a
// descriptor, so the main loop can end cleanly instead of being killed. Also ignores
// SIGPIPE (a console that goes away must not end the server). One instance at a time.
class TerminationSignals {
 public:
  TerminationSignals();
  ~TerminationSignals();
  TerminationSignals(const TerminationSignals&) = delete;
  TerminationSignals& operator=(const TerminationSignals&) = delete;

  // Readable once a signal has arrived (stays readable).
  int fd() const;
  bool Arrived() const;
};

bool StdoutIsTerminal();
bool StdinIsTerminal();

// The process's current directory ("" when it cannot be read).
std::string CurrentDirectory();
bool ChangeDirectory(const std::string& path);

// Asks the desktop to open `file` (xdg-open), detached, with its output discarded.
// The result is not reported: a missing opener or file shows nothing here.
void OpenWithShell(const std::string& file);

}  // namespace plat
