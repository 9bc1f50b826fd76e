#include "tables/assets/FADepartment.h"

LEDGER_DEFINE_TABLE(FADepartment)
