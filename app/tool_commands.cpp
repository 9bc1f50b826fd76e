#include "app/tool_commands.h"

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>

#include "app/auto_backup.h"
#include "app/tool_dialogs.h"
#include "db/gateway.h"
#include "message/text_utils.h"
#include "platform/db/db.h"
#include "platform/mutex.h"
#include "platform/text.h"
#include "tables/organisation/Company.h"
#include "tables/system/GlobalConfig.h"
#include "tools/account_choice.h"
#include "tools/backup.h"
#include "tools/base_data_copy.h"
#include "tools/books_setup.h"
#include "tools/doc_numbers.h"
#include "tools/pending_stock.h"
#include "tools/table_transfer.h"
#include "tools/tool_runner.h"

using plat::Console;

namespace {

// How long the company-name dialog waits for a chosen set to read its name.
constexpr std::chrono::seconds kNameWait{5};

// The menu item of an import.
const std::string& ImportLabel(ImportTarget target) {
  switch (target) {
    case ImportTarget::Inventory: return GBK_TEXT("存货档案");
    case ImportTarget::InventoryProp: return GBK_TEXT("存货档案参数");
    case ImportTarget::Customer: return GBK_TEXT("客户档案");
    case ImportTarget::Vendor: return GBK_TEXT("供应商档案");
  }
  return GBK_TEXT("存货档案");
}

std::string NotOpen(int account_set) { return GBK_TEXT("套账") + FormatInt(account_set) + GBK_TEXT("没有打开"); }

void SetSettingKey(CGlobalConfigRecord& row, const std::string& mainid, const std::string& subid) {
  row = CGlobalConfigRecord();
  row.mainid = mainid;
  row.subid = subid;
  row.CompCode = "001";
}

// The progress of a tool's work handed on, with the hook run at its last report and the
// one run at each point it reaches.
class HookedProgress : public CToolProgress {
 public:
  HookedProgress(CToolProgress& inner, std::function<void()> hook, std::function<void(const std::string&)> point)
      : inner_(inner), hook_(std::move(hook)), point_(std::move(point)) {}
  void Report(long done, long total) override {
    if (hook_ && total > 0 && done >= total) hook_();
    inner_.Report(done, total);
  }
  void Reached(const std::string& point) override {
    if (point_) point_(point);
    inner_.Reached(point);
  }

 private:
  CToolProgress& inner_;
  std::function<void()> hook_;
  std::function<void(const std::string&)> point_;
};

}  // namespace

CToolCommands::CToolCommands(CMainFrame& frame, CToolRunner& runner, ToolServices services)
    : frame_(frame), runner_(runner), services_(std::move(services)) {}

void CToolCommands::Plug() {
  auto on = [this](int command, void (CToolCommands::*handler)(Console&)) {
    frame_.SetCommandHandler(command, [this, handler](Console& origin) { (this->*handler)(origin); });
  };
  on(kCmdBackup, &CToolCommands::OnBackup);
  on(kCmdImport, &CToolCommands::OnImport);
  on(kCmdAutoBackupSetting, &CToolCommands::OnAutoBackupSetting);
  on(kCmdClearData, &CToolCommands::OnClearData);
  on(kCmdBaseDataCopy, &CToolCommands::OnBaseDataCopy);
  on(kCmdCalcPendingIn, &CToolCommands::OnCalcPendingIn);
  on(kCmdCalcPendingOut, &CToolCommands::OnCalcPendingOut);
  on(kCmdResetDocNo, &CToolCommands::OnResetDocNo);
  on(kCmdResetCompanyName, &CToolCommands::OnResetCompanyName);
  on(kCmdInitAccountSet, &CToolCommands::OnInitAccountSet);
  on(kCmdRestartFinance, &CToolCommands::OnRestartFinance);
  on(kCmdImportInventory, &CToolCommands::OnImportInventory);
  on(kCmdImportInventoryProp, &CToolCommands::OnImportInventoryProp);
  on(kCmdImportCustomer, &CToolCommands::OnImportCustomer);
  on(kCmdImportVendor, &CToolCommands::OnImportVendor);
  runner_.SetProgressListener(
      [this](const std::string& what, long done, long total) { frame_.ShowProgress(what, done, total); });
}

CDbGateway* CToolCommands::OpenSet(Console& console, int account_set) {
  AccountSetAccess set = services_.access(account_set);
  if (!set.open || set.gateway == nullptr || !set.gateway->is_open()) {
    console.MessageBox(std::string(), NotOpen(account_set));
    return nullptr;
  }
  return set.gateway;
}

CServerFiles CToolCommands::ServerFiles() const {
  std::vector<std::string> files{services_.work_db};
  for (int n = 1; n <= CToolRunner::kAccountSets; ++n) {
    AccountSetAccess set = services_.access(n);
    if (!set.odbc && !set.file.empty()) files.push_back(set.file);
  }
  return CServerFiles(std::move(files), services_.staging, services_.own_files, services_.own_folders);
}

