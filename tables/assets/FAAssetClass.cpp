#include "tables/assets/FAAssetClass.h"

LEDGER_DEFINE_TABLE(FAAssetClass, 2, "AssetCName,CompCode")
