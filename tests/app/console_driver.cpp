// The server program with a stand-in for the session layer that logs one login and
// two logouts at start-up, so the console has lines to show, and one tool form: the
// initialisation wizard's first step, whose entries it then shows with a progress bar.
#include "app/log_view.h"
#include "app/server_app.h"
#include "app/server_main.h"
#include "app/tool_dialogs.h"
#include "message/text_utils.h"
#include "platform/text.h"

int main(int argc, char** argv) {
  return RunServerMain(argc, argv, [](CServerApp& app) {
    app.hooks().seed_auto_backup = [](const std::vector<AutoBackupRow>&) {
      AppendToLogView(GBK_TEXT("   U01  1   1.03  登录  -- 127.0.0.1"));
      AppendToLogView(GBK_TEXT("    U01    离线"));
      // Its first character where the right edge of the menu "工具" falls.
      AppendToLogView(GBK_TEXT("离线"));
    };
    CMainFrame& frame = app.Frame();
    frame.SetCommandHandler(kCmdInitAccountSet, [&frame](plat::Console& origin) {
      CInitStep1Dlg dlg(origin);
      if (!dlg.DoModal()) return;
      frame.ShowProgress(GBK_TEXT("套账初始化"), 3, 10);
      origin.MessageBox(std::string(), "set=" + FormatInt(dlg.m_nAccountSet) + " user=" + dlg.m_strUserId +
                                           " pw=" + dlg.m_strPassword + " name=" + dlg.m_strCompName);
    });
  });
}