bool CToolCommands::IsServerFile(Console& console, const std::string& shown, const std::vector<std::string>& files) {
  if (ServerFiles().ClashOfAny(files).empty()) return false;
  console.MessageBox(std::string(), GBK_TEXT("不能选择服务器正在使用的数据库文件：") + shown);
  return true;
}

bool CToolCommands::IsServerFile(Console& console, const std::string& shown, const CCheckedPath& checked, bool sides) {
  const CServerFiles files = ServerFiles();
  std::vector<std::string> names{checked.name()};
  if (sides) {
    for (const std::string& side : SideFileSuffixes()) names.push_back(checked.name() + side);
  }
  for (const std::string& name : names) {
    if (files.ClashAt(checked.folder(), name).empty()) continue;
    console.MessageBox(std::string(), GBK_TEXT("不能选择服务器正在使用的数据库文件：") + shown);
    return true;
  }
  return false;
}

CToolCommands::Work CToolCommands::Hooked(Work work, bool first, bool done_hook) const {
  if (!work) return work;
  std::function<void()> hook = done_hook ? services_.work_done_hook : nullptr;
  std::function<void(const std::string&)> point = services_.point_hook;
  if (!hook && !point) return work;
  return [work = std::move(work), hook, point, first](CToolProgress& progress) {
    HookedProgress hooked(progress, hook, point);
    if (first) hooked.Reached("tool-start");
    work(hooked);
  };
}

bool CToolCommands::Start(Console& origin, const std::string& what, const std::string& title, std::vector<int> holds,
                          Work work, Finish finish, Work prepare) {
  if (busy_) {
    origin.MessageBox(std::string(), GBK_TEXT("另一个工具正在运行，请等它完成后再试"));
    return false;
  }
  // What the runner holds besides is the daily backup: the tool runs once it has ended.
  const bool behind = runner_.Busy();
  busy_ = true;
  Console* from = &origin;
  CToolRunner::Job job;
  job.what = what;
  job.holds = std::move(holds);
  const bool prepared = static_cast<bool>(prepare);
  job.prepare = Hooked(std::move(prepare), true, false);
  job.work = Hooked(std::move(work), !prepared, true);
  // The title tells of the work once it has started (a tool queued behind the daily backup
  // is told so as it is queued): before a `prepare`, which holds nothing, or else once the
  // holds are taken, so that no request of a held set sent after it is served before the
  // tool has run.
  auto kept = std::make_shared<std::string>();
  if (!title.empty()) {
    job.started = [this, kept, title] {
      *kept = frame_.Title();
      frame_.SetTitle(title);
    };
  }
  job.done = [this, from, kept, title, finish](const std::string& error) {
    busy_ = false;
    if (Console* console = frame_.Live(from)) {
      // What was typed while the tool worked must not answer its message unseen.
      console->DropTypedAhead();
      finish(*console, error);
    }
    if (!title.empty()) frame_.SetTitle(*kept);
  };
  runner_.Submit(std::move(job));
  if (behind) origin.MessageBox(std::string(), GBK_TEXT("自动备份正在进行，此工具将在它完成后开始"));
  return true;
}

void CToolCommands::Report(Console& console, const std::string& error, const std::string& success) {
  if (error.empty()) {
    console.MessageBox(std::string(), success);
  } else {
    console.MessageBox(std::string(), GBK_TEXT("操作失败：") + error);
  }
}

void CToolCommands::OnBackup(Console& origin) {
  CBackupDlg dlg(origin, ShownPath(services_.app_dir));
  dlg.m_strExclusion = exclusion_;
  if (!dlg.DoModal()) return;
  const int n = dlg.m_nAccountSet;
  const std::string target = FsPath(dlg.m_strTargetFile);
  if (OpenSet(origin, n) == nullptr || IsServerFile(origin, dlg.m_strTargetFile, BackupFiles(target))) return;
  // The target's folder is held from here to the backup's end: what is written is what
  // was checked, also when the backup waits behind another tool.
  std::shared_ptr<const CCheckedPath> checked;
  try {
    checked = std::make_shared<const CCheckedPath>(target);
  } catch (const std::exception& e) {
    Report(origin, e.what(), std::string());
    return;
  }
  if (IsServerFile(origin, dlg.m_strTargetFile, *checked, true)) return;
  const AccountSetAccess set = services_.access(n);
  const std::string exclusion = dlg.m_strExclusion, container = services_.work_db, staging = services_.staging;
  const int seconds = services_.request_seconds;
  const std::string& title = GBK_TEXT("正在备份套账，这可能需要几分钟，请稍侯 ... ");
  Start(
      origin, title, title, {},
      [set, container, checked, exclusion, seconds, staging](CToolProgress& p) {
        BackupAccountSet(set, container, *checked, exclusion, &p, seconds, staging);
      },
      [this](Console& c, const std::string& error) { Report(c, error, GBK_TEXT("套账备份成功")); });
}

