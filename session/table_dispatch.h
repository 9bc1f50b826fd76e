// The five per-table dispatchers: find the table by the request's code (whole, exact) and
// run that family's handler, written once for every described table.
#pragma once

#include <string>

#include "message/message.h"

class CDbGateway;
class CTableRecord;

// Reads fill `reply`: found, the request's header with the row as body, "WT2", "R2",
// dest "Y"; not found, a fresh reply with "WT2", "R2", dest "N". PrintConfig and
// FieldConfig put the same answer into entdate as well. A code that names no
// table (or a table without that kind of read) leaves the reply alone and returns 0.
int DispatchRead(const CMessageRecord& request, CDbGateway& gateway, CMessageRecord& reply);
int DispatchReadByAltKey(const CMessageRecord& request, CDbGateway& gateway, CMessageRecord& reply);
int DispatchReadByShort(const CMessageRecord& request, CDbGateway& gateway, CMessageRecord& reply);

// 1 when the row was saved, 0 when refused or the code names no table. Raises DbError
// when the database refuses the row, and when a text of it is not GBK (RefuseTextsNotGbk).
int DispatchSave(const CMessageRecord& request, CDbGateway& gateway);
// A client's record whose text is not GBK cannot be stored so that it reads back as sent
// (PostgreSQL refuses it): raises DbError with the column and the byte, on both engines.
void RefuseTextsNotGbk(const CTableRecord& record);
// Whether DispatchSave refuses the request's row before it reaches the database: no
// described table, a text longer than its column, a text that is not GBK.
bool SaveRefusedUnstored(const CMessageRecord& request);
// Whether DispatchSave writes the account set with one statement at most.
bool SavesInOneStatement(const CMessageRecord& request, const CDbGateway& gateway);

// Deletes the row with the request's key; 1 for any described table (also when nothing
// matched), 0 when the code names no table. Raises UnwrittenRow naming the row when it is
// still there after its delete.
int DispatchDelete(const CMessageRecord& request, CDbGateway& gateway);

// The delete statement as the handlers describe it ("delete  from T where  K = '...'"),
// kept for the log; the delete itself runs with the key values bound.
std::string DeleteStatementText(const CMessageRecord& request);
