// The three rule runners of a request: before a write, after a write, before a delete.
// Each looks up the rules of the request's table code and runs them in turn; a request
// whose rexmit is exactly "0" runs none. A rule that refuses returns 0 and may put its
// reason into the request's reject.
#pragma once

#include "message/message.h"

class CDbGateway;
struct SessionContext;

int RunBeforeWriteHooks(CMessageRecord& request, CDbGateway& gateway, const SessionContext& session);
int RunAfterWriteHooks(CMessageRecord& request, CDbGateway& gateway, const SessionContext& session);
int RunBeforeDeleteHooks(CMessageRecord& request, CDbGateway& gateway, const SessionContext& session);

// Whether a before-delete rule of the table refuses the delete of a row that is not there
// ("记录不存在").
bool RefusesDeleteOfMissingRow(const char* table);
