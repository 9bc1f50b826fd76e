#include "tables/assets/FAAssetCard.h"

LEDGER_DEFINE_TABLE(FAAssetCard)
