// The before-delete rules: before a "D3" delete is carried out, the rule of the request's
// table code checks that the row is stored (else "记录不存在"), refuses to delete an
// account that balances or voucher lines still name, un-posts a posted document, or
// deletes the rows that depend on the one deleted. The row itself is then deleted by the
// table's delete handler. One routine serves every table, driven by a table of codes.
#pragma once

#include "message/message.h"
#include "rules/rule_context.h"

class CBeforeDelete {
 public:
  // 1 to let the delete go ahead, 0 to refuse it with the reason in the request's reject.
  // 1 for a table without a rule and for a request whose rexmit is exactly "0".
  int Dispatch(CMessageRecord& request, const RuleContext& rules) const;

  // Whether the table's rule refuses the delete of a row that is not stored.
  static bool RefusesMissingRow(const char* table);
};

// The one instance, without state, that the request dispatcher uses.
extern const CBeforeDelete kBeforeDelete;
