// A point at which the server under test is held (LEDGERD_HOLD_DIR, app/hold_points.h):
// the test arms it, waits until the server has stopped there, looks at what has and has
// not happened, and lets it go on or fail.
#pragma once

#include <string>

namespace testsupport {

class HoldPoint {
 public:
  // Makes the FIFOs of point `name` ("commit", "check") in the folder `dir`.
  HoldPoint(const std::string& dir, const std::string& name);
  ~HoldPoint();  // disarms, and lets a server held there go on
  HoldPoint(const HoldPoint&) = delete;
  HoldPoint& operator=(const HoldPoint&) = delete;

  // While armed, the server stops at every pass of the point.
  void Arm();
  void Disarm();
  // Waits until the server is held here; false when it is not within the safety limit.
  bool WaitHeld();
  // Lets the held server go on, or makes the point fail (a commit is refused).
  void Release(bool fail = false);
  // The server held here was ended (killed): nothing is left to let go.
  void Abandon() { held_ = false; }

 private:
  std::string fifo_;
  bool held_ = false;
};

}  // namespace testsupport
