#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <system_error>
#include <vector>

namespace plat {
namespace {

int g_pipe[2] = {-1, -1};

void OnSignal(int) {
  int saved = errno;
  char b = 1;
  ssize_t n = write(g_pipe[1], &b, 1);
  (void)n;
  errno = saved;
}

}  // namespace

TerminationSignals::TerminationSignals() {
  if (pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    throw std::system_error(errno, std::generic_category(), "pipe");
  }
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);
}

TerminationSignals::~TerminationSignals() {
  signal(SIGTERM, SIG_DFL);
  signal(SIGINT, SIG_DFL);
  close(g_pipe[0]);
  close(g_pipe[1]);
  g_pipe[0] = g_pipe[1] = -1;
}

int TerminationSignals::fd() const { return g_pipe[0]; }

bool TerminationSignals::Arrived() const {
  pollfd p{g_pipe[0], POLLIN, 0};
  return poll(&p, 1, 0) == 1;
}

bool StdoutIsTerminal() { return isatty(STDOUT_FILENO) == 1; }
bool StdinIsTerminal() { return isatty(STDIN_FILENO) == 1; }

std::string CurrentDirectory() {
  std::vector<char> buf(PATH_MAX + 1, '\0');
  if (getcwd(buf.data(), buf.size()) == nullptr) return {};
  return buf.data();
}

bool ChangeDirectory(const std::string& path) { return chdir(path.c_str()) == 0; }

void OpenWithShell(const std::string& file) {
  // Two forks: the middle child exits at once and is reaped here, so the opener is
  // adopted by init and never lingers as our zombie.
  pid_t child = fork();
  if (child < 0) return;
  if (child == 0) {
    if (fork() == 0) {
      int null = open("/dev/null", O_RDWR);
      if (null >= 0) {
        dup2(null, STDIN_FILENO);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
      }
      execlp("xdg-open", "xdg-open", file.c_str(), static_cast<char*>(nullptr));
    }
    _exit(0);
  }
  int status;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace plat
