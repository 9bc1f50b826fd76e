// The personnel file of each employee of a company. sWorkAge and sWorkAgeInCorp are whole
// numbers, whatever their first letter suggests.
#pragma once

#include "tables/record.h"

#define LEDGER_HRPersonDetail_COLUMNS(TEXT, LONG, DOUBLE, BOOL) \
  TEXT(PersonCode, 16) \
  TEXT(CompCode, 16) \
  TEXT(sSex, 2) \
  TEXT(sEducate, 10) \
  TEXT(sNative, 20) \
  TEXT(sEmplyType, 16) \
  TEXT(sMarried, 10) \
  TEXT(sBirthDay, 20) \
  TEXT(sPost, 16) \
  TEXT(sTitle, 20) \
  TEXT(sOfficeRank, 20) \
  TEXT(sTechTitle, 20) \
  TEXT(sCollege, 30) \
  TEXT(sProfession, 20) \
  TEXT(sPhone, 40) \
  TEXT(sInsuranceNo, 30) \
  TEXT(sIntent, 50) \
  TEXT(sNation, 14) \
  TEXT(sHuKou, 50) \
  TEXT(sPolity, 20) \
  TEXT(sLanguage, 10) \
  TEXT(sForeignLangLevel, 14) \
  TEXT(sComputerLevel, 14) \
  TEXT(sSpecialSkill, 100) \
  TEXT(sWorkTime, 10) \
  LONG(sWorkAge) \
  TEXT(sInTime, 10) \
  TEXT(sOutTime, 10) \
  LONG(sWorkAgeInCorp) \
  TEXT(sSignTime, 10) \
  TEXT(sNoSignTime, 10) \
  TEXT(sSalaryRank, 50) \
  TEXT(sEmail, 100) \
  TEXT(sPostAddress, 200) \
  TEXT(PostCode, 16) \
  TEXT(sIDCard, 20) \
  TEXT(sPhotoID, 20) \
  TEXT(sBankName, 70) \
  TEXT(sBankNo, 70) \
  TEXT(sMemo, 250) \
  TEXT(sReserved, 20) \
  TEXT(updatetime, 20)

LEDGER_RECORD_CLASS(HRPersonDetail, 2, "")
