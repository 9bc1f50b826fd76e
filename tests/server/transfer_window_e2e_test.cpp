// File transfer and the reply window over loopback with the real server and real logins.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tables/partners/DistrictCode.h"
#include "tests/support/e2e_helpers.h"

namespace {

using testsupport::AdminLogin;
using testsupport::Frame;
using testsupport::RecordMessage;
using testsupport::ServerProcess;
using testsupport::SessionClient;


std::string Pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + i / 251) % 256);
  return s;
}

class TransferTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.Start()) << server_.Output();
    ASSERT_TRUE(client_.Connect(server_.port()));
    ASSERT_EQ(client_.Login(AdminLogin()).substr(0, 1), "Y");
  }

  // Sends a frame and returns the answer frame's letter and payload. Change messages may
  // come first at any time: another connection's save or logout, or the logout of a
  // session that a login kicked.
  Frame Ask(SessionClient& c, char letter, const std::string& payload) {
    EXPECT_TRUE(c.SendFrame(letter, payload));
    Frame f;
    EXPECT_TRUE(c.NextFrame(kTransferAnswers, f));
    return f;
  }

  static constexpr const char* kTransferAnswers = "CLMP";

  ServerProcess server_;
  SessionClient client_;
};

TEST_F(TransferTest, UploadThenDownloadInPiecesOf999) {
  const std::string content = Pattern(2500);
  Frame open = Ask(client_, 'B', "report.bin");
  EXPECT_EQ(open.letter, 'C');
  EXPECT_EQ(open.payload, "Y");
  ASSERT_TRUE(client_.SendFrame('M', content.substr(0, 1200)));
  ASSERT_TRUE(client_.SendFrame('M', content.substr(1200)));
  ASSERT_TRUE(client_.SendFrame('N', ""));

  Frame opened = Ask(client_, 'K', "report.bin");
  EXPECT_EQ(opened.letter, 'L');
  EXPECT_EQ(opened.payload, "Y");
  ASSERT_TRUE(client_.SendFrame('Q', ""));
  std::string got;
  std::vector<size_t> pieces;
  for (;;) {
    Frame f;
    ASSERT_TRUE(client_.NextFrame(kTransferAnswers, f));
    if (f.letter == 'P') {
      EXPECT_EQ(f.payload, "A");
      break;
    }
    ASSERT_EQ(f.letter, 'M');
    pieces.push_back(f.payload.size());
    got += f.payload;
  }
  EXPECT_EQ(got, content);
  EXPECT_EQ(pieces, (std::vector<size_t>{999, 999, 502}));
  // A second "Q" without a new "K" finds nothing left.
  ASSERT_TRUE(client_.SendFrame('Q', ""));
  Frame end;
  ASSERT_TRUE(client_.NextFrame(kTransferAnswers, end));
  EXPECT_EQ(end.letter, 'P');
  ASSERT_TRUE(client_.SendFrame('T', ""));
  std::ifstream stored(server_.dir() + "/file/report.bin", std::ios::binary);
  std::string on_disk((std::istreambuf_iterator<char>(stored)), std::istreambuf_iterator<char>());
  EXPECT_EQ(on_disk, content);
}

TEST_F(TransferTest, NamesOutsideTheFolderAreRefused) {
  for (const std::string name : {"../escape", "a/b", "a\\b", "c:x", "", ".", "..", "/etc/passwd"}) {
    EXPECT_EQ(Ask(client_, 'B', name).payload, "N") << name;
    EXPECT_EQ(Ask(client_, 'K', name).payload, "N") << name;
  }
  EXPECT_EQ(Ask(client_, 'K', "missing.txt").payload, "N");
  EXPECT_FALSE(std::filesystem::exists(server_.dir() + "/escape"));
  EXPECT_EQ(Ask(client_, 'B', "a..b").payload, "Y");
}

TEST_F(TransferTest, NoTransferWithoutASession) {
  SessionClient stranger;
  ASSERT_TRUE(stranger.Connect(server_.port()));
  EXPECT_EQ(Ask(stranger, 'B', "x.txt").payload, "N");
  EXPECT_EQ(Ask(stranger, 'K', "x.txt").payload, "N");
}

TEST_F(TransferTest, APeerThatLeavesMidDownloadHarmsNoOne) {
  {
    std::ofstream big(server_.dir() + "/file/big.bin", std::ios::binary);
    big << Pattern(3 << 20);
  }
  SessionClient leaver;
  ASSERT_TRUE(leaver.Connect(server_.port()));
  ASSERT_EQ(leaver.Login(AdminLogin()).substr(0, 1), "Y");  // kicks client_
  ASSERT_EQ(Ask(leaver, 'K', "big.bin").payload, "Y");
  ASSERT_TRUE(leaver.SendFrame('Q', ""));
  Frame first;
  ASSERT_TRUE(leaver.NextFrame(kTransferAnswers, first));
  EXPECT_EQ(first.letter, 'M');
  leaver.Close();
  SessionClient next;
  ASSERT_TRUE(next.Connect(server_.port()));
  ASSERT_EQ(next.Login(AdminLogin()).substr(0, 1), "Y");
  CDistrictCodeRecord key;
  CMessageRecord reply;
  ASSERT_TRUE(next.Request(RecordMessage(key, "10", "R1"), reply));
  EXPECT_EQ(reply.msgcode, "R2");
}

TEST(ReplyWindow, TwoRepliesThenRequestReturnUntilAnswered) {
  ServerProcess server;
  std::string config = ServerProcess::DefaultConfig();
  config.replace(config.find("MessageBlock 1000"), 17, "MessageBlock 2");
  ASSERT_TRUE(server.Start(config));
  SessionClient c;
  ASSERT_TRUE(c.Connect(server.port()));
  ASSERT_EQ(c.Login(AdminLogin()).substr(0, 1), "Y");
  // Drain what the login left in the window.
  c.QuietFor(std::chrono::milliseconds(200));
  for (int i = 1; i <= 5; ++i) {
    CMessageRecord m;
    m.msgtype = "1Z";
    m.msgcode = "R1";
    m.logtime = std::to_string(i);
    ASSERT_TRUE(c.SendMessage(m, 'X'));
  }
  // Every window holds two replies and ends with a plain "RequestReturn", after which
  // nothing comes until the client answers. Where the login left the window is not
  // known here, so the first window may be shorter.
  std::vector<std::string> replies;
  std::vector<int> windows{0};
  while (replies.size() < 5) {
    Frame f;
    ASSERT_TRUE(c.ReceiveFrame(f));
    if (f.payload == "RequestReturn") {
      EXPECT_EQ(f.letter, 'S');
      EXPECT_FALSE(c.HasPendingBytes(std::chrono::milliseconds(300)));  // held until answered
      ASSERT_TRUE(c.SendFrame('S', "AnswerReturn"));
      windows.push_back(0);
      continue;
    }
    CMessageRecord m;
    m.FromWireText(f.payload);
    replies.push_back(m.logtime);
    ++windows.back();
  }
  EXPECT_EQ(replies, (std::vector<std::string>{"1", "2", "3", "4", "5"}));
  ASSERT_GE(windows.size(), 3u);
  EXPECT_LE(windows.front(), 2);
  for (size_t i = 1; i + 1 < windows.size(); ++i) EXPECT_EQ(windows[i], 2) << i;
}

}  // namespace
