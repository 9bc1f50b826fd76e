#include "tables/system/GlobalConfig.h"

LEDGER_DEFINE_TABLE(GlobalConfig, 3, "")

void CGlobalConfigRecord::ResetValues() {
  content = " ";
  tt = " ";
  Changer = " ";
  updatetime = " ";
  dd = 0;
  nn = 0;
}
