// The limits of the process that bound how many connections it may serve: descriptors
// and threads.
#pragma once

#include <cstdint>

namespace plat {

// Raises the soft open-file limit to the hard one; the soft limit the process runs with
// afterwards (INT64_MAX: none).
int64_t RaiseOpenFileLimit();
// The soft open-file limit now (INT64_MAX: none).
int64_t OpenFileLimit();
// How many threads the process may have at most, as far as the system tells: the user's
// process limit and the system's thread limit (INT64_MAX: neither is known).
int64_t ThreadLimit();

}  // namespace plat
