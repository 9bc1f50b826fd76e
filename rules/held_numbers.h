// The numbers that the counters (GenericConfig rows) handed to sessions still logged in: a
// client that drew a number may write its entry under it at any later time, so a
// renumbering leaves those numbers where they are and moves no other entry onto one. A
// session's numbers are held until it ends. Kept per account set, on its thread.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>

class CHeldNumbers {
 public:
  // The counter `mainid`/`subid` handed `number` to `user`.
  void Hold(const std::string& mainid, const std::string& subid, int64_t number, const std::string& user);
  // The session of `user` has ended: its numbers are held no more.
  void Release(const std::string& user);
  // The numbers of the counter that logged-in sessions hold, in order.
  std::set<int64_t> Of(const std::string& mainid, const std::string& subid) const;

 private:
  // By counter (mainid and subid), the numbers and who holds each.
  std::map<std::string, std::map<int64_t, std::string>> held_;
};
