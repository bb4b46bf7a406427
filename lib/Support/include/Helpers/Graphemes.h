// Character boundaries and character comparison for the string functions and the
// regular expressions.
//
// Texts are UTF-8 at every interface of the support library; inside, they are
// decoded to ICU's UTF-16 where ICU needs them. A byte that is not part of
// well-formed UTF-8 is kept as the unpaired surrogate U+DC80 + (byte - 0x80), so it
// counts as one code point of its own, compares equal only to the same byte, and is
// written back as that same byte: nothing of an ill-formed text is lost or changed.
//
// A character is one extended grapheme cluster, found with ICU's character break
// iteration. A CharacterWalk finds a text's characters once, left to right, without
// keeping a table, so every operation built on it is linear in the text's length.
// Break iterators are kept per thread; every function here may run on any thread.
#pragma once

#include <unicode/brkiter.h>
#include <unicode/unistr.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace qvd::text {

// True when every byte is below 0x80.
bool isAscii(std::string_view utf8);
// True when the text is well-formed UTF-8.
bool isWellFormed(std::string_view utf8);

// The code point that begins at byte `at` (< utf8.size()) and the number of bytes it
// takes; a byte that does not begin a well-formed sequence is one code point of its
// own, U+DC80 + (byte - 0x80), as described above.
std::size_t decodeCodePoint(std::string_view utf8, std::size_t at, std::int32_t& codePoint);

// UTF-8 to UTF-16, ill-formed bytes kept as described above. Texts of 2 GiB and more
// are beyond ICU's strings and decode as the empty text.
icu::UnicodeString decode(std::string_view utf8);
// UTF-16 units [start, end) back to UTF-8; kept bytes come back as they were, any
// other unpaired surrogate becomes U+FFFD.
std::string encode(const icu::UnicodeString& utf16, std::int32_t start, std::int32_t end);
inline std::string encode(const icu::UnicodeString& utf16) {
  return encode(utf16, 0, utf16.length());
}

// Canonical composition (NFC), and the key of case-insensitive comparison:
// NFD(fold(NFD(text))), Unicode default case folding without locale.
icu::UnicodeString composed(const icu::UnicodeString& utf16);
icu::UnicodeString caselessKey(const icu::UnicodeString& utf16);
// The full lower-case mapping of a text, without locale.
icu::UnicodeString lowered(const icu::UnicodeString& utf16);

// Walks the characters of one UTF-8 text once, left to right. After next() returned
// true, the accessors describe the current character. Holds a view of the text,
// which must outlive the walk. An ASCII text is walked without ICU.
class CharacterWalk {
 public:
  explicit CharacterWalk(std::string_view utf8);
  ~CharacterWalk();
  CharacterWalk(const CharacterWalk&) = delete;
  CharacterWalk& operator=(const CharacterWalk&) = delete;

  // Moves to the next character; false when there is none (and stays at the end).
  bool next();

  std::int64_t index() const { return index_; }  // of the current character, from 0
  std::size_t start() const { return start_; }   // its first byte
  std::size_t end() const { return end_; }       // the byte after it
  std::string_view character() const { return text_.substr(start_, end_ - start_); }
  // The same character in UTF-16 units of the decoded text (bytes, for ASCII text).
  std::int32_t unitStart() const { return unitStart_; }
  std::int32_t unitEnd() const { return unitEnd_; }

 private:
  std::string_view text_;
  bool ascii_;
  icu::UnicodeString utf16_;
  std::unique_ptr<icu::BreakIterator> iterator_;
  std::int64_t index_ = -1;
  std::size_t start_ = 0;
  std::size_t end_ = 0;
  std::int32_t unitStart_ = 0;
  std::int32_t unitEnd_ = 0;
};

// The number of characters of a text.
std::int64_t characterCount(std::string_view utf8);

// Exact comparison of characters with one given character: equal when they are
// canonically equivalent. Decodes and composes the given character once.
class CharacterMatcher {
 public:
  explicit CharacterMatcher(std::string_view character);

  bool matches(std::string_view utf8) const;

 private:
  std::string bytes_;
  icu::UnicodeString composed_;
};

}  // namespace qvd::text
