#include "platform/db/sqlite/sqlite_builtins.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <vector>

namespace plat::db {

namespace {

constexpr size_t kNone = static_cast<size_t>(-1);

// A byte 10xxxxxx, which SQLite takes as the continuation of the character before it.
bool Continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// The value bits that SQLite takes from a lead byte 11xxxxxx: those after its run of ones,
// none of 0xFE and 0xFF.
constexpr uint32_t LeadBits(uint32_t b) {
  return b < 0xE0   ? b - 0xC0
         : b < 0xF0 ? b - 0xE0
         : b < 0xF8 ? b - 0xF0
         : b < 0xFC ? b - 0xF8
         : b < 0xFE ? b - 0xFC
                    : 0;
}

// One character of a NUL-terminated text as SQLite reads UTF-8 (sqlite3Utf8Read), which
// takes any bytes: a byte below 0xC0 is a character of its own value; a lead byte takes
// every continuation byte after it, however many (the value wraps at 32 bits); a value
// below 0x80, a surrogate and U+FFFE/U+FFFF read as U+FFFD. GBK texts read so too.
uint32_t ReadChar(const unsigned char*& p) {
  uint32_t c = *p++;
  if (c < 0xC0) return c;
  c = LeadBits(c);
  while (Continuation(*p)) c = (c << 6) + (*p++ & 0x3Fu);
  if (c < 0x80 || (c & 0xFFFFF800u) == 0xD800 || (c & 0xFFFFFFFEu) == 0xFFFE) c = 0xFFFD;
  return c;
}

// The bytes of the character at `p` as SQLite steps over one (SQLITE_SKIP_UTF8).
const unsigned char* SkipChar(const unsigned char* p) {
  if (*p++ >= 0xC0) {
    while (Continuation(*p)) ++p;
  }
  return p;
}

int Limit(sqlite3_context* ctx, int id) { return sqlite3_limit(sqlite3_context_db_handle(ctx), id, -1); }

struct ValueFree {
  void operator()(sqlite3_value* v) const { sqlite3_value_free(v); }
};
using ValueCopy = std::unique_ptr<sqlite3_value, ValueFree>;

// ---- instr(X, Y) ----

// The 1-based place of the first `needle` in `hay`, 0 when there is none. In a text (not
// two blobs) the place counts characters as SQLite does: every byte that is no
// continuation byte begins one, and a needle is looked for only where one begins (or at
// the very start). Linear: memmem.
int FirstPlace(const unsigned char* hay, int n_hay, const unsigned char* needle, int n_needle, bool text) {
  if (n_needle > n_hay) return 0;
  if (text && Continuation(needle[0])) {
    // A needle that starts inside a character can only be found at the very start.
    return std::memcmp(hay, needle, static_cast<size_t>(n_needle)) == 0 ? 1 : 0;
  }
  const void* found = memmem(hay, static_cast<size_t>(n_hay), needle, static_cast<size_t>(n_needle));
  if (found == nullptr) return 0;
  const int at = static_cast<int>(static_cast<const unsigned char*>(found) - hay);
  if (!text) return at + 1;
  int place = 1;
  for (int i = 1; i <= at; ++i) place += Continuation(hay[i]) ? 0 : 1;
  return place;
}

void Instr(sqlite3_context* ctx, int, sqlite3_value** argv) {
  const int type_hay = sqlite3_value_type(argv[0]);
  const int type_needle = sqlite3_value_type(argv[1]);
  if (type_hay == SQLITE_NULL || type_needle == SQLITE_NULL) return;
  int n_hay = sqlite3_value_bytes(argv[0]);
  int n_needle = sqlite3_value_bytes(argv[1]);
  if (n_needle <= 0) return sqlite3_result_int(ctx, 1);
  const unsigned char* hay = nullptr;
  const unsigned char* needle = nullptr;
  bool text = true;
  ValueCopy hay_copy, needle_copy;
  if (type_hay == SQLITE_BLOB && type_needle == SQLITE_BLOB) {
    hay = static_cast<const unsigned char*>(sqlite3_value_blob(argv[0]));
    needle = static_cast<const unsigned char*>(sqlite3_value_blob(argv[1]));
    text = false;
  } else if (type_hay != SQLITE_BLOB && type_needle != SQLITE_BLOB) {
    hay = sqlite3_value_text(argv[0]);
    needle = sqlite3_value_text(argv[1]);
  } else {
    // A blob and a text: both as texts, on copies, so that the arguments keep their form.
    hay_copy.reset(sqlite3_value_dup(argv[0]));
    if (hay_copy == nullptr || (hay = sqlite3_value_text(hay_copy.get())) == nullptr) {
      return sqlite3_result_error_nomem(ctx);
    }
    n_hay = sqlite3_value_bytes(hay_copy.get());
    needle_copy.reset(sqlite3_value_dup(argv[1]));
    if (needle_copy == nullptr || (needle = sqlite3_value_text(needle_copy.get())) == nullptr) {
      return sqlite3_result_error_nomem(ctx);
    }
    n_needle = sqlite3_value_bytes(needle_copy.get());
  }
  if (needle == nullptr || (n_hay > 0 && hay == nullptr)) return sqlite3_result_error_nomem(ctx);
  CallSteps steps(ctx);
  if (steps.Add(int64_t{n_hay} + n_needle)) return ResultStopped(ctx);
  sqlite3_result_int(ctx, FirstPlace(hay, n_hay, needle, n_needle, text));
}

// ---- replace(X, Y, Z) ----

// The bytes of a replace's result, handed to SQLite without a copy.
class ReplaceOutput {
 public:
  explicit ReplaceOutput(size_t capacity)
      : data_(static_cast<char*>(sqlite3_malloc64(capacity))), capacity_(data_ != nullptr ? capacity : 0) {}
  ~ReplaceOutput() { sqlite3_free(data_); }
  ReplaceOutput(const ReplaceOutput&) = delete;
  ReplaceOutput& operator=(const ReplaceOutput&) = delete;

