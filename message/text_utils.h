// Text, number and date helpers shared by the whole server. Texts are GBK byte
// strings; positions and lengths count bytes. All functions are reentrant.
#pragma once

#include <cstdint>
#include <string>

// Cuts the token before the first byte of `delims` off `source` (the delimiter is
// dropped). Without a delimiter the whole source is the token and the source empties.
std::string NextToken(std::string& source, const std::string& delims);

// The bytes from `start` to the end, or "" when start is not inside the text.
std::string SubTextFrom(const std::string& text, int start);
// At most `count` bytes from `start`, or "" when start is not inside the text.
std::string SubText(const std::string& text, int start, int count);

// Numbers from texts: surrounding white space is dropped, then every ',' and blank
// (grouping marks), then the leading number is converted; no number gives 0.
double TextToDouble(const std::string& text);
int32_t TextToInt(const std::string& text);

// The C library's leading-integer conversion (atol): white space, sign, digits.
// Values beyond 32 bits are clamped to the nearest 32-bit limit.
int32_t LeadingInt(const std::string& text);

double ExcessOver(double a, double b);      // a - b when a > b, else 0
double ShortfallUnder(double a, double b);  // b - a when a < b, else 0

bool TextEqualsText(const std::string& a, const std::string& b);
bool TextEquals(const std::string& a, const char* b);

std::string NowStamp();      // "%Y%m%d-%H:%M:%S", local time
std::string TodayCompact();  // "%Y%m%d"
std::string TodayDashed();   // "%Y-%m-%d"

// Moves a YYYY-MM-DD date by n days on a calendar of 30-day months and 12-month years.
std::string AddDaysApprox(const std::string& date, int n);

// "%d" and the record forms of doubles, written independently of the process locale.
std::string FormatInt(int64_t value);
std::string FormatFixed(double value, int width, int decimals);  // "%<width>.<decimals>f"

// `value` between two `quote` characters with every `quote` inside it doubled, so that it
// stays one literal of an SQL statement whatever it holds.
std::string QuoteLiteral(const std::string& value, char quote);
