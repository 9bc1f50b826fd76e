// ledgerd: the application server.
#include "app/server_main.h"
#include "app/server_runtime.h"
#include "app/server_app.h"

int main(int argc, char** argv) {
  CServerRuntime runtime;
  return RunServerMain(argc, argv, [&](CServerApp& app) { runtime.Plug(app); });
}