  bool ok() const { return data_ != nullptr; }
  bool Append(const void* bytes, size_t n) {
    if (size_ + n > capacity_) {
      const size_t capacity = std::max(size_ + n, capacity_ * 2);
      char* grown = static_cast<char*>(sqlite3_realloc64(data_, capacity));
      if (grown == nullptr) return false;
      data_ = grown;
      capacity_ = capacity;
    }
    if (n > 0) std::memcpy(data_ + size_, bytes, n);
    size_ += n;
    return true;
  }
  void Result(sqlite3_context* ctx) {
    sqlite3_result_text64(ctx, data_, size_, sqlite3_free, SQLITE_UTF8);
    data_ = nullptr;
  }

 private:
  char* data_;
  size_t capacity_, size_ = 0;
};

// Every Y in X, from the left and not overlapping, replaced by Z; bytes, not characters.
void Replace(sqlite3_context* ctx, int, sqlite3_value** argv) {
  const unsigned char* str = sqlite3_value_text(argv[0]);
  if (str == nullptr) return;
  const int64_t n_str = sqlite3_value_bytes(argv[0]);
  const unsigned char* pattern = sqlite3_value_text(argv[1]);
  if (pattern == nullptr) return;
  // An empty Y (or one that begins with NUL) gives X itself, of whatever type.
  if (pattern[0] == 0) return sqlite3_result_value(ctx, argv[0]);
  const int64_t n_pattern = sqlite3_value_bytes(argv[1]);
  const unsigned char* rep = sqlite3_value_text(argv[2]);
  if (rep == nullptr) return;
  const int64_t n_rep = sqlite3_value_bytes(argv[2]);
  const int64_t limit = Limit(ctx, SQLITE_LIMIT_LENGTH);
  // SQLite allocates X's length and a byte before it looks: an X at the limit is too big.
  if (n_str + 1 > limit) return sqlite3_result_error_toobig(ctx);
  CallSteps steps(ctx);
  ReplaceOutput out(static_cast<size_t>(n_str) + 1);
  if (!out.ok()) return sqlite3_result_error_nomem(ctx);
  int64_t out_bytes = n_str, i = 0;
  while (i + n_pattern <= n_str) {
    const void* found = memmem(str + i, static_cast<size_t>(n_str - i), pattern, static_cast<size_t>(n_pattern));
    const int64_t at = found != nullptr ? static_cast<const unsigned char*>(found) - str : n_str;
    if (steps.Add(at - i + n_pattern)) return ResultStopped(ctx);
    if (found == nullptr) break;
    if (n_rep > n_pattern) {
      out_bytes += n_rep - n_pattern;
      if (out_bytes > limit) return sqlite3_result_error_toobig(ctx);
    }
    if (!out.Append(str + i, static_cast<size_t>(at - i)) || !out.Append(rep, static_cast<size_t>(n_rep))) {
      return sqlite3_result_error_nomem(ctx);
    }
    i = at + n_pattern;
  }
  if (!out.Append(str + i, static_cast<size_t>(n_str - i))) return sqlite3_result_error_nomem(ctx);
  out.Result(ctx);
}

// ---- glob(P, X) ----

// A GLOB pattern read as SQLite reads it (patternCompare): * any run of characters, ? one
// character, [...] one character of a class, anything else itself (as its value: two
// malformed sequences that both read as U+FFFD are the same character).
class GlobPattern {
 public:
  enum Kind : uint8_t { Star, AnyOne, Literal, Class, Nothing };
  struct Element {
    Kind kind;
    uint32_t value;  // the character of a Literal, the index of a Class
  };

