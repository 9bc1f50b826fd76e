/*
 * Stops the calling thread at a named point, by way of files in a folder, and tells whether the
 * point may succeed.
 */
#include "app/hold_points.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

CHoldPoint::CHoldPoint(const std::string& name) {
  const char* dir = std::getenv("LEDGERD_HOLD_DIR");
  if (dir == nullptr || *dir == '\0') return;
  fifo_ = std::string(dir) + "/" + name;
}

bool CHoldPoint::Pass() const {
  if (!enabled()) return true;
  std::error_code ec;
  if (!std::filesystem::exists(fifo_ + ".armed", ec)) return true;
  {
    // The inner block closes this stream, which flushes its byte, before the wait below begins.
    std::ofstream held(fifo_ + ".held", std::ios::binary);  // waits for the tester
    held.put('h');
  }
  std::ifstream command(fifo_, std::ios::binary);  // waits for the tester's word
  return command.get() != 'f';
}
