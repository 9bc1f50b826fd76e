// The terminal front end: row 0 the title, row 1 the menu bar, the rest the log view.
// Menus drop down from the bar; boxes are drawn centred over the view and wait for
// their answer, as a modal box does. The terminal runs raw: Ctrl-C is a key (the
// window's close), not a signal that would end the server unasked.
#include <algorithm>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdint>
#include <cwchar>

#define NCURSES_WIDECHAR 1
#include <fcntl.h>
#include <ncursesw/curses.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "platform/console.h"
#include "platform/text.h"
#include "platform/wakeup.h"

namespace plat {
namespace {

// UTF-8 to code points; a malformed byte becomes U+FFFD.
std::wstring Decode(const std::string& utf8) {
  std::wstring out;
  const size_t n = utf8.size();
  for (size_t i = 0; i < n;) {
    unsigned char c = static_cast<unsigned char>(utf8[i]);
    int extra = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : -1;
    bool ok = extra >= 0 && i + static_cast<size_t>(extra) < n;
    wchar_t cp = ok ? (extra == 0 ? c : c & (0x3F >> extra)) : 0;
    for (int k = 1; ok && k <= extra; ++k) {
      unsigned char d = static_cast<unsigned char>(utf8[i + k]);
      ok = (d & 0xC0) == 0x80;
      cp = (cp << 6) | (d & 0x3F);
    }
    if (!ok) {
      out += L'\uFFFD';
      ++i;
      continue;
    }
    out += cp;
    i += static_cast<size_t>(extra) + 1;
  }
  return out;
}

std::wstring Wide(const std::string& gbk) { return Decode(GbkToUtf8(gbk)); }

// Code points to UTF-8.
std::string Encode(const std::wstring& text) {
  std::string out;
  for (wchar_t wc : text) {
    uint32_t c = static_cast<uint32_t>(wc);
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

std::string Narrow(const std::wstring& text) { return Utf8ToGbk(Encode(text)); }

int CharWidth(wchar_t c) {
  int w = wcwidth(c);
  return w < 0 ? 1 : w;
}

int TextWidth(const std::wstring& s) {
  int w = 0;
  for (wchar_t c : s) w += CharWidth(c);
  return w;
}

// Writes at most `width` columns of `s` at (y, x); control characters show as blanks.
void Put(int y, int x, const std::wstring& s, int width) {
  if (width <= 0 || y < 0 || y >= LINES) return;
  int used = 0;
  for (wchar_t c : s) {
    if (c < 0x20 || c == 0x7F) c = L' ';
    int w = CharWidth(c);
    if (used + w > width) break;
    if (wcwidth(c) < 0) c = L'?';
    mvaddnwstr(y, x + used, &c, 1);
    used += w;
  }
}

void Fill(int y, int x, int width) {
  for (int i = 0; i < width; ++i) mvaddch(y, x + i, ' ');
}

constexpr wint_t kCtrlC = 3;

// A changed window size arrives as SIGWINCH, which only says so on this pipe: every wait
// of the console watches it, so the screen is drawn again at once, not at the next key.
int g_resize[2] = {-1, -1};

void OnResize(int) {
  const int saved = errno;
  const char b = 1;
  ssize_t n = write(g_resize[1], &b, 1);
  (void)n;
  errno = saved;
}

// Consumes the pending notices; true when there was one.
bool TakeResize() {
  char buf[64];
  bool any = false;
  while (read(g_resize[0], buf, sizeof buf) > 0) any = true;
  return any;
}

struct Item {
  std::wstring label;  // empty: separator
  int command = 0;
  std::vector<Item> sub;  // non-empty: a submenu
};

struct Menu {
  std::wstring label;
  std::vector<Item> items;
};

class TerminalConsole : public Console {
 public:
  explicit TerminalConsole(SCREEN* screen) : screen_(screen) {
    raw();
    noecho();
    keypad(stdscr, TRUE);
    nodelay(stdscr, TRUE);
    curs_set(0);
    set_escdelay(25);
    // What the server's loop waits on: the keys and the size notices together.
    input_ = epoll_create1(EPOLL_CLOEXEC);
    for (int fd : {STDIN_FILENO, g_resize[0]}) {
      epoll_event e{};
      e.events = EPOLLIN;
      e.data.fd = fd;
      epoll_ctl(input_, EPOLL_CTL_ADD, fd, &e);
    }
    Draw();
  }
  ~TerminalConsole() override {
    endwin();
    delscreen(screen_);
    signal(SIGWINCH, SIG_DFL);
    close(input_);
    close(g_resize[0]);
    close(g_resize[1]);
    g_resize[0] = g_resize[1] = -1;
  }

  void SetTitle(const std::string& title) override {
    title_ = Wide(title);
    Draw();
  }

  void SetMenu(const std::vector<MenuEntry>& entries) override {
    menus_.clear();
    std::vector<std::string> names;
    for (const MenuEntry& e : entries) {
      size_t m = 0;
      while (m < names.size() && names[m] != e.menu) ++m;
      if (m == names.size()) {
        names.push_back(e.menu);
        menus_.push_back(Menu{Wide(e.menu), {}});
      }
      std::vector<Item>& items = menus_[m].items;
      Item item{Wide(e.label), e.command, {}};
      if (e.submenu.empty()) {
        items.push_back(item);
        continue;
      }
      std::wstring sub = Wide(e.submenu);
      size_t s = 0;
      while (s < items.size() && !(items[s].label == sub && !items[s].sub.empty())) ++s;
      if (s == items.size()) items.push_back(Item{sub, 0, {}});
      items[s].sub.push_back(item);
    }
    open_ = -1;
    Draw();
  }

  void ShowLog(const std::string& view, const std::string&) override {
    view_.clear();
    std::wstring text = Wide(view);
    std::wstring line;
    for (size_t i = 0; i < text.size(); ++i) {
      wchar_t c = text[i];
      if (c == L'\r' || c == L'\n') {
        view_.push_back(line);
        line.clear();
        if (c == L'\r' && i + 1 < text.size() && text[i + 1] == L'\n') ++i;
      } else {
        line += c;
      }
    }
    if (!line.empty()) view_.push_back(line);
    Draw();
  }

  void MessageBox(const std::string& caption, const std::string& text) override {
    Modal(caption, text, false);
  }

  bool AskYesNo(const std::string& caption, const std::string& question) override {
    return Modal(caption, question, true);
  }

  int ShowForm(Form& form) override;

  void ShowProgress(const std::string& what, long done, long total) override {
    progress_ = Wide(what);
    done_ = done;
    total_ = total;
    Draw();
  }

  int InputFd() const override { return input_; }

  std::vector<int> TakeCommands() override {
    std::vector<int> chosen;
    if (TakeResize()) Resize();
    wint_t key;
    int kind;
    // Stops at the first command chosen: the keys typed after it belong to whatever
    // box that command opens.
    while (chosen.empty() && (kind = get_wch(&key)) != ERR) {
      bool function_key = kind == KEY_CODE_YES;
      if (function_key && key == KEY_RESIZE) {
        Resize();
        continue;
      }
      if (!function_key && key == kCtrlC) {
        open_ = -1;
        chosen.push_back(kCloseWindow);
      } else if (open_ < 0) {
        TopKey(key, function_key, &chosen);
      } else {
        MenuKey(key, function_key, &chosen);
      }
    }
    Draw();
    return chosen;
  }

  bool HasPendingInput() override {
    wint_t key;
    int kind = get_wch(&key);
    if (kind == ERR) return false;
    if (kind == KEY_CODE_YES) ungetch(static_cast<int>(key));
    else unget_wch(static_cast<wchar_t>(key));
    return true;
  }

  void SetInterruptFd(int fd) override { interrupt_ = fd; }
  void SetBackgroundWork(int fd, std::function<void()> work) override {
    background_fd_ = fd;
    background_ = std::move(work);
  }
  void SetCloseRequest(std::function<bool()> confirm) override { close_request_ = std::move(confirm); }

  void DropTypedAhead() override {
    flushinp();
    open_ = -1;
    sub_ = -1;
  }

 private:
  void TopKey(wint_t key, bool function_key, std::vector<int>* chosen) {
    if (function_key && key == KEY_F(10)) {
      Open(0);
    } else if (function_key && key == KEY_F(1)) {
      chosen->push_back(kHelp);
    } else if (!function_key && key >= L'1' && key <= L'9') {
      Open(static_cast<int>(key - L'1'));
    } else if (!function_key && (key == L'q' || key == L'Q')) {
      chosen->push_back(kCloseWindow);
    }
  }

  void MenuKey(wint_t key, bool function_key, std::vector<int>* chosen) {
    std::vector<Item>& items = sub_ >= 0 ? Current()[sel_].sub : Current();
    int& pos = sub_ >= 0 ? sub_ : sel_;
    if (function_key) {
      switch (key) {
        case KEY_UP: pos = Step(items, pos, -1); break;
        case KEY_DOWN: pos = Step(items, pos, +1); break;
        case KEY_LEFT:
          if (sub_ >= 0) sub_ = -1;
          else Open((open_ + static_cast<int>(menus_.size()) - 1) % static_cast<int>(menus_.size()));
          break;
        case KEY_RIGHT:
          if (sub_ < 0 && !items[pos].sub.empty()) sub_ = Step(items[pos].sub, -1, +1);
          else Open((open_ + 1) % static_cast<int>(menus_.size()));
          break;
        case KEY_ENTER: Choose(items, pos, chosen); break;
        case KEY_F(10): open_ = -1; break;
        default: break;
      }
      return;
    }
    if (key == L'\n' || key == L'\r' || key == L' ') {
      Choose(items, pos, chosen);
    } else if (key == 27) {  // Esc
      if (sub_ >= 0) sub_ = -1;
      else open_ = -1;
    } else if (key >= L'1' && key <= L'9') {
      Open(static_cast<int>(key - L'1'));
    }
  }

  void Choose(std::vector<Item>& items, int pos, std::vector<int>* chosen) {
    if (pos < 0 || pos >= static_cast<int>(items.size())) return;
    if (!items[pos].sub.empty()) {
      sub_ = Step(items[pos].sub, -1, +1);
      return;
    }
    chosen->push_back(items[pos].command);
    open_ = -1;
  }

  static int Step(const std::vector<Item>& items, int pos, int dir) {
    int n = static_cast<int>(items.size());
    for (int k = 0; k < n; ++k) {
      pos = ((pos + dir) % n + n) % n;
      if (!items[pos].label.empty()) return pos;
    }
    return 0;
  }

  void Open(int menu) {
    if (menu < 0 || menu >= static_cast<int>(menus_.size())) return;
    open_ = menu;
    sub_ = -1;
    sel_ = Step(menus_[menu].items, -1, +1);
  }

  std::vector<Item>& Current() { return menus_[open_].items; }

  int MenuColumn(int menu) const {
    int x = 1;
    for (int i = 0; i < menu; ++i) x += TextWidth(std::to_wstring(i + 1) + L" " + menus_[i].label) + 3;
    return x;
  }

  void DrawList(int y, int x, const std::vector<Item>& items, int selected) {
    int width = 2;
    for (const Item& it : items) width = std::max(width, TextWidth(it.label) + (it.sub.empty() ? 2 : 4));
    width = std::min(width + 2, COLS - x);
    Cover(y, static_cast<int>(items.size()));
    for (size_t i = 0; i < items.size(); ++i) {
      int row = y + static_cast<int>(i);
      if (row >= LINES) break;
      const Item& it = items[i];
      if (static_cast<int>(i) == selected) attron(A_REVERSE);
      Fill(row, x, width);
      if (it.label.empty()) {
        mvhline(row, x + 1, ACS_HLINE, width - 2);
      } else {
        Put(row, x + 1, it.label, width - 2);
        if (!it.sub.empty()) mvaddch(row, x + width - 2, '>');
      }
      if (static_cast<int>(i) == selected) attroff(A_REVERSE);
    }
  }

  // The rows a menu or a box lies on in the frame being drawn.
  void Cover(int y, int rows) {
    for (int r = std::max(0, y); r < y + rows && r < static_cast<int>(covered_.size()); ++r) covered_[r] = 1;
  }

  // The window without any box: title, menu bar, log view, progress, open menu.
  void Paint() {
    covered_.assign(static_cast<size_t>(std::max(0, LINES)), 0);
    erase();
    attron(A_REVERSE);
    Fill(0, 0, COLS);
    Put(0, 1, title_, COLS - 2);
    attroff(A_REVERSE);
    int x = 1;
    for (size_t i = 0; i < menus_.size(); ++i) {
      std::wstring label = std::to_wstring(i + 1) + L" " + menus_[i].label;
      if (static_cast<int>(i) == open_) attron(A_REVERSE);
      Put(1, x, label, COLS - x);
      if (static_cast<int>(i) == open_) attroff(A_REVERSE);
      x += TextWidth(label) + 3;
    }
    Put(1, x + 2, L"F1 帮助  F10 菜单  q 关闭", COLS - x - 2);
    for (size_t i = 0; i < view_.size() && static_cast<int>(i) + 2 < LINES; ++i) {
      Put(static_cast<int>(i) + 2, 0, view_[i], COLS);
    }
    if (!progress_.empty() && LINES > 3) DrawProgress(LINES - 1);
    if (open_ >= 0) {
      int mx = MenuColumn(open_);
      DrawList(2, mx, Current(), sel_);
      if (sub_ >= 0) {
        int w = 2;
        for (const Item& it : Current()) w = std::max(w, TextWidth(it.label) + 4);
        DrawList(2 + sel_, mx + w + 2, Current()[sel_].sub, sub_);
      }
    }
  }

  // Shows the frame. The rows that a menu or box lay on in the frame before are written
  // out whole: where a box covered half of a double-width character, the terminal has
  // lost the whole character, while the library would only write the half it changed.
  void Present() {
    for (size_t r = 0; r < shown_covered_.size() && static_cast<int>(r) < LINES; ++r) {
      if (shown_covered_[r]) wredrawln(stdscr, static_cast<int>(r), 1);
    }
    refresh();
    shown_covered_ = covered_;
  }

  void Draw() {
    Paint();
    Present();
  }

  // The terminal's new size: the library takes it and the next frame is drawn in full.
  void Resize() {
    winsize ws{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) {
      resize_term(ws.ws_row, ws.ws_col);
    }
    clearok(curscr, TRUE);
  }

  // The first row a box may use: below the title and the menu bar, when there is room.
  static int BoxTop() { return LINES >= 12 ? 2 : 0; }

  // The bottom line: what runs, a bar of its share done and the count.
  void DrawProgress(int y) {
    std::wstring count = L" " + std::to_wstring(done_) + L"/" + std::to_wstring(total_);
    int text_width = std::min(TextWidth(progress_), COLS / 2);
    int bar = std::max(0, COLS - text_width - TextWidth(count) - 5);
    attron(A_REVERSE);
    Fill(y, 0, COLS);
    Put(y, 1, progress_, text_width);
    attroff(A_REVERSE);
    int x = text_width + 2;
    long filled = total_ > 0 ? std::min<long>(bar, std::max<long>(0, done_) * bar / total_) : 0;
    mvaddch(y, x, '[');
    for (int i = 0; i < bar; ++i) mvaddch(y, x + 1 + i, i < filled ? '#' : '.');
    mvaddch(y, x + 1 + bar, ']');
    Put(y, x + 2 + bar, count, COLS - x - 2 - bar);
  }

  // Waits for a key or the interrupt, running the background work whenever it is due:
  // 1 for a key, 0 when the box is to be drawn again (after background work or a new
  // size), -1 for the interrupt or a console that is closing.
  int WaitKey() {
    if (closing_) return -1;
    std::vector<int> fds = {STDIN_FILENO, interrupt_, background_ ? background_fd_ : -1, g_resize[0]};
    int result = 1;
    for (int r : WaitReadable(fds, std::chrono::milliseconds(-1))) {
      if (r == 1) return -1;
      if (r == 2) {
        background_();
        result = 0;
      }
      if (r == 3 && TakeResize()) {
        Resize();
        result = 0;
      }
    }
    return closing_ ? -1 : result;
  }

  // Ctrl-C while a box waits: the window's close, asked by whoever listens. True when the
  // console is closing, so the box is to end as cancelled.
  bool CloseAsked() {
    if (!close_request_ || asking_close_) return asking_close_;
    asking_close_ = true;
    const bool closing = close_request_();
    asking_close_ = false;
    if (closing) closing_ = true;
    return closing_;
  }

  // A centred box over the view. A question has the buttons Yes and No (y, n, Enter for
  // the selected one, Tab or the arrows to move); a message box has OK.
  bool Modal(const std::string& caption, const std::string& text, bool question) {
    if (closing_) return false;
    std::vector<std::wstring> lines;
    std::wstring all = Wide(text), line;
    for (wchar_t c : all) {
      if (c == L'\n') {
        lines.push_back(line);
        line.clear();
      } else if (c != L'\r') {
        line += c;
      }
    }
    lines.push_back(line);
    std::wstring head = Wide(caption);
    if (head.empty()) head = title_;
    bool yes = true;
    for (;;) {
      std::wstring buttons = question ? (yes ? L"[是(Y)]  否(N) " : L" 是(Y)  [否(N)]") : L"[确定]";
      int width = std::max(TextWidth(buttons), TextWidth(head));
      for (const std::wstring& l : lines) width = std::max(width, TextWidth(l));
      width = std::min(width + 4, COLS);
      int height = static_cast<int>(lines.size()) + 4;
      const int top = BoxTop();
      int y = std::max(0, top + (LINES - top - height) / 2), x = std::max(0, (COLS - width) / 2);
      if (y + height > LINES) y = std::max(0, LINES - height);
      Paint();
      Cover(y, height);
      for (int r = 0; r < height; ++r) Fill(y + r, x, width);
      attron(A_BOLD);
      mvhline(y, x, ACS_HLINE, width);
      mvhline(y + height - 1, x, ACS_HLINE, width);
      Put(y, x + 2, head, width - 4);
      attroff(A_BOLD);
      for (size_t i = 0; i < lines.size(); ++i) Put(y + 1 + static_cast<int>(i), x + 2, lines[i], width - 4);
      Put(y + height - 2, x + (width - TextWidth(buttons)) / 2, buttons, width);
      Present();

      wint_t key;
      int kind;
      const bool shown_yes = yes;
      bool redraw = false;
      while (!redraw && (kind = get_wch(&key)) != ERR) {
        if (kind == KEY_CODE_YES) {
          if (key == KEY_RESIZE) {
            Resize();
            redraw = true;
          }
          if (question && (key == KEY_LEFT || key == KEY_RIGHT)) yes = !yes;
          if (key == KEY_ENTER) {
            Draw();
            return !question || yes;
          }
          continue;
        }
        if (key == kCtrlC) {
          if (CloseAsked()) {
            Draw();
            return false;
          }
          redraw = true;
          continue;
        }
        if (key == L'\n' || key == L'\r' || (!question && key == L' ')) {
          Draw();
          return !question || yes;
        }
        if (question && key == L'\t') yes = !yes;
        if (question && (key == L'y' || key == L'Y')) {
          Draw();
          return true;
        }
        if ((question && (key == L'n' || key == L'N')) || key == 27) {
          Draw();
          return false;
        }
      }
      if (redraw || yes != shown_yes) continue;  // show the moved selection before waiting
      // Keys typed ahead may already sit in the library's buffer: read those first,
      // then wait for more.
      if (WaitKey() < 0) {
        Draw();
        return false;
      }
    }
  }

  SCREEN* screen_;
  int input_ = -1;  // epoll over the keys and the size notices
  std::wstring title_;
  std::wstring progress_;
  long done_ = 0, total_ = 0;
  std::vector<Menu> menus_;
  std::vector<std::wstring> view_;
  int open_ = -1;  // the dropped-down menu, -1 when none
  int sel_ = 0;    // its selected item
  int sub_ = -1;   // the selected item of the open submenu, -1 when none is open
  int interrupt_ = -1;
  int background_fd_ = -1;
  std::function<void()> background_;
  std::function<bool()> close_request_;
  bool asking_close_ = false;  // the close question itself is up
  bool closing_ = false;       // the close was confirmed: every box ends at once
  std::vector<char> covered_;        // rows under a menu or box in the frame being drawn
  std::vector<char> shown_covered_;  // the same for the frame on the screen
};

// The form as a centred box: one row per field (label, then its value), then the buttons,
// as many rows of them as the width needs. A form taller than the room below the menu bar
// scrolls its fields so that the focused one is in sight. Tab and the arrows Up and Down
// move between the fields and buttons; Left and Right step through a list; Space ticks a
// check box; Enter presses the button under the cursor, on a field the OK button; Esc is
// Cancel; Ctrl-C asks to close the window.
int TerminalConsole::ShowForm(Form& form) {
  if (closing_) return kFormCancel;
  struct Slot {
    int field = -1;   // index into the form's fields, or -1 for a button
    int action = 0;   // the button's action
    std::wstring label;
  };
  const std::wstring ok = form.ok_label.empty() ? std::wstring(L"确定") : Wide(form.ok_label);
  const std::wstring cancel = form.cancel_label.empty() ? std::wstring(L"取消") : Wide(form.cancel_label);
  std::vector<std::wstring> values;
  std::vector<std::wstring> labels;
  std::vector<std::wstring> afters;
  for (const FormField& f : form.fields) {
    values.push_back(Wide(f.value));
    labels.push_back(Wide(f.label));
    afters.push_back(Wide(f.after));
  }
  std::vector<Slot> slots;
  for (size_t i = 0; i < form.fields.size(); ++i) {
    const FormField& f = form.fields[i];
    if (f.kind != FormField::Kind::Note && !f.read_only) slots.push_back(Slot{static_cast<int>(i), 0, {}});
  }
  const size_t first_button = slots.size();
  slots.push_back(Slot{-1, kFormOk, ok});
  slots.push_back(Slot{-1, kFormCancel, cancel});
  for (const FormButton& b : form.buttons) slots.push_back(Slot{-1, b.action, Wide(b.label)});
  size_t focus = 0;
  if (form.focus < 0) {
    focus = std::min(slots.size() - 1, first_button + static_cast<size_t>(-1 - form.focus));
  } else {
    while (focus < first_button && slots[focus].field < form.focus) ++focus;
  }
  int scroll = 0;  // the first field row shown

  auto finish = [&](int action) {
    for (size_t i = 0; i < form.fields.size(); ++i) form.fields[i].value = Narrow(values[i]);
    form.focus = focus < first_button ? slots[focus].field : -1 - static_cast<int>(focus - first_button);
    Draw();
    return action;
  };
  auto step_choice = [&](size_t field, int dir) {
    const FormField& f = form.fields[field];
    if (f.choices.empty()) return false;
    int n = static_cast<int>(f.choices.size());
    int at = -1;
    for (int k = 0; k < n; ++k) {
      if (Wide(f.choices[static_cast<size_t>(k)]) == values[field]) at = k;
    }
    at = at < 0 ? (dir > 0 ? 0 : n - 1) : ((at + dir) % n + n) % n;
    values[field] = Wide(f.choices[static_cast<size_t>(at)]);
    return true;
  };

  for (;;) {
    // Layout: the width, the button rows, then the height and the fields in sight.
    const std::wstring head = Wide(form.caption);
    int label_width = 0;
    for (size_t i = 0; i < form.fields.size(); ++i) {
      if (form.fields[i].kind != FormField::Kind::Note) label_width = std::max(label_width, TextWidth(labels[i]));
    }
    int buttons_width = 0;
    for (size_t k = first_button; k < slots.size(); ++k) buttons_width += TextWidth(slots[k].label) + 4;
    int width = std::max({TextWidth(head) + 4, buttons_width + 4, label_width + 44});
    for (size_t i = 0; i < form.fields.size(); ++i) {
      if (form.fields[i].kind == FormField::Kind::Note) width = std::max(width, TextWidth(labels[i]) + 4);
    }
    width = std::min(width, COLS);
    // Each button at its row and column inside the box.
    std::vector<int> button_row(slots.size(), 0), button_col(slots.size(), 0);
    int button_rows = 1;
    {
      const int room = std::max(1, width - 4);
      std::vector<size_t> row_start = {first_button};
      int used = 0;
      for (size_t k = first_button; k < slots.size(); ++k) {
        const int w = TextWidth(slots[k].label) + 2;
        if (used > 0 && used + w > room) {
          ++button_rows;
          row_start.push_back(k);
          used = 0;
        }
        button_row[k] = button_rows - 1;
        button_col[k] = used;
        used += w + 2;
      }
      // Each row centred on its own.
      row_start.push_back(slots.size());
      for (size_t r = 0; r + 1 < row_start.size(); ++r) {
        const size_t last = row_start[r + 1] - 1;
        const int row_width = button_col[last] + TextWidth(slots[last].label) + 2;
        const int shift = std::max(0, (room - row_width) / 2);
        for (size_t k = row_start[r]; k <= last; ++k) button_col[k] += 2 + shift;
      }
    }
    const int rows = static_cast<int>(form.fields.size());
    const int top = BoxTop();
    const int room_height = LINES - top;
    int shown = std::min(rows, std::max(1, room_height - 4 - button_rows));
    const int height = shown + 4 + button_rows;
    if (slots[focus].field >= 0) {
      const int row = slots[focus].field;
      if (focus == 0) scroll = 0;  // the notes above the first field with it
      if (row < scroll) scroll = row;
      if (row >= scroll + shown) scroll = row - shown + 1;
    }
    scroll = std::max(0, std::min(scroll, rows - shown));
    int y = std::max(0, top + (room_height - height) / 2);
    if (y + height > LINES) y = std::max(0, LINES - height);
    const int x = std::max(0, (COLS - width) / 2);
    const int value_x = x + 2 + label_width + 2;
    const int value_width = std::max(1, x + width - 2 - value_x);

    Paint();
    Cover(y, height);
    for (int r = 0; r < height; ++r) Fill(y + r, x, width);
    attron(A_BOLD);
    mvhline(y, x, ACS_HLINE, width);
    mvhline(y + height - 1, x, ACS_HLINE, width);
    Put(y, x + 2, head, width - 4);
    attroff(A_BOLD);
    // Arrows on the frame where fields lie out of sight.
    if (scroll > 0) mvaddch(y, x + width - 3, ACS_UARROW);
    if (scroll + shown < rows) mvaddch(y + 2 + shown, x + width - 3, ACS_DARROW);
    for (int r = 0; r < shown; ++r) {
      const size_t i = static_cast<size_t>(scroll + r);
      const FormField& f = form.fields[i];
      const int row = y + 2 + r;
      if (f.kind == FormField::Kind::Note) {
        Put(row, x + 2, labels[i], width - 4);
        continue;
      }
      Put(row, x + 2, labels[i], label_width);
      std::wstring text;
      switch (f.kind) {
        case FormField::Kind::Password: text.assign(values[i].size(), L'*'); break;
        case FormField::Kind::Check: text = values[i] == L"1" ? L"[x]" : L"[ ]"; break;
        case FormField::Kind::Choice: text = values[i] + (f.read_only ? L"" : L" <>"); break;
        default: text = values[i]; break;
      }
      // A text behind the value takes the end of the row; the value keeps what it needs.
      int area = value_width;
      if (!afters[i].empty()) {
        int wanted = TextWidth(text) + 2;
        for (const std::string& c : f.choices) wanted = std::max(wanted, TextWidth(Wide(c)) + 5);
        area = std::max(1, std::min(value_width - TextWidth(afters[i]) - 1, wanted));
      }
      // A long value shows its end, where typing goes on.
      while (TextWidth(text) > area && !text.empty()) text.erase(0, 1);
      const bool focused = slots[focus].field == static_cast<int>(i);
      if (focused) attron(A_REVERSE);
      Fill(row, value_x, area);
      Put(row, value_x, text, area);
      if (focused) attroff(A_REVERSE);
      if (!afters[i].empty()) Put(row, value_x + area + 1, afters[i], value_width - area - 1);
    }
    const int buttons_y = y + 3 + shown;
    for (size_t k = first_button; k < slots.size(); ++k) {
      std::wstring text = L"[" + slots[k].label + L"]";
      if (k == focus) attron(A_REVERSE);
      Put(buttons_y + button_row[k], x + button_col[k], text, width - button_col[k]);
      if (k == focus) attroff(A_REVERSE);
    }
    Present();

    wint_t key;
    int kind;
    bool changed = false;
    while (!changed && (kind = get_wch(&key)) != ERR) {
      const Slot& at = slots[focus];
      const bool on_field = at.field >= 0;
      const FormField* f = on_field ? &form.fields[static_cast<size_t>(at.field)] : nullptr;
      if (kind == KEY_CODE_YES) {
        switch (key) {
          case KEY_RESIZE: Resize(); changed = true; break;
          case KEY_DOWN: focus = (focus + 1) % slots.size(); changed = true; break;
          case KEY_UP:
          case KEY_BTAB: focus = (focus + slots.size() - 1) % slots.size(); changed = true; break;
          case KEY_LEFT:
          case KEY_RIGHT:
            if (f != nullptr && f->kind == FormField::Kind::Choice &&
                step_choice(static_cast<size_t>(at.field), key == KEY_RIGHT ? 1 : -1)) {
              if (f->action != 0) return finish(f->action);
            } else if (!on_field) {
              focus = (focus + (key == KEY_RIGHT ? 1 : slots.size() - 1)) % slots.size();
            }
            changed = true;
            break;
          case KEY_BACKSPACE:
            if (f != nullptr && f->kind != FormField::Kind::Check && !values[static_cast<size_t>(at.field)].empty() &&
                (f->kind != FormField::Kind::Choice || f->typed)) {
              values[static_cast<size_t>(at.field)].pop_back();
              changed = true;
            }
            break;
          case KEY_ENTER: return finish(on_field ? kFormOk : at.action);
          default: break;
        }
        continue;
      }
      if (key == kCtrlC) {
        if (CloseAsked()) return finish(kFormCancel);
        changed = true;
        continue;
      }
      if (key == L'\n' || key == L'\r') return finish(on_field ? kFormOk : at.action);
      if (key == 27) return finish(kFormCancel);
      if (key == L'\t') {
        focus = (focus + 1) % slots.size();
        changed = true;
        continue;
      }
      if (f == nullptr) continue;
      std::wstring& value = values[static_cast<size_t>(at.field)];
      if (f->kind == FormField::Kind::Check) {
        if (key == L' ') {
          value = value == L"1" ? L"0" : L"1";
          // A box whose click the dialog follows ends the form with its action.
          if (f->action != 0) return finish(f->action);
          changed = true;
        }
        continue;
      }
      if (key == 127 || key == 8) {
        if (!value.empty() && (f->kind != FormField::Kind::Choice || f->typed)) value.pop_back();
        changed = true;
        continue;
      }
      if (key < 0x20 || (f->kind == FormField::Kind::Choice && !f->typed)) continue;
      wchar_t c = static_cast<wchar_t>(key);
      if (f->upper && c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - L'a' + L'A');
      value += c;
      changed = true;
    }
    if (changed) continue;
    const int waited = WaitKey();
    if (waited < 0) return finish(kFormCancel);
  }
}

}  // namespace

std::unique_ptr<Console> MakeTerminalConsole() {
  // Characters only: numbers keep being written in the C locale.
  std::setlocale(LC_CTYPE, "");
  SCREEN* screen = newterm(nullptr, stdout, stdin);
  if (screen == nullptr) return nullptr;
  set_term(screen);
  if (pipe2(g_resize, O_CLOEXEC | O_NONBLOCK) != 0) {
    endwin();
    delscreen(screen);
    return nullptr;
  }
  // After the library's set-up, which would otherwise put its own handler in place.
  struct sigaction sa {};
  sa.sa_handler = OnResize;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGWINCH, &sa, nullptr);
  return std::make_unique<TerminalConsole>(screen);
}

}  // namespace plat
