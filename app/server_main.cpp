/*
 * Turns the command line into an attached console, a usage error or a running server. The server
 * path builds in a fixed order: termination signals, console, application object, then `plug`,
 * whose hooks must be in place before InitInstance. A failed start and a normal end tear down
 * alike: shutdown hook, application object, `unplug`.
 */
#include "app/server_main.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "app/defaults.h"
#include "app/remote_console.h"
#include "app/server_app.h"
#include "platform/process.h"
#include "platform/text.h"

namespace {

void Usage() {
  std::fprintf(stderr,
               "usage: ledgerd [--create-default]   run the server in the current directory\n"
               "       ledgerd --console            attach to the server running in the current directory\n"
               "  --create-default  first write a sample ZededEvoruv.cfg when there is none,\n"
               "                    and create the folders file and Data\n"
               "  --port N          listen on port N instead of 40008 (a second server on one host)\n");
}

}  // namespace

int RunServerMain(int argc, char** argv, const std::function<void(CServerApp&)>& plug,
                  const std::function<void()>& unplug) {
  bool attach = false, create_default = false;
  int port = CServerApp::kListenPort;
  // `--port 5000` uses up two arguments, the inner ++i stepping onto the number. A `--port` in
  // last place fails the i + 1 < argc test and ends in the usage text with code 2.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--console") == 0) attach = true;
    else if (std::strcmp(argv[i], "--create-default") == 0) create_default = true;
    else if (std::strcmp(argv[i], "--port") == 0 && i + 1 < argc) port = std::atoi(argv[++i]);
    else {
      Usage();
      return 2;
    }
  }
  // Attaching wins over the other options: with `--console --create-default` no file is written.
  if (attach) return RunAttachedConsole(ControlSocketPath());
  if (create_default) {
    std::string problem = PrepareDefaultInstallation();
    if (!problem.empty()) {
      std::fprintf(stderr, "ledgerd: %s\n", problem.c_str());
      return 1;
    }
  }

  // Before the terminal is set up, so the console library leaves these signals to us.
  plat::TerminationSignals signals;
  bool terminal = plat::StdoutIsTerminal() && plat::StdinIsTerminal();
  std::unique_ptr<plat::Console> console;
  if (terminal) console = plat::MakeTerminalConsole();
  // Also reached when no terminal console could be made; `terminal` is then cleared because the
  // failure path below reads it.
  if (!console) {
    terminal = false;
    console = plat::MakeHeadlessConsole();
  }
  auto app = std::make_unique<CServerApp>();
  app->SetListenPort(port);
  if (plug) plug(*app);
  if (!app->InitInstance(std::move(console))) {
    if (app->hooks().shutdown) app->hooks().shutdown();
    // Copied out now, since the object is gone by the time the text is printed.
    std::string message = app->FailureMessage();
    app.reset();  // gives the terminal back first
    if (unplug) unplug();
    // Headless, the message box has gone to standard error already.
    if (terminal && !message.empty()) std::fprintf(stderr, "%s\n", plat::GbkToUtf8(message).c_str());
    return 1;
  }
  int code = app->Run(signals.fd());
  // CServerRuntime's hook stops the tool runner and the engine, whose callbacks refer to the
  // application object, so it has to run before the reset.
  if (app->hooks().shutdown) app->hooks().shutdown();
  app.reset();
  if (unplug) unplug();
  return code;
}
