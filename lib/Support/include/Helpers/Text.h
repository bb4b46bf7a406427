// Literal text replacement, byte searches and hexadecimal digits, shared by the
// support library, the registry store and the installer.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace qvd::text {

// The value of a hexadecimal digit ("0" to "9", "a" to "f", "A" to "F"); -1 for any
// other byte.
constexpr int hexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// What a scan does with an occurrence it reports: takes it (the next occurrence
// starts after it), passes over it (the next one may overlap it), or stops.
enum class Occurrence { take, passOver, stop };

// A non-empty byte string searched for in texts by Knuth-Morris-Pratt: every scan is
// linear in the text's length however the two repeat themselves.
class ByteSearch {
 public:
  explicit ByteSearch(std::string_view needle) : needle_(needle), failure_(needle.size(), 0) {
    for (std::size_t i = 1, k = 0; i < needle_.size(); ++i) {
      while (k > 0 && needle_[i] != needle_[k]) k = failure_[k - 1];
      if (needle_[i] == needle_[k]) ++k;
      failure_[i] = k;
    }
  }

  // Calls `found` with the byte offset of each occurrence that begins at or after
  // `from`, left to right; `found` answers with an Occurrence.
  template <typename Found>
  void scan(std::string_view text, std::size_t from, Found&& found) const {
    const std::size_t m = needle_.size();
    if (m == 0) return;
    std::size_t matched = 0;
    for (std::size_t i = from; i < text.size(); ++i) {
      while (matched > 0 && text[i] != needle_[matched]) matched = failure_[matched - 1];
      if (text[i] == needle_[matched]) ++matched;
      if (matched < m) continue;
      switch (found(i + 1 - m)) {
        case Occurrence::stop:
          return;
        case Occurrence::take:
          matched = 0;
          break;
        case Occurrence::passOver:
          matched = failure_[m - 1];
          break;
      }
    }
  }

  // The first occurrence that begins at or after `from`; npos when there is none.
  std::size_t find(std::string_view text, std::size_t from) const {
    std::size_t first = std::string_view::npos;
    scan(text, from, [&](std::size_t at) {
      first = at;
      return Occurrence::stop;
    });
    return first;
  }

 private:
  std::string needle_;
  std::vector<std::size_t> failure_;
};

// `text` with every occurrence of `target` replaced by `replacement`: occurrences are
// exact, case-sensitive matches compared code point by code point, found from left
// to right without overlap, and what is inserted is not searched again. An empty
// target occurs nowhere. Linear in the text's length.
std::string replacingOccurrences(std::string_view text, std::string_view target,
                                 std::string_view replacement);

}  // namespace qvd::text
