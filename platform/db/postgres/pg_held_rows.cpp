// The rows that the PostgreSQL engine holds back to write them together (pg_held_rows.h).
#include "platform/db/postgres/pg_held_rows.h"

#include <exception>
#include <utility>

#include "platform/db/postgres/postgres_session.h"

namespace plat::db::pg {

std::string HeldRows::Key(const UpsertForm& form, const std::vector<Value>& params) {
  std::string key;
  for (size_t i = 0; i < form.key_count && i < params.size(); ++i) {
    std::string text = params[i].AsText();
    text.erase(text.find_last_not_of(' ') + 1);
    key += text;
    key += '\0';
  }
  return key;
}

bool HeldRows::WriteFirst(const UpsertForm& form, const std::string& key) const {
  // The head names the table and its columns, which make the rest of the form.
  const bool same_form = held_.rows > 0 && held_.form.head == form.head;
  return held_.rows > 0 && (!same_form || held_.rows == kMostHeld || held_.keys.count(key) > 0);
}

void HeldRows::Hold(const UpsertForm& form, const std::vector<Value>& params, std::string key) {
  if (held_.rows == 0) held_.form = form;
  held_.params.insert(held_.params.end(), params.begin(), params.end());
  held_.keys.insert(std::move(key));
  ++held_.rows;
}

void HeldRows::Write(const std::function<void()>& usable, const WriteRows& write) {
  if (held_.rows == 0) return;
  Held held = std::move(held_);
  held_ = Held{};
  const size_t width = held.params.size() / held.rows;
  try {
    usable();
    size_t done = 0;
    for (size_t chunk = kMostHeld; done < held.rows; chunk /= 2) {
      for (; held.rows - done >= chunk; done += chunk) {
        const auto first = held.params.begin() + static_cast<std::ptrdiff_t>(done * width);
        std::vector<Value> params(first, first + static_cast<std::ptrdiff_t>(chunk * width));
        const long changed = write(held.form, chunk, std::move(params));
        odbc::CheckHeldWrite(held.form, chunk, changed);
      }
    }
  } catch (const std::exception& e) {
    // The rows are gone from the hold: whatever failed, the transaction must not commit.
    if (failure_.empty()) failure_ = e.what();
    throw;
  }
}

}  // namespace plat::db::pg
