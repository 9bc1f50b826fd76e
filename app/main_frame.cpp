/*
 * Joins the consoles that show the server to one window state: title, menu, log view and progress
 * are kept here and sent to each attached console. Commands chosen on a console come in through
 * OnCommand, which prefers a plugged-in handler to the built-in work. Closing is asked on the
 * console it came from and then handed to the quit handler. Consoles are held as plain pointers
 * that the frame does not own, so each must be detached before it is destroyed.
 */
#include "app/main_frame.h"

#include <algorithm>

#include "platform/files.h"
#include "platform/process.h"
#include "platform/text.h"

// An empty submenu text puts an entry directly in its menu. The entries with an empty label and
// command 0 only divide groups; OnCommand does not count them as commands.
std::vector<plat::MenuEntry> StandardMenu() {
  const std::string& ops = GBK_TEXT("操作");
  const std::string& tools = GBK_TEXT("工具");
  const std::string& help = GBK_TEXT("帮助");
  const std::string& import = GBK_TEXT("基础数据导入");
  const std::string none;
  return {
      {ops, none, GBK_TEXT("关闭服务器"), kCmdCloseServer},
      {tools, none, GBK_TEXT("套账备份"), kCmdBackup},
      {tools, none, GBK_TEXT("套账导入"), kCmdImport},
      {tools, none, GBK_TEXT("自动备份设置"), kCmdAutoBackupSetting},
      {tools, none, none, 0},
      {tools, import, GBK_TEXT("存货档案"), kCmdImportInventory},
      {tools, import, GBK_TEXT("存货档案参数"), kCmdImportInventoryProp},
      {tools, import, GBK_TEXT("客户档案"), kCmdImportCustomer},
      {tools, import, GBK_TEXT("供应商档案"), kCmdImportVendor},
      {tools, none, GBK_TEXT("基础数据复制"), kCmdBaseDataCopy},
      {tools, none, none, 0},
      {tools, none, GBK_TEXT("计算待入库存量"), kCmdCalcPendingIn},
      {tools, none, GBK_TEXT("计算待出库存量"), kCmdCalcPendingOut},
      {tools, none, none, 0},
      {tools, none, GBK_TEXT("重新设置公司名称"), kCmdResetCompanyName},
      {tools, none, GBK_TEXT("重新设置单据号"), kCmdResetDocNo},
      {tools, none, GBK_TEXT("重新开始财务系统"), kCmdRestartFinance},
      {tools, none, none, 0},
      {tools, none, GBK_TEXT("套账初始化"), kCmdInitAccountSet},
      {help, none, GBK_TEXT("关于我们 ..."), kCmdAppAbout},
  };
}

std::string AboutCaption() { return "About Server"; }

std::string AboutText() {
  return GBK_TEXT("岳枫服务器端\n版本号： v2.0.23\n\n"
                  "本程序为岳枫ERP的应用服务器，管理各套账的业务数据。");
}

CMainFrame::CMainFrame() : menu_(StandardMenu()) {
  // The listener holds `this`, which is one reason why a frame must not be copied.
  view_.SetListener([this](const std::string& text, const std::string& added) {
    for (plat::Console* c : consoles_) c->ShowLog(text, added);
  });
  if (TheLogView() == nullptr) SetTheLogView(&view_);  // the first window's view is the log
}

CMainFrame::~CMainFrame() {
  // A second frame never became the log, so its end leaves the first one's view in place.
  if (TheLogView() == &view_) SetTheLogView(nullptr);
}

void CMainFrame::Attach(plat::Console* console) {
  consoles_.push_back(console);
  console->SetCloseRequest([this, console] {
    OnCommand(plat::Console::kCloseWindow, *console);
    return closing_;
  });
  console->SetTitle(title_);
  console->SetMenu(menu_);
  console->ShowLog(view_.Text(), std::string());
  // A console attached while a tool runs gets the last progress at once, not at the next step.
  if (!progress_what_.empty()) console->ShowProgress(progress_what_, progress_done_, progress_total_);
}

