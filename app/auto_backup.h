// The automatic backup's settings in account set 1: the start-up defaults and the daily
// check on the main window's 60-second timer. The backup itself belongs to the tools.
#pragma once

#include <string>
#include <vector>

#include "app/server_app.h"
#include "tables/system/GlobalConfig.h"

class CDbGateway;

// Start-up: reads the hour row ("auto", "backuptime", "001") of `gateway` into `hour`.
// When its content is blank, writes `defaults` in their order with one record and `hour`
// takes the last of them as written; otherwise writes nothing.
void SeedAutoBackup(CDbGateway& gateway, const std::vector<AutoBackupRow>& defaults, CGlobalConfigRecord& hour);

// Whether the daily backup is due at `now` ("%Y%m%d-%H:%M:%S"): its hour equals `hour`
// exactly and its date differs from `last_date`.
bool AutoBackupDue(const std::string& now, const std::string& hour, const std::string& last_date);

// One tick of the timer: when the backup is due, today's date goes into the record's
// updatetime (held in memory only, never stored) and the result is true.
bool AutoBackupTick(const std::string& now, CGlobalConfigRecord& hour);
