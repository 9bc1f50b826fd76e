// Log lines about peers whose connections the server closed for what they sent. The
// first closing for an address is logged at once; later ones are counted and logged as
// one line per address per interval, so that a flood of bad connections is seen without
// flooding the log.
#pragma once

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "net/gen_socket.h"
#include "platform/mutex.h"

class CPeerReport {
 public:
  using Clock = std::chrono::steady_clock;
  enum Reason { kBadHeader, kUnfinishedFrame, kUnreadAnswers, kNoLogin, kStrangersOfAddress, kStrangersInAll, kReasons };

  CPeerReport(LogFn log, std::chrono::milliseconds interval) : log_(std::move(log)), interval_(interval) {}
  CPeerReport(const CPeerReport&) = delete;
  CPeerReport& operator=(const CPeerReport&) = delete;

  // A connection from `address` was closed for `reason`. Any thread.
  void Closed(const std::string& address, Reason reason, Clock::time_point now = Clock::now()) EXCLUDES(lock_);
  // Logs the counts that wait for their interval to end (when the server stops).
  void Flush() EXCLUDES(lock_);

 private:
  struct Peer {
    Clock::time_point since;  // start of the interval being counted
    long counts[kReasons] = {};
  };
  // The line for the closings counted since `peer.since`; empty when there were none.
  static std::string CountLine(const std::string& address, const Peer& peer, Clock::time_point now);
  // Logs and forgets the peers whose interval has ended.
  void SweepLocked(Clock::time_point now, std::vector<std::string>& lines) REQUIRES(lock_);

  const LogFn log_;
  const std::chrono::milliseconds interval_;
  plat::Mutex lock_;
  std::map<std::string, Peer> peers_ GUARDED_BY(lock_);
  Clock::time_point last_sweep_ GUARDED_BY(lock_){};
};
