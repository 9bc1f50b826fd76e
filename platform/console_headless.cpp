#include <algorithm>
#include <cstdio>
#include <new>

#include "platform/console.h"
#include "platform/text.h"

namespace plat {
namespace {

// Writes one line of GBK text as UTF-8; when even the conversion's room cannot be had, the
// line's own bytes go out as they are, so that the line is not lost and nothing stops.
void WriteLine(const std::string& gbk, std::FILE* to) {
  try {
    const std::string line = GbkToUtf8(gbk);
    std::fwrite(line.data(), 1, line.size(), to);
  } catch (const std::bad_alloc&) {
    std::fwrite(gbk.data(), 1, gbk.size(), to);
  }
  std::fputc('\n', to);
  std::fflush(to);
}

class HeadlessConsole : public Console {
 public:
  void SetTitle(const std::string&) override {}
  void SetMenu(const std::vector<MenuEntry>&) override {}
  void ShowLog(const std::string&, const std::string& added) override {
    if (added.empty()) return;
    WriteLine(added, stdout);
  }
  void MessageBox(const std::string&, const std::string& text) override {
    WriteLine(text, stderr);
  }
  // Nobody can answer here; the question is shown and reads No.
  bool AskYesNo(const std::string& caption, const std::string& question) override {
    MessageBox(caption, question);
    return false;
  }
  // Nobody can fill it in: the form is named and reads Cancel.
  int ShowForm(Form& form) override {
    MessageBox(std::string(), form.caption);
    return kFormCancel;
  }
  // A log line when a tool starts, at every further tenth of its work and at its end.
  void ShowProgress(const std::string& what, long done, long total) override {
    if (what.empty()) {
      shown_tenth_ = -1;
      return;
    }
    const long tenth = total > 0 ? std::min(10L, std::max(0L, done) * 10 / total) : 0;
    if (what == shown_what_ && tenth <= shown_tenth_) return;
    shown_what_ = what;
    shown_tenth_ = tenth;
    try {
      WriteLine(what + " " + std::to_string(done) + "/" + std::to_string(total), stdout);
    } catch (const std::bad_alloc&) {
      WriteLine(what, stdout);
    }
  }
  int InputFd() const override { return -1; }
  std::vector<int> TakeCommands() override { return {}; }

 private:
  std::string shown_what_;
  long shown_tenth_ = -1;
};

}  // namespace

std::unique_ptr<Console> MakeHeadlessConsole() { return std::make_unique<HeadlessConsole>(); }

}  // namespace plat
