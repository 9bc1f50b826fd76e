// Where each user of an account set logged in lately: the addresses of its right logins in
// the last kKnownFor, kept in a table of the server's own (LogonPlace, beside the books; no
// client names it), so that a restart forgets none. A login from such an address takes its
// turn at the password checks before those from anywhere else, and its user's pace does not
// hold it (CPasswordChecks).
#pragma once

#include <chrono>
#include <string>
#include <unordered_map>

#include "tables/record.h"

class CDbGateway;

#define LEDGER_LogonPlace_COLUMNS(TEXT, LONG, DOUBLE, BOOL) \
  TEXT(userid, 64)                                          \
  TEXT(CompCode, 16)                                        \
  TEXT(Address, 64)                                         \
  LONG(Logon)

// A user (its code without trailing blanks, and company) and an address it logged in from,
// with the time of its latest right login there (seconds since 1970).
LEDGER_RECORD_CLASS(LogonPlace, 3, "")

class CLogonPlaces {
 public:
  using Clock = std::chrono::system_clock;
  static constexpr std::chrono::hours kKnownFor{24 * 30};

  // Whether `user` of `company` logged in from `address` within kKnownFor. The set's rows are
  // read at the first call (again after a read that failed).
  bool Known(CDbGateway& gateway, const std::string& user, const std::string& company, const std::string& address,
             Clock::time_point now);
  // A right login of `user` from `address` now: stored in the login's own transaction.
  void Note(CDbGateway& gateway, const std::string& user, const std::string& company, const std::string& address,
            Clock::time_point now);

 private:
  static std::string Name(const std::string& user, const std::string& company, const std::string& address);
  bool loaded_ = false;
  std::unordered_map<std::string, int64_t> logons_;  // by Name: seconds since 1970
};
