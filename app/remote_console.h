// Consoles attached over the control channel. On the server a CRemoteConsole stands for
// one attached console; `ledgerd --console` runs the other end on its own terminal.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/control.h"

// The server's side of one attached console: what the window shows goes over the link,
// and the commands, answers and dismissed boxes come back.
class CRemoteConsole : public plat::Console {
 public:
  explicit CRemoteConsole(std::unique_ptr<plat::ControlLink> link);

  void SetTitle(const std::string& title) override;
  void SetMenu(const std::vector<plat::MenuEntry>& menu) override;
  void ShowLog(const std::string& view, const std::string& added) override;
  // Both wait for the other end's answer, as a modal box does; a console that goes
  // away answers No.
  void MessageBox(const std::string& caption, const std::string& text) override;
  bool AskYesNo(const std::string& caption, const std::string& question) override;
  // Waits for the filled-in form; a console that goes away answers Cancel.
  int ShowForm(plat::Form& form) override;
  void ShowProgress(const std::string& what, long done, long total) override;
  int InputFd() const override;
  // The commands chosen on the attached console; kCloseWindow once it has gone.
  std::vector<int> TakeCommands() override;
  // Commands that arrived together with an answer are held until the next round.
  bool HasPendingInput() override { return !pending_.empty() || gone_; }
  void SetInterruptFd(int fd) override { interrupt_fd_ = fd; }
  void SetBackgroundWork(int fd, std::function<void()> work) override {
    background_fd_ = fd;
    background_ = std::move(work);
  }
  // The commands sent so far are dropped, and the other end drops the keys it holds.
  void DropTypedAhead() override;

 private:
  bool WaitFor(char type, std::string* payload);

  std::unique_ptr<plat::ControlLink> link_;
  std::vector<int> pending_;  // commands that came while a box waited
  int interrupt_fd_ = -1;
  int background_fd_ = -1;
  std::function<void()> background_;
  bool gone_ = false;
};

// `ledgerd --console`: attaches to the server whose control socket is at `path` and
// shows its window on this process's terminal until the console is closed (which
// leaves the server running) or the server ends. Returns the exit code.
int RunAttachedConsole(const std::string& path);

// The channel's message types.
namespace control_msg {
inline constexpr char kTitle = 'T';     // server: the title
inline constexpr char kMenu = 'M';      // server: the menu
inline constexpr char kView = 'V';      // server: the log view's text
inline constexpr char kBox = 'B';       // server: a message box (caption, 0x1F, text)
inline constexpr char kQuestion = 'Q';  // server: a Yes/No question (caption, 0x1F, text)
inline constexpr char kCommand = 'C';   // console: a chosen command, in decimal
inline constexpr char kDismissed = 'K'; // console: the box was closed
inline constexpr char kAnswer = 'A';    // console: "Y" or "N"
inline constexpr char kForm = 'F';      // server: a form to fill in (EncodeForm)
inline constexpr char kFormDone = 'D';  // console: the action and the values (EncodeFormAnswer)
inline constexpr char kProgress = 'P';  // server: a tool's progress (what, 0x1F, done, 0x1F, total)
inline constexpr char kDropKeys = 'X';  // server: drop the keys typed ahead (a box comes by itself)
}  // namespace control_msg

// The menu's wire form, and back.
std::string EncodeMenu(const std::vector<plat::MenuEntry>& menu);
std::vector<plat::MenuEntry> DecodeMenu(const std::string& text);

// A form's wire form, and back; the answer: the action and the values of the fields.
std::string EncodeForm(const plat::Form& form);
plat::Form DecodeForm(const std::string& text);
std::string EncodeFormAnswer(int action, const plat::Form& form);
// Puts the answered values into `form` (fields beyond the answer keep theirs); the action.
int DecodeFormAnswer(const std::string& text, plat::Form& form);