  void Parse(const unsigned char* p) {
    elements_.clear();
    classes_.clear();
    ranges_.clear();
    for (;;) {
      const uint32_t c = ReadChar(p);
      if (c == 0) return;
      if (c == '*') {
        elements_.push_back({Star, 0});
      } else if (c == '?') {
        elements_.push_back({AnyOne, 0});
      } else if (c == '[') {
        if (!ParseClass(p)) {
          // A class that the pattern ends in: it matches no character, and nothing after it
          // is read.
          elements_.push_back({Nothing, 0});
          return;
        }
        elements_.push_back({Class, static_cast<uint32_t>(classes_.size() - 1)});
      } else {
        elements_.push_back({Literal, c});
      }
    }
  }

  const std::vector<Element>& elements() const { return elements_; }

  // Whether `e` (no Star) takes the character `c`; a class costs a step per member.
  bool Takes(const Element& e, uint32_t c, CallSteps& steps) const {
    switch (e.kind) {
      case AnyOne:
        return true;
      case Literal:
        return e.value == c;
      case Class: {
        const ClassDef& k = classes_[e.value];
        steps.Add(k.count);
        bool seen = false;
        for (uint32_t i = k.first; i < k.first + k.count; ++i) {
          seen = seen || (ranges_[i].low <= c && c <= ranges_[i].high);
        }
        return seen != k.invert;
      }
      default:
        return false;
    }
  }

 private:
  struct ClassDef {
    uint32_t first, count;
    bool invert;
  };
  struct Range {
    uint32_t low, high;
  };

  // The class after '[': ^ first inverts it, ] first is a member, a-z a range (a - that
  // ends the class or follows a range is a member). False when the pattern ends first.
  bool ParseClass(const unsigned char*& p) {
    ClassDef k{static_cast<uint32_t>(ranges_.size()), 0, false};
    uint32_t c = ReadChar(p);
    if (c == '^') {
      k.invert = true;
      c = ReadChar(p);
    }
    if (c == ']') {
      ranges_.push_back({']', ']'});
      c = ReadChar(p);
    }
    uint32_t prior = 0;
    while (c != 0 && c != ']') {
      if (c == '-' && *p != ']' && *p != 0 && prior > 0) {
        c = ReadChar(p);
        ranges_.push_back({prior, c});
        prior = 0;
      } else {
        ranges_.push_back({c, c});
        prior = c;
      }
      c = ReadChar(p);
    }
    if (c == 0) return false;
    k.count = static_cast<uint32_t>(ranges_.size()) - k.first;
    classes_.push_back(k);
    return true;
  }

