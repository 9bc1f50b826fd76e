// Points at which the running server can be held from outside, for the tests that show
// what is and is not sent before a commit or a password check has ended. Inert unless the
// environment variable LEDGERD_HOLD_DIR names a folder.
//
// For a point named P, while the file <folder>/P.armed exists, the server stops at every
// P: it writes one byte to the FIFO <folder>/P.held (so the tester, reading it, knows the
// server is held there now), then reads one byte from the FIFO <folder>/P: "f" makes the
// point fail (a commit is refused), anything else, or the end of the FIFO, lets it go on.
#pragma once

#include <string>

class CHoldPoint {
 public:
  // The point `name` under LEDGERD_HOLD_DIR; inert when the variable is not set.
  explicit CHoldPoint(const std::string& name);

  bool enabled() const { return !fifo_.empty(); }
  // Stops here while the point is armed; false when the tester asks it to fail.
  bool Pass() const;

 private:
  std::string fifo_;
};
