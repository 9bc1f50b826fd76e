/*
 * Carries a console over a control link, with both ends in one place. On the server's side
 * CRemoteConsole turns each console call into a message and, for boxes, questions and forms, waits
 * for the matching answer while it queues the commands that come in. On the terminal's side
 * RunAttachedConsole receives those messages, carries them out through Show on a local console and
 * sends back answers and chosen commands. The encoders and decoders are pairs that must change
 * together, as fields are known by their position alone.
 */
#include "app/remote_console.h"

#include <cstdio>
#include <deque>

#include "message/text_utils.h"
#include "platform/process.h"
#include "platform/wakeup.h"

namespace {

// The separators nest: records hold units, and one unit of a form field holds a list cut by
// kGroup. Each level therefore needs a character of its own.
constexpr char kUnit = '\x1F';    // between the fields of one message
constexpr char kRecord = '\x1E';  // after each menu entry, form field or button
constexpr char kGroup = '\x1D';   // between the items of a form's list

// A value without the separators of the channel (they are never part of a GBK text).
std::string Clean(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c != kUnit && c != kRecord && c != kGroup) out += c;
  }
  return out;
}

// An empty text gives no items at all, not one empty item.
std::vector<std::string> Fields(std::string text, char separator) {
  std::vector<std::string> out;
  while (!text.empty()) out.push_back(NextToken(text, std::string(1, separator)));
  return out;
}

// Neither part is cleaned. `a` must hold no kUnit, since Split cuts at the first; `b` may, as the
// two counts of a progress message do.
std::string Join(const std::string& a, const std::string& b) { return a + kUnit + b; }

void Split(const std::string& text, std::string* a, std::string* b) {
  // Without a separator the whole text goes to `a` and `b` is empty.
  size_t cut = text.find(kUnit);
  *a = text.substr(0, cut);
  *b = cut == std::string::npos ? std::string() : text.substr(cut + 1);
}

}  // namespace

// The order menu, submenu, label, command is the one DecodeMenu reads back.
std::string EncodeMenu(const std::vector<plat::MenuEntry>& menu) {
  std::string out;
  for (const plat::MenuEntry& e : menu) {
    out += e.menu + kUnit + e.submenu + kUnit + e.label + kUnit + FormatInt(e.command) + kRecord;
  }
  return out;
}

std::vector<plat::MenuEntry> DecodeMenu(const std::string& text) {
  std::vector<plat::MenuEntry> menu;
  std::string rest = text;
  while (!rest.empty()) {
    std::string entry = NextToken(rest, std::string(1, kRecord));
    std::string fields[4];
    for (std::string& f : fields) f = NextToken(entry, std::string(1, kUnit));
    menu.push_back(plat::MenuEntry{fields[0], fields[1], fields[2], TextToInt(fields[3])});
  }
  return menu;
}

// The first unit of a record tells its kind: H for the heading, B for a button, F for a field. A
// button "Add" with action 5 becomes B, Add and 5 with kUnit between them and kRecord at the end.
std::string EncodeForm(const plat::Form& form) {
  std::string out = "H" + std::string(1, kUnit) + Clean(form.caption) + kUnit + Clean(form.ok_label) + kUnit +
                    Clean(form.cancel_label) + kUnit + FormatInt(form.focus) + kRecord;
  for (const plat::FormButton& b : form.buttons) {
    out += "B" + std::string(1, kUnit) + Clean(b.label) + kUnit + FormatInt(b.action) + kRecord;
  }
  for (const plat::FormField& f : form.fields) {
    // One letter for each flag that is set: a typed field in upper case gives "tu", a plain one an
    // empty text.
    std::string flags = std::string(f.typed ? "t" : "") + (f.read_only ? "r" : "") + (f.upper ? "u" : "");
    std::string choices;
    // A list of one empty choice is written like a list without choices, and is read back as the
    // latter.
    for (size_t i = 0; i < f.choices.size(); ++i) choices += (i ? std::string(1, kGroup) : "") + Clean(f.choices[i]);
    out += "F" + std::string(1, kUnit) + FormatInt(static_cast<int>(f.kind)) + kUnit + flags + kUnit +
           FormatInt(f.action) + kUnit + Clean(f.label) + kUnit + Clean(f.value) + kUnit + choices + kUnit +
           Clean(f.after) + kRecord;
  }
  return out;
}

