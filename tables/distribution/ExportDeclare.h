// Headers of export declarations; the lines are in ExportDeclares.
#pragma once

#include "tables/record.h"

#define LEDGER_ExportDeclare_COLUMNS(TEXT, LONG, DOUBLE, BOOL) \
  TEXT(EDCode, 20) \
  TEXT(ExtCode, 20) \
  TEXT(CustomCode, 20) \
  TEXT(ExportPort, 50) \
  TEXT(RecodeCode, 20) \
  TEXT(ExportDate, 20) \
  TEXT(DeclareDate, 50) \
  TEXT(TradeCompany, 50) \
  TEXT(ShipMethod, 34) \
  TEXT(ShipTool, 34) \
  TEXT(ShipPaperID, 34) \
  TEXT(DispatchCompany, 50) \
  TEXT(TradeMethod, 34) \
  TEXT(TaxProp, 30) \
  TEXT(ExchMethod, 20) \
  TEXT(BusID, 20) \
  TEXT(OutsideAddress, 200) \
  TEXT(ShipPort, 50) \
  TEXT(InsideAddress, 200) \
  TEXT(ApprovalDoc, 30) \
  TEXT(DealMethod, 20) \
  DOUBLE(ShipCost) \
  DOUBLE(InsureCost) \
  DOUBLE(OtherCost) \
  TEXT(ContractCode, 30) \
  LONG(NumItem) \
  TEXT(PackType, 30) \
  DOUBLE(TotalWeight) \
  DOUBLE(ItemWeight) \
  TEXT(ContainerID, 30) \
  TEXT(AttachPaper, 100) \
  TEXT(Producer, 50) \
  TEXT(Memo, 250) \
  TEXT(TaxDetail, 100) \
  TEXT(OtherDetail, 250) \
  TEXT(CompCode, 16) \
  TEXT(Maker, 20) \
  TEXT(Verifier, 250) \
  TEXT(Changer, 20) \
  LONG(Status) \
  TEXT(DocCode, 20) \
  TEXT(updatetime, 20)

LEDGER_RECORD_CLASS(ExportDeclare, 1, "")
