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

// The number of the next automatic backup file after `nn`: 1 to 11 in turn, 1 for any
// number outside 1 .. 10.
int NextBackupNumber(int nn);
// The automatic backup file of a target prefix and a number: the prefix, "abu", the
// number and ".mdb", with nothing between.
std::string AutoBackupFile(const std::string& prefix, int number);
// A target prefix as a settings row holds it (a GBK text) as the file system names it: a row
// that an older release wrote kept the file system's own bytes, which are taken as they are
// when only they name a file inside `folder`.
std::string BackupPrefixPath(const std::string& folder, const std::string& prefix);
// Whether the automatic backups of two target prefixes (as the file system names them)
// would write one file: a number's file of one is that number's of the other.
bool SharedBackupTarget(const std::string& a, const std::string& b);
// Whether `target`, as it is written (a backslash is no separator), names a file directly
// inside `folder` (both resolved, symbolic links followed): the only place an automatic
// backup may be written, since the settings rows can be written by clients.
bool InBackupFolder(const std::string& folder, const std::string& target);
