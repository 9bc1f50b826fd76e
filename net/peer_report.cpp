/*
 * Limits log output to one immediate line per address, then a summary of what was counted since.
 * No timer drives it: intervals are checked only when Closed runs, so a summary can come later
 * than its interval's end, and Flush writes out what still waits. Both build their lines under the
 * lock and log them after releasing it, so a slow log does not hold up other threads.
 */
#include "net/peer_report.h"

#include <vector>

namespace {

// Indexed by Reason, so the texts must keep the enum's order; a reason added without a text would
// leave a null pointer here.
const char* const kReasonText[CPeerReport::kReasons] = {
    "bytes that start no frame",
    "a frame left unfinished",
    "answers left unread",
    "no login within the login limit",
    "too many connections without a login from this address",
    "too many connections without a login in all"};

bool NoneCounted(const long (&counts)[CPeerReport::kReasons]) {
  for (long c : counts) {
    if (c != 0) return false;
  }
  return true;
}

}  // namespace

std::string CPeerReport::CountLine(const std::string& address, const Peer& peer, Clock::time_point now) {
  long total = 0;
  std::string detail;
  for (int r = 0; r < kReasons; ++r) {
    if (peer.counts[r] == 0) continue;
    total += peer.counts[r];
    if (!detail.empty()) detail += ", ";
    detail += std::to_string(peer.counts[r]) + " for " + kReasonText[r];
  }
  if (total == 0) return std::string();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now - peer.since).count();
  return address + ": " + std::to_string(total) + " more connection" + (total == 1 ? "" : "s") + " closed in " +
         std::to_string(seconds) + " s (" + detail + ")";
}

void CPeerReport::SweepLocked(Clock::time_point now, std::vector<std::string>& lines) {
  for (auto it = peers_.begin(); it != peers_.end();) {
    Peer& peer = it->second;
    if (now - peer.since < interval_) {
      ++it;
    } else if (NoneCounted(peer.counts)) {
      it = peers_.erase(it);  // quiet for a whole interval: a later closing is news again
    } else {
      lines.push_back(CountLine(it->first, peer, now));
      // The entry stays with zero counts, so the next closing within the new interval is counted,
      // not logged at once.
      peer = Peer{now};
      ++it;
    }
  }
}

void CPeerReport::Closed(const std::string& raw_address, Reason reason, Clock::time_point now) {
  const std::string address = raw_address.empty() ? "an unknown address" : raw_address;
  std::vector<std::string> lines;
  {
    plat::MutexLock hold(lock_);
    if (now - last_sweep_ >= interval_) {
      SweepLocked(now, lines);
      last_sweep_ = now;
    }
    auto it = peers_.find(address);
    // The sweep may have passed too early for this entry: with a 60 s interval, one begun at 10 s
    // survives a sweep at 60 s, and a closing at 75 s is then logged as a first one.
    if (it == peers_.end() || (now - it->second.since >= interval_ && NoneCounted(it->second.counts))) {
      peers_[address] = Peer{now};
      lines.push_back("connection from " + address + " closed: " + kReasonText[reason] +
                      "; more closings for this address are counted");
    } else {
      Peer& peer = it->second;
      ++peer.counts[reason];
      if (now - peer.since >= interval_) {
        lines.push_back(CountLine(address, peer, now));
        peer = Peer{now};
      }
    }
  }
  for (const std::string& line : lines) {
    if (log_) log_(line);
  }
}

void CPeerReport::Flush() {
  std::vector<std::string> lines;
  {
    plat::MutexLock hold(lock_);
    const Clock::time_point now = Clock::now();
    for (const auto& [address, peer] : peers_) {
      std::string line = CountLine(address, peer, now);
      if (!line.empty()) lines.push_back(line);
    }
    // A closing after this is logged at once again.
    peers_.clear();
  }
  for (const std::string& line : lines) {
    if (log_) log_(line);
  }
}
