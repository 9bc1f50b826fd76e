// A queue taken from its front, in chunks of fixed room that it uses again.
#pragma once

#include <cstddef>
#include <iterator>
#include <type_traits>
#include <utility>

// The queue keeps its items in chunks of kChunk, and the chunks that its front empties
// serve its back next: a queue that fills and empties again makes and frees nothing,
// where a deque's blocks would be made by the thread that queues and freed by the one
// that takes, the two contending for the maker's heap. It keeps up to kSpares emptied
// chunks, and lets go those past them, so that what it holds stays within kSpares + 2
// chunks of what it queues (the spares, and the parts of its front's and back's chunks
// that hold nothing).
template <class T, std::size_t kChunk, std::size_t kSpares>
class FrontQueue {
  // A move that throws would leave a place counted as an item.
  static_assert(std::is_nothrow_move_assignable_v<T>, "items move without throwing");
  struct Chunk {
    T items[kChunk];
    Chunk* next = nullptr;
  };

 public:
  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = T;
    using difference_type = std::ptrdiff_t;
    using pointer = const T*;
    using reference = const T&;
    const_iterator() = default;
    reference operator*() const { return chunk_->items[at_]; }
    pointer operator->() const { return &chunk_->items[at_]; }
    const_iterator& operator++() {
      --left_;
      if (++at_ == kChunk) {
        chunk_ = chunk_->next;
        at_ = 0;
      }
      return *this;
    }
    bool operator==(const const_iterator& other) const { return left_ == other.left_; }
    bool operator!=(const const_iterator& other) const { return left_ != other.left_; }

   private:
    friend class FrontQueue;
    const_iterator(const Chunk* chunk, std::size_t at, std::size_t left) : chunk_(chunk), at_(at), left_(left) {}
    const Chunk* chunk_ = nullptr;
    std::size_t at_ = 0;
    std::size_t left_ = 0;  // the items from here to the end
  };

  FrontQueue() = default;
  FrontQueue(FrontQueue&& other) noexcept { TakeFrom(other); }
  FrontQueue& operator=(FrontQueue&& other) noexcept {
    if (this != &other) {
      clear();
      TakeFrom(other);
    }
    return *this;
  }
  FrontQueue(const FrontQueue&) = delete;
  FrontQueue& operator=(const FrontQueue&) = delete;
  ~FrontQueue() { clear(); }

  bool empty() const { return size_ == 0; }
  std::size_t size() const { return size_; }
  T& front() { return head_->items[head_at_]; }

  void push_back(T&& item) {
    if (tail_ == nullptr) {
      head_ = tail_ = Fresh();
      head_at_ = tail_at_ = 0;
    } else if (tail_at_ == kChunk) {
      tail_->next = Fresh();
      tail_ = tail_->next;
      tail_at_ = 0;
    }
    tail_->items[tail_at_] = std::move(item);
    ++tail_at_;
    ++size_;
  }

  // Lets the front item go at once (what it held with it).
  void pop_front() {
    head_->items[head_at_] = T{};
    ++head_at_;
    if (--size_ == 0) {
      // Its one chunk is filled again from its start.
      head_at_ = tail_at_ = 0;
    } else if (head_at_ == kChunk) {
      Chunk* done = head_;
      head_ = head_->next;
      head_at_ = 0;
      if (spares_ < kSpares) {
        done->next = spare_;
        spare_ = done;
        ++spares_;
      } else {
        delete done;
      }
    }
  }

  // Lets every item and all the room go.
  void clear() {
    Free(head_);
    Free(spare_);
    head_ = tail_ = spare_ = nullptr;
    head_at_ = tail_at_ = size_ = spares_ = 0;
  }

  const_iterator begin() const { return const_iterator(head_, head_at_, size_); }
  const_iterator end() const { return const_iterator(); }

  // The room it holds, in items.
  std::size_t room() const {
    std::size_t chunks = spares_;
    for (const Chunk* c = head_; c != nullptr; c = c->next) ++chunks;
    return chunks * kChunk;
  }

 private:
  Chunk* Fresh() {
    if (spare_ == nullptr) return new Chunk();
    Chunk* taken = spare_;
    spare_ = taken->next;
    taken->next = nullptr;
    --spares_;
    return taken;
  }
  static void Free(Chunk* c) {
    while (c != nullptr) {
      Chunk* next = c->next;
      delete c;
      c = next;
    }
  }
  void TakeFrom(FrontQueue& other) {
    head_ = std::exchange(other.head_, nullptr);
    tail_ = std::exchange(other.tail_, nullptr);
    spare_ = std::exchange(other.spare_, nullptr);
    head_at_ = std::exchange(other.head_at_, 0);
    tail_at_ = std::exchange(other.tail_at_, 0);
    size_ = std::exchange(other.size_, 0);
    spares_ = std::exchange(other.spares_, 0);
  }

  Chunk* head_ = nullptr;  // the front's chunk
  Chunk* tail_ = nullptr;  // the back's
  Chunk* spare_ = nullptr;  // the emptied ones, for the back's next, in a list
  std::size_t head_at_ = 0;  // the front item in head_
  std::size_t tail_at_ = 0;  // the room after the back item in tail_
  std::size_t size_ = 0;
  std::size_t spares_ = 0;  // in spare_'s list
};
