// The dialogs of the account-set tools as console forms: the same fields, checks and
// messages. Each dialog keeps its members as the tool reads them afterwards; DoModal shows
// the form until its OK check accepts it (true) or the user cancels (false). A refused OK
// shows its message and leaves the form open with what was entered.
#pragma once

#include <functional>
#include <string>

#include "platform/console.h"

// Shows `form` until `ok` accepts it or the user cancels; the action of any other button or
// of a field goes to `act`, and the form is shown again.
bool RunForm(plat::Console& console, plat::Form& form, const std::function<bool()>& ok,
             const std::function<void(int action)>& act = {});

// The file picker of the tool dialogs, starting in `folder` and listing its files (the
// ".mdb" files, or all): the full path of the file chosen, or "" when cancelled. A confined
// picker takes only a file directly inside `folder`.
std::string ChooseFile(plat::Console& console, const std::string& folder, bool confined);

// Whether `hour` is an hour of the automatic backup: one or two digits, 0 to 23.
bool ValidBackupHour(const std::string& hour);

// "套账1" to "套账10", the list of every account-set box.
std::vector<std::string> AccountSetList();

// Dialog 139: the account set to back up and the target file.
class CBackupDlg {
 public:
  CBackupDlg(plat::Console& console, std::string start_folder) : console_(console), folder_(std::move(start_folder)) {}
  bool DoModal();
  int m_nAccountSet = 0;
  std::string m_strAccountSet;  // the combo's text
  std::string m_strTargetFile;
  std::string m_strExclusion;   // the hidden exclusion text

 private:
  plat::Console& console_;
  std::string folder_;
};

// Dialog 142: the account set to restore into and the backup file.
class CImportDlg {
 public:
  CImportDlg(plat::Console& console, std::string start_folder) : console_(console), folder_(std::move(start_folder)) {}
  bool DoModal();
  int m_nAccountSet = 0;
  std::string m_strAccountSet;
  std::string m_strBackupFile;
  std::string m_strExclusion;

 private:
  plat::Console& console_;
  std::string folder_;
};

// Dialog 160: the backup hour and, for account sets 1 to 10, the target and the switch.
// The file pickers are confined to the backup folder; OK refuses an hour outside 00 to 23.
class CAutoBackupDlg {
 public:
  CAutoBackupDlg(plat::Console& console, std::string backup_folder)
      : console_(console), folder_(std::move(backup_folder)) {}
  bool DoModal();
  std::string m_strHour;
  std::string m_strTarget[10];
  int m_bEnabled[10] = {};

 private:
  plat::Console& console_;
  std::string folder_;
};

// Dialog 144: the account set to empty.
class CClearDataDlg {
 public:
  explicit CClearDataDlg(plat::Console& console) : console_(console) {}
  bool DoModal();
  int m_nAccountSet = 0;
  std::string m_strAccountSet;

 private:
  plat::Console& console_;
};

// Dialog 156: the source and the target of the base-data copy.
class CBaseDataCopyDlg {
 public:
  explicit CBaseDataCopyDlg(plat::Console& console) : console_(console) {}
  bool DoModal();
  std::string m_strSource, m_strTarget;
  int m_nSource = 0, m_nTarget = 0;

 private:
  plat::Console& console_;
};

// Dialog 152: the account-set picker of the document-number and open-order stock tools.
class CResetDocNoDlg {
 public:
  explicit CResetDocNoDlg(plat::Console& console) : console_(console) {}
  bool DoModal();
  std::string m_strAccountSet;
  std::string m_strCompCode;  // the hidden company code; not used
  std::string m_strTitle;     // a caller's caption (used when longer than 4 bytes)

 private:
  plat::Console& console_;
};

// Dialog 164: the company name of company "001" of an account set. `read_name` gives the
// stored name of a set (false when it has none); `save_name` stores the name.
class CCompanyNameDlg {
 public:
  CCompanyNameDlg(plat::Console& console, std::function<bool(int set, std::string* name)> read_name,
                  std::function<void(int set, const std::string& name)> save_name)
      : console_(console), read_(std::move(read_name)), save_(std::move(save_name)) {}
  bool DoModal();
  std::string m_strCompName;
  std::string m_strChosen;  // the chosen list item, "" when none

 private:
  plat::Console& console_;
  std::function<bool(int, std::string*)> read_;
  std::function<void(int, const std::string&)> save_;
};

// Dialog 150: step 1 of the initialisation wizard.
class CInitStep1Dlg {
 public:
  explicit CInitStep1Dlg(plat::Console& console) : console_(console) {}
  bool DoModal();
  int m_nAccountSet = 0;
  std::string m_strCompCode, m_strCompName, m_strPassword, m_strPasswordConfirm, m_strUserId, m_strUserName,
      m_strAccountSet;

 private:
  plat::Console& console_;
};

// Dialog 148: step 2 of the initialisation wizard.
class CInitStep2Dlg {
 public:
  explicit CInitStep2Dlg(plat::Console& console);
  bool DoModal();
  int m_nAccountSet = 0;
  std::string m_strAccountSet, m_strCompCode, m_strLevels, m_strLength[6], m_strPeriod, m_strYear;
  int m_bMonth = 1, m_bDay = 1, m_bYear = 1;
  std::string m_strCompName, m_strExtraCode;

  // The two example lines of the document-number rule.
  static std::string RuleExample1(bool year, bool month, bool day);
  static std::string RuleExample2(bool year, bool month, bool day);

 private:
  plat::Console& console_;
};

// Dialog 162: the account set and the new start of its books.
class CRestartFinanceDlg {
 public:
  explicit CRestartFinanceDlg(plat::Console& console);
  bool DoModal();
  std::string m_strAccountSet, m_strPeriod, m_strYear;

 private:
  plat::Console& console_;
};

// Dialog 158: the account set and the file of a master-data import. `target` is
// "Inventory", "InventoryProp", "Customer" or "Vendor".
class CBaseDataImportDlg {
 public:
  CBaseDataImportDlg(plat::Console& console, std::string target, std::string start_folder)
      : console_(console), target_(std::move(target)), folder_(std::move(start_folder)) {}
  bool DoModal();
  std::string m_strFilePath, m_strAccountSet, m_strFileName;
  int m_nAccountSet = -1;

 private:
  plat::Console& console_;
  std::string target_;
  std::string folder_;
};
