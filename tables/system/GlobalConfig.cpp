/*
 * Defines the GlobalConfig table and resets a record's value columns in memory.
 */
#include "tables/system/GlobalConfig.h"

LEDGER_DEFINE_TABLE(GlobalConfig)

void CGlobalConfigRecord::ResetValues() {
  // Texts get one blank, the same value as the schema's default for text columns.
  content = " ";
  tt = " ";
  Changer = " ";
  updatetime = " ";
  dd = 0;
  nn = 0;
}
