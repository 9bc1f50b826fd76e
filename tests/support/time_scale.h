// How many times longer a test waits for what it expects on a slower build: the whole
// number in LEDGER_TEST_TIME_SCALE (scripts/test.sh sets it for the sanitizer builds), 1
// when it is not set. Only safety limits are scaled, never what a test asserts.
#pragma once

#include <cstdlib>

namespace testsupport {

inline int TimeScale() {
  const char* text = std::getenv("LEDGER_TEST_TIME_SCALE");
  const int scale = text == nullptr ? 1 : std::atoi(text);
  return scale < 1 ? 1 : scale;
}

}  // namespace testsupport
