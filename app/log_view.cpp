#include "app/log_view.h"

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
  std::string stamp = NowStamp();
  text_ = PrependLogLine(text_, stamp, line);
  if (listener_) listener_(text_, stamp + " " + line);
}

CServerView* TheLogView() { return g_view; }
void SetTheLogView(CServerView* view) { g_view = view; }

void AppendToLogView(const std::string& text) {
  if (g_view != nullptr) g_view->Prepend(text);
}
