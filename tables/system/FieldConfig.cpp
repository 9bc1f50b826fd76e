/*
 * Defines the FieldConfig table, keyed by TableName, TableIndex and field.
 */
#include "tables/system/FieldConfig.h"

LEDGER_DEFINE_TABLE(FieldConfig)
