// An ordered list guarded by its own lock, iterated over snapshots.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "Exceptions/Exception.h"
#include "Helpers/TypeName.h"

namespace qvd {

struct ListEnd {};

// Walks a snapshot of a list taken when the iterator was made; later changes of the
// list are not seen. Class elements (held by shared pointer) are the same objects
// as in the list.
template <class T>
class ListIterator {
 public:
  explicit ListIterator(std::vector<T> elements)
      : elements_(std::make_shared<const std::vector<T>>(std::move(elements))) {}

  std::optional<T> next() {
    if (iterator_ >= static_cast<std::int64_t>(elements_->size())) return std::nullopt;
    return (*elements_)[static_cast<std::size_t>(iterator_++)];
  }

  // Range-for support.
  const T& operator*() const { return (*elements_)[static_cast<std::size_t>(iterator_)]; }
  ListIterator& operator++() {
    ++iterator_;
    return *this;
  }
  bool operator!=(ListEnd) const {
    return iterator_ < static_cast<std::int64_t>(elements_->size());
  }

 private:
  std::int64_t iterator_ = 0;
  std::shared_ptr<const std::vector<T>> elements_;
};

// The system's ordered collection. Changes (add, insert, each element of
// insertRange, removeAt), the whole of select and the copy of an iteration snapshot
// take the list's own non-recursive lock; count and element reads do not, so a list
// must not change on one thread while another reads it that way. A position
// outside the valid range throws ArgumentOutOfRangeException.
template <class T>
class List {
 public:
  List() = default;
  explicit List(const std::vector<T>& array) { insertRange(0, array); }
  // Takes over the elements of an array that nothing else holds.
  explicit List(std::vector<T>&& array) : elements_(std::move(array)) {}
  List(std::initializer_list<T> elements) : List(std::vector<T>(elements)) {}
  List(const List& other) : elements_(other.toArray()) {}
  List(List&& other) noexcept : elements_(std::move(other.elements_)) {}
  List& operator=(const List& other) {
    if (this != &other) {
      auto copy = other.toArray();
      std::lock_guard guard(lock_);
      elements_ = std::move(copy);
    }
    return *this;
  }
  List& operator=(List&& other) noexcept {
    if (this == &other) return *this;
    std::lock_guard guard(lock_);
    elements_ = std::move(other.elements_);
    return *this;
  }

  std::int64_t count() const { return static_cast<std::int64_t>(elements_.size()); }

  std::string description() const { return std::string("List[") + TypeName<T>::value + "]"; }

  void add(T element) {
    std::lock_guard guard(lock_);
    elements_.push_back(std::move(element));
  }

  void insert(std::int64_t position, T element) {
    std::lock_guard guard(lock_);
    check(position, count(), "insert");
    elements_.insert(elements_.begin() + position, std::move(element));
  }

  void insertRange(std::int64_t position, const List& other) {
    const std::int64_t n = other.count();
    for (std::int64_t i = 0; i < n; ++i) insert(position + i, other[i]);
  }

  void insertRange(std::int64_t position, const std::vector<T>& other) {
    for (std::size_t i = 0; i < other.size(); ++i) {
      insert(position + static_cast<std::int64_t>(i), other[i]);
    }
  }

  void removeAt(std::int64_t position) {
    std::lock_guard guard(lock_);
    check(position, count() - 1, "removeAt");
    elements_.erase(elements_.begin() + position);
  }

  T operator[](std::int64_t position) const {
    check(position, count() - 1, "subscript");
    return elements_[static_cast<std::size_t>(position)];
  }

  T last() const { return (*this)[count() - 1]; }

  std::vector<T> toArray() const { return elements_; }
  // The elements in place, read without the lock like count and element reads: valid
  // while the list neither changes nor goes.
  std::span<const T> elements() const { return elements_; }

  ListIterator<T> makeIterator() const {
    std::lock_guard guard(lock_);
    return ListIterator<T>(elements_);
  }
  ListIterator<T> begin() const { return makeIterator(); }
  ListEnd end() const { return {}; }

  // A new list of f applied to each element in order. Holds this list's lock for
  // the whole walk, so f must not call an operation of this list that locks.
  template <class F>
  auto select(F f) const -> List<std::decay_t<decltype(f(std::declval<const T&>()))>> {
    std::lock_guard guard(lock_);
    List<std::decay_t<decltype(f(std::declval<const T&>()))>> result;
    for (const T& element : elements_) result.add(f(element));
    return result;
  }

  friend bool operator==(const List& a, const List& b) { return a.toArray() == b.toArray(); }

 private:
  static void check(std::int64_t position, std::int64_t last, const char* operation) {
    if (position < 0 || position > last) {
      throw ArgumentOutOfRangeException(std::string("List.") + operation + "(" +
                                        std::to_string(position) + ") out of range");
    }
  }

  mutable std::mutex lock_;
  std::vector<T> elements_;
};

}  // namespace qvd
