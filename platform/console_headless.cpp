#include <cstdio>

#include "platform/console.h"
#include "platform/text.h"

namespace plat {
namespace {

class HeadlessConsole : public Console {
 public:
  void SetTitle(const std::string&) override {}
  void SetMenu(const std::vector<MenuEntry>&) override {}
  void ShowLog(const std::string&, const std::string& added) override {
    if (added.empty()) return;
    std::string line = GbkToUtf8(added);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  }
  void MessageBox(const std::string&, const std::string& text) override {
    std::string line = GbkToUtf8(text);
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fputc('\n', stderr);
  }
  // Nobody can answer here; the question is shown and reads No.
  bool AskYesNo(const std::string& caption, const std::string& question) override {
    MessageBox(caption, question);
    return false;
  }
  int InputFd() const override { return -1; }
  std::vector<int> TakeCommands() override { return {}; }
};

}  // namespace

std::unique_ptr<Console> MakeHeadlessConsole() { return std::make_unique<HeadlessConsole>(); }

}  // namespace plat