void CToolCommands::OnImport(Console& origin) {
  CImportDlg dlg(origin, ShownPath(services_.app_dir));
  dlg.m_strExclusion = exclusion_;
  if (!dlg.DoModal()) return;
  exclusion_ = dlg.m_strExclusion;
  const int n = dlg.m_nAccountSet;
  const std::string file = FsPath(dlg.m_strBackupFile);
  if (OpenSet(origin, n) == nullptr || IsServerFile(origin, dlg.m_strBackupFile, {file})) return;
  // The backup is held open from here, under a read lease: the restore reads the file that
  // was checked, as it was checked.
  std::shared_ptr<const CCheckedFile> checked;
  try {
    auto opened = std::make_shared<CCheckedFile>(file);
    if (std::string why = opened->HoldReadLease(); !why.empty()) throw std::runtime_error(why + ": refused");
    checked = std::move(opened);
  } catch (const std::exception& e) {
    Report(origin, e.what(), std::string());
    return;
  }
  if (IsServerFile(origin, dlg.m_strBackupFile, *checked, false)) return;
  const AccountSetAccess set = services_.access(n);
  const std::string exclusion = dlg.m_strExclusion, staging = services_.staging;
  const std::string& title = GBK_TEXT("正在导入套账，这可能需要几分钟，请稍侯 ... ");
  Start(
      origin, title, title, {n},
      [set, held = std::make_shared<std::shared_ptr<const CCheckedFile>>(checked), exclusion, staging](CToolProgress& p) {
        // The backup and its lease go with the work, before its message: a restore chosen
        // after it takes its own lease on the file.
        const std::shared_ptr<const CCheckedFile> file = std::move(*held);
        if (!file) throw std::runtime_error("the backup was used already");
        RestoreAccountSet(set, *file, exclusion, &p, staging);
      },
      [this](Console& c, const std::string& error) { Report(c, error, GBK_TEXT("套账导入成功")); });
}

void CToolCommands::OnSet(int account_set, std::function<void()> work, std::function<void()> done) {
  auto task = [work = std::move(work), done = std::move(done), to_main = services_.to_main] {
    work();
    if (to_main) {
      to_main(done);
    } else {
      done();
    }
  };
  if (services_.on_set) {
    services_.on_set(account_set, std::move(task));
  } else {
    task();
  }
}

void CToolCommands::OnAutoBackupSetting(Console& origin) {
  CDbGateway* gw = OpenSet(origin, 1);
  if (gw == nullptr) return;
  if (runner_.Holds(1)) {
    origin.MessageBox(std::string(), GBK_TEXT("套账1正在被工具使用，请等它完成后再试"));
    return;
  }
  struct Settings {
    std::string hour;
    std::string target[10];
    int enabled[10] = {};
    std::string error;
    CGlobalConfigRecord hour_row;  // as written
  };
  // The rows are read on set 1's thread; the dialog shows when they have come, and what
  // it chose is written there again.
  auto stored = std::make_shared<Settings>();
  Console* from = &origin;
  OnSet(
      1,
      [gw, stored] {
        try {
          CGlobalConfigRecord row;
          SetSettingKey(row, "auto", "backuptime");
          if (gw->Get(row) == 1) stored->hour = row.content;
          for (int i = 0; i < 10; ++i) {
            const std::string n = FormatInt(i + 1);
            SetSettingKey(row, "auto" + n, "backup" + n);
            if (gw->Get(row) == 0) continue;
            stored->target[i] = row.content;
            stored->enabled[i] = row.Changer == "Y" ? 1 : 0;
          }
        } catch (const std::exception& e) {
          stored->error = e.what();
        }
      },
      [this, from, gw, stored] {
        Console* console = frame_.Live(from);
        if (console == nullptr) return;
        if (!stored->error.empty()) {
          Report(*console, stored->error, std::string());
          return;
        }
        auto chosen = std::make_shared<Settings>();
        try {
          CAutoBackupDlg dlg(*console, ShownPath(services_.backup_folder));
          dlg.m_strHour = stored->hour;
          for (int i = 0; i < 10; ++i) {
            dlg.m_strTarget[i] = stored->target[i];
            dlg.m_bEnabled[i] = stored->enabled[i];
          }
          if (!dlg.DoModal()) return;
          chosen->hour = dlg.m_strHour;
          for (int i = 0; i < 10; ++i) {
            chosen->target[i] = dlg.m_strTarget[i];
            chosen->enabled[i] = dlg.m_bEnabled[i];
          }
        } catch (const std::exception& e) {
          Report(*console, e.what(), std::string());
          return;
        }
        OnSet(
            1,
            [gw, chosen] {
              try {
                // Each row keeps its other columns; a missing one is made with them empty.
                CGlobalConfigRecord row;
                for (int i = 0; i < 10; ++i) {
                  const std::string n = FormatInt(i + 1);
                  SetSettingKey(row, "auto" + n, "backup" + n);
                  gw->Get(row);
                  row.content = chosen->target[i];
                  row.Changer = chosen->enabled[i] ? "Y" : "N";
                  gw->Upsert(row);
                }
                SetSettingKey(row, "auto", "backuptime");
                gw->Get(row);
                row.content = chosen->hour.size() == 1 ? "0" + chosen->hour : chosen->hour;
                gw->Upsert(row);
                chosen->hour_row = row;
              } catch (const std::exception& e) {
                chosen->error = e.what();
              }
            },
            [this, from, chosen] {
              if (!chosen->error.empty()) {
                if (Console* console = frame_.Live(from)) Report(*console, chosen->error, std::string());
                return;
              }
              // The new hour counts from the next tick, and today's run may come again.
              if (services_.backup_hour != nullptr) *services_.backup_hour = chosen->hour_row;
            });
      });
}

