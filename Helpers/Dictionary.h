// A map from keys to values, without a lock, iterated over its live storage.
#pragma once

#include <cstdint>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "Helpers/TypeName.h"

namespace qvd {

// Walks the dictionary's own storage: each step reads the storage as it is at that
// moment, so a change made during a walk is seen by its later steps.
template <class K, class V>
class DictionaryIterator {
 public:
  explicit DictionaryIterator(std::shared_ptr<std::map<K, V>> elements)
      : elements_(std::move(elements)) {}

  std::optional<std::pair<K, V>> next() {
    if (iterator_ >= static_cast<std::int64_t>(elements_->size())) return std::nullopt;
    auto entry = std::next(elements_->begin(), static_cast<std::ptrdiff_t>(iterator_++));
    return *entry;
  }

 private:
  std::int64_t iterator_ = 0;
  std::shared_ptr<std::map<K, V>> elements_;
};

// The system's map. No lock: use it from one thread at a time. Keys are unique and
// compare by value; the walk order is the storage's own, not insertion order.
template <class K, class V>
class Dictionary {
 public:
  void add(K key, V value) { (*elements_)[std::move(key)] = std::move(value); }

  DictionaryIterator<K, V> makeIterator() const { return DictionaryIterator<K, V>(elements_); }

  std::string description() const {
    return std::string("Dictionary[") + TypeName<K>::value + "," + TypeName<V>::value + "]";
  }

 private:
  std::shared_ptr<std::map<K, V>> elements_ = std::make_shared<std::map<K, V>>();
};

}  // namespace qvd
