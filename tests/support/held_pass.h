// A pass of an account set's thread formed on purpose, for the end-to-end tests: the server
// stops at the commit of a blocker that the administrator saves, the test queues its
// requests meanwhile (SendQueued), and once the blocker is let go they form the next pass
// together. With marks in the server's log, so that each case of a table reads its own lines.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "tests/support/e2e_helpers.h"
#include "tests/support/hold_point.h"

namespace testsupport {

class HeldPass {
 public:
  // `holds`: the server's hold folder (ServerProcess::UseHoldDir), set before it starts.
  explicit HeldPass(const std::string& holds) : commit_(holds, "commit") {}

  // Holds the commit of `blocker`, sent by `admin`: what is queued until Release forms the
  // next pass.
  void Hold(SessionClient& admin, const CMessageRecord& blocker) {
    commit_.Arm();
    ASSERT_TRUE(admin.SendMessage(blocker, 'X'));
    ASSERT_TRUE(commit_.WaitHeld());
  }
  // Lets the blocker go on; its save is answered "Y".
  void Release(SessionClient& admin) {
    commit_.Disarm();
    commit_.Release();
    const CMessageRecord answer = NextAnswer(admin);
    EXPECT_EQ(answer.dest, "Y") << answer.reject;
  }

  // A line of the log after everything before it: a statement of `admin` that fails,
  // naming `tag`. Returns the log up to that line, from where the last one ended.
  std::string LogSinceLastMark(SessionClient& admin, ServerProcess& server, const std::string& tag) {
    const std::string mark = "no_table_" + tag;
    const CMessageRecord reply = Ask(admin, ParameterRequest("E1", "ExecuteSQL", "update " + mark + " set a = 1"));
    EXPECT_EQ(reply.dest, "N");
    EXPECT_TRUE(server.WaitForOutput(mark)) << server.Output();
    const std::string log = server.Output();
    const size_t end = log.find(mark);
    const std::string since = log.substr(marked_, end == std::string::npos ? std::string::npos : end - marked_);
    marked_ = end == std::string::npos ? log.size() : end;
    return since;
  }

 private:
  HoldPoint commit_;
  size_t marked_ = 0;
};

}  // namespace testsupport
