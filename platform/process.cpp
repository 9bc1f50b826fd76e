#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <system_error>
#include <thread>
#include <vector>

namespace plat {
namespace {

int g_pipe[2] = {-1, -1};
std::atomic<bool> g_stop{false};
// Readable while the stop is set: the waits on a socket (a database's) wait on it beside.
const int g_stop_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);

// Async-signal-safe.
void SignalStopFd() {
  const uint64_t one = 1;
  ssize_t n = write(g_stop_fd, &one, sizeof one);
  (void)n;
}
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler sets the stop flag");
std::atomic<bool> g_waiter_ends{false};
std::thread g_waiter;
sigset_t g_mask_before;

sigset_t TerminationSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  return set;
}

void Arrive() {
  g_stop.store(true, std::memory_order_relaxed);
  SignalStopFd();
  char b = 1;
  ssize_t n = write(g_pipe[1], &b, 1);
  (void)n;
}

void ClosePipe() {
  close(g_pipe[0]);
  close(g_pipe[1]);
  g_pipe[0] = g_pipe[1] = -1;
}

// Only for a thread that was running before the signals were blocked.
void OnSignal(int) {
  int saved = errno;
  Arrive();
  errno = saved;
}

// How long the process may take to end once its stop is asked for (a signal, the
// console's close): past it the process ends at once. Every answer waits for its commit, so
// nothing answered is lost, and an open transaction is rolled back as after a crash.
constexpr std::chrono::seconds kStopGrace{8};

[[noreturn]] void EndAfterGrace() {
  static const char kLine[] = "ledgerd: the server did not end within 8 s of its stop: ended now\n";
  ssize_t n = write(STDERR_FILENO, kLine, sizeof kLine - 1);
  (void)n;
  _exit(1);
}

// The one thread that takes the termination signals: every other thread started later
// inherits them blocked, so a signal is never left to a thread that may not run its
// handler for a long time (a sanitizer defers a handler until the thread's next call).
// It also looks twice a second at the stop flag, and ends the process kStopGrace after it
// was set, whatever a thread is doing.
void WaitForSignals() {
  const sigset_t set = TerminationSet();
  std::chrono::steady_clock::time_point stop_since{};
  bool stopping = false;
  for (;;) {
    const timespec period{0, 500 * 1000 * 1000};
    const int sig = sigtimedwait(&set, nullptr, &period);
    if (g_waiter_ends.load()) return;
    if (sig > 0) Arrive();
    const auto now = std::chrono::steady_clock::now();
    if (!g_stop.load(std::memory_order_relaxed)) {
      stopping = false;
    } else if (!stopping) {
      stopping = true;
      stop_since = now;
    } else if (now - stop_since >= kStopGrace) {
      EndAfterGrace();
    }
  }
}

}  // namespace

TerminationSignals::TerminationSignals() {
  if (pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    throw std::system_error(errno, std::generic_category(), "pipe");
  }
  // The handler stays installed: it serves a thread started before this point, and a
  // console library leaves signals alone that already have one.
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);
  // The waiter starts with every signal blocked, so that no other handler (a console's
  // SIGWINCH) runs on it; this thread keeps its mask but for the two signals.
  sigset_t all;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &g_mask_before);
  g_waiter_ends.store(false);
  try {
    g_waiter = std::thread(WaitForSignals);
  } catch (...) {
    pthread_sigmask(SIG_SETMASK, &g_mask_before, nullptr);
    ClosePipe();
    throw;
  }
  sigset_t mine = g_mask_before;
  sigaddset(&mine, SIGTERM);
  sigaddset(&mine, SIGINT);
  pthread_sigmask(SIG_SETMASK, &mine, nullptr);
}

TerminationSignals::~TerminationSignals() {
  g_waiter_ends.store(true);
  pthread_kill(g_waiter.native_handle(), SIGTERM);
  g_waiter.join();
  // Ignored while the mask goes back: ignoring discards a signal that came after the
  // waiter ended, which would otherwise end the process once unblocked.
  signal(SIGTERM, SIG_IGN);
  signal(SIGINT, SIG_IGN);
  pthread_sigmask(SIG_SETMASK, &g_mask_before, nullptr);
  signal(SIGTERM, SIG_DFL);
  signal(SIGINT, SIG_DFL);
  ClosePipe();
}

int TerminationSignals::fd() const { return g_pipe[0]; }