plat::Form DecodeForm(const std::string& text) {
  plat::Form form;
  std::string rest = text;
  while (!rest.empty()) {
    std::string entry = NextToken(rest, std::string(1, kRecord));
    std::string part[8];
    // Eight is the length of the longest record, F with its seven values; shorter ones leave the
    // last parts empty.
    for (std::string& p : part) p = NextToken(entry, std::string(1, kUnit));
    if (part[0] == "H") {
      form.caption = part[1];
      form.ok_label = part[2];
      form.cancel_label = part[3];
      form.focus = TextToInt(part[4]);
    } else if (part[0] == "B") {
      form.buttons.push_back(plat::FormButton{part[1], TextToInt(part[2])});
    } else if (part[0] == "F") {
      plat::FormField f;
      int kind = TextToInt(part[1]);
      // Checked before the cast, so an unknown number becomes kind 0. Note is the upper limit
      // here: a kind placed after it would also be read as 0.
      if (kind < 0 || kind > static_cast<int>(plat::FormField::Kind::Note)) kind = 0;
      f.kind = static_cast<plat::FormField::Kind>(kind);
      f.typed = part[2].find('t') != std::string::npos;
      f.read_only = part[2].find('r') != std::string::npos;
      f.upper = part[2].find('u') != std::string::npos;
      f.action = TextToInt(part[3]);
      f.label = part[4];
      f.value = part[5];
      f.choices = Fields(part[6], kGroup);
      f.after = part[7];
      form.fields.push_back(std::move(f));
    }
  }
  return form;
}

std::string EncodeFormAnswer(int action, const plat::Form& form) {
  std::string out = FormatInt(action) + kUnit + FormatInt(form.focus) + kUnit;
  // Read-only fields and notes send their values too, because the reader matches values to fields
  // by position.
  for (const plat::FormField& f : form.fields) out += Clean(f.value) + kRecord;
  return out;
}

// Fills the server's own form, so labels, choices and flags stay as the server made them; only the
// focus and the values come from the answer.
int DecodeFormAnswer(const std::string& text, plat::Form& form) {
  std::string rest = text;
  const int action = TextToInt(NextToken(rest, std::string(1, kUnit)));
  form.focus = TextToInt(NextToken(rest, std::string(1, kUnit)));
  for (plat::FormField& f : form.fields) {
    // An answer with fewer values leaves the remaining fields as they were.
    if (rest.empty()) break;
    // Cut by hand so that an empty value keeps its place: "ab", kRecord, kRecord gives "ab" to the
    // first field and an empty text to the second.
    std::string value = rest.substr(0, rest.find(kRecord));
    rest.erase(0, value.size() + 1);
    // The value is still consumed above for a field that may not change, or the next field would
    // get it.
    if (!f.read_only && f.kind != plat::FormField::Kind::Note) f.value = value;
  }
  return action;
}

// Takes over the link, which must not be null: the methods use it without a check.
CRemoteConsole::CRemoteConsole(std::unique_ptr<plat::ControlLink> link) : link_(std::move(link)) {}

void CRemoteConsole::SetTitle(const std::string& title) {
  // Once a send has failed, gone_ stays set and later calls send nothing. The loss is reported by
  // TakeCommands, not here.
  if (!gone_ && !link_->Send(control_msg::kTitle, title)) gone_ = true;
}

void CRemoteConsole::SetMenu(const std::vector<plat::MenuEntry>& menu) {
  if (!gone_ && !link_->Send(control_msg::kMenu, EncodeMenu(menu))) gone_ = true;
}

void CRemoteConsole::ShowLog(const std::string& view, const std::string&) {
  if (!gone_ && !link_->Send(control_msg::kView, view)) gone_ = true;
}

void CRemoteConsole::MessageBox(const std::string& caption, const std::string& text) {
  if (gone_ || !link_->Send(control_msg::kBox, Join(caption, text))) {
    gone_ = true;
    return;
  }
  std::string ignored;
  WaitFor(control_msg::kDismissed, &ignored);
}

