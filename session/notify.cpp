/*
 * Decides which sessions hear of a changed row. The filter's constructor sorts the message by its
 * table code, parses the row and copies out the columns to compare; Oa and Wants then only compare
 * these with a session. The free functions near the end build a filter for a single question. Row
 * keys come from one builder, so a change and a request for the same row give equal text.
 */
#include "session/notify.h"

#include <memory>

#include "platform/text.h"
#include "net/session_context.h"
#include "tables/record.h"
#include "tables/registry.h"

namespace {

// The codes of the office tables whose changes go to the people they are addressed to.
struct OaCodes {
  std::string events = TableCodeOf("OAEvents");
  std::string discussion = TableCodeOf("OADiscussion");
  std::string discussions = TableCodeOf("OADiscussions");
};

// The codes are looked up at the first call and kept from then on.
const OaCodes& OaTableCodes() {
  static const OaCodes codes;
  return codes;
}

}  // namespace

bool IsOaNotifyCode(const CMessageRecord& m) {
  const OaCodes& oa = OaTableCodes();
  return m.msgtype == oa.events || m.msgtype == oa.discussions || m.msgtype == oa.discussion;
}

bool IsMasterNotifyCode(const CMessageRecord& m) {
  const TableEntry* e = FindTableByCode(m.msgtype);
  return e != nullptr && e->synchronised;
}

CChangeFilter::CChangeFilter(const CMessageRecord& change) : change_(change) {
  oa_ = IsOaNotifyCode(change);
  master_ = IsMasterNotifyCode(change);
  // Reads oa_ and master_, so both must be set first; a change that is not offered is never
  // parsed.
  if (!offered()) return;
  const TableEntry* e = FindTableByCode(change.msgtype);
  if (e == nullptr || e->desc() == nullptr) return;
  row_ = e->desc()->make();
  row_->FromText(change);
  comp_ = Text("CompCode");
  if (change.msgtype == OaTableCodes().events) {
    receiverComp_ = Text("ReceiverCompCode");
    receiverDep_ = Text("ReceiverDepCode");
    receiverId_ = Text("ReceiverID");
  } else if (oa_) {
    dep_ = Text(change.msgtype == OaTableCodes().discussion ? "DiscussDepCode" : "MessageDepCode");
  }
}

CChangeFilter::~CChangeFilter() = default;

// A column that the table lacks reads as empty. Needs row_, which the constructor has set before
// its calls.
std::string CChangeFilter::Text(const char* column) const {
  int i = row_->desc().FindColumn(column);
  if (i < 0) return std::string();
  return (*row_).*(row_->desc().columns[static_cast<size_t>(i)].text);
}

int CChangeFilter::Oa(const SessionContext& s) const {
  if (!oa_ || !row_) return 0;
  if (change_.msgtype == OaTableCodes().events) {
    // A receiver company or department under two bytes (empty, or a stored blank) is no one's.
    const bool comp = receiverComp_.size() >= 2 && receiverComp_ == s.compCode;
    const bool dep = receiverDep_.size() >= 2 && receiverDep_ == s.depCode;
    return comp || dep || receiverId_ == s.userId ? 1 : 0;
  }
  // "all" reaches only the sessions of the row's own company.
  return dep_ == s.depCode || (comp_ == s.compCode && dep_ == "all") ? 1 : 0;
}

// The tests run from narrow to wide: an office change not addressed to the session may still pass
// as a master change.
int CChangeFilter::Wants(const SessionContext& s, int account_set, bool web_flag) const {
  if (s.accountSet == 0) return 0;
  if (account_set != s.accountSet) return 0;
  if (Oa(s) == 1) return 1;
  if (!master_) return 0;
  // Tested before row_, so this right takes a master change of any company, even one without a
  // parsed row.
  if (s.userRight == GBK_TEXT("一级")) return 1;
  if (!row_) return 0;
  if (web_flag) return comp_ == s.compCode ? 1 : 0;
  // A row of company "000" reaches a session of "012" here, but not with web_flag set.
  return comp_ == s.compCode || comp_ == "000" ? 1 : 0;
}

namespace {

std::string KeyText(const std::string& table, const CTableRecord& row) {
  std::string key = table;
  for (const plat::db::Value& v : row.KeyValues()) {
    // The separator keeps the keys "a", "bc" and "ab", "c" apart.
    key += '\x1f';
    key += v.AsText();
  }
  return key;
}

}  // namespace

std::string RowKeyOf(const std::string& table, const CMessageRecord& body) {
  const TableEntry* e = FindTableByCode(table);
  if (e == nullptr || e->desc() == nullptr) return std::string();
  std::unique_ptr<CTableRecord> row = e->desc()->make();
  row->FromText(body);
  return KeyText(table, *row);
}

std::string CChangeFilter::RowKey() const { return row_ ? KeyText(change_.msgtype, *row_) : std::string(); }

int OaNotifyFilter(const SessionContext& s, const CMessageRecord& m) { return CChangeFilter(m).Oa(s); }

int WantsNotification(const SessionContext& s, const CMessageRecord& m, int account_set, bool web_flag) {
  return CChangeFilter(m).Wants(s, account_set, web_flag);
}