bool TerminationSignals::Arrived() const {
  pollfd p{g_pipe[0], POLLIN, 0};
  return poll(&p, 1, 0) == 1;
}

bool StopRequested() { return g_stop.load(std::memory_order_relaxed); }
void RequestStop() {
  g_stop.store(true, std::memory_order_relaxed);
  SignalStopFd();
}
void ClearStopRequest() {
  g_stop.store(false, std::memory_order_relaxed);
  DrainStopFdUnlessStopping();
}
int StopFd() { return g_stop_fd; }
void DrainStopFdUnlessStopping() {
  if (g_stop.load(std::memory_order_relaxed)) return;
  uint64_t count = 0;
  ssize_t n = read(g_stop_fd, &count, sizeof count);
  (void)n;
  // A stop that came meanwhile stays readable.
  if (g_stop.load(std::memory_order_relaxed)) SignalStopFd();
}

namespace {
// In a forked child before exec: a program starts with no signal blocked, whatever the
// thread that forked it had blocked. A termination signal sent in the meantime ends the
// child, not the parent's loop through the inherited handler.
void UnblockSignals() {
  signal(SIGTERM, SIG_DFL);
  signal(SIGINT, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
}
}  // namespace

bool StdoutIsTerminal() { return isatty(STDOUT_FILENO) == 1; }
bool StdinIsTerminal() { return isatty(STDIN_FILENO) == 1; }

std::string CurrentDirectory() {
  std::vector<char> buf(PATH_MAX + 1, '\0');
  if (getcwd(buf.data(), buf.size()) == nullptr) return {};
  return buf.data();
}

bool ChangeDirectory(const std::string& path) { return chdir(path.c_str()) == 0; }

bool OpenWithShell(const std::string& file) {
  // The opener's exec closes this pipe; a failed exec writes into it first.
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return false;
  // Two forks: the middle child exits at once and is reaped here, so the opener is
  // adopted by init and never lingers as our zombie.
  pid_t child = fork();
  if (child < 0) {
    close(report[0]);
    close(report[1]);
    return false;
  }
  if (child == 0) {
    close(report[0]);
    const pid_t opener = fork();
    if (opener == 0) {
      UnblockSignals();
      int null = open("/dev/null", O_RDWR);
      if (null >= 0) {
        dup2(null, STDIN_FILENO);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
      }
      execlp("xdg-open", "xdg-open", file.c_str(), static_cast<char*>(nullptr));
    }
    if (opener > 0) _exit(0);
    const char failed = 1;  // no fork, or no opener to run
    ssize_t n = write(report[1], &failed, 1);
    (void)n;
    _exit(0);
  }
  close(report[1]);
  int status;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  char failed = 0;
  ssize_t n;
  while ((n = read(report[0], &failed, 1)) < 0 && errno == EINTR) {
  }
  close(report[0]);
  return n == 0;
}

namespace {
int ExitCode(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}
}  // namespace

ChildProcess::~ChildProcess() {
  if (Running()) {
    kill(pid_, SIGKILL);
    Wait();
  }
}

bool ChildProcess::Start(const std::vector<std::string>& argv, const std::string& dir,
                         const std::string& stdout_path, const std::string& stderr_path) {
  // A child still running is not replaced; one that has ended and was reaped may be.
  if ((pid_ > 0 && status_ < 0) || argv.empty()) return false;
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    UnblockSignals();
    int in = open("/dev/null", O_RDONLY);
    int out = open(stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = open(stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || out < 0 || err < 0 || chdir(dir.c_str()) != 0) _exit(127);
    dup2(in, STDIN_FILENO);
    dup2(out, STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    execvp(args[0], args.data());
    _exit(127);
  }
  pid_ = pid;
  status_ = -1;
  return true;
}

void ChildProcess::Signal(int signal_number) {
  if (pid_ > 0 && status_ < 0) kill(pid_, signal_number);
}

int ChildProcess::Wait() {
  if (pid_ <= 0) return -1;
  if (status_ >= 0) return ExitCode(status_);
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  status_ = status;
  return ExitCode(status_);
}

bool ChildProcess::Running() {
  if (pid_ <= 0 || status_ >= 0) return false;
  int status = 0;
  pid_t r = waitpid(pid_, &status, WNOHANG);
  if (r == pid_) {
    status_ = status;
    return false;
  }
  return r == 0;
}

}  // namespace plat
