#include "platform/text.h"

#include <gtest/gtest.h>

TEST(GbkText, FixedTextsBecomeGbkBytes) {
  // 记录不存在 in GBK.
  EXPECT_EQ(GBK_TEXT("记录不存在"), "\xBC\xC7\xC2\xBC\xB2\xBB\xB4\xE6\xD4\xDA");
  EXPECT_EQ(GBK_TEXT("一级").size(), 4u);
  EXPECT_EQ(GBK_TEXT("ABC 123"), "ABC 123");
}

TEST(GbkText, RoundTripsThroughUtf8) {
  const std::string gbk = plat::Utf8ToGbk("服务器已经启动");
  EXPECT_EQ(gbk.size(), 14u);
  EXPECT_EQ(plat::GbkToUtf8(gbk), "服务器已经启动");
}

TEST(GbkText, BadBytesAreReplacedNotDropped) {
  EXPECT_EQ(plat::Utf8ToGbk("a\xFF" "b"), "a?b");
  EXPECT_EQ(plat::GbkToUtf8("a\x81"), "a\xEF\xBF\xBD");  // truncated double-byte character
}
