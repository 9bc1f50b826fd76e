// A console for tests: it records what the window shows and plays back the commands
// and answers of a script.
#pragma once

#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "platform/console.h"
#include "platform/wakeup.h"

class ScriptedConsole : public plat::Console {
 public:
  // Commands are chosen in this order, each when the loop next reads the console.
  void Choose(std::vector<int> commands) {
    for (int c : commands) commands_.push_back(c);
    ready_.Signal();
  }
  // Answers to the questions, in order; a question beyond them reads No.
  void Answer(std::vector<bool> answers) {
    for (bool a : answers) answers_.push_back(a);
  }

  void SetTitle(const std::string& title) override { title_ = title; }
  void SetMenu(const std::vector<plat::MenuEntry>& menu) override { menu_ = menu; }
  void ShowLog(const std::string& view, const std::string& added) override {
    view_ = view;
    if (!added.empty()) added_.push_back(added);
  }
  void MessageBox(const std::string& caption, const std::string& text) override {
    boxes_.emplace_back(caption, text);
  }
  bool AskYesNo(const std::string&, const std::string& question) override {
    questions_.push_back(question);
    if (answers_.empty()) return false;
    bool a = answers_.front();
    answers_.pop_front();
    return a;
  }
  int InputFd() const override { return ready_.fd(); }
  std::vector<int> TakeCommands() override {
    ready_.Drain();
    std::vector<int> out;
    // One command a read, so the loop goes round between them.
    if (!commands_.empty()) {
      out.push_back(commands_.front());
      commands_.pop_front();
    }
    if (!commands_.empty()) ready_.Signal();
    return out;
  }

  const std::string& title() const { return title_; }
  const std::vector<plat::MenuEntry>& menu() const { return menu_; }
  const std::string& view() const { return view_; }
  const std::vector<std::string>& added() const { return added_; }
  const std::vector<std::pair<std::string, std::string>>& boxes() const { return boxes_; }
  const std::vector<std::string>& questions() const { return questions_; }

 private:
  plat::Wakeup ready_;
  std::deque<int> commands_;
  std::deque<bool> answers_;
  std::string title_, view_;
  std::vector<plat::MenuEntry> menu_;
  std::vector<std::string> added_;
  std::vector<std::pair<std::string, std::string>> boxes_;
  std::vector<std::string> questions_;
};
