#include "tables/personnel/HRPersonDefine.h"

LEDGER_DEFINE_TABLE(HRPersonDefine)
