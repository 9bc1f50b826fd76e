#include "net/frame.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/des.h"
#include "net/gen_socket.h"

namespace {

const std::string kKey = "Ab3$xy7Q";

TEST(Scramble, AddsOneToSevenByPosition) {
  struct Case {
    std::string plain, scrambled;
  };
  const Case cases[] = {
      {"abc", "bdf"},
      {std::string(8, 'a'), "bcdefghb"},
      {std::string("\xFF\xFE", 2), std::string("\x00\x00", 2)},
      {"", ""},
  };
  for (const Case& c : cases) {
    std::string s = c.plain;
    EXPECT_EQ(ScrambleBytes(s.data(), static_cast<int>(s.size())), static_cast<int>(s.size()));
    EXPECT_EQ(s, c.scrambled);
    UnscrambleBytes(s.data(), static_cast<int>(s.size()));
    EXPECT_EQ(s, c.plain);
  }
}

TEST(TransportKey, MustHoldExactlyEightBytes) {
  std::string error;
  EXPECT_TRUE(ValidateTransportKey("12345678", &error));
  for (const char* bad : {"", "1234567", "123456789"}) {
    error.clear();
    EXPECT_FALSE(ValidateTransportKey(bad, &error)) << bad;
    EXPECT_NE(error.find("exactly 8"), std::string::npos) << error;
  }
}

std::string Build(char letter, const std::string& wire, int capacity = kFrameBufferSize) {
  std::vector<char> out(static_cast<size_t>(capacity));
  int n = BuildMessageFrame(letter, wire, kKey, out.data(), capacity);
  return std::string(out.data(), static_cast<size_t>(n));
}

TEST(MessageFrames, SizeChoosesTheLetter) {
  EXPECT_EQ(SendModeLetter(-100), 'E');
  EXPECT_EQ(SendModeLetter(-200), 'X');
  for (int32_t other : {0, 5, -1, -300}) EXPECT_EQ(SendModeLetter(other), 'S');
}

TEST(MessageFrames, EncipheredTextIsPaddedToTheNextMultipleOfEight) {
  struct Case {
    size_t text, payload;
  };
  for (Case c : {Case{16, 24}, Case{15, 16}, Case{1, 8}, Case{0, 8}, Case{9, 16}}) {
    const std::string wire(c.text, 'w');
    const std::string frame = Build('E', wire);
    ASSERT_EQ(frame.size(), 8 + c.payload) << c.text;
    char header[9];
    std::snprintf(header, sizeof header, "++E%05d", static_cast<int>(c.payload));
    EXPECT_EQ(frame.substr(0, 8), header);
    std::string body = frame.substr(8);
    auto* bytes = reinterpret_cast<uint8_t*>(body.data());
    DesDecryptBlocks(reinterpret_cast<const uint8_t*>(kKey.data()), bytes, bytes,
                     static_cast<int>(body.size() / 8));
    EXPECT_EQ(body, wire + std::string(c.payload - c.text, '\x08'));
  }
}

TEST(MessageFrames, PlainAndScrambledKeepTheLength) {
  EXPECT_EQ(Build('S', "abc"), "++S00003abc");
  EXPECT_EQ(Build('X', "abc"), "++X00003bdf");
}

// A text in two pieces is framed as the text whole, with each letter, wherever it is cut.
TEST(MessageFrames, ATextInTwoPiecesIsFramedAsOne) {
  const std::string wire = "head\x08of\x08the message\nand its body\x08" + std::string(100, 'b');
  for (char letter : {'S', 'X', 'E'}) {
    for (size_t cut : {size_t{0}, size_t{5}, size_t{29}, wire.size()}) {
      std::vector<char> out(kFrameBufferSize);
      const int n = BuildMessageFrame(letter, std::string_view(wire).substr(0, cut), std::string_view(wire).substr(cut),
                                      kKey, out.data(), kFrameBufferSize);
      EXPECT_EQ(std::string(out.data(), static_cast<size_t>(n)), Build(letter, wire)) << letter << cut;
    }
  }
}

TEST(MessageFrames, FramesThatDoNotFitTheBufferAreNotBuilt) {
  // 8 header bytes + payload must fit 40,001 bytes; "E" counts its padding. The session
  // layer asks the same question before it queues an answer.
  struct Case {
    char letter;
    size_t text;
    bool fits;
  };
  for (Case c : {Case{'S', 39993, true}, Case{'S', 39994, false}, Case{'X', 39994, false},
                 Case{'E', 39991, true}, Case{'E', 39992, false}, Case{'S', 30000, true}}) {
    std::vector<char> out(kFrameBufferSize + 64, '#');
    int n =
        BuildMessageFrame(c.letter, std::string(c.text, 'z'), kKey, out.data(), kFrameBufferSize);
    EXPECT_EQ(n > 0, c.fits) << c.letter << c.text;
    EXPECT_EQ(MessageFrameFits(c.letter, c.text), c.fits) << c.letter << c.text;
    EXPECT_EQ(std::string(out.data() + kFrameBufferSize, 64), std::string(64, '#'));
  }
}

// One read of bytes, and the frames (letter and text) that it completes.
struct Step {
  std::string bytes;
  std::vector<std::string> frames;  // letter followed by the text up to its first zero
  int held;                         // bytes left in the accumulator afterwards
};

struct AssemblyCase {
  const char* name;
  std::vector<Step> steps;
};

std::string S(const std::string& text) {
  char header[9];
  std::snprintf(header, sizeof header, "++S%05d", static_cast<int>(text.size()));
  return header + text;
}

const std::string kBigText(20000, 'a');

const AssemblyCase kAssembly[] = {
    {"header split after five bytes", {{"++S00", {}, 5}, {"003abc", {"Sabc"}, 0}}},
    {"two and a half frames in one read",
     {{S("abc") + "++X00002xy" + "++S0000", {"Sabc", "Xxy"}, 7}, {"4wxyz", {"Swxyz"}, 0}}},
    {"garbage before a frame drops everything held",
     {{"xx" + S("abc") + S("def"), {}, 0}, {S("z"), {"Sz"}, 0}}},
    {"garbage behind a complete frame drops what follows it",
     {{S("abc") + "zz" + S("def"), {"Sabc"}, 0}}},
    {"a partial frame waits for bad bytes of a later read",
     {{"++S00009abc", {}, 11}, {"defghi" + S("q"), {"Sabcdefghi", "Sq"}, 0}}},
    {"length 20000 is taken", {{"++S20000" + kBigText, {"S" + kBigText}, 0}}},
    {"length 20001 drops everything", {{"++S20001abc", {}, 0}, {S("ok"), {"Sok"}, 0}}},
    {"negative length drops everything", {{"++S-0001abc", {}, 0}}},
    {"blanks and commas around the digits",
     {{"++S 12, " + std::string(12, 'k'), {"S" + std::string(12, 'k')}, 0}}},
    {"a letter in the length stops the digits", {{"++S00a12" + S("q"), {"S", "Sq"}, 0}}},
    {"an empty plain frame", {{"++S00000", {"S"}, 0}}},
    {"text ends at a zero byte", {{"++S00005ab" + std::string(1, '\0') + "cd", {"Sab"}, 0}}},
    {"other letters are taken as frames", {{"++Z00002xy" + S("q"), {"Zxy", "Sq"}, 0}}},
};

TEST(FrameAssembly, ExtractsFramesAsTheBytesArrive) {
  for (const AssemblyCase& c : kAssembly) {
    CGenSocket socket;
    for (size_t i = 0; i < c.steps.size(); ++i) {
      const Step& step = c.steps[i];
      ASSERT_EQ(socket.AppendReceived(step.bytes.data(), static_cast<int>(step.bytes.size())),
                static_cast<int>(step.bytes.size()));
      std::vector<std::string> got;
      while (socket.ExtractFrame()) got.push_back(socket.frameLetter() + socket.FrameText());
      EXPECT_EQ(got, step.frames) << c.name << " step " << i;
      EXPECT_EQ(socket.accumulated(), step.held) << c.name << " step " << i;
    }
  }
}

TEST(FrameAssembly, AccumulatorTakesNoMoreThanItsRoom) {
  CGenSocket socket;
  const std::string partial = "++S20000" + std::string(19000, 'p');
  socket.AppendReceived(partial.data(), static_cast<int>(partial.size()));
  const std::string more(30000, 'm');
  EXPECT_EQ(socket.AppendReceived(more.data(), static_cast<int>(more.size())),
            kFrameBufferSize - static_cast<int>(partial.size()));
  EXPECT_EQ(socket.accumulated(), kFrameBufferSize);
}

TEST(FrameAssembly, EncipheredFrameOfTwentyBytesKeepsTwoBlocks) {
  std::string text = "0123456789abcdef";
  std::string payload = text;
  auto* bytes = reinterpret_cast<uint8_t*>(payload.data());
  DesEncryptBlocks(reinterpret_cast<const uint8_t*>(kKey.data()), bytes, bytes, 2);
  payload += "tail";
  CGenSocket socket;
  socket.SetTransportKey(kKey);
  const std::string frame = "++E00020" + payload;
  socket.AppendReceived(frame.data(), static_cast<int>(frame.size()));
  ASSERT_EQ(socket.ExtractFrame(), 1);
  EXPECT_EQ(socket.DecryptFrame(), 1);
  EXPECT_EQ(socket.FrameText(), text);
  EXPECT_EQ(std::string(socket.frameBuffer() + 16, 4), std::string(4, '\0'));
}

TEST(FrameAssembly, OnlyEncipheredFramesAreDeciphered) {
  CGenSocket socket;
  socket.SetTransportKey(kKey);
  const std::string frame = S("12345678");
  socket.AppendReceived(frame.data(), static_cast<int>(frame.size()));
  ASSERT_EQ(socket.ExtractFrame(), 1);
  EXPECT_EQ(socket.DecryptFrame(), 0);
  EXPECT_EQ(socket.FrameText(), "12345678");
}

TEST(GenSocket, NothingIsSentWhileClosed) {
  CGenSocket socket;
  CMessageRecord message;
  EXPECT_EQ(socket.GetStatus(), SocketStatus::Closed);
  EXPECT_EQ(socket.SendMessageNow(message), 0);
  EXPECT_EQ(socket.SendRequestReturn(), 0);
}

}  // namespace