void CToolCommands::RunAutoBackup() {
  const AccountSetAccess first = services_.access(1);
  if (!first.open || first.gateway == nullptr) return;
  struct Planned {
    int set;
    std::string target;  // as the file system names it
    std::string shown;   // as the settings row holds it
    AccountSetAccess access;
    std::shared_ptr<const CCheckedPath> checked;  // the target's folder, held from its check
    int number = 0;                               // the place of the rotation it takes
  };
  // Taken here, on the main thread, which changes them when a set opens late.
  std::vector<AccountSetAccess> sets;
  for (int i = 1; i <= 10; ++i) sets.push_back(services_.access(i));
  auto plan = std::make_shared<std::vector<Planned>>();
  const std::string folder = services_.backup_folder;
  const CServerFiles server_files = ServerFiles();
  CDbGateway* gw = first.gateway;
  // The rows are read by set 1's thread (after a tool's hold of set 1, before the requests
  // that waited for it); the copies go to the tool thread when that is done, and each
  // set's file number moves on, on set 1's thread again, once its backup is written: a
  // backup that fails keeps its place of the rotation for the next day.
  OnSet(
      1,
      [gw, sets, plan, folder, server_files, log = services_.log] {
        if (!gw->is_open()) return;
        try {
          // The switched-on sets' rows, and their target prefixes as the file system names
          // them: two sets whose backups would write one file are both passed over.
          CGlobalConfigRecord rows[10];
          std::string prefixes[10];
          bool on[10] = {};
          for (int i = 1; i <= 10; ++i) {
            const std::string n = FormatInt(i);
            CGlobalConfigRecord& row = rows[i - 1];
            SetSettingKey(row, "auto" + n, "backup" + n);
            on[i - 1] = gw->Get(row) == 1 && row.Changer == "Y";
            if (on[i - 1]) prefixes[i - 1] = BackupPrefixPath(folder, row.content);
          }
          for (int i = 1; i <= 10; ++i) {
            const std::string n = FormatInt(i);
            CGlobalConfigRecord& row = rows[i - 1];
            const std::string& prefix = prefixes[i - 1];
            if (!on[i - 1]) continue;
            const int k = NextBackupNumber(row.nn);
            const std::string shown = AutoBackupFile(row.content, k), target = AutoBackupFile(prefix, k);
            if (!InBackupFolder(folder, target)) {
              log(GBK_TEXT("自动备份：套账") + n + GBK_TEXT(" 的目标不在备份文件夹 ") + ShownPath(folder) +
                  GBK_TEXT(" 中，已跳过：") + shown);
              continue;
            }
            int other = 0;
            for (int j = 1; j <= 10 && other == 0; ++j) {
              if (j != i && on[j - 1] && !prefixes[j - 1].empty() && SharedBackupTarget(prefix, prefixes[j - 1])) {
                other = j;
              }
            }
            if (other != 0) {
              log(GBK_TEXT("自动备份：套账") + n + GBK_TEXT(" 的目标也是套账") + FormatInt(other) +
                  GBK_TEXT("的目标，已跳过：") + shown);
              continue;
            }
            if (!server_files.ClashOfAny(BackupFiles(target)).empty()) {
              log(GBK_TEXT("自动备份：套账") + n + GBK_TEXT(" 的目标是服务器正在使用的数据库文件，已跳过：") + shown);
              continue;
            }
            plan->push_back({i, target, shown, sets[static_cast<size_t>(i - 1)], nullptr, k});
          }
        } catch (const std::exception& e) {
          log(GBK_TEXT("自动备份失败：") + e.what());
          plan->clear();
        }
      },
      [this, plan, folder, server_files, gw] {
        if (plan->empty()) return;
        std::error_code ec;
        std::filesystem::create_directories(folder, ec);
        // Each target's folder is opened now and held until its backup is written: it must
        // be the backup folder itself, and no file of it one of the server's own, as it is
        // then (the settings rows are the clients' to write).
        FileId backup_folder;
        const bool folder_known = IdOf(folder, &backup_folder);
        auto checked = std::make_shared<std::vector<Planned>>();
        for (Planned p : *plan) {
          const std::string n = FormatInt(p.set);
          try {
            p.checked = std::make_shared<const CCheckedPath>(p.target);
          } catch (const std::exception& e) {
            services_.log(GBK_TEXT("自动备份：套账") + n + GBK_TEXT(" 备份失败：") + e.what());
            continue;
          }
          FileId held;
          if (!folder_known || !IdOf(p.checked->folder(), &held) || !(held == backup_folder)) {
            services_.log(GBK_TEXT("自动备份：套账") + n + GBK_TEXT(" 的目标不在备份文件夹 ") + ShownPath(folder) +
                          GBK_TEXT(" 中，已跳过：") + p.shown);
            continue;
          }
          bool own = false;
          for (const std::string& file : BackupFiles(p.checked->name())) {
            own = own || !server_files.ClashAt(p.checked->folder(), file).empty();
          }
          if (own) {
            services_.log(GBK_TEXT("自动备份：套账") + n + GBK_TEXT(" 的目标是服务器正在使用的数据库文件，已跳过：") + p.shown);
            continue;
          }
          checked->push_back(std::move(p));
        }
        if (checked->empty()) return;
        CToolRunner::Job job;
        job.what = GBK_TEXT("自动备份");
        const ToolServices services = services_;
        job.work = Hooked(
            [services, checked, gw](CToolProgress& progress) {
              for (const Planned& p : *checked) {
                const std::string n = FormatInt(p.set);
                const AccountSetAccess& set = p.access;
                if (!set.open) {
                  services.log(GBK_TEXT("自动备份：套账") + n + GBK_TEXT("没有打开，已跳过"));
                  continue;
                }
                try {
                  BackupAccountSet(set, services.work_db, *p.checked, " ", &progress, services.request_seconds,
                                   services.staging);
                  services.log(GBK_TEXT("自动备份：套账") + n + GBK_TEXT(" 已备份到 ") + p.shown);
                  auto advance = [gw, set_number = p.set, k = p.number, log = services.log] {
                    if (!gw->is_open()) return;
                    const std::string m = FormatInt(set_number);
                    try {
                      CGlobalConfigRecord row;
                      SetSettingKey(row, "auto" + m, "backup" + m);
                      if (gw->Get(row) != 1) return;
                      row.nn = k;
                      gw->Upsert(row);
                    } catch (const std::exception& e) {
                      log(GBK_TEXT("自动备份：套账") + m + GBK_TEXT(" 的备份序号没有保存：") + e.what());
                    }
                  };
                  if (services.on_set) {
                    services.on_set(1, advance);
                  } else {
                    advance();
                  }
                } catch (const ToolStopped&) {
                  throw;
                } catch (const std::exception& e) {
                  services.log(GBK_TEXT("自动备份：套账") + n + GBK_TEXT(" 备份失败：") + e.what());
                }
              }
            },
            true, false);
        runner_.Submit(std::move(job));
      });
}

