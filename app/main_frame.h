// The main window of the server as a console: its title, menu and commands, the log
// view it shows, and the consoles that display it (the terminal or headless one of the
// process and any attached over the control channel).
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app/log_view.h"
#include "platform/console.h"

// Commands of the menu and of the frame's command map.
enum : int {
  kCmdCloseServer = 57665,
  kCmdAppAbout = 57664,
  kCmdHelpFile = 57670,
  kCmdBackup = 32793,
  kCmdImport = 32794,
  kCmdAutoBackupSetting = 32811,
  kCmdImportInventory = 32806,
  kCmdImportInventoryProp = 32814,
  kCmdImportCustomer = 32808,
  kCmdImportVendor = 32809,
  kCmdBaseDataCopy = 32804,
  kCmdCalcPendingIn = 32815,
  kCmdCalcPendingOut = 32816,
  kCmdResetCompanyName = 32813,
  kCmdResetDocNo = 32800,
  kCmdRestartFinance = 32812,
  kCmdInitAccountSet = 32801,
  kCmdClearData = 32802,
  kCmdNothing = 32799,
};

// The timer that start-up runs every 60 seconds for the daily automatic backup.
inline constexpr int kAutoBackupTimer = 6;

// The menu: labels and commands in display order.
std::vector<plat::MenuEntry> StandardMenu();

class CMainFrame {
 public:
  // A command's work, given the console it was chosen on (for its boxes and prompts).
  using CommandHandler = std::function<void(plat::Console& origin)>;

  CMainFrame();
  ~CMainFrame();
  CMainFrame(const CMainFrame&) = delete;
  CMainFrame& operator=(const CMainFrame&) = delete;

  CServerView& View() { return view_; }

  // The first console attached is the window's own; the others are attached consoles
  // whose close only detaches them. Each gets the title, menu and log view at once, and
  // a close asked for while one of its boxes waits (Ctrl-C) is the window's close.
  void Attach(plat::Console* console);
  void Detach(plat::Console* console);
  plat::Console* Primary() const { return consoles_.empty() ? nullptr : consoles_.front(); }
  const std::vector<plat::Console*>& Consoles() const { return consoles_; }

  void SetTitle(const std::string& title);
  const std::string& Title() const { return title_; }

  // The progress of a running tool on every console (an empty `what` ends it).
  void ShowProgress(const std::string& what, long done, long total);
  // `console` while it is still attached, else the window's own console (for a tool that
  // ends after the console it was started on has gone); null without any console.
  plat::Console* Live(plat::Console* console) const;

  // A message box with an OK button on the window's own console.
  void MessageBox(const std::string& text);

  // Puts `handler` behind `command` (the account-set tools plug in here). A command of
  // the menu without a handler says that it is not available yet.
  void SetCommandHandler(int command, CommandHandler handler);
  // Runs one command chosen on `origin`; kCloseWindow is the window's close request.
  void OnCommand(int command, plat::Console& origin);

  // The close request of the window: asks first; Yes ends the server.
  void OnClose(plat::Console& origin);
  void OnCloseServer(plat::Console& origin);
  // Whether a close was confirmed: the server is ending.
  bool Closing() const { return closing_; }
  // Opens the help file; where it or an opener is missing, `origin` says which file.
  void OnHelpFile(plat::Console& origin);

  // Called for every tick of a timer; the handler is the automatic backup's.
  void SetTimerHandler(std::function<void(int timer_id)> handler) { on_timer_ = std::move(handler); }
  void OnTimer(int timer_id);

  // What ends the server once a close is confirmed.
  void SetQuitHandler(std::function<void()> quit) { on_quit_ = std::move(quit); }

 private:
  bool ConfirmClose(plat::Console& origin);

  CServerView view_;
  std::string title_;
  std::vector<plat::MenuEntry> menu_;
  std::vector<plat::Console*> consoles_;
  std::string progress_what_;
  long progress_done_ = 0, progress_total_ = 0;
  std::map<int, CommandHandler> handlers_;
  std::function<void(int)> on_timer_;
  std::function<void()> on_quit_;
  bool closing_ = false;
};

// The help file, by its name relative to the application directory.
inline constexpr const char* kHelpFileName = "服务器帮助.CHM";

// The About box's caption and text.
std::string AboutCaption();
std::string AboutText();
