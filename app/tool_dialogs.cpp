/*
 * Shows the forms of the account-set tools and asks until the answers pass their checks or the
 * user cancels. A DoModal builds a plat::Form from its object's members and hands it to RunForm
 * with a function for OK and, where the form has further buttons or followed choices, one for
 * those actions. The OK function copies the fields back into the members, checks them, and gives
 * false to have the form shown again. The members are thus both the starting values and the
 * result, and count as an answer only once DoModal gave true, because a cancelled form may already
 * have changed them. Fields are reached by position, so the order of the push_back calls must
 * match the enums and index sums.
 */
#include "app/tool_dialogs.h"

#include <algorithm>
#include <filesystem>

#include "message/text_utils.h"
#include "platform/text.h"
#include "app/auto_backup.h"
#include "tools/account_choice.h"
#include "tools/tool_files.h"

using plat::Console;
using plat::Form;
using plat::FormField;
using Kind = plat::FormField::Kind;

namespace {

// Action codes come back from ShowForm through the same int as kFormOk and kFormCancel, which
// RunForm tests first, so a new code must differ from both.
constexpr int kChooseFile = 1031;  // the "选择文件" buttons
constexpr int kRelist = 9001;      // the picker lists the folder again
constexpr int kSelChange = 9002;   // a choice whose change the dialog follows

FormField Field(Kind kind, const std::string& label, const std::string& value = std::string()) {
  FormField f;
  f.kind = kind;
  f.label = label;
  f.value = value;
  return f;
}

FormField AccountSetBox(const std::string& label, const std::string& value) {
  FormField f = Field(Kind::Choice, label, value);
  f.choices = AccountSetList();
  return f;
}

FormField ReadOnly(const std::string& label, const std::string& value) {
  FormField f = Field(Kind::Text, label, value);
  f.read_only = true;
  return f;
}

// The text goes into the label, not the value, which is why a note is changed later through its
// label, as CInitStep2Dlg does with its examples.
FormField Note(const std::string& text) { return Field(Kind::Note, text); }

// Cuts spaces, tabs, CR and LF from both ends and leaves inner ones; text made up of blanks alone
// gives an empty string. For " a b " first is 1 and the last kept index is 3, so three characters
// are taken.
std::string Trim(const std::string& text) {
  const char* blanks = " \t\r\n";
  const size_t first = text.find_first_not_of(blanks);
  if (first == std::string::npos) return std::string();
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// Whether a file or folder name typed at the console (or the last name of a path) begins or
// ends with a blank or a control character: such a name is refused rather than trimmed, which would name another
// file than the one shown and confirmed.
bool BadNameEnds(const std::string& name) {
  // The cast matters: GBK lead bytes are above 0x7F and would be negative as a signed char, so
  // they would pass for control characters. GBK trail bytes start at 0x40 and leave out 0x7F, so
  // the last byte of a Chinese character does not match either.
  auto bad = [](char c) { return static_cast<unsigned char>(c) <= 0x20 || c == 0x7f; };
  auto ends = [&bad](const std::string& text) { return !text.empty() && (bad(text.front()) || bad(text.back())); };
  // The path as typed, and the name of the file it names.
  const size_t slash = name.find_last_of('/');
  // Both the whole text and its last name are tested: "/data/ a.mdb" has clean outer ends, but the
  // name after the slash starts with a blank. A path ending in a slash has an empty last name,
  // which passes.
  return ends(name) || (slash != std::string::npos && ends(name.substr(slash + 1)));
}

// Says that `name` cannot be taken, when it cannot; false then.
bool NameTaken(Console& console, const std::string& name) {
  // The sense is inverted from BadNameEnds: true means the name can be used and nothing was shown.
  if (!BadNameEnds(name)) return true;
  console.MessageBox(std::string(), GBK_TEXT("文件名或文件夹名的开头和结尾不能是空格或控制字符，请重新输入"));
  return false;
}

// Returned by reference, so this relies on GBK_TEXT giving a string that outlives the call.
const std::string& Warning() { return GBK_TEXT("警告：  目标套账数据将丢失， 建议您先备份目标套账"); }

bool EndsWithMdb(const std::string& name) {
  // Ignores case, so "A.MDB" counts. The length test comes first because size() - 4 would wrap
  // round for a shorter name.
  if (name.size() < 4) return false;
  std::string tail = name.substr(name.size() - 4);
  for (char& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return tail == ".mdb";
}

// The files of `folder` (as the console shows it), their names as the console shows them.
std::vector<std::string> FilesIn(const std::string& folder, bool mdb_only) {
  std::vector<std::string> names;
  std::error_code ec;
  // The error_code forms keep a missing or unreadable folder from throwing: the loop then ends and
  // the list is empty, or holds what was read before the failure.
  for (std::filesystem::directory_iterator it(FsPath(folder), ec), end; !ec && it != end; it.increment(ec)) {
    // A separate code, so that an entry whose type cannot be read is skipped without ending the
    // whole listing through ec.
    std::error_code type_ec;
    if (!it->is_regular_file(type_ec)) continue;
    const std::string stored = it->path().filename().string();
    std::string name = ShownPath(stored);
    if (FsPath(name) != stored) continue;  // a name GBK cannot show would name another file
    if (!mdb_only || EndsWithMdb(name)) names.push_back(name);
  }
  // Directory order is unspecified; sorting the GBK bytes gives the same list at each refresh.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

// Takes one or two digits up to 23: "7" and "07" pass, "24", "" and "007" do not. Because the
// length and the digits are checked first, stoi can neither throw nor overflow.
bool ValidBackupHour(const std::string& hour) {
  if (hour.empty() || hour.size() > 2) return false;
  for (char c : hour) {
    if (c < '0' || c > '9') return false;
  }
  return std::stoi(hour) <= 23;
}

// The order is part of the contract: CCompanyNameDlg turns a position in this list into a set
// number by adding 1.
std::vector<std::string> AccountSetList() {
  std::vector<std::string> list;
  for (int n = 1; n <= 10; ++n) list.push_back(AccountSetName(n));
  return list;
}

// Shows the same form object over and over, so what was typed survives a refused OK. Cancel gives
// false without calling `ok`; OK leaves the loop only when `ok` gives true. Any other action goes
// to `act`, if there is one, and the form is shown again with whatever `act` changed in it.
bool RunForm(Console& console, Form& form, const std::function<bool()>& ok, const std::function<void(int)>& act) {
  for (;;) {
    const int action = console.ShowForm(form);
    if (action == Console::kFormCancel) return false;
    if (action == Console::kFormOk) {
      if (ok()) return true;
      continue;
    }
    if (act) act(action);
  }
}

// Gives the picked path, or an empty string when cancelled, which callers take as "keep the
// earlier file". With `confined` the result is a file name directly in `folder`; otherwise the
// folder can be changed and a full path typed as the name. The file need not exist, so it can also
// name a new backup.
std::string ChooseFile(Console& console, const std::string& folder, bool confined) {
  enum { kFolder, kType, kName };
  const std::string mdb = "(*.mdb)", all = "(*.*)";
  Form form;
  form.caption = GBK_TEXT("打开");
  form.fields.push_back(Field(Kind::Text, GBK_TEXT("文件夹："), folder));
  form.fields[kFolder].read_only = confined;
  FormField type = Field(Kind::Choice, GBK_TEXT("文件类型："), mdb);
  type.choices = {mdb, all};
  type.typed = false;
  // Changing the type comes back as the same action as the refresh button, so the list follows the
  // filter at once.
  type.action = kRelist;
  form.fields.push_back(type);
  form.fields.push_back(Field(Kind::Choice, GBK_TEXT("文件名：")));
  form.buttons.push_back(plat::FormButton{GBK_TEXT("刷新"), kRelist});
  auto relist = [&] {
    // Anything but "(*.*)" filters for .mdb names. Only the choices are replaced; a name already
    // entered stays in the field.
    form.fields[kName].choices = FilesIn(form.fields[kFolder].value, form.fields[kType].value != all);
  };
  // Fills the list before the form is first shown; afterwards it changes only on a kRelist action.
  relist();
  std::string chosen;
  const bool picked = RunForm(
      console, form,
      [&] {
        const std::string name = form.fields[kName].value;
        // When confined, the folder comes from the parameter and not from the form, so the result
        // does not depend on the field being read-only.
        const std::string dir = confined ? folder : form.fields[kFolder].value;
        // An empty name brings the form back without a message.
        if (name.empty()) return false;
        if (!NameTaken(console, name) || !NameTaken(console, dir)) return false;
        if (confined) {
          // The name is joined to the folder as text, so a separator or ".." could lead out of it,
          // for example "../x.mdb".
          if (name == "." || name == ".." || name.find_first_of("/\\") != std::string::npos) {
            console.MessageBox(std::string(), GBK_TEXT("只能选择此文件夹中的文件：") + folder);
            return false;
          }
          chosen = folder + "/" + name;
          return true;
        }
        // A name starting with a slash is a full path and the folder is ignored; otherwise "/data"
        // and "a.mdb" give "/data/a.mdb".
        chosen = name.front() == '/' ? name : dir + "/" + name;
        return true;
      },
      [&](int) { relist(); });
  return picked ? chosen : std::string();
}

// The target file is read-only on the form and can be changed only through the picker. OK checks
// the file first and then the set, whose number goes to m_nAccountSet.
bool CBackupDlg::DoModal() {
  enum { kSet, kFile };
  Form form;
  form.caption = GBK_TEXT("数据备份");
  form.fields.push_back(AccountSetBox(GBK_TEXT("备份套账："), m_strAccountSet));
  form.fields.push_back(ReadOnly(GBK_TEXT("目标文件："), m_strTargetFile));
  form.buttons.push_back(plat::FormButton{GBK_TEXT("选择文件"), kChooseFile});
  auto take = [&] { m_strAccountSet = form.fields[kSet].value; };
  return RunForm(
      console_, form,
      [&] {
        take();
        if (m_strTargetFile.empty()) {
          console_.MessageBox(std::string(), GBK_TEXT("请选择正确的目标备份文件"));
          return false;
        }
        if (!ValidAccountSetChoice(m_strAccountSet, 1, 19, &m_nAccountSet)) {
          console_.MessageBox(std::string(), GBK_TEXT("请选择正确的数据源"));
          return false;
        }
        // The answer to the question is the result of the OK function, so "no" returns to the form
        // with its entries instead of cancelling the dialog.
        return console_.AskYesNo(std::string(), GBK_TEXT("您确定要将“") + m_strAccountSet +
                                                    GBK_TEXT("” 中的数据备份到您指定目标文件吗？"));
      },
      [&](int) {
        take();
        std::string file = ChooseFile(console_, folder_, false);
        // Member and field are set together: the member is what OK checks, the field is what the
        // user sees. A cancelled picker leaves both as they were.
        if (!file.empty()) m_strTargetFile = form.fields[kFile].value = file;
      });
}

// Works like CBackupDlg with the file as the source, but checks the set before the file, so that
// message comes first when both are wrong.
bool CImportDlg::DoModal() {
  enum { kSet, kFile };
  Form form;
  form.caption = GBK_TEXT("数据整体导入");
  form.fields.push_back(AccountSetBox(GBK_TEXT("目标套账："), m_strAccountSet));
  form.fields.push_back(ReadOnly(GBK_TEXT("备份文件："), m_strBackupFile));
  form.fields.push_back(Note(Warning()));
  form.buttons.push_back(plat::FormButton{GBK_TEXT("选择文件"), kChooseFile});
  auto take = [&] { m_strAccountSet = form.fields[kSet].value; };
  return RunForm(
      console_, form,
      [&] {
        take();
        if (!ValidAccountSetChoice(m_strAccountSet, 1, 19, &m_nAccountSet)) {
          console_.MessageBox(std::string(), GBK_TEXT("请选择正确的导入目标套账"));
          return false;
        }
        if (m_strBackupFile.empty()) {
          console_.MessageBox(std::string(), GBK_TEXT("请选择正确的导入数据源文件"));
          return false;
        }
        return console_.AskYesNo(std::string(), GBK_TEXT("您确定要将数据源导入到 “") + m_strAccountSet +
                                                    GBK_TEXT("” 吗？（建议您先备份 “") + m_strAccountSet +
                                                    GBK_TEXT("” ）"));
      },
      [&](int) {
        take();
        std::string file = ChooseFile(console_, folder_, false);
        if (!file.empty()) m_strBackupFile = form.fields[kFile].value = file;
      });
}

// Edits the hour and the ten sets' targets and switches in one form. Field 0 is the hour, and set
// i, counted from 0, has its target at 1 + 2i and its switch at 2 + 2i; set 10 (i = 9) thus uses
// fields 19 and 20. A field added before or between them shifts these sums.
bool CAutoBackupDlg::DoModal() {
  // The hour, then per account set its target and its switch.
  Form form;
  form.caption = GBK_TEXT("自动备份设置");
  FormField hour = Field(Kind::Choice, GBK_TEXT("备份时间："), m_strHour);
  // Hours are offered with two digits, "00" to "23".
  for (int h = 0; h < 24; ++h) hour.choices.push_back((h < 10 ? "0" : "") + FormatInt(h));
  hour.after = GBK_TEXT("点");
  form.fields.push_back(hour);
  // The place in this array gives the set, not the code's value: 1103 belongs to set 1 and 1032 to
  // set 2. The codes are therefore looked up rather than subtracted.
  static const int kButtons[10] = {1103, 1032, 1033, 1034, 1035, 1036, 1037, 1038, 1039, 1040};
  for (int i = 0; i < 10; ++i) {
    const std::string set = GBK_TEXT("套帐") + FormatInt(i + 1) + GBK_TEXT("：");
    form.fields.push_back(ReadOnly(set + GBK_TEXT("目标文件："), m_strTarget[i]));
    form.fields.push_back(Field(Kind::Check, set + GBK_TEXT("是否起用"), m_bEnabled[i] ? "1" : "0"));
    form.buttons.push_back(plat::FormButton{GBK_TEXT("选择文件") + FormatInt(i + 1), kButtons[i]});
  }
  auto take = [&] {
    m_strHour = form.fields[0].value;
    // The targets are not copied here because their fields are read-only; the picker branch writes
    // them straight to m_strTarget.
    for (int i = 0; i < 10; ++i) m_bEnabled[i] = form.fields[static_cast<size_t>(2 + 2 * i)].value == "1" ? 1 : 0;
  };
  return RunForm(
      console_, form,
      [&] {
        take();
        // An hour the clock never shows would keep every daily backup from running.
        if (!ValidBackupHour(m_strHour)) {
          console_.MessageBox(std::string(), GBK_TEXT("备份时间只能是 00 到 23 点"));
          return false;
        }
        // Two sets' backups into one file would leave only the later one.
        for (int i = 0; i < 10; ++i) {
          // With j below i, a pair is compared once and a set never with itself. The switches play
          // no part: a target kept for a set that is switched off still blocks the same file for
          // another.
          for (int j = 0; j < i; ++j) {
            // Sets without a target are passed over, or two empty targets could count as the same
            // file.
            if (Trim(m_strTarget[i]).empty() || Trim(m_strTarget[j]).empty()) continue;
            if (!SharedBackupTarget(FsPath(m_strTarget[i]), FsPath(m_strTarget[j]))) continue;
            console_.MessageBox(std::string(), GBK_TEXT("套帐") + FormatInt(i + 1) + GBK_TEXT("的目标文件已是套帐") +
                                                   FormatInt(j + 1) + GBK_TEXT("的目标文件，请另选一个"));
            return false;
          }
        }
        return true;
      },
      [&](int action) {
        take();
        const int* button = std::find(std::begin(kButtons), std::end(kButtons), action);
        if (button == std::end(kButtons)) return;
        const int i = static_cast<int>(button - kButtons);
        // Confined, unlike the pickers of the other dialogs: an automatic backup's target must lie
        // directly in folder_.
        std::string file = ChooseFile(console_, folder_, true);
        if (!file.empty()) m_strTarget[i] = form.fields[static_cast<size_t>(1 + 2 * i)].value = file;
      });
}

// Has no button of its own, so RunForm gets no `act` and the form is left only by cancelling or by
// a confirmed OK.
bool CClearDataDlg::DoModal() {
  Form form;
  form.caption = GBK_TEXT("数据清除");
  form.fields.push_back(AccountSetBox(GBK_TEXT("目标套账："), m_strAccountSet));
  form.fields.push_back(Note(Warning()));
  return RunForm(console_, form, [&] {
    m_strAccountSet = form.fields[0].value;
    if (!ValidAccountSetChoice(m_strAccountSet, 1, 19, &m_nAccountSet)) {
      console_.MessageBox(std::string(), GBK_TEXT("请选择正确的目标套账"));
      return false;
    }
    return console_.AskYesNo(std::string(), GBK_TEXT("您确定要清除“") + m_strAccountSet +
                                                GBK_TEXT("” 中的数据吗？（建议您先备份 “") + m_strAccountSet +
                                                GBK_TEXT("” ）"));
  });
}

// Checks the target, then that the two sets differ, then the source. The number of the source is
// worked out ahead of its own check for the comparison; since the target is already valid by then,
// an equal source gets the message about the repeated set.
bool CBaseDataCopyDlg::DoModal() {
  enum { kWarning, kSource, kTarget };
  Form form;
  form.caption = GBK_TEXT("基础数据复制");
  form.fields.push_back(Note(Warning()));
  form.fields.push_back(AccountSetBox(GBK_TEXT("源 套 账："), m_strSource));
  form.fields.push_back(AccountSetBox(GBK_TEXT("目标套账："), m_strTarget));
  return RunForm(console_, form, [&] {
    m_strSource = form.fields[kSource].value;
    m_strTarget = form.fields[kTarget].value;
    if (!ValidAccountSetChoice(m_strTarget, 1, 19, &m_nTarget)) {
      console_.MessageBox(std::string(), GBK_TEXT("请选择正确的导入目标套账"));
      return false;
    }
    m_nSource = AccountSetNumber(m_strSource);
    if (m_nSource == m_nTarget) {
      console_.MessageBox(std::string(), GBK_TEXT("数据源套账和目标套账不能重复"));
      return false;
    }
    // Runs after the comparison and sets m_nSource again, so on success both numbers come from
    // ValidAccountSetChoice.
    if (!ValidAccountSetChoice(m_strSource, 1, 19, &m_nSource)) {
      console_.MessageBox(std::string(), GBK_TEXT("请选择正确的导入数据源套账"));
      return false;
    }
    return console_.AskYesNo(std::string(), GBK_TEXT("您确定要将基础数据复制到 “") + m_strTarget +
                                                GBK_TEXT("” 吗？（建议您先备份 “") + m_strTarget +
                                                GBK_TEXT("” ）"));
  });
}

// Yields the chosen set as text in m_strAccountSet; with nullptr passed below, the number is
// checked but not kept.
bool CResetDocNoDlg::DoModal() {
  Form form;
  // A title of up to 4 bytes, which is two Chinese characters in GBK, is replaced by the default
  // caption.
  form.caption = m_strTitle.size() > 4 ? m_strTitle : GBK_TEXT("重新设置单据号");
  form.fields.push_back(AccountSetBox(GBK_TEXT("目标套账："), m_strAccountSet));
  return RunForm(console_, form, [&] {
    m_strAccountSet = form.fields[0].value;
    if (!ValidAccountSetChoice(m_strAccountSet, 1, 19, nullptr)) {
      console_.MessageBox(std::string(), GBK_TEXT("请选择正确的目标套账"));
      return false;
    }
    return true;
  });
}

// Unlike the other dialogs it does its work while open: choosing a set loads its name through
// read_, and a valid OK stores the name through save_ before the form closes.
bool CCompanyNameDlg::DoModal() {
  enum { kSet, kName };
  Form form;
  form.caption = GBK_TEXT("设置公司名称");
  // Starts without a choice, so a name is loaded only once the user picks a set.
  FormField set = AccountSetBox(GBK_TEXT("目标套账："), std::string());
  set.typed = false;  // only a list item counts
  set.action = kSelChange;
  form.fields.push_back(set);
  form.fields.push_back(Field(Kind::Text, GBK_TEXT("公司名称："), m_strCompName));
  auto chosen_index = [&] {
    const std::vector<std::string>& list = form.fields[kSet].choices;
    auto it = std::find(list.begin(), list.end(), form.fields[kSet].value);
    // -1 stands for a value that is not in the list, including the empty one at the start; callers
    // must test it before using it as an index.
    return it == list.end() ? -1 : static_cast<int>(it - list.begin());
  };
  return RunForm(
      console_, form,
      [&] {
        m_strCompName = form.fields[kName].value;
        const int i = chosen_index();
        m_strChosen = i < 0 ? std::string() : form.fields[kSet].choices[static_cast<size_t>(i)];
        int n = 0;
        if (!ValidAccountSetChoice(m_strChosen, 1, 10, &n)) {
          console_.MessageBox(std::string(), GBK_TEXT("请选择正确的目标套账"));
          return false;
        }
        // OK closes the form whatever becomes of the save; this dialog looks at no result.
        save_(n, m_strCompName);
        return true;
      },
      [&](int) {
        // The typed name is taken first, so that it stays in the field when read_ gives false.
        m_strCompName = form.fields[kName].value;
        const int i = chosen_index();
        if (i < 0) return;
        std::string stored;
        // Position 0 is account set 1, hence i + 1. The name goes through a local, so a failed
        // read cannot disturb m_strCompName.
        if (read_(i + 1, &stored)) m_strCompName = stored;
        form.fields[kName].value = m_strCompName;
      });
}

// Collects the set, the company and the administrator for the wizard's first step. The trimmed
// user name and password go to the members only; the form keeps them as typed when it is shown
// again.
bool CInitStep1Dlg::DoModal() {
  enum { kSet, kCompName, kUserId, kUserName, kPassword, kConfirm };
  Form form;
  form.caption = GBK_TEXT("套账初始化第一步");
  form.ok_label = GBK_TEXT("下一步");
  form.fields.push_back(AccountSetBox(GBK_TEXT("目标套账："), m_strAccountSet));
  form.fields.push_back(Field(Kind::Text, GBK_TEXT("公司名称："), m_strCompName));
  FormField user = Field(Kind::Text, GBK_TEXT("管理员用户名："), m_strUserId);
  user.upper = true;
  form.fields.push_back(user);
  form.fields.push_back(Field(Kind::Text, GBK_TEXT("管理员姓名："), m_strUserName));
  form.fields.push_back(Field(Kind::Password, GBK_TEXT("管理员密码："), m_strPassword));
  form.fields.push_back(Field(Kind::Password, GBK_TEXT("密码确认："), m_strPasswordConfirm));
  return RunForm(console_, form, [&] {
    m_strAccountSet = form.fields[kSet].value;
    m_strCompName = form.fields[kCompName].value;
    m_strUserId = form.fields[kUserId].value;
    m_strUserName = form.fields[kUserName].value;
    m_strPassword = form.fields[kPassword].value;
    m_strPasswordConfirm = form.fields[kConfirm].value;
    auto refuse = [&](const std::string& text) {
      console_.MessageBox(std::string(), text);
      return false;
    };
    if (!ValidAccountSetChoice(m_strAccountSet, 1, 19, &m_nAccountSet)) return refuse(GBK_TEXT("请选择正确的目标套账"));
    m_strUserId = Trim(m_strUserId);
    if (m_strUserId.empty()) return refuse(GBK_TEXT("管理员用户名必填"));
    m_strPassword = Trim(m_strPassword);
    if (m_strPassword.empty()) return refuse(GBK_TEXT("管理员密码必填"));
    m_strPasswordConfirm = Trim(m_strPasswordConfirm);
    // Both sides are trimmed before they are compared, so "abc " confirms "abc".
    if (m_strPasswordConfirm != m_strPassword) return refuse(GBK_TEXT("管理员密码确认失败"));
    // What the account set's columns cannot hold is refused before anything is emptied,
    // so that the set never ends without its company or its administrator.
    if (m_strUserId.size() > 15) return refuse(GBK_TEXT("管理员用户名不能超过15个字节"));
    // The limits count bytes, not characters: 30 bytes hold 15 Chinese characters in GBK. The
    // administrator's name and the company name are not trimmed, so blanks at their ends count.
    if (m_strUserName.size() > 30) return refuse(GBK_TEXT("管理员姓名不能超过30个字节"));
    if (m_strPassword.size() > 24) return refuse(GBK_TEXT("管理员密码不能超过24个字节"));
    if (m_strCompName.size() > 40) return refuse(GBK_TEXT("公司名称不能超过40个字节"));
    return true;
  });
}

// Starts from today's year and month: "2024-03-15" gives "2024" from position 0 and "03" from
// position 5. The level lengths start as 4-3-2-2-2-2.
CInitStep2Dlg::CInitStep2Dlg(Console& console) : console_(console) {
  const std::string today = TodayDashed();
  m_strYear = SubText(today, 0, 4);
  m_strPeriod = SubText(today, 5, 2);
  m_strLevels = "6";
  const char* lengths[6] = {"4", "3", "2", "2", "2", "2"};
  for (int i = 0; i < 6; ++i) m_strLength[i] = lengths[i];
}

// Spells out the parts of a document number for the ticked boxes: with year and day it shows
// 'SXDD' + '05' + '31' + '000001'. The sample date is fixed.
std::string CInitStep2Dlg::RuleExample1(bool year, bool month, bool day) {
  return GBK_TEXT("例如：有编号 'SXDD'") + (year ? " + '05'" : "") + (month ? " + '12'" : "") +
         (day ? " + '31'" : "") + " + '000001'";
}

// The same number joined up; year and day give 'SXDD0531000001'. Both functions must use the same
// sample parts, or the two lines would contradict each other.
std::string CInitStep2Dlg::RuleExample2(bool year, bool month, bool day) {
  return GBK_TEXT("完整表示为  'SXDD") + (year ? "05" : "") + (month ? "12" : "") + (day ? "31" : "") + "000001'";
}

// The set, the company name and the company code must be in the members before the call: the first
// two are shown read-only, and the code has no field but must have at least 2 bytes for OK to
// succeed.
bool CInitStep2Dlg::DoModal() {
  // kLength1 is 5 and stands for six fields, 5 to 10, so the boxes begin at 11 and the examples
  // are 15 and 16. The enum has to change with the number of levels.
  enum { kSet, kCompName, kPeriod, kYear, kLevels, kLength1, kYearBox = kLength1 + 6, kMonthBox, kDayBox, kExtra,
         kExample1, kExample2 };
  const char* length_labels[6] = {"一级科目长度：", "二级科目长度：", "三级科目长度：",
                                  "四级科目长度：", "五级科目长度：", "六级科目长度："};
  Form form;
  form.caption = GBK_TEXT("套账初始化第二步");
  form.ok_label = GBK_TEXT("下一步");
  form.fields.push_back(ReadOnly(GBK_TEXT("目标套账："), m_strAccountSet));
  form.fields.push_back(ReadOnly(GBK_TEXT("公司名称："), m_strCompName));
  form.fields.push_back(Field(Kind::Text, GBK_TEXT("会计期间："), m_strPeriod));
  form.fields.push_back(Field(Kind::Text, GBK_TEXT("会计年份："), m_strYear));
  form.fields.push_back(ReadOnly(GBK_TEXT("科目级数："), m_strLevels));
  for (int i = 0; i < 6; ++i) {
    FormField f = Field(Kind::Text, plat::Utf8ToGbk(length_labels[i]), m_strLength[i]);
    // The level-1 length is fixed; accordingly the copy back to the members starts at index 1 and
    // leaves m_strLength[0] alone.
    f.read_only = i == 0;
    form.fields.push_back(f);
  }
  const char* box_labels[3] = {"年份", "月份", "日份"};
  const int* flags[3] = {&m_bYear, &m_bMonth, &m_bDay};
  for (int i = 0; i < 3; ++i) {
    FormField f = Field(Kind::Check, GBK_TEXT("单据编号规则：") + plat::Utf8ToGbk(box_labels[i]), *flags[i] ? "1" : "0");
    // Makes a click on a box return to the dialog at once, which redraws the two example lines.
    f.action = kSelChange;
    form.fields.push_back(f);
  }
  form.fields.push_back(Field(Kind::Text, GBK_TEXT("附加码"), m_strExtraCode));
  // Until a box is clicked the lines show the example with all three parts.
  form.fields.push_back(Note(RuleExample1(true, true, true)));
  form.fields.push_back(Note(RuleExample2(true, true, true)));
  auto take = [&] {
    m_strPeriod = form.fields[kPeriod].value;
    m_strYear = form.fields[kYear].value;
    for (int i = 1; i < 6; ++i) m_strLength[i] = form.fields[static_cast<size_t>(kLength1 + i)].value;
    m_bYear = form.fields[kYearBox].value == "1";
    m_bMonth = form.fields[kMonthBox].value == "1";
    m_bDay = form.fields[kDayBox].value == "1";
    m_strExtraCode = form.fields[kExtra].value;
  };
  return RunForm(
      console_, form,
      [&] {
        take();
        auto refuse = [&](const std::string& text) {
          console_.MessageBox(std::string(), text);
          return false;
        };
        // The set cannot be changed here, but this check also fills m_nAccountSet from the text.
        if (!ValidAccountSetChoice(m_strAccountSet, 1, 19, &m_nAccountSet)) {
          return refuse(GBK_TEXT("请选择正确的目标套账"));
        }
        m_strCompCode = Trim(m_strCompCode);
        if (m_strCompCode.size() < 2) return refuse(GBK_TEXT("公司编码必填"));
        m_strPeriod = Trim(m_strPeriod);
        const int period = LeadingInt(m_strPeriod);
        if (period < 1 || period > 12) return refuse(GBK_TEXT("会计期间不正确"));
        m_strYear = Trim(m_strYear);
        const int year = LeadingInt(m_strYear);
        // Both ends are allowed, 2000 and 3010. The number serves only for the test; m_strYear
        // keeps the trimmed text, as m_strPeriod does for the period.
        if (year < 2000 || year > 3010) return refuse(GBK_TEXT("会计年份不正确"));
        m_strExtraCode = Trim(m_strExtraCode);
        // The extra code may be empty; the limit is 2 bytes, so a single Chinese character in GBK
        // fills it.
        if (m_strExtraCode.size() > 2) return refuse(GBK_TEXT("附加码长度不能超过二"));
        return true;
      },
      [&](int) {
        take();
        form.fields[kExample1].label = RuleExample1(m_bYear, m_bMonth, m_bDay);
        form.fields[kExample2].label = RuleExample2(m_bYear, m_bMonth, m_bDay);
      });
}

CRestartFinanceDlg::CRestartFinanceDlg(Console& console) : console_(console) {
  const std::string today = TodayDashed();
  m_strPeriod = SubText(today, 5, 2);
  m_strYear = SubText(today, 0, 4);
}

// OK takes the three texts exactly as typed and closes the form at once. The result is text only:
// no set number is worked out here.
bool CRestartFinanceDlg::DoModal() {
  Form form;
  form.caption = GBK_TEXT("重新开始财务系统");
  form.fields.push_back(AccountSetBox(GBK_TEXT("目标套账："), m_strAccountSet));
  form.fields.push_back(Field(Kind::Text, GBK_TEXT("开始会计期间："), m_strPeriod));
  form.fields.push_back(Field(Kind::Text, GBK_TEXT("开始会计年份："), m_strYear));
  return RunForm(console_, form, [&] {
    m_strAccountSet = form.fields[0].value;
    m_strPeriod = form.fields[1].value;
    m_strYear = form.fields[2].value;
    return true;
  });
}

// One dialog for four kinds of base data: target_, compared with the table names below, selects
// the caption and the column line that shows the expected order in the text file.
bool CBaseDataImportDlg::DoModal() {
  enum { kSet, kFile };
  struct Target {
    const char* table;
    const char* caption;
    const char* labels[6];
  };
  static const Target kTargets[] = {
      {"Inventory", "存货档案数据导入", {"存货编码", "存货名称", "规格型号", "计量单位", "存货代码", "存货分类"}},
      {"InventoryProp", "存货档案参数导入", {"存货编码", "指定成本", "计划售价", "主单位", "提成比例", " "}},
      {"Customer", "客户档案数据导入", {"客户编号", "客户名称", "联系人", "电话", "地址", "客户分类"}},
      {"Vendor", "供应商档案数据导入", {"供应商编号", "供应商名称", "联系人", "电话", "地址", "供应商分类"}},
  };
  Form form;
  // These defaults stay when target_ matches none of the tables.
  form.caption = "Dialog";
  std::string columns = "1 | 2 | 3 | 4 | 5 | 6";
  for (const Target& t : kTargets) {
    if (target_ != t.table) continue;
    form.caption = plat::Utf8ToGbk(t.caption);
    columns.clear();
    // Puts the separator before each label but the first. The labels are plain literals in the
    // source's UTF-8 and are converted here to the console's GBK.
    for (int i = 0; i < 6; ++i) columns += (i ? " | " : "") + plat::Utf8ToGbk(t.labels[i]);
  }
  form.fields.push_back(AccountSetBox(GBK_TEXT("导入套账："), m_strAccountSet));
  form.fields.push_back(Field(Kind::Text, GBK_TEXT("导入文件："), m_strFilePath));
  form.fields.push_back(Note(GBK_TEXT("系统只支持以逗号分隔， 或以制表符分隔的文本格式。 格式如下： ")));
  form.fields.push_back(Note(GBK_TEXT("第一列 | 第二列 | 第三列 | 第四列 | 第五列 | 第六列")));
  form.fields.push_back(Note(columns));
  form.fields.push_back(Note(GBK_TEXT("例如：")));
  form.fields.push_back(Note(GBK_TEXT("000001，岳枫， 软件， 真是,  GREAT    （ 逗号分隔的文本格式 ）")));
  form.fields.push_back(
      Note(GBK_TEXT("000001\t岳枫\t软件\t真是\tGREAT    （ 制表符分隔的文本格式 ）")));
  form.buttons.push_back(plat::FormButton{GBK_TEXT("选择"), 1079});
  auto take = [&] {
    m_strAccountSet = form.fields[kSet].value;
    m_strFilePath = form.fields[kFile].value;
  };
  return RunForm(
      console_, form,
      [&] {
        take();
        // Only sets 1 to 10 are taken here, where the backup and clearing dialogs allow up to 19.
        if (!ValidAccountSetChoice(m_strAccountSet, 1, 10, &m_nAccountSet)) {
          // Overwrites whatever the failed check left, so a number from an earlier OK cannot be
          // mistaken for the present choice.
          m_nAccountSet = -1;
          console_.MessageBox(std::string(), GBK_TEXT("请选择正确的导入套账"));
          return false;
        }
        // The path can be typed by hand here, so its ends get the same test that ChooseFile makes
        // for picked names.
        return NameTaken(console_, m_strFilePath);
      },
      [&](int) {
        take();
        // The picker opens with the .mdb filter, so text files are listed only after the type is
        // switched to "(*.*)".
        std::string file = ChooseFile(console_, folder_, false);
        if (file.empty()) return;
        m_strFilePath = form.fields[kFile].value = file;
        m_strFileName = std::filesystem::path(file).filename().string();
      });
}
