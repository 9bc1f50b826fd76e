// A queue taken from its front whose room stays while it is small.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

// A queue that fills and empties again makes and frees nothing: where a deque's blocks
// would be made by the thread that queues and freed by the one that takes, the two
// contending for the maker's heap, this room stays with the queue. The room of a queue
// that was long goes as it shortens.
template <class T, std::size_t kKeptRoom>
class FrontQueue {
 public:
  bool empty() const { return head_ == items_.size(); }
  std::size_t size() const { return items_.size() - head_; }
  T& front() { return items_[head_]; }
  void push_back(T&& item) { items_.push_back(std::move(item)); }
  void pop_front() {
    items_[head_] = T{};
    if (++head_ == items_.size()) {
      clear();
    } else if (head_ >= kKeptRoom && head_ * 2 >= items_.size()) {
      // What was taken leaves the front once it is as much as what is still queued.
      items_.erase(items_.begin(), items_.begin() + static_cast<std::ptrdiff_t>(head_));
      head_ = 0;
      if (items_.capacity() > 4 * items_.size()) items_.shrink_to_fit();
    }
  }
  void clear() {
    items_.clear();
    head_ = 0;
    if (items_.capacity() > kKeptRoom) std::vector<T>().swap(items_);
  }
  const T* begin() const { return items_.data() + head_; }
  const T* end() const { return items_.data() + items_.size(); }
  // The room it holds, in items.
  std::size_t room() const { return items_.capacity(); }

 private:
  std::vector<T> items_;
  std::size_t head_ = 0;  // the first not yet taken
};