bool CRemoteConsole::AskYesNo(const std::string& caption, const std::string& question) {
  if (gone_ || !link_->Send(control_msg::kQuestion, Join(caption, question))) {
    gone_ = true;
    return false;
  }
  std::string answer;
  // A wait that ends without an answer counts as No, so a lost console never confirms anything.
  return WaitFor(control_msg::kAnswer, &answer) && answer == "Y";
}

int CRemoteConsole::ShowForm(plat::Form& form) {
  if (gone_ || !link_->Send(control_msg::kForm, EncodeForm(form))) {
    gone_ = true;
    return kFormCancel;
  }
  std::string answer;
  // The form is left untouched when no answer came.
  if (!WaitFor(control_msg::kFormDone, &answer)) return kFormCancel;
  return DecodeFormAnswer(answer, form);
}

void CRemoteConsole::ShowProgress(const std::string& what, long done, long total) {
  if (gone_) return;
  if (!link_->Send(control_msg::kProgress, Join(what, FormatInt(done) + kUnit + FormatInt(total)))) gone_ = true;
}

// Commands that arrive before the answer go to pending_ in their order, for the next TakeCommands;
// other messages of a different type are dropped.
bool CRemoteConsole::WaitFor(char type, std::string* payload) {
  plat::ControlMessage msg;
  while (link_->Wait(&msg, interrupt_fd_, background_fd_, background_)) {
    if (msg.type == type) {
      *payload = msg.payload;
      // What came in behind the answer is already out of the socket: keep its commands.
      while (link_->Next(&msg)) {
        if (msg.type == control_msg::kCommand) pending_.push_back(TextToInt(msg.payload));
      }
      return true;
    }
    if (msg.type == control_msg::kCommand) pending_.push_back(TextToInt(msg.payload));
  }
  // The wait can also end with the link still open; the console then stays usable.
  if (link_->Closed()) gone_ = true;
  return false;
}

// Empties three places in turn: what the socket and the link still hold, the commands already
// queued, and, through kDropKeys, the keys waiting at the far terminal.
void CRemoteConsole::DropTypedAhead() {
  if (gone_) return;
  if (!link_->ReadAvailable()) gone_ = true;
  plat::ControlMessage msg;
  while (link_->Next(&msg)) {
  }
  pending_.clear();
  if (!gone_ && !link_->Send(control_msg::kDropKeys, std::string())) gone_ = true;
}

int CRemoteConsole::InputFd() const { return link_->fd(); }

std::vector<int> CRemoteConsole::TakeCommands() {
  if (!gone_ && !link_->ReadAvailable()) gone_ = true;
  plat::ControlMessage msg;
  // Runs even when the link has just broken, so that commands received before the break are still
  // handed out.
  while (link_->Next(&msg)) {
    if (msg.type == control_msg::kCommand) pending_.push_back(TextToInt(msg.payload));
  }
  std::vector<int> chosen;
  chosen.swap(pending_);
  // Put last, behind the commands that came before the break, and given again at each later call.
  if (gone_) chosen.push_back(kCloseWindow);
  return chosen;
}

namespace {

// Carries out one message of the server on the local console; false when the link broke.
bool Show(plat::Console& console, plat::ControlLink& link, const plat::ControlMessage& msg) {
  std::string caption, text;
  switch (msg.type) {
    case control_msg::kTitle: console.SetTitle(msg.payload); return true;
    case control_msg::kMenu: console.SetMenu(DecodeMenu(msg.payload)); return true;
    // Only the whole view travels over the link, so there is no added line to pass on.
    case control_msg::kView: console.ShowLog(msg.payload, std::string()); return true;
    case control_msg::kBox:
      Split(msg.payload, &caption, &text);
      console.MessageBox(caption, text);
      // The server waits in WaitFor for this reply. Each message that opens a box or form has to
      // send its own, or the server's call would go on waiting.
      return link.Send(control_msg::kDismissed, std::string());
    case control_msg::kQuestion:
      Split(msg.payload, &caption, &text);
      return link.Send(control_msg::kAnswer, console.AskYesNo(caption, text) ? "Y" : "N");
    case control_msg::kForm: {
      plat::Form form = DecodeForm(msg.payload);
      const int action = console.ShowForm(form);
      return link.Send(control_msg::kFormDone, EncodeFormAnswer(action, form));
    }
    case control_msg::kDropKeys: console.DropTypedAhead(); return true;
    case control_msg::kProgress: {
      std::string counts, done, total;
      Split(msg.payload, &text, &counts);
      Split(counts, &done, &total);
      console.ShowProgress(text, TextToInt(done), TextToInt(total));
      return true;
    }
    // An unknown type is passed over and does not count as a broken link.
    default: return true;
  }
}

}  // namespace

