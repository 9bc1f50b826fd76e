/*
 * Sets the stored number of each document series back to zero in one transaction, so a failure
 * part way leaves no series reset while others are not.
 */
#include "tools/doc_numbers.h"

#include "db/gateway.h"
#include "tables/system/GenericConfig.h"
#include "tools/table_transfer.h"

const std::vector<std::string>& DocumentSeries() {
  static const std::vector<std::string> series = {"XSDD", "XSLS", "XSFH", "XSTH", "XSPF", "CGDD",
                                                  "CGTH", "CGRK", "SCDD", "CLTK", "CPRK", "ACVoucher"};
  return series;
}

void ResetDocNumbers(CDbGateway& gateway) {
  InToolTransaction(gateway, [&] {
    CGenericConfigRecord row;
    row.subid = "id";
    row.content = "000000";
    for (const std::string& prefix : DocumentSeries()) {
      // Only the series name changes from row to row; subid and content stay set for the whole
      // loop.
      row.mainid = prefix;
      gateway.Upsert(row);
    }
  });
}
