/*
 * Defines the ProcessReg table, with `server` as its key.
 */
#include "tables/system/ProcessReg.h"

LEDGER_DEFINE_TABLE(ProcessReg)