// Returns 2 when the terminal cannot be used, 1 when no server answers at `path`, and 0 once a
// connected session has ended, whichever side ended it.
int RunAttachedConsole(const std::string& path) {
  if (!plat::StdoutIsTerminal() || !plat::StdinIsTerminal()) {
    std::fprintf(stderr, "ledgerd --console: needs a terminal\n");
    return 2;
  }
  std::unique_ptr<plat::ControlLink> link = plat::ControlConnect(path);
  if (!link) {
    std::fprintf(stderr, "ledgerd --console: no server is running in this directory (%s)\n", path.c_str());
    return 1;
  }
  // Made before the console, which is given its descriptor below, and so destroyed after it.
  plat::TerminationSignals signals;
  std::unique_ptr<plat::Console> console = plat::MakeTerminalConsole();
  if (!console) {
    std::fprintf(stderr, "ledgerd --console: the terminal cannot be used\n");
    return 2;
  }
  console->SetInterruptFd(signals.fd());
  bool server_ended = false;
  bool done = false;
  // Ctrl-C in a box closes this console, as it does outside one; the box ends cancelled.
  console->SetCloseRequest([&done] {
    done = true;
    return true;
  });
  // While a box or form of the server waits here, what the server goes on showing (its
  // title, log view and progress) is shown meanwhile; anything else waits its turn.
  std::deque<plat::ControlMessage> later;
  console->SetBackgroundWork(link->fd(), [&] {
    link->ReadAvailable();
    plat::ControlMessage msg;
    while (link->Next(&msg)) {
      // As soon as one message is held back, all later ones queue behind it, even a title. After a
      // question and then a title, the title waits, so the server's order is kept.
      const bool display = later.empty() && (msg.type == control_msg::kTitle || msg.type == control_msg::kMenu ||
                                             msg.type == control_msg::kView || msg.type == control_msg::kProgress);
      if (display) {
        Show(*console, *link, msg);
      } else {
        later.push_back(std::move(msg));
      }
    }
  });
  auto next = [&](plat::ControlMessage* msg) {
    // Held messages came off the link earlier than anything still in it, so they go first.
    if (later.empty()) return link->Next(msg);
    *msg = std::move(later.front());
    later.pop_front();
    return true;
  };
  while (!done) {
    // Keys typed ahead while a box waited are already out of the terminal's descriptor.
    std::vector<int> ready;
    // The numbers are positions in the list given to WaitReadable: 0 the link, 1 the keyboard, 2
    // the signals. Held messages have already left the socket, which might not become readable
    // again, so they must not wait for it.
    if (!later.empty()) ready.push_back(0);
    else if (console->HasPendingInput()) ready.push_back(1);
    else ready = plat::WaitReadable({link->fd(), console->InputFd(), signals.fd()}, std::chrono::milliseconds(-1));
    for (int r : ready) {
      if (done) break;
      if (r == 2) done = true;
      if (r == 0) {
        link->ReadAvailable();
        plat::ControlMessage msg;
        // `done` is tested for each message because Ctrl-C in a box sets it while Show is running.
        while (!done && next(&msg)) {
          if (!Show(*console, *link, msg)) server_ended = done = true;
        }
        // Looked at after the loop, so that the server's last messages are still shown.
        if (link->Closed()) server_ended = done = true;
      }
      if (r == 1) {
        for (int command : console->TakeCommands()) {
          // Closing ends this console only: nothing is sent for it, and the commands chosen after
          // it are dropped.
          if (command == plat::Console::kCloseWindow) {
            done = true;
            break;
          }
          if (!link->Send(control_msg::kCommand, FormatInt(command))) server_ended = done = true;
        }
      }
    }
    // Also catches a signal that came while a box held up the loop.
    if (signals.Arrived()) done = true;
  }
  // The console gives up the terminal before the closing line is printed.
  console.reset();
  if (server_ended) std::fprintf(stderr, "ledgerd --console: the server has ended the connection\n");
  return 0;
}
