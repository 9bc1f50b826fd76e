// The log of closed bad peers: the first closing of an address at once, then one line
// per address per interval with the count, whatever the number of closings.
#include "net/peer_report.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Clock = CPeerReport::Clock;
using std::chrono::seconds;

class PeerReportTest : public ::testing::Test {
 protected:
  PeerReportTest() : report_([this](const std::string& line) { lines_.push_back(line); }, seconds(60)) {}

  void Closed(const std::string& address, CPeerReport::Reason reason, int at_second) {
    report_.Closed(address, reason, start_ + seconds(at_second));
  }

  const Clock::time_point start_ = Clock::now();
  std::vector<std::string> lines_;
  CPeerReport report_;
};

TEST_F(PeerReportTest, AFloodFromOneAddressIsOneLineAtOnceThenOneLineAnInterval) {
  for (int i = 0; i < 1000; ++i) Closed("10.0.0.7", CPeerReport::kBadHeader, i % 59);
  Closed("10.0.0.7", CPeerReport::kUnfinishedFrame, 59);
  ASSERT_EQ(lines_.size(), 1u);
  EXPECT_EQ(lines_[0],
            "connection from 10.0.0.7 closed: bytes that start no frame; more closings for this address are counted");
  Closed("10.0.0.7", CPeerReport::kBadHeader, 60);  // the interval is over
  ASSERT_EQ(lines_.size(), 2u);
  EXPECT_EQ(lines_[1],
            "10.0.0.7: 1000 more connections closed in 60 s (999 for bytes that start no frame, 1 for a frame left "
            "unfinished)");
  Closed("10.0.0.7", CPeerReport::kBadHeader, 61);
  EXPECT_EQ(lines_.size(), 2u);  // counted in the next interval, with the one at 60 s
  report_.Flush();
  ASSERT_EQ(lines_.size(), 3u);
  EXPECT_EQ(lines_[2].rfind("10.0.0.7: 2 more connections closed in ", 0), 0u) << lines_[2];
}

TEST_F(PeerReportTest, EveryAddressIsReportedOnItsOwn) {
  Closed("10.0.0.1", CPeerReport::kBadHeader, 0);
  Closed("10.0.0.2", CPeerReport::kUnfinishedFrame, 1);
  Closed("10.0.0.1", CPeerReport::kBadHeader, 2);
  Closed("", CPeerReport::kBadHeader, 3);
  ASSERT_EQ(lines_.size(), 3u);
  EXPECT_NE(lines_[0].find("from 10.0.0.1 closed"), std::string::npos);
  EXPECT_NE(lines_[1].find("from 10.0.0.2 closed: a frame left unfinished"), std::string::npos);
  EXPECT_NE(lines_[2].find("from an unknown address closed"), std::string::npos);
}

TEST_F(PeerReportTest, CountsWaitingWhenTheFloodStopsComeOutWithTheNextClosingOfAnyAddress) {
  Closed("10.0.0.1", CPeerReport::kBadHeader, 0);
  Closed("10.0.0.1", CPeerReport::kBadHeader, 1);
  Closed("10.0.0.1", CPeerReport::kBadHeader, 2);
  Closed("10.0.0.9", CPeerReport::kBadHeader, 70);
  ASSERT_EQ(lines_.size(), 3u);
  EXPECT_EQ(lines_[1], "10.0.0.1: 2 more connections closed in 70 s (2 for bytes that start no frame)");
  EXPECT_NE(lines_[2].find("from 10.0.0.9 closed"), std::string::npos);
}

TEST_F(PeerReportTest, AnAddressQuietForAWholeIntervalIsNewsAgain) {
  Closed("10.0.0.1", CPeerReport::kBadHeader, 0);
  Closed("10.0.0.1", CPeerReport::kBadHeader, 200);
  ASSERT_EQ(lines_.size(), 2u);
  EXPECT_NE(lines_[1].find("from 10.0.0.1 closed"), std::string::npos);
  report_.Flush();
  EXPECT_EQ(lines_.size(), 2u);  // nothing counted since
}

}  // namespace
