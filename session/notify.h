// Which change messages are offered to the connections, and the per-connection filter
// that decides whether a session sees one.
#pragma once

#include <memory>
#include <string>

#include "message/message.h"

struct SessionContext;
class CTableRecord;

// A change message as the filter reads it, its row parsed once for all the connections
// that it is offered to. The message must outlive the filter.
class CChangeFilter {
 public:
  explicit CChangeFilter(const CMessageRecord& change);
  ~CChangeFilter();
  CChangeFilter(const CChangeFilter&) = delete;
  CChangeFilter& operator=(const CChangeFilter&) = delete;

  // Whether the change is in the notification set at all.
  bool offered() const { return oa_ || master_; }
  // OaNotifyFilter and WantsNotification below, for one session.
  int Oa(const SessionContext& session) const;
  int Wants(const SessionContext& session, int account_set, bool web_flag) const;
  // Its row's table and key, as RowKeyOf gives them; empty when no described table has its code.
  std::string RowKey() const;

 private:
  std::string Text(const char* column) const;

  const CMessageRecord& change_;
  bool oa_ = false;
  bool master_ = false;
  std::unique_ptr<CTableRecord> row_;  // null when the body names no described table
  // The columns that the filter compares, read once from the row.
  std::string comp_, receiverComp_, receiverDep_, receiverId_, dep_;
};

// A change of OAEvents, OADiscussion or OADiscussions.
bool IsOaNotifyCode(const CMessageRecord& message);
// The table and key of the row that `body` holds as a row of the table of code `table`
// (a change, a read's request or answer); empty when no described table has that code.
std::string RowKeyOf(const std::string& table, const CMessageRecord& body);

// One of the 56 synchronised master tables.
bool IsMasterNotifyCode(const CMessageRecord& message);

// 1 when an office item is addressed to the session (company, department or user).
int OaNotifyFilter(const SessionContext& session, const CMessageRecord& message);

// 1 when the session takes the change message saved in account set `account_set`.
// `web_flag` is the "WebFlag" setting: only "Y" counts as set.
int WantsNotification(const SessionContext& session, const CMessageRecord& message, int account_set,
                      bool web_flag);
