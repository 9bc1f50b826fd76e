/*
 * Tells whether a user lately logged in from an address, out of a map filled from the table at the
 * first question. Noting a login writes the table first and then the map, if that is loaded.
 * Loading, asking and noting build the map's key the same way, through Name.
 */
#include "session/logon_places.h"

#include <exception>

#include "db/gateway.h"
#include "rules/rule_support.h"
#include "session/password_checks.h"
#include "tables/registry.h"

LEDGER_DEFINE_TABLE(LogonPlace)

std::string CLogonPlaces::Name(const std::string& user, const std::string& company, const std::string& address) {
  // Codes are cut as the login delays cut them, so "AB" and "AB " share one entry.
  return CLoginDelays::Code(user) + '\n' + CLoginDelays::Code(company) + '\n' + address;
}

bool CLogonPlaces::Known(CDbGateway& gateway, const std::string& user, const std::string& company,
                         const std::string& address, Clock::time_point now) {
  if (!loaded_) {
    try {
      for (const std::unique_ptr<CTableRecord>& row : ReadRows(gateway, CLogonPlaceRecord::Desc(), "select * from LogonPlace")) {
        const auto& place = static_cast<const CLogonPlaceRecord&>(*row);
        logons_[Name(place.userid, place.CompCode, place.Address)] = place.Logon;
      }
      loaded_ = true;
    } catch (const std::exception&) {
      // Read again at the next login; meanwhile no address is known.
      logons_.clear();
      return false;
    }
  }
  const auto found = logons_.find(Name(user, company, address));
  if (found == logons_.end()) return false;
  const int64_t seconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  // A login exactly 30 days old still counts, as does one stamped later than now.
  return seconds - found->second <= std::chrono::duration_cast<std::chrono::seconds>(kKnownFor).count();
}

void CLogonPlaces::Note(CDbGateway& gateway, const std::string& user, const std::string& company,
                        const std::string& address, Clock::time_point now) {
  CLogonPlaceRecord place;
  place.userid = CLoginDelays::Code(user);
  place.CompCode = CLoginDelays::Code(company);
  place.Address = address;
  place.Logon = static_cast<int32_t>(std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count());
  gateway.Upsert(place);
  // Before the first load the map is left alone: Known will read this row from the table.
  if (loaded_) logons_[Name(user, company, address)] = place.Logon;
}
