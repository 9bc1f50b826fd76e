#include "app/log_view.h"

#include <gtest/gtest.h>

#include "platform/text.h"

namespace {

const std::string kStamp = "20240102-03:04:05";

TEST(LogView, NewLineGoesOnTopWithStampAndLineEnd) {
  std::string text = PrependLogLine("", kStamp, "login");
  text = PrependLogLine(text, kStamp, "logout");
  EXPECT_EQ(text, kStamp + " logout\r\n" + kStamp + " login\r\n");
}

TEST(LogView, KeepsTheFirst3000Bytes) {
  std::string text;
  const std::string line(100, 'x');  // 120 bytes a line with stamp, blank and line end
  std::string previous;
  for (int i = 0; i < 40; ++i) {
    previous = text;
    text = PrependLogLine(text, kStamp, line + std::to_string(i % 10));
    ASSERT_LE(text.size(), kLogViewLimit);
    // The new line is whole at the top; the older text follows, cut at the bottom.
    std::string top = kStamp + " " + line + std::to_string(i % 10) + "\r\n";
    ASSERT_EQ(text.substr(0, top.size()), top);
    ASSERT_EQ(text.substr(top.size()), previous.substr(0, text.size() - top.size()));
  }
  EXPECT_EQ(text.size(), kLogViewLimit);
}

TEST(LogView, CutMayFallInsideADoubleByteCharacter) {
  // The new line takes 21 bytes, so 2,979 bytes of the older text stay: they end with
  // the first byte of a GBK character.
  std::string older = std::string(2978, 'a') + GBK_TEXT("离") + "bbbb";
  std::string text = PrependLogLine(older, kStamp, "x");
  ASSERT_EQ(text.size(), kLogViewLimit);
  const std::string ch = GBK_TEXT("离");
  EXPECT_EQ(text.back(), ch[0]);  // the first byte of the character is kept alone
}

TEST(LogView, TypedTextMovesDownWithNewLines) {
  CServerView view;
  std::vector<std::string> added;
  view.SetListener([&](const std::string&, const std::string& line) { added.push_back(line); });
  view.SetText("typed by hand");
  view.Prepend("   U01  1   1.03");
  ASSERT_EQ(added.size(), 2u);
  EXPECT_EQ(added[0], "");
  EXPECT_EQ(added[1].substr(added[1].size() - 16), "   U01  1   1.03");
  EXPECT_EQ(view.Text(), added[1] + "\r\ntyped by hand");
}

TEST(LogView, AppendToLogViewFindsTheWindowsView) {
  CServerView view;
  AppendToLogView("before the window");  // no view yet: nothing happens
  SetTheLogView(&view);
  AppendToLogView("one");
  AppendToLogView("two");
  SetTheLogView(nullptr);
  const std::string& t = view.Text();
  ASSERT_EQ(t.size(), 2 * (17 + 1 + 3 + 2));
  EXPECT_EQ(t.substr(18, 5), "two\r\n");
  EXPECT_EQ(t.substr(23 + 18, 5), "one\r\n");
}

}  // namespace
