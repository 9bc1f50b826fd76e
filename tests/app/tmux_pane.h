// A terminal for the console tests: a tmux pane of a server of its own, keys sent to it
// and the screen read back (with or without the attributes of its cells).
#pragma once

#include <cstdlib>
#include <random>
#include <string>

#include "test_dir.h"

class TmuxPane {
 public:
  explicit TmuxPane(const TestDir& dir) : dir_(dir) {
    std::random_device rd;
    socket_ = "ledger-test-" + std::to_string(rd());
  }
  ~TmuxPane() { Tmux("kill-server"); }

  bool Start(const std::string& command, int columns = 100, int rows = 30) {
    return Tmux("new-session -d -x " + std::to_string(columns) + " -y " + std::to_string(rows) + " \"" + command +
                "\"") == 0;
  }
  void Keys(const std::string& keys) { Tmux("send-keys " + keys); }
  // The pane's new size, as a resized terminal window gives it.
  void Resize(int columns, int rows) {
    Tmux("resize-window -x " + std::to_string(columns) + " -y " + std::to_string(rows));
  }
  std::string Screen() { return Capture("capture-pane -p"); }
  // The screen with the escape sequences of its cells' attributes ("\x1b[7m" reverse).
  std::string Attributes() { return Capture("capture-pane -p -e"); }
  // Waits until the screen shows `text` (or stops showing it); false if it never does.
  bool WaitScreen(const std::string& text, bool shown = true) {
    return WaitUntil([&] { return (Screen().find(text) != std::string::npos) == shown; });
  }
  // Line `row` of the screen (from 0), "" beyond its end.
  std::string Line(int row) {
    const std::string screen = Screen();
    size_t start = 0;
    for (int r = 0; r < row && start != std::string::npos; ++r) {
      start = screen.find('\n', start);
      if (start != std::string::npos) ++start;
    }
    if (start == std::string::npos) return std::string();
    return screen.substr(start, screen.find('\n', start) - start);
  }

 private:
  std::string Capture(const std::string& args) {
    if (Tmux(args + " > " + dir_ / "screen") != 0) return {};
    return dir_.Read("screen");
  }
  int Tmux(const std::string& args) {
    std::string cmd = "LANG=C.UTF-8 LC_ALL= tmux -u -f /dev/null -L " + socket_ + " " + args + " 2>/dev/null";
    return std::system(cmd.c_str());
  }
  const TestDir& dir_;
  std::string socket_;
};

inline bool HaveTmux() { return std::system("command -v tmux >/dev/null 2>&1") == 0; }
