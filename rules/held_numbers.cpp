/*
 * Maps each counter to its held numbers and their holders, so a release must walk all counters.
 */
#include "rules/held_numbers.h"

#include <iterator>

namespace {

// The separator keeps pairs apart: without it "1" with "23" and "12" with "3" would share a key.
std::string CounterKey(const std::string& mainid, const std::string& subid) { return mainid + '\x1f' + subid; }

}  // namespace

void CHeldNumbers::Hold(const std::string& mainid, const std::string& subid, int64_t number,
                        const std::string& user) {
  // A number held already passes to the new user.
  held_[CounterKey(mainid, subid)][number] = user;
}

void CHeldNumbers::Release(const std::string& user) {
  for (auto counter = held_.begin(); counter != held_.end();) {
    std::erase_if(counter->second, [&](const auto& held) { return held.second == user; });
    // Dropping emptied counters keeps the map from growing.
    counter = counter->second.empty() ? held_.erase(counter) : std::next(counter);
  }
}

std::set<int64_t> CHeldNumbers::Of(const std::string& mainid, const std::string& subid) const {
  std::set<int64_t> numbers;
  auto it = held_.find(CounterKey(mainid, subid));
  if (it == held_.end()) return numbers;
  for (const auto& held : it->second) numbers.insert(held.first);
  return numbers;
}
