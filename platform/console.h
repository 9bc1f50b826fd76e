// The console front end: the window of the server as the administrator sees it (its
// title, the log view, the menu, message boxes and questions). Texts given to a
// console are GBK; a front end converts them for its output. The terminal front end
// draws with ncurses, the headless one writes log lines to standard output and boxes
// to standard error; tests put a scripted stand-in behind the same interface.
#pragma once

#include <functional>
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

// One field of a form, in display order.
struct FormField {
  enum class Kind {
    Text,      // an edit field
    Password,  // an edit field whose text is not shown
    Choice,    // a list to choose from; `typed` also takes a text typed in
    Check,     // a check box: value "1" ticked, "0" not
    Note,      // a line of text only (the label)
  };
  Kind kind = Kind::Text;
  std::string label;
  std::string value;
  std::vector<std::string> choices;
  bool typed = true;       // Choice: a typed text counts as well as a list item
  bool read_only = false;  // shown, not edited
  bool upper = false;      // typed letters become upper case
  int action = 0;          // non-zero: changing the field ends the form with this action
  std::string after;       // a text shown right behind the value (a unit, say)
};

// A button of a form besides OK and Cancel.
struct FormButton {
  std::string label;
  int action = 0;
};

// A dialog as a form: fields to fill in and buttons. The caller checks what was entered
// and shows the form again when it refuses it, as a dialog stays open.
struct Form {
  std::string caption;
  std::vector<FormField> fields;
  std::vector<FormButton> buttons;
  std::string ok_label;      // empty: the usual "确定"
  std::string cancel_label;  // empty: the usual "取消"
  // Where the cursor is: a field's index, or -1 - n for the n-th button (OK, Cancel, then
  // the form's own). ShowForm starts there and leaves it where the user left it, so a
  // form shown again after an action goes on where it was.
  int focus = 0;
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
  // What ShowForm returns besides the actions of the form's own buttons and fields.
  static constexpr int kFormOk = 1;
  static constexpr int kFormCancel = 2;
  // Shows the form until the user presses a button (or changes a field that has an
  // action); the values entered so far are in `form`. A console that takes no input
  // answers kFormCancel.
  virtual int ShowForm(Form& form) = 0;
  // The progress of a long tool: `done` of `total` steps of `what`; an empty `what` ends
  // the display.
  virtual void ShowProgress(const std::string& what, long done, long total) = 0;
  // Readable when the user may have acted; -1 for a console that takes no input.
  virtual int InputFd() const = 0;
  // Handles the waiting input; returns the commands chosen, in order.
  virtual std::vector<int> TakeCommands() = 0;
  // True when input was already read ahead (while a box waited) and InputFd will not
  // signal it: TakeCommands should be called without waiting.
  virtual bool HasPendingInput() { return false; }
  // While a box waits, `fd` becoming readable ends the wait (a question then reads No).
  virtual void SetInterruptFd(int fd) { (void)fd; }
  // While a box or a form waits, `fd` becoming readable runs `work` and the wait goes on:
  // the server goes on serving its clients while the administrator reads or types.
  virtual void SetBackgroundWork(int fd, std::function<void()> work) {
    (void)fd;
    (void)work;
  }
  // The window's close asked for while a box or a form waits (Ctrl-C on a terminal):
  // `confirm` asks; true means the console is closing, and that box and every later one
  // end at once as cancelled (a question reads No).
  virtual void SetCloseRequest(std::function<bool()> confirm) { (void)confirm; }
  // A box is about to take the screen by itself (not by the key that chose a command):
  // the keys typed ahead of it are dropped, so none of them answers it unseen.
  virtual void DropTypedAhead() {}
};

// Draws on the process's terminal; null when the terminal cannot be set up. Only
// LC_CTYPE is taken from the environment, so number formatting stays in the C locale.
std::unique_ptr<Console> MakeTerminalConsole();
// No terminal: log lines go to standard output and boxes to standard error, in UTF-8.
std::unique_ptr<Console> MakeHeadlessConsole();

}  // namespace plat