  std::vector<Element> elements_;
  std::vector<ClassDef> classes_;
  std::vector<Range> ranges_;
};

enum class Outcome { Match, NoMatch, Stopped };

// The first place at or after `from` where the characters `needle` stand in `text`, or
// kNone (Knuth-Morris-Pratt: linear).
size_t FindRun(const std::vector<uint32_t>& needle, const std::vector<uint32_t>& text, size_t from, CallSteps& steps,
               bool& stopped) {
  thread_local std::vector<size_t> border;
  const size_t m = needle.size();
  border.assign(m, 0);
  for (size_t i = 1, k = 0; i < m; ++i) {
    while (k > 0 && needle[i] != needle[k]) k = border[k - 1];
    if (needle[i] == needle[k]) ++k;
    border[i] = k;
  }
  stopped = steps.Add(static_cast<int64_t>(m));
  for (size_t i = from, k = 0; i < text.size() && !stopped; ++i) {
    while (k > 0 && text[i] != needle[k]) k = border[k - 1];
    if (text[i] == needle[k]) ++k;
    if (k == m) return i + 1 - m;
    stopped = steps.Add();
  }
  return kNone;
}

// Whether `text` matches the pattern. The elements between two stars each take one
// character, so a star needs to give back only to the last star before (the classic
// one-backtrack matching, within text x pattern steps; SQLite's recursion with its
// NOWILDCARDMATCH cut gives the same answers). The elements after the last star must take
// the text's last characters; a run of plain characters between two stars is looked for
// in linear time.
Outcome GlobMatch(const GlobPattern& pattern, const std::vector<uint32_t>& text, CallSteps& steps) {
  const auto& e = pattern.elements();
  const size_t m = e.size(), n = text.size();
  thread_local std::vector<uint32_t> run;
  size_t p = 0, t = 0;
  // The elements after the last star passed, where they are tried and how many they are.
  size_t span = kNone, span_at = 0, span_size = 0;
  for (;;) {
    if (steps.Add()) return Outcome::Stopped;
    if (p < m && e[p].kind == GlobPattern::Star) {
      while (p < m && e[p].kind == GlobPattern::Star) ++p;
      size_t end = p;
      bool plain = true;
      for (; end < m && e[end].kind != GlobPattern::Star; ++end) plain = plain && e[end].kind == GlobPattern::Literal;
      const size_t size = end - p;
      if (n - t < size) return Outcome::NoMatch;
      if (end == m) {
        for (size_t i = 0; i < size; ++i) {
          if (!pattern.Takes(e[p + i], text[n - size + i], steps)) return Outcome::NoMatch;
        }
        return steps.Add(static_cast<int64_t>(size)) ? Outcome::Stopped : Outcome::Match;
      }
      if (plain) {
        run.clear();
        for (size_t i = p; i < end; ++i) run.push_back(e[i].value);
        bool stopped = false;
        const size_t at = FindRun(run, text, t, steps, stopped);
        if (stopped) return Outcome::Stopped;
        if (at == kNone) return Outcome::NoMatch;
        t = at + size;
        p = end;
        continue;
      }
      span = p;
      span_at = t;
      span_size = size;
      continue;
    }
    if (p < m && t < n && pattern.Takes(e[p], text[t], steps)) {
      ++p;
      ++t;
      continue;
    }
    if (p == m && t == n) return Outcome::Match;
    if (span == kNone) return Outcome::NoMatch;
    // The star before them takes one character more.
    ++span_at;
    if (n - span_at < span_size) return Outcome::NoMatch;
    p = span;
    t = span_at;
  }
}

// Whether the blobs that LIKE and GLOB see match nothing (SQLITE_LIKE_DOESNT_MATCH_BLOBS, as
// Debian builds the library).
bool GlobSkipsBlobs() {
  static const bool skips = sqlite3_compileoption_used("LIKE_DOESNT_MATCH_BLOBS") != 0;
  return skips;
}

// X GLOB P, called as glob(P, X). Both are read up to their first NUL byte.
void Glob(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (GlobSkipsBlobs() && (sqlite3_value_type(argv[0]) == SQLITE_BLOB || sqlite3_value_type(argv[1]) == SQLITE_BLOB)) {
    return sqlite3_result_int(ctx, 0);
  }
  if (sqlite3_value_bytes(argv[0]) > Limit(ctx, SQLITE_LIMIT_LIKE_PATTERN_LENGTH)) {
    return sqlite3_result_error(ctx, "LIKE or GLOB pattern too complex", -1);
  }
  const unsigned char* pattern_text = sqlite3_value_text(argv[0]);
  const unsigned char* subject = sqlite3_value_text(argv[1]);
  if (pattern_text == nullptr || subject == nullptr) return;
  thread_local GlobPattern pattern;
  thread_local std::vector<uint32_t> text;
  CallSteps steps(ctx);
  pattern.Parse(pattern_text);
  text.clear();
  while (*subject != 0) text.push_back(ReadChar(subject));
  if (steps.Add(static_cast<int64_t>(text.size() + pattern.elements().size()))) return ResultStopped(ctx);
  const Outcome outcome = GlobMatch(pattern, text, steps);
  // A long call's buffers are not kept for the thread's later calls.
  if (text.capacity() > (size_t{1} << 20)) std::vector<uint32_t>().swap(text);
  if (outcome == Outcome::Stopped) return ResultStopped(ctx);
  sqlite3_result_int(ctx, outcome == Outcome::Match ? 1 : 0);
}

// ---- trim(X[, Y]), ltrim, rtrim ----

// The characters of a trim's set as SQLite splits it (SQLITE_SKIP_UTF8: a lead byte
// with the continuation bytes after it, or one byte), each with its place in the set. The
// text is trimmed by bytes: at each end the first character of the set (in the set's
// order) that the text begins or ends with is cut off, until none is.
class TrimSet {
 public:
  // A set of few characters is tried in order, as SQLite does; a larger one is looked up.
  static constexpr size_t kTriedInOrder = 32;

  TrimSet(const unsigned char* set, size_t count) : count_(count) {
    if (count_ <= kTriedInOrder) {
      for (size_t i = 0; i < count_; ++i) {
        const unsigned char* next = SkipChar(set);
        few_[i] = std::string_view(reinterpret_cast<const char*>(set), static_cast<size_t>(next - set));
        set = next;
      }
      return;
    }
    single_.fill(kNoChar);
    for (size_t i = 0; i < count_; ++i) {
      const unsigned char* next = SkipChar(set);
      const size_t bytes = static_cast<size_t>(next - set);
      if (bytes == 1) {
        if (single_[*set] == kNoChar) single_[*set] = static_cast<uint32_t>(i);
      } else {
        multi_.emplace(std::string_view(reinterpret_cast<const char*>(set), bytes), i);
        if (has_size_.size() <= bytes) has_size_.resize(bytes + 1, false);
        has_size_[bytes] = true;
        longest_ = std::max(longest_, bytes);
      }
      set = next;
    }
  }

