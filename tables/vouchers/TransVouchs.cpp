#include "tables/vouchers/TransVouchs.h"

LEDGER_DEFINE_TABLE(TransVouchs, 1, "TVCode,InvCode,Color,Strength,Sizes")