void CToolCommands::OnClearData(Console& origin) {
  CClearDataDlg dlg(origin);
  if (!dlg.DoModal()) return;
  const int n = dlg.m_nAccountSet;
  CDbGateway* gw = OpenSet(origin, n);
  if (gw == nullptr) return;
  const std::string& title = GBK_TEXT("正在清除数据，这可能需要几分钟，请稍侯 ... ");
  Start(
      origin, title, title, {n},
      [gw](CToolProgress& p) { InToolTransaction(*gw, [&] { ClearAllTables(*gw, &p); }); },
      [this](Console& c, const std::string& error) { Report(c, error, GBK_TEXT("数据清除成功")); });
}

void CToolCommands::OnBaseDataCopy(Console& origin) {
  CBaseDataCopyDlg dlg(origin);
  if (!dlg.DoModal()) return;
  CDbGateway* target = OpenSet(origin, dlg.m_nTarget);
  if (target == nullptr || OpenSet(origin, dlg.m_nSource) == nullptr) return;
  const AccountSetAccess source = services_.access(dlg.m_nSource);
  const AccountSetAccess into = services_.access(dlg.m_nTarget);
  const std::string target_file = into.odbc ? std::string() : into.file;
  const std::string container = services_.work_db, staging = services_.staging;
  const int seconds = services_.request_seconds;
  // The source's rows are read first, holding nothing, into a file of the copy's own; the
  // target is held only while it is emptied and written from there.
  auto stage = std::make_shared<std::unique_ptr<CBaseDataStage>>();
  const std::string& title = GBK_TEXT("正在复制基础数据，这可能需要几分钟，请稍侯 ... ");
  Start(
      origin, title, title, {dlg.m_nTarget},
      [target, stage, target_file](CToolProgress& p) {
        const std::unique_ptr<CBaseDataStage> staged = std::move(*stage);
        std::error_code ec;
        const auto bytes = std::filesystem::file_size(staged->file(), ec);
        BaseDataCopy(*target, staged->database(), &p, target_file, ec ? 0 : static_cast<long long>(bytes));
      },
      [this](Console& c, const std::string& error) { Report(c, error, GBK_TEXT("基础数据复制成功")); },
      [source, container, staging, seconds, stage](CToolProgress& p) {
        if (source.odbc) {
          // A row as long as the set's share of SQLite's memory, which the staged copy holds
          // it in, not a client's result's bound.
          const plat::db::ThreadRowBound row_bound(plat::db::SqliteMemoryShare(source.number), "SqliteMemoryLimit");
          auto reader = OpenReader(source);
          *stage = std::make_unique<CBaseDataStage>(*reader, container, staging, seconds, &p);
          return;
        }
        // An SQLite set is read from the database it serves, through its own connection.
        const CStagingFolder folder(staging);
        const std::string file = folder.path() + "/source.mdb";
        CopyServingSet(source, file, nullptr);
        auto reader = plat::db::OpenSqlite(file, /*create=*/false);
        plat::db::TakeAnyValue(*reader);
        *stage = std::make_unique<CBaseDataStage>(*reader, container, staging, seconds, &p);
      });
}

