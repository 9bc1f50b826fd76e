#include "platform/db/postgres/pg_statement_cache.h"

namespace plat::db::pg {

const StatementCache::Entry* StatementCache::Find(const std::string& text) {
  const auto at = index_.find(text);
  if (at == index_.end()) return nullptr;
  order_.splice(order_.begin(), order_, at->second);
  return &at->second->second;
}

std::string StatementCache::Counted(const std::string& text) {
  if (uses_.size() >= 4 * most_ && uses_.count(text) == 0) uses_.clear();
  int& uses = uses_[text];
  if (++uses < kUsesBeforeKept || name_none_) return std::string();
  // Names that wait to be deallocated count as kept: none is made while as many wait as
  // could be kept (a connection that stays in transactions for long).
  if (index_.size() >= most_ && dropped_.size() >= most_) return std::string();
  return "ledger_p" + std::to_string(++names_);
}

void StatementCache::Keep(const std::string& text, Entry entry) {
  uses_.erase(text);
  if (index_.count(text) != 0) return;
  while (index_.size() >= most_ && !order_.empty()) {
    dropped_.push_back(order_.back().second.name);
    index_.erase(order_.back().first);
    order_.pop_back();
  }
  order_.emplace_front(text, std::move(entry));
  index_.emplace(text, order_.begin());
}

void StatementCache::Drop(const std::string& name) {
  dropped_.push_back(name);
  for (auto it = order_.begin(); it != order_.end(); ++it) {
    if (it->second.name != name) continue;
    index_.erase(it->first);
    order_.erase(it);
    return;
  }
}

void StatementCache::Clear() {
  order_.clear();
  index_.clear();
  uses_.clear();
  dropped_.clear();
}

}  // namespace plat::db::pg