  // The bytes that the first character of the set found at the start of `s` takes (0: none).
  size_t AtStart(std::string_view s, CallSteps& steps) const {
    if (count_ <= kTriedInOrder) {
      for (size_t i = 0; i < count_; ++i) {
        if (few_[i].size() <= s.size() && s.compare(0, few_[i].size(), few_[i]) == 0) {
          steps.Add(static_cast<int64_t>(i));
          return few_[i].size();
        }
      }
      steps.Add(static_cast<int64_t>(count_));
      return 0;
    }
    const unsigned char lead = static_cast<unsigned char>(s[0]);
    size_t best = Single(lead), best_size = 1;
    if (lead >= 0xC0 && longest_ > 1) {
      // Only a lead byte with continuation bytes after it can begin a longer character.
      const size_t most = std::min(s.size(), longest_);
      size_t size = 1;
      while (size < most && Continuation(static_cast<unsigned char>(s[size]))) {
        ++size;
        if (!has_size_[size]) continue;
        steps.Add(static_cast<int64_t>(size));
        const auto it = multi_.find(s.substr(0, size));
        if (it != multi_.end() && it->second < best) {
          best = it->second;
          best_size = size;
        }
      }
      steps.Add(static_cast<int64_t>(size));
    }
    return best == kNone ? 0 : best_size;
  }

  // The same at the end of `s`; `tail` is the count of continuation bytes that `s` ends in
  // when known (kNone: not known), kept for the next call.
  size_t AtEnd(std::string_view s, size_t& tail, CallSteps& steps) const {
    if (count_ <= kTriedInOrder) {
      for (size_t i = 0; i < count_; ++i) {
        if (few_[i].size() <= s.size() && s.compare(s.size() - few_[i].size(), few_[i].size(), few_[i]) == 0) {
          steps.Add(static_cast<int64_t>(i));
          return few_[i].size();
        }
      }
      steps.Add(static_cast<int64_t>(count_));
      return 0;
    }
    const unsigned char last = static_cast<unsigned char>(s.back());
    size_t best = Single(last), best_size = 1;
    if (Continuation(last) && longest_ > 1) {
      // A longer character at the end is the lead byte before the continuation bytes that
      // the text ends in, with all of them.
      if (tail == kNone) {
        tail = 0;
        while (tail < s.size() && Continuation(static_cast<unsigned char>(s[s.size() - 1 - tail]))) ++tail;
        steps.Add(static_cast<int64_t>(tail));
      }
      const size_t size = tail + 1;
      if (size <= s.size() && size <= longest_ && has_size_[size] &&
          static_cast<unsigned char>(s[s.size() - size]) >= 0xC0) {
        steps.Add(static_cast<int64_t>(size));
        const auto it = multi_.find(s.substr(s.size() - size));
        if (it != multi_.end() && it->second < best) {
          best = it->second;
          best_size = size;
        }
      }
    }
    if (best == kNone) return 0;
    tail = best_size == 1 && Continuation(last) && tail != kNone ? tail - 1 : kNone;
    return best_size;
  }

 private:
  static constexpr uint32_t kNoChar = UINT32_MAX;
  // The place of the one-byte character `b` in the set (kNone: not there).
  size_t Single(unsigned char b) const { return single_[b] == kNoChar ? kNone : single_[b]; }

  size_t count_;
  // Filled as far as the set goes (few_) or only for a set looked up (single_): no call pays
  // for clearing them.
  std::array<std::string_view, kTriedInOrder> few_;
  std::array<uint32_t, 256> single_;
  std::unordered_map<std::string_view, size_t> multi_;
  std::vector<bool> has_size_;
  size_t longest_ = 1;
};

enum TrimEnds { TrimLeft = 1, TrimRight = 2 };

void TrimCall(sqlite3_context* ctx, int argc, sqlite3_value** argv, int ends) {
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL) return;
  const unsigned char* in = sqlite3_value_text(argv[0]);
  if (in == nullptr) return;
  const size_t n_in = static_cast<unsigned>(sqlite3_value_bytes(argv[0]));
  const unsigned char* set = reinterpret_cast<const unsigned char*>(" ");
  size_t count = 1;
  CallSteps steps(ctx);
  if (argc > 1) {
    set = sqlite3_value_text(argv[1]);
    if (set == nullptr) return;
    count = 0;
    for (const unsigned char* z = set; *z != 0; z = SkipChar(z)) ++count;
    if (steps.Add(static_cast<int64_t>(count))) return ResultStopped(ctx);
    // SQLite allocates a pointer and a length for each character of the set.
    if (count > 0 && static_cast<int64_t>(count) * static_cast<int64_t>(sizeof(char*) + sizeof(unsigned)) >
                         Limit(ctx, SQLITE_LIMIT_LENGTH)) {
      return sqlite3_result_error_toobig(ctx);
    }
  }
  std::string_view s(reinterpret_cast<const char*>(in), n_in);
  if (count > 0) {
    const TrimSet chars(set, count);
    if (ends & TrimLeft) {
      while (!s.empty()) {
        const size_t cut = chars.AtStart(s, steps);
        if (cut == 0) break;
        s.remove_prefix(cut);
        if (steps.Add()) return ResultStopped(ctx);
      }
    }
    if (ends & TrimRight) {
      size_t tail = kNone;
      while (!s.empty()) {
        const size_t cut = chars.AtEnd(s, tail, steps);
        if (cut == 0) break;
        s.remove_suffix(cut);
        if (steps.Add()) return ResultStopped(ctx);
      }
    }
  }
  sqlite3_result_text(ctx, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
}

void Trim(sqlite3_context* ctx, int argc, sqlite3_value** argv) { TrimCall(ctx, argc, argv, TrimLeft | TrimRight); }
void LTrim(sqlite3_context* ctx, int argc, sqlite3_value** argv) { TrimCall(ctx, argc, argv, TrimLeft); }
void RTrim(sqlite3_context* ctx, int argc, sqlite3_value** argv) { TrimCall(ctx, argc, argv, TrimRight); }


// ---- printf(FORMAT, ...) ----

// The arguments after the format, taken in turn as SQLite's printf takes them: a missing one
// is 0, 0.0 or no text.
class PrintfArgs {
 public:
  PrintfArgs(sqlite3_value** argv, int argc) : argv_(argv), argc_(argc) {}
  sqlite3_int64 Int() { return used_ < argc_ ? sqlite3_value_int64(argv_[used_++]) : 0; }
  double Real() { return used_ < argc_ ? sqlite3_value_double(argv_[used_++]) : 0.0; }
  const char* Text() {
    return used_ < argc_ ? reinterpret_cast<const char*>(sqlite3_value_text(argv_[used_++])) : nullptr;
  }