void CToolCommands::OnResetDocNo(Console& origin) {
  CResetDocNoDlg dlg(origin);
  if (!dlg.DoModal()) return;
  const int n = AccountSetNumber(dlg.m_strAccountSet);
  if (!origin.AskYesNo(std::string(), GBK_TEXT("您确定要重新设置单据号吗？"))) return;
  CDbGateway* gw = OpenSet(origin, n);
  if (gw == nullptr) return;
  Start(
      origin, GBK_TEXT("重新设置单据号"), std::string(), {n}, [gw](CToolProgress&) { ResetDocNumbers(*gw); },
      [this](Console& c, const std::string& error) { Report(c, error, GBK_TEXT("设置完成")); });
}

void CToolCommands::OnResetCompanyName(Console& origin) {
  // The sets a tool does not hold, as the dialog opens and as a name is read or saved.
  auto gateway = [this](int set) -> CDbGateway* {
    AccountSetAccess a = services_.access(set);
    if (!a.open || a.gateway == nullptr || !a.gateway->is_open() || runner_.Holds(set)) return nullptr;
    return a.gateway;
  };
  // A chosen set's name is asked of its thread; the form shows it when it has come,
  // serving meanwhile what a form waiting for its answer serves. A set whose database
  // does not answer holds the form no longer than kNameWait: the console is told, and the
  // name stays as typed.
  struct Stored {
    plat::Mutex lock;
    bool come GUARDED_BY(lock) = false;
    bool found GUARDED_BY(lock) = false;
    std::string name GUARDED_BY(lock);
    std::string error GUARDED_BY(lock);
  };
  Console* from = &origin;
  CCompanyNameDlg dlg(
      origin,
      [&](int set, std::string* name) {
        CDbGateway* gw = gateway(set);
        if (gw == nullptr) return false;
        auto stored = std::make_shared<Stored>();
        OnSet(
            set,
            [gw, stored] {
              bool found = false;
              std::string got, error;
              try {
                CCompanyRecord company;
                company.CompCode = "001";
                found = gw->Get(company) != 0;
                if (found) got = company.CompName;
              } catch (const std::exception& e) {
                error = e.what();
              }
              plat::MutexLock hold(stored->lock);
              stored->found = found;
              stored->name = got;
              stored->error = error;
              stored->come = true;
            },
            [] {});
        const auto give_up = std::chrono::steady_clock::now() + kNameWait;
        auto come = [stored, give_up] {
          plat::MutexLock hold(stored->lock);
          return stored->come || std::chrono::steady_clock::now() >= give_up;
        };
        if (services_.wait_serving ? !services_.wait_serving(come) : !come()) return false;
        plat::MutexLock hold(stored->lock);
        if (!stored->come) {
          hold.Unlock();
          Report(origin,
                 GBK_TEXT("账套") + FormatInt(set) + ": its database did not answer within " +
                     FormatInt(static_cast<int>(kNameWait.count())) + " s; the company name was not read",
                 std::string());
          return false;
        }
        const bool found = stored->found;
        const std::string got = stored->name, error = stored->error;
        hold.Unlock();
        if (!error.empty()) {
          Report(origin, error, std::string());
          return false;
        }
        if (!found) return false;
        *name = got;
        return true;
      },
      [&](int set, const std::string& name) {
        CDbGateway* gw = gateway(set);
        if (gw == nullptr) {
          origin.MessageBox(std::string(), NotOpen(set));
          return;
        }
        auto error = std::make_shared<std::string>();
        OnSet(
            set,
            [gw, name, error] {
              try {
                CCompanyRecord company;
                company.CompCode = "001";
                gw->Get(company);
                company.CompName = name;
                gw->Upsert(company);  // a name longer than its column is refused without a word
              } catch (const std::exception& e) {
                *error = e.what();
              }
            },
            [this, from, error] {
              if (error->empty()) return;
              if (Console* console = frame_.Live(from)) Report(*console, *error, std::string());
            });
      });
  dlg.DoModal();
}

