#include "app/hold_points.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

CHoldPoint::CHoldPoint(const std::string& name) {
  const char* dir = std::getenv("LEDGERD_HOLD_DIR");
  if (dir == nullptr || *dir == '\0') return;
  fifo_ = std::string(dir) + "/" + name;
  armed_ = fifo_ + ".armed";
}

bool CHoldPoint::Pass() const {
  if (!enabled()) return true;
  std::error_code ec;
  if (!std::filesystem::exists(armed_, ec)) return true;
  std::ifstream fifo(fifo_, std::ios::binary);  // waits for the tester
  const int command = fifo.get();
  return command != 'f';
}
