#include "app/log_view.h"

#include <new>

#include "message/text_utils.h"

namespace {
CServerView* g_view = nullptr;
}

std::string PrependLogLine(const std::string& previous, const std::string& stamp,
                           const std::string& line) {
  std::string text;
  text.reserve(stamp.size() + line.size() + 3 + previous.size());
  text += stamp;
  text += ' ';
  text += line;
  text += "\r\n";
  text += previous;
  if (text.size() > kLogViewLimit) text.resize(kLogViewLimit);
  return text;
}

void CServerView::SetText(const std::string& text) {
  text_ = text;
  if (listener_) listener_(text_, std::string());
}

void CServerView::Prepend(const std::string& line) {
  std::string added;
  try {
    std::string stamp = NowStamp();
    std::string text = PrependLogLine(text_, stamp, line);
    added = stamp + " " + line;
    text_.swap(text);
  } catch (const std::bad_alloc&) {
    // Without room for the stamped text the line is shown as it came and the view keeps
    // its text: a log line never ends the process.
    if (listener_) listener_(text_, line);
    return;
  }
  if (listener_) listener_(text_, added);
}

CServerView* TheLogView() { return g_view; }
void SetTheLogView(CServerView* view) { g_view = view; }

void AppendToLogView(const std::string& text) {
  if (g_view != nullptr) g_view->Prepend(text);
}
