#include "tables/assets/FAAssetClass.h"

LEDGER_DEFINE_TABLE(FAAssetClass)
