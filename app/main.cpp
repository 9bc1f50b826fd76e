// ledgerd: the application server.
#include <malloc.h>

#include <memory>

#include "app/server_main.h"
#include "app/server_runtime.h"
#include "app/server_app.h"

int main(int argc, char** argv) {
  // A block of 256 KiB or more (a long row's values and texts) is mapped of its own and
  // goes back to the system when freed. Left to itself the allocator raises that size
  // after each such free, and later long rows then stay in the heaps of the threads that
  // read them, each thread's heap as large as its longest reads, whatever the bounds of
  // the results. Fixing it keeps the server's memory what its results hold.
  mallopt(M_MMAP_THRESHOLD, 256 * 1024);
  // Made once the termination signals are set up: its threads start with them blocked.
  // It outlives the application object, whose hooks reach it, and ends before the signals
  // do.
  std::unique_ptr<CServerRuntime> runtime;
  return RunServerMain(
      argc, argv,
      [&](CServerApp& app) {
        runtime = std::make_unique<CServerRuntime>();
        runtime->Plug(app);
      },
      [&] { runtime.reset(); });
}
