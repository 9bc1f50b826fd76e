#include "app/auto_backup.h"

#include <filesystem>

#include "db/gateway.h"
#include "message/text_utils.h"
#include "tools/tool_files.h"

void SeedAutoBackup(CDbGateway& gateway, const std::vector<AutoBackupRow>& defaults, CGlobalConfigRecord& hour) {
  hour = CGlobalConfigRecord();
  hour.mainid = "auto";
  hour.subid = "backuptime";
  hour.CompCode = "001";
  gateway.Get(hour);
  if (hour.content.find_first_not_of(' ') != std::string::npos) return;
  // One record for all rows, as the settings dialog writes them; a refused row is skipped.
  CGlobalConfigRecord row;
  for (const AutoBackupRow& d : defaults) {
    row.mainid = d.mainid;
    row.subid = d.subid;
    row.CompCode = d.CompCode;
    row.content = d.content;
    row.Changer = d.Changer;
    gateway.Upsert(row);
  }
  if (!defaults.empty()) hour = row;
}

bool AutoBackupDue(const std::string& now, const std::string& hour, const std::string& last_date) {
  const size_t dash = now.find('-');
  if (dash == std::string::npos) return false;
  return SubText(now, static_cast<int>(dash) + 1, 2) == hour && SubText(now, 0, 8) != last_date;
}

bool AutoBackupTick(const std::string& now, CGlobalConfigRecord& hour) {
  if (!AutoBackupDue(now, hour.content, hour.updatetime)) return false;
  hour.updatetime = SubText(now, 0, 8);
  return true;
}

int NextBackupNumber(int nn) { return nn >= 1 && nn <= 10 ? nn + 1 : 1; }

std::string AutoBackupFile(const std::string& prefix, int number) {
  return prefix + "abu" + FormatInt(number) + ".mdb";
}

std::string BackupPrefixPath(const std::string& folder, const std::string& prefix) {
  const std::string converted = FsPath(prefix);
  if (converted != prefix && !InBackupFolder(folder, AutoBackupFile(converted, 1)) &&
      InBackupFolder(folder, AutoBackupFile(prefix, 1))) {
    return prefix;
  }
  return converted;
}

bool SharedBackupTarget(const std::string& a, const std::string& b) {
  // Files of two numbers never share a name; the same number's may be one file.
  for (int n = 1; n <= 11; ++n) {
    if (SameFile(AutoBackupFile(a, n), AutoBackupFile(b, n))) return true;
  }
  return false;
}

bool InBackupFolder(const std::string& folder, const std::string& target) {
  namespace fs = std::filesystem;
  // The path as it is written: a backslash is a character of a name here, not a separator.
  const fs::path file(target);
  const std::string name = file.filename().string();
  if (folder.empty() || name.empty() || name == "." || name == "..") return false;
  std::error_code ec;
  const fs::path dir = fs::weakly_canonical(fs::path(folder), ec);
  if (ec) return false;
  const fs::path parent = fs::weakly_canonical(file.has_parent_path() ? file.parent_path() : fs::path("."), ec);
  if (ec) return false;
  return parent == dir;
}