 private:
  sqlite3_value** argv_;
  int argc_;
  int used_ = 0;
};

// One conversion of a format, read as SQLite reads it (sqlite3_str_vappendf): flags, a width
// (digits or *), a precision (. then digits or *), l or ll, the conversion's letter.
struct PrintfSpec {
  bool left = false, alternate = false, alternate2 = false, zero = false;
  char prefix = 0, thousands = 0;
  int width = 0, precision = -1;
  char conversion = 0;

  // The conversion as a format of SQLite's C interface, with the width and the precision
  // written out and `length` before the letter.
  std::string Format(const char* length, char letter) const {
    std::string f = "%";
    if (left) f += '-';
    if (prefix != 0) f += prefix;
    if (alternate) f += '#';
    if (alternate2) f += '!';
    if (zero) f += '0';
    if (thousands != 0) f += thousands;
    if (width > 0) f += std::to_string(width);
    if (precision >= 0) f += "." + std::to_string(precision);
    return f + length + letter;
  }
};

// Reads the conversion after a '%' at `f` (the character after it, not NUL); `f` is left on its
// last character.
PrintfSpec ReadSpec(const char*& f, PrintfArgs& args) {
  PrintfSpec spec;
  char c = *f;
  bool done = false;
  do {
    switch (c) {
      case '-': spec.left = true; break;
      case '+': spec.prefix = '+'; break;
      case ' ': spec.prefix = ' '; break;
      case '#': spec.alternate = true; break;
      case '!': spec.alternate2 = true; break;
      case '0': spec.zero = true; break;
      case ',': spec.thousands = ','; break;
      default: done = true; break;
      case 'l':
        c = *++f;
        if (c == 'l') c = *++f;
        done = true;
        break;
      case '1': case '2': case '3': case '4': case '5': case '6': case '7': case '8': case '9': {
        unsigned wx = static_cast<unsigned>(c - '0');
        while ((c = *++f) >= '0' && c <= '9') wx = wx * 10 + static_cast<unsigned>(c - '0');
        spec.width = static_cast<int>(wx & 0x7fffffffu);
        if (c != '.' && c != 'l') {
          done = true;
        } else {
          --f;
        }
        break;
      }
      case '*': {
        int width = static_cast<int>(static_cast<uint32_t>(args.Int()));
        if (width < 0) {
          spec.left = true;
          width = width >= -2147483647 ? -width : 0;
        }
        spec.width = width;
        if ((c = f[1]) != '.' && c != 'l') {
          c = *++f;
          done = true;
        }
        break;
      }
      case '.': {
        c = *++f;
        if (c == '*') {
          int precision = static_cast<int>(static_cast<uint32_t>(args.Int()));
          if (precision < 0) precision = precision >= -2147483647 ? -precision : -1;
          spec.precision = precision;
          c = *++f;
        } else {
          unsigned px = 0;
          while (c >= '0' && c <= '9') {
            px = px * 10 + static_cast<unsigned>(c - '0');
            c = *++f;
          }
          spec.precision = static_cast<int>(px & 0x7fffffffu);
        }
        if (c == 'l') {
          --f;
        } else {
          done = true;
        }
        break;
      }
    }
  } while (!done && (c = *++f) != 0);
  spec.conversion = c;
  return spec;
}

// %c as SQLite's printf makes it: the first character of the argument's text (a lead byte
// 11xxxxxx with up to three continuation bytes after it, else one byte; a NUL byte for none),
// `precision` times, in `width` counted in characters. SQLite appends the copies one by one
// even after its text has passed the cap; these stop there. The width is reckoned in 64 bits:
// a width or precision near INT_MAX, less the copies and the character's bytes, would leave an
// int's range.
void AppendChars(sqlite3_str* out, const PrintfSpec& spec, const char* text) {
  char buf[4];
  int length = 1;
  if (text != nullptr) {
    buf[0] = text[0];
    if ((static_cast<unsigned char>(buf[0]) & 0xC0) == 0xC0) {
      while (length < 4 && Continuation(static_cast<unsigned char>(text[length]))) {
        buf[length] = text[length];
        ++length;
      }
    }
  } else {
    buf[0] = 0;
  }
  // Within [-INT_MAX, INT_MAX] at each step; a count of blanks handed on is below INT_MAX.
  int64_t width = spec.width;
  const int64_t precision = spec.precision;
  if (precision > 1) {
    width -= precision - 1;
    if (width > 1 && !spec.left) {
      sqlite3_str_appendchar(out, static_cast<int>(width - 1), ' ');
      width = 0;
    }
    for (int64_t i = 1; i < precision && sqlite3_str_errcode(out) == SQLITE_OK; ++i) sqlite3_str_append(out, buf, length);
  }
  if (width > 0) {
    for (int i = 0; i < length; ++i) width += Continuation(static_cast<unsigned char>(buf[i])) ? 1 : 0;
  }
  width -= length;
  if (width > 0 && !spec.left) sqlite3_str_appendchar(out, static_cast<int>(width), ' ');
  sqlite3_str_append(out, buf, length);
  if (width > 0 && spec.left) sqlite3_str_appendchar(out, static_cast<int>(width), ' ');
}

// printf(FORMAT, ...): what SQLite's own gives (its text, or NULL when the text would pass the
// cap on texts, or for no format), each conversion made by SQLite's C interface but %c,
// which this makes itself so that a precision past the cap costs no more than the cap.
void Printf(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  if (argc < 1) return;
  const char* f = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
  if (f == nullptr) return;
  PrintfArgs args(argv + 1, argc - 1);
  sqlite3_str* out = sqlite3_str_new(sqlite3_context_db_handle(ctx));
  for (; *f != 0; ++f) {
    if (*f != '%') {
      const char* start = f;
      while (*f != 0 && *f != '%') ++f;
      sqlite3_str_append(out, start, static_cast<int>(f - start));
      if (*f == 0) break;
    }
    if (*++f == 0) {
      sqlite3_str_append(out, "%", 1);
      break;
    }
    const PrintfSpec spec = ReadSpec(f, args);
    bool stop = false;
    switch (spec.conversion) {
      case 'd': case 'i': case 'u': case 'o': case 'x': case 'X': case 'p': case 'r':
        sqlite3_str_appendf(out, spec.Format("ll", spec.conversion).c_str(), static_cast<long long>(args.Int()));
        break;
      case 'f': case 'e': case 'E': case 'g': case 'G':
        sqlite3_str_appendf(out, spec.Format("", spec.conversion).c_str(), args.Real());
        break;
      case 's': case 'z':
        sqlite3_str_appendf(out, spec.Format("", 's').c_str(), args.Text());
        break;
      case 'q': case 'Q': case 'w':
        sqlite3_str_appendf(out, spec.Format("", spec.conversion).c_str(), args.Text());
        break;
      case '%':
        sqlite3_str_appendf(out, spec.Format("", '%').c_str());
        break;
      case 'c':
        AppendChars(out, spec, args.Text());
        break;
      case 'n':
        break;  // the count of bytes so far, which SQL has nowhere to put
      default:
        stop = true;  // an unknown letter (or the end of the format) ends the text
        break;
    }
    if (stop) break;
  }
  const int n = sqlite3_str_length(out);
  char* text = sqlite3_str_finish(out);
  if (text == nullptr) return;
  sqlite3_result_text(ctx, text, n, sqlite3_free);
}

// ---- the JSON functions ----

// The user data of a stand-in: the function's name and the connection's stop.
struct JsonStandIn {
  std::string name;
  CallStop* stop;
};

// The refusal of a JSON function's call (or its aggregate's or window's steps).
void RefuseJson(sqlite3_context* ctx) {
  const auto* standin = static_cast<const JsonStandIn*>(sqlite3_user_data(ctx));
  const std::string reason = JsonRefusal(standin->name);
  if (standin->stop != nullptr) standin->stop->Refused(reason.c_str());
  sqlite3_result_error(ctx, reason.c_str(), static_cast<int>(reason.size()));
}
void RefuseJsonCall(sqlite3_context* ctx, int, sqlite3_value**) { RefuseJson(ctx); }
void RefuseJsonValue(sqlite3_context* ctx) { RefuseJson(ctx); }

// A JSON function of the library: its name, its count of arguments (-1: any) and whether it
// is an aggregate (or window) function.
struct JsonFunction {
  std::string name;
  int args;
  bool aggregate;
};

// The JSON functions of SQLite 3.40, and those that the library itself lists.
const std::vector<JsonFunction>& JsonFunctions() {
  static const std::vector<JsonFunction> kFunctions = [] {
    std::vector<JsonFunction> all = {
        {"json", 1, false},          {"json_array", -1, false},       {"json_array_length", 1, false},
        {"json_array_length", 2, false}, {"json_extract", -1, false}, {"->", 2, false},
        {"->>", 2, false},           {"json_insert", -1, false},      {"json_object", -1, false},
        {"json_patch", 2, false},    {"json_quote", 1, false},        {"json_remove", -1, false},
        {"json_replace", -1, false}, {"json_set", -1, false},         {"json_type", 1, false},
        {"json_type", 2, false},     {"json_valid", 1, false},        {"json_group_array", 1, true},
        {"json_group_object", 2, true},
    };
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_MEMORY, nullptr) == SQLITE_OK) {
      sqlite3_stmt* s = nullptr;
      if (sqlite3_prepare_v2(db, "SELECT name, narg, type FROM pragma_function_list WHERE builtin", -1, &s,
                             nullptr) == SQLITE_OK) {
        while (sqlite3_step(s) == SQLITE_ROW) {
          const char* name = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
          const char* type = reinterpret_cast<const char*>(sqlite3_column_text(s, 2));
          if (name == nullptr || !IsJsonName(name)) continue;
          all.push_back({name, sqlite3_column_int(s, 1), type != nullptr && std::strcmp(type, "s") != 0});
        }
      }
      sqlite3_finalize(s);
    }
    sqlite3_close(db);
    // Each name with any count of arguments too.
    const size_t listed = all.size();
    for (size_t i = 0; i < listed; ++i) all.push_back({all[i].name, -1, all[i].aggregate});
    std::sort(all.begin(), all.end(), [](const JsonFunction& a, const JsonFunction& b) {
      return std::tie(a.name, a.args, a.aggregate) < std::tie(b.name, b.args, b.aggregate);
    });
    all.erase(std::unique(all.begin(), all.end(),
                          [](const JsonFunction& a, const JsonFunction& b) {
                            return a.name == b.name && a.args == b.args;
                          }),
              all.end());
    return all;
  }();
  return kFunctions;
}

}  // namespace

