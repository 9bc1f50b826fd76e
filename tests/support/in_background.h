// Work that runs on a thread of its own from its construction, its result taken once it
// has ended: a test waits for an answer while it does what leads to it.
#pragma once

#include <functional>
#include <thread>
#include <utility>

namespace testsupport {

template <class T>
class InBackground {
 public:
  explicit InBackground(std::function<T()> work)
      : thread_([this, work = std::move(work)] { result_ = work(); }) {}
  ~InBackground() {
    if (thread_.joinable()) thread_.join();
  }
  InBackground(const InBackground&) = delete;
  InBackground& operator=(const InBackground&) = delete;

  // Waits for the work's end.
  const T& Result() {
    if (thread_.joinable()) thread_.join();
    return result_;
  }

 private:
  T result_{};  // before the thread, which writes it
  std::thread thread_;
};

}  // namespace testsupport