void CMainFrame::Detach(plat::Console* console) {
  console->SetCloseRequest({});
  consoles_.erase(std::remove(consoles_.begin(), consoles_.end(), console), consoles_.end());
}

void CMainFrame::SetTitle(const std::string& title) {
  title_ = title;
  for (plat::Console* c : consoles_) c->SetTitle(title_);
}

void CMainFrame::ShowProgress(const std::string& what, long done, long total) {
  // Kept even when no console is attached, for Attach to replay.
  progress_what_ = what;
  progress_done_ = done;
  progress_total_ = total;
  for (plat::Console* c : consoles_) c->ShowProgress(what, done, total);
}

plat::Console* CMainFrame::Live(plat::Console* console) const {
  // Only addresses are compared, so `console` may point to a console that has already gone.
  if (std::find(consoles_.begin(), consoles_.end(), console) != consoles_.end()) return console;
  return Primary();
}

void CMainFrame::MessageBox(const std::string& text) {
  if (plat::Console* c = Primary()) c->MessageBox(std::string(), text);
}

void CMainFrame::SetCommandHandler(int command, CommandHandler handler) {
  // A later handler replaces an earlier one. It must not be empty, since OnCommand would find it
  // and the call would throw.
  handlers_[command] = std::move(handler);
}

void CMainFrame::OnCommand(int command, plat::Console& origin) {
  if (command == plat::Console::kCloseWindow) {
    if (&origin == Primary()) OnClose(origin);
    else Detach(&origin);
    return;
  }
  if (command == plat::Console::kHelp) command = kCmdHelpFile;
  // Handlers come before the switch, so one set for kCmdAppAbout would replace the About box.
  auto h = handlers_.find(command);
  if (h != handlers_.end()) {
    h->second(origin);
    return;
  }
  switch (command) {
    case kCmdCloseServer: OnCloseServer(origin); return;
    case kCmdHelpFile: OnHelpFile(origin); return;
    case kCmdAppAbout: origin.MessageBox(AboutCaption(), AboutText()); return;
    case kCmdNothing: return;
    default: break;
  }
  // Without a handler kCmdBackup gets the box, as it is on the menu, while kCmdClearData, which is
  // not, does nothing.
  bool on_menu = std::any_of(menu_.begin(), menu_.end(),
                             [command](const plat::MenuEntry& e) { return !e.label.empty() && e.command == command; });
  if (on_menu) origin.MessageBox(std::string(), GBK_TEXT("此工具尚未提供。"));
}

bool CMainFrame::ConfirmClose(plat::Console& origin) {
  return origin.AskYesNo(std::string(), GBK_TEXT("您确定要关闭服务器吗？"));
}

void CMainFrame::OnClose(plat::Console& origin) {
  if (!ConfirmClose(origin) || !on_quit_) return;
  // Set before the quit handler runs, so that whatever it calls already sees Closing() as true. A
  // refused close, or one without a quit handler, leaves it false.
  closing_ = true;
  on_quit_();
}

void CMainFrame::OnCloseServer(plat::Console& origin) { OnClose(origin); }

// The help file by its relative name, so from the application directory. What the opener
// shows of a file it cannot open is its own; without the file or an opener nothing would
// show at all, so the box names the file looked for.
void CMainFrame::OnHelpFile(plat::Console& origin) {
  if (plat::FileExists(kHelpFileName) && plat::OpenWithShell(kHelpFileName)) return;
  origin.MessageBox(std::string(), GBK_TEXT("找不到帮助文件或打开它的程序：") +
                                       plat::Utf8ToGbk(plat::CurrentDirectory() + "/" + kHelpFileName));
}

void CMainFrame::OnTimer(int timer_id) {
  if (on_timer_) on_timer_(timer_id);
}