void CToolCommands::OnInitAccountSet(Console& origin) {
  CInitStep1Dlg dlg(origin);
  if (!dlg.DoModal()) return;
  m_strInitCompCode = "001";
  m_strInitCompName = dlg.m_strCompName;
  m_nInitAccountSet = dlg.m_nAccountSet;
  const int n = m_nInitAccountSet;
  if (!origin.AskYesNo(std::string(), GBK_TEXT("警告： 套账") + FormatInt(n) +
                                          GBK_TEXT(" 的数据将全部丢失！ 你确定要做套帐初始化？"))) {
    return;
  }
  CDbGateway* gw = OpenSet(origin, n);
  if (gw == nullptr) return;
  const std::string name = dlg.m_strCompName, user = dlg.m_strUserId, full = dlg.m_strUserName,
                    password = dlg.m_strPassword;
  Start(
      origin, GBK_TEXT("套账初始化"), std::string(), {n},
      [gw, name, user, full, password](CToolProgress& p) { InitAccountSet(*gw, name, user, full, password, &p); },
      [this](Console& c, const std::string& error) {
        if (!error.empty()) return Report(c, error, std::string());
        InitStep2(c);
      });
}

void CToolCommands::InitStep2(Console& origin) {
  const int n = m_nInitAccountSet;
  CInitStep2Dlg dlg(origin);
  dlg.m_strAccountSet = AccountSetName(n);
  dlg.m_strCompCode = m_strInitCompCode;
  dlg.m_strCompName = m_strInitCompName;
  if (!dlg.DoModal()) return;
  CDbGateway* gw = OpenSet(origin, n);
  if (gw == nullptr) return;
  BooksStructure s;
  s.year = dlg.m_strYear;
  s.period = dlg.m_strPeriod;
  s.levels = dlg.m_strLevels;
  for (int i = 0; i < 6; ++i) s.lengths[i] = dlg.m_strLength[i];
  s.year_part = dlg.m_bYear != 0;
  s.month_part = dlg.m_bMonth != 0;
  s.day_part = dlg.m_bDay != 0;
  s.extra_code = dlg.m_strExtraCode;
  m_nLevel2Length = LeadingInt(dlg.m_strLength[1]);
  Start(
      origin, GBK_TEXT("套账初始化"), std::string(), {n}, [gw, s](CToolProgress&) { WriteBooksStructure(*gw, s); },
      [this](Console& c, const std::string& error) {
        if (!error.empty()) return Report(c, error, std::string());
        InitStep3(c);
      });
}

void CToolCommands::InitStep3(Console& origin) {
  const int n = m_nInitAccountSet;
  CDbGateway* gw = OpenSet(origin, n);
  if (gw == nullptr) return;
  const std::string work_db = services_.work_db;
  const int level2 = m_nLevel2Length;
  Start(
      origin, GBK_TEXT("套账初始化"), std::string(), {n},
      [gw, work_db, level2](CToolProgress&) {
        auto templates = plat::db::OpenSqlite(work_db, /*create=*/false);
        FinishBooks(*gw, *templates, level2);
      },
      [this](Console& c, const std::string& error) { Report(c, error, GBK_TEXT("套账初始化完成")); });
}

