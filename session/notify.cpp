#include "session/notify.h"

#include <memory>

#include "platform/text.h"
#include "net/session_context.h"
#include "tables/record.h"
#include "tables/registry.h"

namespace {

// The named text column of the message's row, parsed with the table's own record.
class ParsedRow {
 public:
  explicit ParsedRow(const CMessageRecord& message) {
    const TableEntry* e = FindTableByCode(message.msgtype);
    if (e != nullptr && e->desc() != nullptr) {
      record_ = e->desc()->make();
      record_->FromText(message);
    }
  }
  bool ok() const { return record_ != nullptr; }
  std::string Text(const char* column) const {
    int i = record_->desc().FindColumn(column);
    if (i < 0) return std::string();
    return (*record_).*(record_->desc().columns[static_cast<size_t>(i)].text);
  }

 private:
  std::unique_ptr<CTableRecord> record_;
};

}  // namespace

bool IsOaNotifyCode(const CMessageRecord& m) {
  return m.msgtype == "148" || m.msgtype == "150" || m.msgtype == "149";
}

bool IsMasterNotifyCode(const CMessageRecord& m) {
  const TableEntry* e = FindTableByCode(m.msgtype);
  return e != nullptr && e->synchronised;
}

int OaNotifyFilter(const SessionContext& s, const CMessageRecord& m) {
  if (!IsOaNotifyCode(m)) return 0;
  ParsedRow row(m);
  if (!row.ok()) return 0;
  if (m.msgtype == "148") {
    return row.Text("ReceiverCompCode") == s.compCode || row.Text("ReceiverDepCode") == s.depCode ||
                   row.Text("ReceiverID") == s.userId
               ? 1
               : 0;
  }
  const char* dep = m.msgtype == "149" ? "DiscussDepCode" : "MessageDepCode";
  const std::string d = row.Text(dep);
  return d == s.depCode || (row.Text("CompCode") == s.compCode && d == "all") ? 1 : 0;
}

int WantsNotification(const SessionContext& s, const CMessageRecord& m, int account_set, bool web_flag) {
  if (s.accountSet == 0) return 0;
  if (account_set != s.accountSet) return 0;
  if (OaNotifyFilter(s, m) == 1) return 1;
  if (!IsMasterNotifyCode(m)) return 0;
  if (s.userRight == GBK_TEXT("一级")) return 1;
  ParsedRow row(m);
  if (!row.ok()) return 0;
  const std::string comp = row.Text("CompCode");
  if (web_flag) return comp == s.compCode ? 1 : 0;
  return comp == s.compCode || comp == "000" ? 1 : 0;
}
