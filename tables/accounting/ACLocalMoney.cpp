#include "tables/accounting/ACLocalMoney.h"

LEDGER_DEFINE_TABLE(ACLocalMoney)
