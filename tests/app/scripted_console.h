// A console for tests: it records what the window shows and plays back the commands
// and answers of a script.
#pragma once

#include <deque>
#include <functional>
#include <map>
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

  // How the next form is filled in: the fields named by their labels get the values,
  // then `action` is pressed. A form beyond the script is cancelled.
  using FormFiller = std::function<int(plat::Form& form)>;
  void Fill(FormFiller filler) { fillers_.push_back(std::move(filler)); }
  void Fill(std::map<std::string, std::string> values, int action = kFormOk) {
    Fill([values, action](plat::Form& form) {
      for (plat::FormField& f : form.fields) {
        auto v = values.find(f.label);
        if (v != values.end()) f.value = v->second;
      }
      return action;
    });
  }

  // The next form is left as it is and `action` pressed.
  void Press(int action = kFormOk) {
    Fill([action](plat::Form&) { return action; });
  }

  int ShowForm(plat::Form& form) override {
    forms_.push_back(form);
    if (fillers_.empty()) return kFormCancel;
    FormFiller filler = std::move(fillers_.front());
    fillers_.pop_front();
    return filler(form);
  }
  void ShowProgress(const std::string& what, long done, long total) override {
    progress_.push_back({what, done, total});
  }

  void SetTitle(const std::string& title) override {
    title_ = title;
    titles_.push_back(title);
  }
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
  // Each drop of the keys typed ahead is noted with the number of boxes shown before it.
  void DropTypedAhead() override { drops_.push_back(boxes_.size()); }
  void SetCloseRequest(std::function<bool()> confirm) override { close_request_ = std::move(confirm); }
  // Ctrl-C while a box waits: whether the console is then closing (false without a listener).
  bool RequestClose() { return close_request_ && close_request_(); }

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
  // Every title shown, in order.
  const std::vector<std::string>& titles() const { return titles_; }
  const std::vector<plat::MenuEntry>& menu() const { return menu_; }
  const std::string& view() const { return view_; }
  const std::vector<std::string>& added() const { return added_; }
  const std::vector<std::pair<std::string, std::string>>& boxes() const { return boxes_; }
  void ClearBoxes() { boxes_.clear(); }
  const std::vector<std::string>& questions() const { return questions_; }
  // Every form as it was shown, before it was filled in.
  const std::vector<plat::Form>& forms() const { return forms_; }
  struct Progress {
    std::string what;
    long done, total;
  };
  const std::vector<Progress>& progress() const { return progress_; }
  size_t fills_left() const { return fillers_.size(); }
  const std::vector<size_t>& drops() const { return drops_; }

 private:
  plat::Wakeup ready_;
  std::deque<int> commands_;
  std::deque<bool> answers_;
  std::string title_, view_;
  std::vector<std::string> titles_;
  std::vector<plat::MenuEntry> menu_;
  std::vector<std::string> added_;
  std::vector<std::pair<std::string, std::string>> boxes_;
  std::vector<std::string> questions_;
  std::deque<FormFiller> fillers_;
  std::vector<plat::Form> forms_;
  std::vector<Progress> progress_;
  std::vector<size_t> drops_;
  std::function<bool()> close_request_;
};
