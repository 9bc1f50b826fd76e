#include "app/auto_backup.h"

#include "db/gateway.h"
#include "message/text_utils.h"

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
