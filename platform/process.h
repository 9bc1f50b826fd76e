// Process-level services: the termination signals, the terminal test, the current
// directory and handing a file to the desktop's opener.
#pragma once

#include <string>
#include <vector>

namespace plat {

// Catches SIGTERM and SIGINT for the whole process and makes them readable on a
// descriptor, so the main loop can end cleanly instead of being killed. Also ignores
// SIGPIPE (a console that goes away must not end the server). One instance at a time,
// made before any other thread starts: it blocks the two signals in the calling thread,
// so in every thread started after it, and a thread of its own waits for them. While it
// lives, the process ends (status 1) 8 s after its stop was asked for (StopRequested set and
// not cleared), whatever its threads are doing.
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

// Whether the server is stopping: set by a termination signal (the signals' thread sets it
// beside writing its pipe) and by RequestStop, read by work that runs long (client SQL) to end
// early. Any thread; async-signal-safe.
bool StopRequested();
void RequestStop();
// Before the main loop runs again (a process that runs it more than once, a test's).
void ClearStopRequest();
// A descriptor that is readable while the stop is set (to poll beside a socket).
int StopFd();
// Empties it when the stop is not set (a stop cleared while it was being signalled), so that
// a wait that polls it does not wake again and again.
void DrainStopFdUnlessStopping();

bool StdoutIsTerminal();
bool StdinIsTerminal();

// The process's current directory ("" when it cannot be read).
std::string CurrentDirectory();
bool ChangeDirectory(const std::string& path);

// Asks the desktop to open `file` (xdg-open), detached, with its output discarded.
// False when no opener could be started; what the opener makes of the file is its own.
bool OpenWithShell(const std::string& file);

// A child program run in a directory of its own, its output going to files; used to
// drive the server binary as a whole.
class ChildProcess {
 public:
  ChildProcess() = default;
  ~ChildProcess();  // kills a child still running and reaps it
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Starts `argv` (argv[0] searched on PATH) in `dir` with standard input from
  // /dev/null and standard output and error to the given files. False when it cannot.
  bool Start(const std::vector<std::string>& argv, const std::string& dir,
             const std::string& stdout_path, const std::string& stderr_path);
  // Sends `signal_number` to the child.
  void Signal(int signal_number);
  // Waits for the child's end: its exit code, or 128 plus the signal that ended it.
  int Wait();
  // True while the child has not ended (reaps it when it has).
  bool Running();
  // The child's process id, or -1 before a start.
  int pid() const { return pid_; }

 private:
  int pid_ = -1;
  int status_ = -1;
};

}  // namespace plat
