// The console front end: the window of the server as the administrator sees it (its
// title, the log view, the menu, message boxes and questions). Texts given to a
// console are GBK; a front end converts them for its output. The terminal front end
// draws with ncurses, the headless one writes log lines to standard output and boxes
// to standard error; tests put a scripted stand-in behind the same interface.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace plat {

// One item of the menu, in display order. `label` empty makes a separator; a
// non-empty `submenu` puts the item into that submenu of `menu`.
struct MenuEntry {
  std::string menu;
  std::string submenu;
  std::string label;
  int command = 0;
};

class Console {
 public:
  // Not a menu command: the user closed the window (for an attached console: detached).
  static constexpr int kCloseWindow = -1;
  // Not a menu command: the user asked for the help file (F1).
  static constexpr int kHelp = -2;

  virtual ~Console() = default;

  virtual void SetTitle(const std::string& title) = 0;
  virtual void SetMenu(const std::vector<MenuEntry>& menu) = 0;
  // The log view's whole text, and the line just put at its top (without its line end;
  // empty when nothing was added).
  virtual void ShowLog(const std::string& view, const std::string& added) = 0;
  // A message box with an OK button; returns once it is dismissed.
  virtual void MessageBox(const std::string& caption, const std::string& text) = 0;
  // A question with the buttons Yes and No; true for Yes.
  virtual bool AskYesNo(const std::string& caption, const std::string& question) = 0;
  // Readable when the user may have acted; -1 for a console that takes no input.
  virtual int InputFd() const = 0;
  // Handles the waiting input; returns the commands chosen, in order.
  virtual std::vector<int> TakeCommands() = 0;
  // True when input was already read ahead (while a box waited) and InputFd will not
  // signal it: TakeCommands should be called without waiting.
  virtual bool HasPendingInput() { return false; }
  // While a box waits, `fd` becoming readable ends the wait (a question then reads No).
  virtual void SetInterruptFd(int fd) { (void)fd; }
};

// Draws on the process's terminal; null when the terminal cannot be set up. Only
// LC_CTYPE is taken from the environment, so number formatting stays in the C locale.
std::unique_ptr<Console> MakeTerminalConsole();
// No terminal: log lines go to standard output and boxes to standard error, in UTF-8.
std::unique_ptr<Console> MakeHeadlessConsole();

}  // namespace plat
