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

// A dictionary's storage, shared by the dictionary and its iterators: the entries, and
// how many changes were made to them, by which an iterator knows the storage unchanged
// since its last step.
template <class K, class V>
struct DictionaryStorage {
  std::map<K, V> entries;
  std::uint64_t changes = 0;
};

// Walks the dictionary's own storage: each step reads the storage as it is at that
// moment, so a change made during a walk is seen by its later steps. Where the storage
// has not changed since the last step, the entry at the position is the one after the
// entry taken then, so a walk over an unchanged storage takes each entry one step on.
template <class K, class V>
class DictionaryIterator {
 public:
  explicit DictionaryIterator(std::shared_ptr<DictionaryStorage<K, V>> elements)
      : elements_(std::move(elements)) {}

  std::optional<std::pair<K, V>> next() {
    const auto& entries = elements_->entries;
    if (iterator_ >= static_cast<std::int64_t>(entries.size())) return std::nullopt;
    if (taken_ && takenAtChange_ == elements_->changes) {
      ++*taken_;
    } else {
      taken_ = std::next(entries.begin(), static_cast<std::ptrdiff_t>(iterator_));
      takenAtChange_ = elements_->changes;
    }
    ++iterator_;
    return **taken_;
  }

 private:
  std::int64_t iterator_ = 0;
  std::shared_ptr<DictionaryStorage<K, V>> elements_;
  // The entry taken by the last step, at position iterator_ - 1, and the storage's
  // count of changes then.
  std::optional<typename std::map<K, V>::const_iterator> taken_;
  std::uint64_t takenAtChange_ = 0;
};

// The system's map. No lock: use it from one thread at a time. Keys are unique and
// compare by value; the walk order is the storage's own, not insertion order.
template <class K, class V>
class Dictionary {
 public:
  void add(K key, V value) {
    elements_->entries[std::move(key)] = std::move(value);
    ++elements_->changes;
  }

  DictionaryIterator<K, V> makeIterator() const { return DictionaryIterator<K, V>(elements_); }

  std::string description() const {
    return std::string("Dictionary[") + TypeName<K>::value + "," + TypeName<V>::value + "]";
  }

 private:
  std::shared_ptr<DictionaryStorage<K, V>> elements_ = std::make_shared<DictionaryStorage<K, V>>();
};

}  // namespace qvd
