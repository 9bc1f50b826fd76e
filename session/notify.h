// Which change messages are offered to the connections, and the per-connection filter
// that decides whether a session sees one.
#pragma once

#include "message/message.h"

struct SessionContext;

// "148" OAEvents, "149" OADiscussion, "150" OADiscussions.
bool IsOaNotifyCode(const CMessageRecord& message);
// One of the 56 synchronised master tables.
bool IsMasterNotifyCode(const CMessageRecord& message);

// 1 when an office item is addressed to the session (company, department or user).
int OaNotifyFilter(const SessionContext& session, const CMessageRecord& message);

// 1 when the session takes the change message saved in account set `account_set`.
// `web_flag` is the "WebFlag" setting: only "Y" counts as set.
int WantsNotification(const SessionContext& session, const CMessageRecord& message, int account_set,
                      bool web_flag);
