/*
 * Defines the OAListToDo table, keyed by EveryCode, ReaderID and Steps.
 */
#include "tables/workflow/OAListToDo.h"

LEDGER_DEFINE_TABLE(OAListToDo)