void CToolCommands::OnRestartFinance(Console& origin) {
  CRestartFinanceDlg dlg(origin);
  if (!dlg.DoModal()) return;
  const std::string& t = dlg.m_strAccountSet;
  if (SubText(t, 0, 4) != GBK_TEXT("套账")) {
    origin.MessageBox(std::string(), GBK_TEXT("请选择正确套账"));
    return;
  }
  // The books start in a month of a four-digit year, as the wizard demands; that is
  // checked before the question, which would otherwise be asked in vain.
  const int period = LeadingInt(dlg.m_strPeriod), year = LeadingInt(dlg.m_strYear);
  if (period < 1 || period > 12) {
    origin.MessageBox(std::string(), GBK_TEXT("会计期间不正确"));
    return;
  }
  if (year < 2000 || year > 3010) {
    origin.MessageBox(std::string(), GBK_TEXT("会计年份不正确"));
    return;
  }
  if (!origin.AskYesNo(std::string(), GBK_TEXT("警告： ") + t +
                                          GBK_TEXT(" 的财务数据将全部丢失！ 你确定要重新开始财务系统？"))) {
    return;
  }
  const int n = AccountSetNumber(t);
  if (n < 1 || n > 10) {
    origin.MessageBox(std::string(), GBK_TEXT("请选择正确套账"));
    return;
  }
  m_strInitCompCode = "001";
  CDbGateway* gw = OpenSet(origin, n);
  if (gw == nullptr) return;
  const std::string year_text = dlg.m_strYear, period_text = dlg.m_strPeriod;
  Start(
      origin, GBK_TEXT("重新开始财务系统"), std::string(), {n},
      [gw, year_text, period_text](CToolProgress&) { RestartFinance(*gw, year_text, period_text); },
      [this](Console& c, const std::string& error) { Report(c, error, GBK_TEXT("完成")); });
}

void CToolCommands::CalcPending(Console& origin, bool in) {
  CResetDocNoDlg dlg(origin);
  dlg.m_strTitle = in ? GBK_TEXT("重新计算待入库存量") : GBK_TEXT("重新计算待出库存量");
  if (!dlg.DoModal()) return;
  const int n = AccountSetNumber(dlg.m_strAccountSet);
  if (!origin.AskYesNo(std::string(), in ? GBK_TEXT("您确认要重新计算待入库存量吗？")
                                         : GBK_TEXT("您确认要重新计算待出库存量吗？"))) {
    return;
  }
  CDbGateway* gw = OpenSet(origin, n);
  if (gw == nullptr) return;
  Start(
      origin, dlg.m_strTitle, std::string(), {n},
      [gw, in](CToolProgress&) {
        if (in) {
          CalcPendingIn(*gw);
        } else {
          CalcPendingOut(*gw);
        }
      },
      [this](Console& c, const std::string& error) { Report(c, error, GBK_TEXT("完成计算")); });
}

void CToolCommands::OnCalcPendingIn(Console& origin) { CalcPending(origin, true); }
void CToolCommands::OnCalcPendingOut(Console& origin) { CalcPending(origin, false); }

void CToolCommands::ImportBaseData(Console& origin, ImportTarget target) {
  CBaseDataImportDlg dlg(origin, ImportTableName(target), ShownPath(services_.app_dir));
  if (!dlg.DoModal() || dlg.m_nAccountSet < 0) return;
  const int n = dlg.m_nAccountSet;
  CDbGateway* gw = OpenSet(origin, n);
  if (gw == nullptr) return;
  const std::string path = dlg.m_strFilePath, file = FsPath(path);
  if (IsServerFile(origin, path, {file})) return;
  // The file is held open from here: the import reads the file that was checked, and one
  // that cannot be opened here is refused here, as a restore's.
  std::shared_ptr<const CCheckedFile> checked;
  try {
    checked = std::make_shared<const CCheckedFile>(file);
  } catch (const std::exception&) {
    origin.MessageBox(std::string(), GBK_TEXT("不能打开文件"));
    return;
  }
  if (IsServerFile(origin, path, *checked, false)) return;
  struct Outcome {
    ImportResult result = ImportResult::Done;
    ImportSummary summary;
  };
  auto outcome = std::make_shared<Outcome>();
  const std::string& title = GBK_TEXT("正在导入基础数据，这可能需要几分钟，请稍侯 ... ");
  Start(
      origin, title, title, {n},
      [gw, target, file, checked, outcome](CToolProgress& p) {
        if (const std::string why = checked->Changed(); !why.empty()) throw std::runtime_error(why);
        outcome->result = ImportMasterData(*gw, target, file, &p, &outcome->summary, checked->fd());
      },
      [this, outcome, target, n, path](Console& c, const std::string& error) {
        if (!error.empty()) return Report(c, error, std::string());
        switch (outcome->result) {
          case ImportResult::CannotOpen: c.MessageBox(std::string(), GBK_TEXT("不能打开文件")); break;
          case ImportResult::NoSeparator: c.MessageBox(std::string(), GBK_TEXT("文件格式不对， 没有分隔符")); break;
          case ImportResult::Done:
            // The message is the same for a full and an empty import: the log tells them apart.
            services_.log(GBK_TEXT("基础数据导入：") + ImportLabel(target) + GBK_TEXT("，套账") + FormatInt(n) +
                          GBK_TEXT("，") + ImportSummaryText(outcome->summary) + GBK_TEXT("，文件 ") + path);
            c.MessageBox(std::string(), GBK_TEXT("导入完成"));
            break;
        }
      });
}
