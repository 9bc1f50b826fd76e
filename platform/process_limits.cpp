/*
 * Reads the process's descriptor and thread limits as int64_t, with INT64_MAX for no known limit,
 * so results compare directly.
 */
#include "platform/process_limits.h"

#include <sys/resource.h>

#include <algorithm>
#include <fstream>

namespace plat {
namespace {

// Clamping before the cast keeps a huge rlim_t from turning negative.
int64_t Finite(rlim_t value) {
  return value == RLIM_INFINITY || value > static_cast<rlim_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(value);
}

}  // namespace

int64_t RaiseOpenFileLimit() {
  rlimit files{};
  if (getrlimit(RLIMIT_NOFILE, &files) != 0) return OpenFileLimit();
  if (files.rlim_cur != files.rlim_max) {
    rlimit raised = files;
    raised.rlim_cur = files.rlim_max;
    // A hard limit of "unlimited" may be more than the kernel takes (fs.nr_open): the
    // soft one then stays.
    (void)setrlimit(RLIMIT_NOFILE, &raised);
  }
  // Read again, not assumed: 1024 soft and 4096 hard give 4096, or still 1024 if the raise was
  // refused.
  return OpenFileLimit();
}

int64_t OpenFileLimit() {
  rlimit files{};
  if (getrlimit(RLIMIT_NOFILE, &files) != 0) return INT64_MAX;
  return Finite(files.rlim_cur);
}

int64_t ThreadLimit() {
  int64_t limit = INT64_MAX;
  rlimit processes{};
  if (getrlimit(RLIMIT_NPROC, &processes) == 0) limit = Finite(processes.rlim_cur);
  std::ifstream threads_max("/proc/sys/kernel/threads-max");
  int64_t system = 0;
  // The smaller limit wins: 30000 against 120000 gives 30000. An unreadable file leaves the first
  // limit.
  if (threads_max >> system && system > 0) limit = std::min(limit, system);
  return limit;
}

}  // namespace plat
