// The serving limit of a thread (db.h): the innermost one, kept per thread.
#include "platform/db/db.h"
#include "platform/process.h"

namespace plat::db {

namespace {

thread_local ServingLimit* t_current = nullptr;

}  // namespace

ServingLimit::ServingLimit(int seconds)
    : outer_(t_current),
      deadline_(seconds > 0 ? std::chrono::steady_clock::now() + std::chrono::seconds(seconds)
                            : std::chrono::steady_clock::time_point::max()) {
  t_current = this;
}

ServingLimit::~ServingLimit() { t_current = outer_; }

ServingLimit* ServingLimit::Current() { return t_current; }

const char* ServingLimit::StopReason(std::chrono::steady_clock::time_point now) const {
  if (plat::StopRequested()) return kServingStopped;
  if (now >= deadline_) return kServingTimeLimit;
  return nullptr;
}

}  // namespace plat::db
