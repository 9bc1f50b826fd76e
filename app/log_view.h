// The log view: the console's text of recent logins and logouts, newest first. The
// view's text is the log; the server keeps no other copy of it.
#pragma once

#include <functional>
#include <string>

// The view keeps the first 3,000 bytes of its text.
inline constexpr size_t kLogViewLimit = 3000;

// The view's new text after a line is put at the top: the stamp, a blank, the line,
// "\r\n", the previous text, cut to its first 3,000 bytes (the cut may fall inside a
// double-byte character).
std::string PrependLogLine(const std::string& previous, const std::string& stamp,
                           const std::string& line);

// The log view. Main thread only.
class CServerView {
 public:
  // Told after every change: the whole text and the line just added (stamp included,
  // without its line end; empty when the text was replaced as a whole).
  using Listener = std::function<void(const std::string& text, const std::string& added)>;

  const std::string& Text() const { return text_; }
  // Replaces the whole text, as typing into the view does.
  void SetText(const std::string& text);
  // Puts `line` at the top, stamped with the current time.
  void Prepend(const std::string& line);
  void SetListener(Listener listener) { listener_ = std::move(listener); }

 private:
  std::string text_;
  Listener listener_;
};

// The process's log view, once the console window exists; null before.
CServerView* TheLogView();
void SetTheLogView(CServerView* view);

// Puts one line at the top of the log view. Main thread only; does nothing before the
// console window exists.
void AppendToLogView(const std::string& text);
