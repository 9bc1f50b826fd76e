// The server program with a stand-in for the session layer that logs one login and
// one logout at start-up, so the console has lines to show.
#include "app/log_view.h"
#include "app/server_app.h"
#include "app/server_main.h"
#include "platform/text.h"

int main(int argc, char** argv) {
  return RunServerMain(argc, argv, [](CServerApp& app) {
    app.hooks().seed_auto_backup = [](const std::vector<AutoBackupRow>&) {
      AppendToLogView(GBK_TEXT("   U01  1   1.03  登录  -- 127.0.0.1"));
      AppendToLogView(GBK_TEXT("    U01    离线"));
    };
  });
}
