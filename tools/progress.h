// What a running tool tells of its progress, and how it is told to stop.
#pragma once

#include <stdexcept>
#include <string>

// Raised from a progress report when the tool is to stop (the server is ending): the tool's
// transaction rolls back, so the account set stays as it was.
class ToolStopped : public std::runtime_error {
 public:
  ToolStopped() : std::runtime_error("the tool was stopped") {}
};

class CToolProgress {
 public:
  virtual ~CToolProgress() = default;
  // `done` of `total` steps; may raise ToolStopped.
  virtual void Report(long done, long total) = 0;
  // The tool has reached the named step of its work ("tool-start", "backup-read",
  // "copied-<table>"), where a test may hold it; may raise ToolStopped.
  virtual void Reached(const std::string& point) { (void)point; }
};

inline void ReportProgress(CToolProgress* progress, long done, long total) {
  if (progress != nullptr) progress->Report(done, total);
}
inline void ReachPoint(CToolProgress* progress, const std::string& point) {
  if (progress != nullptr) progress->Reached(point);
}
