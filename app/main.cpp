// ledgerd: the application server.
#include <memory>

#include "app/server_main.h"
#include "app/server_runtime.h"
#include "app/server_app.h"

int main(int argc, char** argv) {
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
