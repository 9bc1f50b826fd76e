#include "platform/text.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "tests/support/sanitized.h"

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

TEST(GbkText, WhereATextStopsBeingGbk) {
  const struct Case {
    const char* name;
    std::string text;
    size_t invalid_at;
    const char* fault;
  } cases[] = {
      {"empty", "", std::string::npos, ""},
      {"ascii", "ABC 123", std::string::npos, ""},
      {"chinese", GBK_TEXT("中文"), std::string::npos, ""},
      {"pairs_at_the_ends_of_their_ranges", "\x81\x40\xFE\xFE\x81\x7E\x81\x80", std::string::npos, ""},
      {"lone_0x80", "a\x80" "b", 1, "byte 0x80 at 2"},
      {"lone_0xFF", "\xFF", 0, "byte 0xFF at 1"},
      {"first_byte_at_the_end", "ab\xD6", 2, "byte 0xD6 at 3"},
      {"first_byte_before_a_blank", "\xD6 x", 0, "byte 0xD6 at 1"},
      {"second_byte_0x7F", "\xD6\x7F", 0, "byte 0xD6 at 1"},
      {"second_byte_0xFF", "\xD6\xFF", 0, "byte 0xD6 at 1"},
      {"four_byte_gb18030", "\x81\x30\x81\x30", 0, "byte 0x81 at 1"},
      {"second_byte_looks_like_a_first", "\x81\x81\x81", 2, "byte 0x81 at 3"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(plat::GbkInvalidAt(c.text), c.invalid_at) << c.name;
    EXPECT_EQ(plat::GbkFault(c.text), c.fault) << c.name;
  }
}

namespace {

// Takes every byte the heap can still give under an address-space cap a little above what
// the process maps now, down to its smallest pieces; what it took is never given back (the
// process is a death test's child and ends).
void TakeAllMemory() {
  long pages = 0;
  if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld", &pages) != 1) pages = 0;
    std::fclose(f);
  }
  const rlim_t mapped = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE));
  rlimit cap{mapped + (16u << 20), mapped + (16u << 20)};
  setrlimit(RLIMIT_AS, &cap);
  for (size_t size = 1u << 20; size >= 16; size /= 2) {
    while (std::malloc(size) != nullptr) {
    }
  }
}

}  // namespace

// Under a shortage of memory a conversion gives back the text's own bytes and goes on:
// its converter was opened at the first conversion, and a failed allocation is no throw.
TEST(GbkTextDeathTest, AShortageOfMemoryGivesTheRawBytes) {
  // The sanitizers' allocators end the process on an allocation that the cap refuses.
  if (testsupport::kSanitized) GTEST_SKIP() << "a sanitizer's allocator ends the process on a refused allocation";
  const std::string gbk = "ab\xD6\xD0";  // "ab" and 中: short enough to be held without the heap
  EXPECT_EXIT(
      {
        const bool converted = plat::GbkToUtf8(gbk) == "ab中" && plat::Utf8ToGbk("ab中") == gbk;
        TakeAllMemory();
        bool raw = false;
        try {
          raw = plat::GbkToUtf8(gbk) == gbk && plat::Utf8ToGbk("ab\xE4\xB8") == "ab\xE4\xB8";
        } catch (...) {
        }
        std::_Exit(converted && raw ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}
