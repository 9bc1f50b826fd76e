// The server program's body, shared by `ledgerd` and the test programs that plug
// stand-ins into the same start-up.
#pragma once

#include <functional>

class CServerApp;

// Runs the server (or, with --console, an attached console) as `ledgerd` does and
// returns the exit code. `plug` fills the application object's hooks before start-up; it
// runs after the termination signals are set up, so a thread it starts has them blocked
// (no thread may start before RunServerMain). `unplug`, when given, runs once the
// application object has gone and before the termination signals end, so that what `plug`
// made ends while a stop still ends the process in time.
int RunServerMain(int argc, char** argv, const std::function<void(CServerApp&)>& plug,
                  const std::function<void()>& unplug = nullptr);
