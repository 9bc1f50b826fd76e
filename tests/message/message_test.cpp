/*
 * Checks how a message turns into wire text and back. The text is a header of sixteen fields, each
 * ended by the byte 8, then a line feed and the body, which is carried unchanged. The tests pin
 * the exact bytes written, then feed the parser short, long and odd headers, and finally check
 * that parsing and writing settle on one form. A blank text field takes no bytes of its own, and
 * an empty one reads back as one blank.
 */
#include "message/message.h"

#include <gtest/gtest.h>

namespace {

std::string Bytes(std::initializer_list<unsigned char> b) { return std::string(b.begin(), b.end()); }

// Sixteen separators, a "0" for each of the three integer fields (the second, sixth and sixteenth)
// and the line feed make 20 bytes.
TEST(WireText, InitialMessageIsTwentyBytes) {
  CMessageRecord m;
  std::string wire;
  EXPECT_EQ(m.ToWireText(wire), 1);
  EXPECT_EQ(wire, Bytes({0x08, 0x30, 0x08, 0x08, 0x08, 0x08, 0x30, 0x08, 0x08, 0x08, 0x08, 0x08,
                         0x08, 0x08, 0x08, 0x08, 0x08, 0x30, 0x08, 0x0A}));
}

TEST(WireText, WorkedExample) {
  CMessageRecord m;
  m.msgtype = "13";
  m.msgcode = "R1";
  m.logtime = "T5";
  // The body ends in a separator byte, which must go out as it is. The size field stays "0"
  // although the body has three bytes: writing does not compute it.
  m.socketmsg = "A1\x08";
  std::string wire;
  m.ToWireText(wire);
  EXPECT_EQ(wire, Bytes({0x08, 0x30, 0x08, 0x08, 0x08, 0x08, 0x30, 0x08, 0x31, 0x33, 0x08, 0x52,
                         0x31, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x54, 0x35, 0x08, 0x30,
                         0x08, 0x0A, 0x41, 0x31, 0x08}));
}

TEST(WireText, BlanksEmptiesAndIntegersRoundTrip) {
  CMessageRecord m;
  m.entdate = "  ";  // two blanks stay two blanks
  m.src = "";        // empty is written like one blank and read back as one blank
  m.logid = -42;
  m.msgseqno = 2147483647;
  m.size = -2147483647 - 1;
  // Only the first line feed of the wire text ends the header, so line feeds and separators in the
  // body must come back untouched.
  m.socketmsg = "line1\nline2\x08\x08\n";
  std::string wire;
  m.ToWireText(wire);
  CMessageRecord back;
  back.FromWireText(wire);
  EXPECT_EQ(back.entdate, "  ");
  EXPECT_EQ(back.src, " ");
  EXPECT_EQ(back.dest, " ");
  EXPECT_EQ(back.logid, -42);
  EXPECT_EQ(back.msgseqno, 2147483647);
  EXPECT_EQ(back.size, -2147483647 - 1);
  EXPECT_EQ(back.socketmsg, m.socketmsg);
}

struct ParseCase {
  const char* name;
  std::string input;
  std::string entdate;
  int32_t logid;
  std::string src;
  int32_t msgseqno;
  std::string msgtype;
  int32_t size;
  std::string body;
};

// GoogleTest calls this to print a parameter, so a failure shows the case name and not the raw
// bytes of the struct.
void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }

class ParseTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseTest, FieldsFromShortOrOddInput) {
  const ParseCase& c = GetParam();
  CMessageRecord m;
  // The old values show that parsing resets the whole record, including fields the input does not
  // reach.
  m.socketmsg = "stale";
  m.msgcode = "stale";
  m.FromWireText(c.input);
  EXPECT_EQ(m.entdate, c.entdate);
  EXPECT_EQ(m.logid, c.logid);
  EXPECT_EQ(m.src, c.src);
  EXPECT_EQ(m.msgseqno, c.msgseqno);
  EXPECT_EQ(m.msgtype, c.msgtype);
  EXPECT_EQ(m.size, c.size);
  EXPECT_EQ(m.socketmsg, c.body);
  if (c.input.find('\n') == std::string::npos) {
    EXPECT_EQ(m.msgcode, " ");
  }
}

// The literals are split after \x08 because a hex escape would swallow the digits or the letters a
// to f that follow it. Integers read like "12ab" give 12, "ab" gives 0 and "  -15" gives -15.
// Tokens after the sixteenth, such as x and y, are dropped up to the line feed.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseTest,
    ::testing::Values(
        ParseCase{"empty", "", " ", 0, " ", 0, " ", 0, ""},
        ParseCase{"no_line_feed", "d\x08" "7\x08s", "d", 7, "s", 0, " ", 0, ""},
        // five separators: the sixth field takes what follows the fifth (empty gives 0)
        ParseCase{"five_separators", "a\x08" "1\x08" "b\x08" "c\x08" "e\x08", "a", 1, "b", 0, " ", 0,
                  ""},
        ParseCase{"five_separators_then_text", "a\x08" "1\x08" "b\x08" "c\x08" "e\x08" "9x", "a", 1,
                  "b", 9, " ", 0, ""},
        ParseCase{"digits_then_letters", "\x08" "12ab\x08\x08\x08\x08" "x\x08", " ", 12, " ", 0, " ",
                  0, ""},
        ParseCase{"letters_alone", "\x08" "ab\x08", " ", 0, " ", 0, " ", 0, ""},
        ParseCase{"signs_and_spaces", "\x08  -15\x08\x08\x08\x08 +3\x08", " ", -15, " ", 3, " ", 0,
                  ""},
        ParseCase{"extra_tokens_dropped",
                  "\x08" "0\x08\x08\x08\x08" "0\x08" "T\x08\x08\x08\x08\x08\x08\x08\x08\x08" "5\x08"
                  "x\x08y\x08\nbody\n2",
                  " ", 0, " ", 0, "T", 5, "body\n2"},
        ParseCase{"body_with_separators", "\x08\n\x08\x08\n", " ", 0, " ", 0, " ", 0, "\x08\x08\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// The inputs need not equal the wire text: an empty one is written as a full header. What must
// hold is that a second round changes nothing, even for a number too large for 32 bits or for 40
// separators.
TEST(WireText, ParseRenderParseIsStable) {
  const std::string inputs[] = {"", "\n", "a\x08\x08\x08", "x\x08" "99999999999\x08\x08\x08\nq",
                                std::string(40, '\x08') + "\nz"};
  for (const std::string& in : inputs) {
    CMessageRecord a;
    a.FromWireText(in);
    std::string wire;
    a.ToWireText(wire);
    CMessageRecord b;
    b.FromWireText(wire);
    std::string wire2;
    b.ToWireText(wire2);
    EXPECT_EQ(wire, wire2);
  }
}

TEST(Header, CopyHeaderCopiesAllSixteenFieldsOnly) {
  CMessageRecord from;
  from.entdate = "e";
  from.logid = 3;
  from.msgseqno = 4;
  from.size = 5;
  from.logtime = "L";
  from.socketmsg = "body";
  CMessageRecord to;
  // The target's own body must survive, as only the header is copied.
  to.socketmsg = "keep";
  to.CopyHeader(from);
  EXPECT_EQ(to.entdate, "e");
  EXPECT_EQ(to.logid, 3);
  EXPECT_EQ(to.msgseqno, 4);
  EXPECT_EQ(to.size, 5);
  EXPECT_EQ(to.logtime, "L");
  EXPECT_EQ(to.socketmsg, "keep");
}

}  // namespace
