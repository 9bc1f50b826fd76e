/*
 * Defines the OAActionOpinion table, keyed by EveryCode, ReaderID and Steps.
 */
#include "tables/workflow/OAActionOpinion.h"

LEDGER_DEFINE_TABLE(OAActionOpinion)