bool IsJsonName(const char* name) {
  if (name == nullptr) return false;
  if (std::strncmp(name, "->", 2) == 0) return true;
  static constexpr char kJson[] = "json";
  for (size_t i = 0; i < 4; ++i) {
    if (std::tolower(static_cast<unsigned char>(name[i])) != kJson[i]) return false;  // also at NUL
  }
  return true;
}

std::string JsonRefusal(const std::string& name) {
  return name +
         " refused: SQLite's JSON functions read past their own parse of some malformed texts, which can end the "
         "server";
}

void RegisterJsonStandIns(sqlite3* db, CallStop* stop) {
  // Deterministic and innocuous as SQLite's own: a schema that calls one is made as before and
  // refused where it runs.
  const int flags = SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS;
  auto destroy = [](void* p) { delete static_cast<JsonStandIn*>(p); };
  for (const JsonFunction& f : JsonFunctions()) {
    auto* standin = new JsonStandIn{f.name, stop};
    if (f.aggregate) {
      sqlite3_create_window_function(db, f.name.c_str(), f.args, flags, standin, RefuseJsonCall, RefuseJsonValue,
                                     RefuseJsonValue, RefuseJsonCall, destroy);
    } else {
      sqlite3_create_function_v2(db, f.name.c_str(), f.args, flags, standin, RefuseJsonCall, nullptr, nullptr,
                                 destroy);
    }
  }
}

namespace {
}  // namespace

void RegisterStoppableBuiltins(sqlite3* db, CallStop* stop) {
  // SQLite's own are innocuous: so are these, and a schema (a view, a trigger, a CHECK, an
  // index) may call them whatever trusted_schema says.
  const int flags = SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS;
  struct Function {
    const char* name;
    int args;
    void (*fn)(sqlite3_context*, int, sqlite3_value**);
  };
  static constexpr Function kFunctions[] = {
      {"instr", 2, Instr}, {"replace", 3, Replace}, {"glob", 2, Glob},     {"trim", 1, Trim},
      {"trim", 2, Trim},   {"ltrim", 1, LTrim},     {"ltrim", 2, LTrim},   {"rtrim", 1, RTrim},
      {"rtrim", 2, RTrim}, {"printf", -1, Printf},
  };
  for (const Function& f : kFunctions) {
    sqlite3_create_function(db, f.name, f.args, flags, stop, f.fn, nullptr, nullptr);
  }
}

}  // namespace plat::db
