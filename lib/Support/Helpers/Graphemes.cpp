/*
 * Converts between UTF-8 and ICU's UTF-16 strings without losing bytes: each byte that does not
 * start a well-formed sequence becomes a lone surrogate U+DC80 to U+DCFF, and encode turns it back
 * into that byte. CharacterWalk steps through user-perceived characters. It takes ASCII text one
 * byte at a time, with CR LF as one character; for other text it uses an ICU character break
 * iterator borrowed from a per-thread pool and returned when the walk ends. Composition and
 * caseless keys use ICU normalizers and fall back to the input when those are unavailable.
 */
#include "Helpers/Graphemes.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/utf16.h>

#include <memory>
#include <utility>
#include <vector>

namespace qvd::text {

namespace {

constexpr UChar32 kKeptByteBase = 0xDC00;  // + byte, for bytes 0x80 to 0xFF

bool isContinuation(unsigned char byte) {
  return (byte & 0xC0) == 0x80;
}

// Decodes one code point at `i`; returns the number of bytes it takes. A byte that
// does not begin a well-formed sequence is one code point of its own, kept as
// U+DC80 to U+DCFF.
std::size_t decodeOne(std::string_view text, std::size_t i, UChar32& codePoint) {
  const auto at = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = at(i);
  const std::size_t left = text.size() - i;
  if (lead < 0x80) {
    codePoint = lead;
    return 1;
  }
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  // `low` and `high` bound the second byte. E0 needs A0 or more and F0 needs 90 or more, which
  // excludes overlong forms. ED stops at 9F, which excludes surrogates, and F4 stops at 8F, which
  // keeps values at or below U+10FFFF.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  }
  // A truncated or broken sequence keeps only its lead byte. The bytes after it are decoded again
  // on the next calls.
  bool wellFormed = length != 0 && left >= length && at(i + 1) >= low && at(i + 1) <= high;
  for (std::size_t k = 2; wellFormed && k < length; ++k) wellFormed = isContinuation(at(i + k));
  if (!wellFormed) {
    codePoint = kKeptByteBase + lead;
    return 1;
  }
  // For "\xE2\x82\xAC": lead 0xE2 & 0x0F gives 0x02, then (0x02 << 6) | 0x02 = 0x82, then (0x82 <<
  // 6) | 0x2C = 0x20AC.
  UChar32 value = lead & (0xFF >> (length + 1));
  for (std::size_t k = 1; k < length; ++k) value = (value << 6) | (at(i + k) & 0x3F);
  codePoint = value;
  return length;
}

void appendUtf8(std::string& out, UChar32 c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Character break iterators of this thread that no walk is using.
std::vector<std::unique_ptr<icu::BreakIterator>>& idleIterators() {
  // The pool is per thread because an iterator has state and is reused; each walk takes one
  // iterator and gives it back.
  thread_local std::vector<std::unique_ptr<icu::BreakIterator>> idle;
  return idle;
}

// An idle iterator of this thread, or a new one; none when ICU cannot make one.
std::unique_ptr<icu::BreakIterator> takeIterator() {
  auto& idle = idleIterators();
  if (!idle.empty()) {
    std::unique_ptr<icu::BreakIterator> iterator = std::move(idle.back());
    idle.pop_back();
    return iterator;
  }
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> made(
      icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  // On failure no iterator is returned, and CharacterWalk then falls back to one code point per
  // character.
  if (U_FAILURE(status)) made.reset();
  return made;
}

void returnIterator(std::unique_ptr<icu::BreakIterator> iterator) {
  static const icu::UnicodeString empty;
  iterator->setText(empty);  // hold no reference to the walked text
  idleIterators().push_back(std::move(iterator));
}

const icu::Normalizer2* nfc() {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* normalizer = icu::Normalizer2::getNFCInstance(status);
  return U_SUCCESS(status) ? normalizer : nullptr;
}

const icu::Normalizer2* nfd() {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* normalizer = icu::Normalizer2::getNFDInstance(status);
  return U_SUCCESS(status) ? normalizer : nullptr;
}

icu::UnicodeString normalized(const icu::Normalizer2* normalizer, const icu::UnicodeString& text) {
  // With no normalizer, or on a normalization error, the text is used unchanged.
  if (normalizer == nullptr) return text;
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeString result = normalizer->normalize(text, status);
  return U_SUCCESS(status) ? result : text;
}

// Every code point below U+0300 is its own canonical composition and combines with
// nothing before it.
bool belowCombiningMarks(const icu::UnicodeString& text) {
  // Surrogate units are 0xD800 or above, so any supplementary or kept-byte code point sends the
  // text to the normalizer.
  for (std::int32_t i = 0; i < text.length(); ++i) {
    if (text.charAt(i) >= 0x300) return false;
  }
  return true;
}

}  // namespace

std::size_t decodeCodePoint(std::string_view utf8, std::size_t at, std::int32_t& codePoint) {
  UChar32 c = 0;
  const std::size_t length = decodeOne(utf8, at, c);
  codePoint = c;
  return length;
}

bool isAscii(std::string_view utf8) {
  for (const char c : utf8) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

bool isWellFormed(std::string_view utf8) {
  for (std::size_t i = 0; i < utf8.size();) {
    UChar32 c = 0;
    i += decodeOne(utf8, i, c);
    // decodeOne yields a value in the surrogate range only for a kept ill-formed byte.
    if (c >= 0xD800 && c <= 0xDFFF) return false;
  }
  return true;
}

icu::UnicodeString decode(std::string_view utf8) {
  icu::UnicodeString result;
  // Every byte yields at most one unit, and a four-byte sequence yields two, so `utf8.size()`
  // units always suffice. This is why the unchecked append is used.
  if (utf8.size() > static_cast<std::size_t>(INT32_MAX)) return result;
  UChar* buffer = result.getBuffer(static_cast<std::int32_t>(utf8.size()));
  if (buffer == nullptr) return result;  // no memory for it
  std::int32_t length = 0;
  for (std::size_t i = 0; i < utf8.size();) {
    UChar32 c = 0;
    i += decodeOne(utf8, i, c);
    U16_APPEND_UNSAFE(buffer, length, c);
  }
  result.releaseBuffer(length);
  return result;
}

std::string encode(const icu::UnicodeString& utf16, std::int32_t start, std::int32_t end) {
  std::string result;
  result.reserve(static_cast<std::size_t>(end - start));
  const UChar* units = utf16.getBuffer();
  for (std::int32_t i = start; i < end;) {
    UChar32 c = 0;
    U16_NEXT(units, i, end, c);
    if (U_IS_SURROGATE(c)) {
      // Kept bytes return as the original byte; any other lone surrogate becomes U+FFFD (EF BF
      // BD).
      if (c >= kKeptByteBase + 0x80 && c <= kKeptByteBase + 0xFF) {
        result += static_cast<char>(c - kKeptByteBase);
      } else {
        result += "\xEF\xBF\xBD";
      }
    } else {
      appendUtf8(result, c);
    }
  }
  return result;
}

icu::UnicodeString composed(const icu::UnicodeString& utf16) {
  if (belowCombiningMarks(utf16)) return utf16;
  return normalized(nfc(), utf16);
}

icu::UnicodeString caselessKey(const icu::UnicodeString& utf16) {
  // Folding can produce sequences that are not in canonical order, so the text is decomposed again
  // after folding.
  icu::UnicodeString folded = normalized(nfd(), utf16);
  folded.foldCase(U_FOLD_CASE_DEFAULT);
  return normalized(nfd(), folded);
}

icu::UnicodeString lowered(const icu::UnicodeString& utf16) {
  icu::UnicodeString result = utf16;
  result.toLower(icu::Locale::getRoot());
  return result;
}

CharacterWalk::CharacterWalk(std::string_view utf8) : text_(utf8), ascii_(isAscii(utf8)) {
  // ASCII text needs neither decoding nor a break iterator.
  if (ascii_) return;
  utf16_ = decode(utf8);
  iterator_ = takeIterator();
  if (iterator_) {
    iterator_->setText(utf16_);
    iterator_->first();
  }
}

CharacterWalk::~CharacterWalk() {
  if (iterator_) returnIterator(std::move(iterator_));
}

bool CharacterWalk::next() {
  if (ascii_) {
    if (end_ >= text_.size()) return false;
    start_ = end_;
    // A CR LF pair is a single character, as under the grapheme rules.
    const bool crlf =
        text_[start_] == '\r' && start_ + 1 < text_.size() && text_[start_ + 1] == '\n';
    end_ = start_ + (crlf ? 2 : 1);
    unitStart_ = static_cast<std::int32_t>(start_);
    unitEnd_ = static_cast<std::int32_t>(end_);
    ++index_;
    return true;
  }
  std::int32_t boundary = icu::BreakIterator::DONE;
  if (iterator_) {
    boundary = iterator_->next();
  } else if (unitEnd_ < utf16_.length()) {
    // Without ICU's break rules: one code point per character.
    boundary = unitEnd_;
    // Without an iterator, the boundary is the next code point in UTF-16 units.
    U16_FWD_1(utf16_.getBuffer(), boundary, utf16_.length());
  }
  if (boundary == icu::BreakIterator::DONE) return false;
  start_ = end_;
  unitStart_ = unitEnd_;
  // Bytes and UTF-16 units advance together, one code point at a time.
  while (unitEnd_ < boundary && end_ < text_.size()) {
    UChar32 c = 0;
    end_ += decodeOne(text_, end_, c);
    unitEnd_ += U16_LENGTH(c);
  }
  ++index_;
  return true;
}

std::int64_t characterCount(std::string_view utf8) {
  if (isAscii(utf8)) {
    // Each CR LF pair is one character in two bytes; for example, "a\r\nb" has 4 bytes and 3
    // characters.
    std::int64_t pairs = 0;
    for (std::size_t at = utf8.find("\r\n"); at != std::string_view::npos;
         at = utf8.find("\r\n", at + 2)) {
      ++pairs;
    }
    return static_cast<std::int64_t>(utf8.size()) - pairs;
  }
  CharacterWalk walk(utf8);
  while (walk.next()) {
  }
  // After a full walk the index is that of the last character, so the count is one more.
  return walk.index() + 1;
}

CharacterMatcher::CharacterMatcher(std::string_view character)
    : bytes_(character), composed_(composed(decode(character))) {}

bool CharacterMatcher::matches(std::string_view utf8) const {
  if (utf8 == bytes_) return true;
  if (isAscii(utf8)) {
    // An ASCII text is its own composition.
    if (static_cast<std::size_t>(composed_.length()) != utf8.size()) return false;
    for (std::size_t i = 0; i < utf8.size(); ++i) {
      if (composed_.charAt(static_cast<std::int32_t>(i)) != static_cast<UChar>(utf8[i])) {
        return false;
      }
    }
    return true;
  }
  return composed(decode(utf8)) == composed_;
}

}  // namespace qvd::text
