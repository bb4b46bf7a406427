#include "Registry/RegValue.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <string_view>
#include <utility>
#include <vector>

#include "Helpers/Extensions.h"
#include "Helpers/Graphemes.h"
#include "Helpers/Regex.h"
#include "Helpers/Text.h"
#include "Registry/TextSupport.h"
#include "Registry/ValueLine.h"
#include "System/BitConverter.h"
#include "System/Convert.h"
#include "System/Environment.h"
#include "System/Int.h"

namespace qvd {

namespace {

constexpr char kEscapedQuote = '\x1f';

// Every backslash directly before a double quote, with that quote, as U+001F. The two
// characters are ASCII and cannot overlap themselves, so one pass over the bytes
// finds exactly the occurrences a text search would.
std::string withEscapedQuotes(std::string_view text) {
  std::string result;
  result.reserve(text.size());
  std::size_t copied = 0;
  for (std::size_t at = text.find("\\\"");; at = text.find("\\\"", copied)) {
    result.append(text.substr(copied, at == std::string_view::npos ? at : at - copied));
    if (at == std::string_view::npos) return result;
    result += kEscapedQuote;
    copied = at + 2;
  }
}

// Every U+001F as a double quote.
std::string withQuotes(std::string_view text) {
  std::string result(text);
  for (char& c : result) {
    if (c == kEscapedQuote) c = '"';
  }
  return result;
}

// One hex data entry as Convert.toByte reads it when it succeeds (an optional sign,
// one or more hex digits, a value up to 255, "-" only before zero); -1 otherwise.
int entryByte(std::string_view entry) {
  std::size_t i = 0;
  bool negative = false;
  if (i < entry.size() && (entry[i] == '+' || entry[i] == '-')) {
    negative = entry[i] == '-';
    ++i;
  }
  if (i == entry.size()) return -1;
  int value = 0;
  for (; i < entry.size(); ++i) {
    const int digit = text::hexDigitValue(entry[i]);
    if (digit < 0) return -1;
    value = value * 16 + digit;
    if (value > 0xff) return -1;
  }
  return negative && value != 0 ? -1 : value;
}

// The bytes of hex data: the text cut at every comma and every blank, empty entries
// kept, each entry one byte. An entry that does not convert goes to Convert.toByte,
// which writes its line and gives 0.
std::vector<std::uint8_t> hexBytes(std::string_view text) {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(text.size() / 3 + 1);
  // Entries of two hex digits, each followed by a comma or the end, the common form,
  // go straight through; the first other entry and everything after it take the way
  // below.
  std::size_t start = 0;
  while (start + 2 <= text.size() && (start + 2 == text.size() || text[start + 2] == ',')) {
    const int high = text::hexDigitValue(text[start]);
    const int low = text::hexDigitValue(text[start + 1]);
    if (high < 0 || low < 0) break;
    bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
    start += 3;
    if (start > text.size()) return bytes;
  }
  for (std::size_t i = start;; ++i) {
    if (i < text.size() && text[i] != ',' && text[i] != ' ') continue;
    const std::string_view entry = text.substr(start, i - start);
    const int byte = entryByte(entry);
    bytes.push_back(byte >= 0 ? static_cast<std::uint8_t>(byte)
                              : Convert::toByte(std::string(entry)));
    if (i >= text.size()) break;
    start = i + 1;
  }
  return bytes;
}

// The text without its last `count` characters. A text that ends in as many NULs
// loses just those bytes: a NUL is a character of its own.
std::string dropLast(std::string text, std::int64_t count) {
  const auto n = static_cast<std::size_t>(count);
  if (text.size() >= n && text.find_last_not_of('\0') + 1 <= text.size() - n) {
    text.resize(text.size() - n);
    return text;
  }
  return String::subString(text, 0, String::count(text) - 1 - count);
}

// The ASCII letters of a tag in lower case; any other tag through the full mapping.
std::string lowerCasedTag(std::string_view tag) {
  std::string lower(tag);
  for (char& c : lower) {
    if (static_cast<unsigned char>(c) >= 0x80) return text::lowerCased(std::string(tag));
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

// Whether the text starts with "file://" as its first seven characters.
bool startsWithFileScheme(std::string_view text) {
  if (text.substr(0, 7) != "file://") return false;
  // A following ASCII byte leaves the seventh character a slash alone.
  if (text.size() == 7 || static_cast<unsigned char>(text[7]) < 0x80) return true;
  return String::startsWith(std::string(text), "file://");
}

// A drive letter and a colon at byte `at`.
bool hasDriveAt(const std::string& text, std::size_t at) {
  if (text.size() < at + 2) return false;
  const char c = text[at];
  return ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) && text[at + 1] == ':';
}

// The last code point of a UTF-8 text, ill-formed bytes read as Graphemes.h reads them.
std::int32_t lastCodePoint(std::string_view text) {
  const std::size_t end = text.size();
  for (std::size_t back = 1; back <= 4 && back <= end; ++back) {
    const auto byte = static_cast<unsigned char>(text[end - back]);
    if (byte < 0x80) return back == 1 ? byte : 0xDC00 + static_cast<unsigned char>(text[end - 1]);
    if (byte >= 0xC0) {
      std::int32_t c = 0;
      if (text::decodeCodePoint(text, end - back, c) == back) return c;
      break;
    }
  }
  return 0xDC00 + static_cast<unsigned char>(text[end - 1]);
}

// The end of the code points from `at` on that join the character before them (marks,
// zero width joiners): where the next character of the text begins.
std::size_t afterJoiningMarks(std::string_view text, std::size_t at) {
  while (at < text.size() && static_cast<unsigned char>(text[at]) >= 0x80) {
    std::int32_t c = 0;
    const std::size_t length = text::decodeCodePoint(text, at, c);
    const auto kind = u_getIntPropertyValue(c, UCHAR_GRAPHEME_CLUSTER_BREAK);
    if (kind != U_GCB_EXTEND && kind != U_GCB_ZWJ && kind != U_GCB_SPACING_MARK) break;
    at += length;
  }
  return at;
}

// Whether a character boundary after the code point `c` cannot vanish, whatever
// ASCII character follows: it neither joins what follows (Prepend) nor pairs with a
// line feed (CR).
bool endsCleanly(std::int32_t c) {
  return c != '\r' && u_getIntPropertyValue(c, UCHAR_GRAPHEME_CLUSTER_BREAK) != U_GCB_PREPEND;
}

// Whether a piece between percent signs could make a variable: the names that the
// environment expansion replaces hold a "~" or are one of its four names. Only the
// table size below relies on this; a variable beyond it still counts.
bool mayNameVariable(std::string_view piece) {
  return piece.find('~') != std::string_view::npos || piece == "USERNAME" ||
         piece == "USERPROFILE" || piece == "TEMP" || piece == "TMP";
}

// At most how many variables the scan of step 3 can find in `text`: the pieces that
// may name one, no two of them next to each other (the piece behind a variable is
// skipped).
std::size_t mostVariables(std::string_view text) {
  std::size_t most = 0;
  bool counted = false;  // the piece before was counted
  std::size_t open = text.find('%');
  for (std::size_t close = text.find('%', open + 1); close != std::string_view::npos;
       open = close, close = text.find('%', open + 1)) {
    const bool counts =
        !counted && close > open + 1 && mayNameVariable(text.substr(open + 1, close - open - 1));
    most += counts ? 1 : 0;
    counted = counts;
  }
  return most;
}

// The variable text that starts with the percent sign at `at`: up to the next one.
std::string_view variableAt(std::string_view text, std::size_t at) {
  return text.substr(at, text.find('%', at + 1) - at + 1);
}

// The first occurrence of a variable text at or after `from`. Its inside holds no
// percent sign, so an occurrence starts at a percent sign whose next one closes it:
// the walk from percent sign to percent sign reads each byte about once.
std::size_t findVariable(std::string_view text, std::string_view variable, std::size_t from) {
  std::size_t open = text.find('%', from);
  while (open != std::string_view::npos) {
    const std::size_t close = text.find('%', open + 1);
    if (close == std::string_view::npos) break;
    if (close - open + 1 == variable.size() &&
        text.compare(open + 1, close - open - 1, variable.substr(1, close - open - 1)) == 0) {
      return open;
    }
    open = close;
  }
  return std::string_view::npos;
}

// The distinct variable texts found so far, each one as 1 + the offset where it was
// found first (0 marks a free slot). Open addressing with linear probing, hashed over
// the variable's bytes and kept at most two thirds full; nothing else is stored. The
// scan goes from left to right, so the sorted offsets are the order of first finding.
template <typename Offset>
class VariableTable {
 public:
  VariableTable(std::string_view text, std::size_t expected)
      : text_(text), slots_(expected + expected / 2 + 1, 0) {}

  // Adds the variable text found at `at` unless an equal one is in already; true when
  // it was added.
  bool add(std::size_t at) {
    const std::string_view variable = variableAt(text_, at);
    if (3 * (count_ + 1) > 2 * slots_.size()) grow();
    std::size_t slot = std::hash<std::string_view>()(variable) % slots_.size();
    for (; slots_[slot] != 0; slot = slot + 1 == slots_.size() ? 0 : slot + 1) {
      if (variableAt(text_, slots_[slot] - 1) == variable) return false;
    }
    slots_[slot] = static_cast<Offset>(at + 1);
    ++count_;
    return true;
  }

  // The offsets of first finding in the order of finding, the table's free slots
  // given back.
  std::vector<Offset> takeOrder() && {
    std::size_t kept = 0;
    for (const Offset entry : slots_) {
      if (entry != 0) slots_[kept++] = entry - 1;
    }
    slots_.resize(kept);
    slots_.shrink_to_fit();
    std::sort(slots_.begin(), slots_.end());
    return std::move(slots_);
  }

 private:
  void grow() {
    std::vector<Offset> old(2 * slots_.size() + 1, 0);
    old.swap(slots_);
    for (const Offset entry : old) {
      if (entry == 0) continue;
      std::size_t slot =
          std::hash<std::string_view>()(variableAt(text_, entry - 1)) % slots_.size();
      while (slots_[slot] != 0) slot = slot + 1 == slots_.size() ? 0 : slot + 1;
      slots_[slot] = entry;
    }
  }

  std::string_view text_;
  std::vector<Offset> slots_;
  std::size_t count_ = 0;
};

// Steps 3 and 4 of the expansion. `expand` gives the expansion of a variable text
// (the text itself when it names no variable) and `finish` turns an expansion into
// the value inserted (the file-URL encoding); both give the same for the same text,
// so a value is made again when it is needed rather than kept.
//
// Step 4 works on characters: the variable text is found from the search position,
// its characters removed at its character offset and the value inserted there, and
// the search goes on after the value. Where the text around each splice keeps its
// character boundaries (the code point before the variable ends cleanly, the byte
// after its last character is ASCII, and the value starts with an ASCII byte and
// ends cleanly), this is a plain splice of bytes; marks that join the closing "%"
// belong to its character and are removed with it. At the first variable where that
// does not hold, the rest is done step by step on characters.
//
// The scan keeps each distinct variable once, as the offset where it found it, and
// makes the plain splices on the way as far as sizes go: each splice ends before the
// next variable's opening percent sign, so the scan has always passed it. The
// splices are then made again into a text of exactly that size.
template <typename Offset, typename Expand, typename Finish>
std::optional<std::string> substituteVariables(std::string_view input, Expand expand,
                                               Finish finish) {
  std::vector<Offset> order;
  std::size_t plainCount = 0;  // the first variables in `order`, plain splices
  bool plain = true;
  std::size_t size = 0;    // of the result up to `copied`
  std::size_t copied = 0;  // the result is spliced up to input[copied..]
  {
    VariableTable<Offset> table(input, mostVariables(input));
    bool skip = false;
    std::size_t open = input.find('%');
    for (std::size_t close = input.find('%', open + 1); close != std::string::npos;
         open = close, close = input.find('%', open + 1)) {
      if (close == open + 1 || skip) {
        skip = false;
        continue;
      }
      const std::string_view variable = input.substr(open, close - open + 1);
      std::string expansion = expand(variable);
      if (expansion == variable) continue;  // the skip flag is clear here
      skip = true;
      if (!table.add(open) || !plain) continue;
      const std::size_t at = findVariable(input, variable, copied);
      if (at == std::string::npos) continue;  // ruled out by the order of the scan
      const std::string value = finish(std::move(expansion));
      // The variable's last character, its closing "%", takes along the marks that
      // follow it, and so they go with it.
      const std::size_t after = afterJoiningMarks(input, at + variable.size());
      // What was spliced so far ends cleanly: each piece of it starts with an ASCII
      // byte and was checked to end cleanly, so only the text copied from the input
      // in front of the variable needs a look.
      plain = (at == copied || endsCleanly(lastCodePoint(input.substr(copied, at - copied)))) &&
              (after == input.size() || static_cast<unsigned char>(input[after]) < 0x80) &&
              (value.empty() ||
               (static_cast<unsigned char>(value[0]) < 0x80 && endsCleanly(lastCodePoint(value))));
      if (!plain) continue;
      size += at - copied + value.size();
      copied = after;
      ++plainCount;
    }
    order = std::move(table).takeOrder();
  }
  if (order.empty()) return std::nullopt;

  // One byte more for the slash that step 5 may insert.
  std::string out;
  out.reserve(size + (input.size() - copied) + 1);
  copied = 0;
  std::size_t next = 0;
  for (; next < order.size(); ++next) {
    const std::string_view variable = variableAt(input, order[next]);
    const std::size_t at = findVariable(input, variable, copied);
    if (at == std::string::npos) continue;
    if (plainCount == 0) break;
    --plainCount;
    out.append(input.substr(copied, at - copied));
    out += finish(expand(variable));
    copied = afterJoiningMarks(input, at + variable.size());
  }
  out.append(input.substr(copied));
  if (next == order.size()) return out;

  // Character by character from here: the search position is the character offset
  // of the end of what was spliced so far.
  std::string text = std::move(out);
  std::int64_t position = String::count(text.substr(0, text.size() - (input.size() - copied)));
  for (; next < order.size(); ++next) {
    const std::string_view variable = variableAt(input, order[next]);
    const std::size_t at = findVariable(text, variable, String::index(text, position));
    if (at == std::string::npos) continue;
    const std::string value = finish(expand(variable));
    const std::int64_t offset = String::count(text.substr(0, at));
    text = String::remove(text, offset, String::count(std::string(variable)));
    text = String::insert(text, offset, value);
    position = offset + String::count(value);
  }
  return text;
}

// Step 6 in place: every two consecutive backslashes, taken from left to right
// without overlap, become one.
void halveDoubledBackslashes(std::string& text) {
  std::size_t pair = text.find("\\\\");
  if (pair == std::string::npos) return;
  std::size_t to = pair;  // the result is written up to here, never past `pair`
  while (pair != std::string::npos) {
    text[to++] = '\\';
    const std::size_t from = pair + 2;
    pair = text.find("\\\\", from);
    const std::size_t end = pair == std::string::npos ? text.size() : pair;
    std::memmove(text.data() + to, text.data() + from, end - from);
    to += end - from;
  }
  text.resize(to);
}

// Steps 5 and 6 on the text after the substitution.
std::string withUrlAndBackslashesFixed(std::string text) {
  // 5: the slashes after the scheme of a file URL. Both texts are ASCII, so the
  // characters they name are single bytes.
  if (text.compare(0, 8, "file:///") == 0 && !hasDriveAt(text, 8)) {
    text.erase(5, 1);
  } else if (text.compare(0, 7, "file://") == 0 && hasDriveAt(text, 7)) {
    text.insert(text.begin() + 7, '/');
  }
  // 6: doubled backslashes become single ones.
  halveDoubledBackslashes(text);
  return text;
}

}  // namespace

std::optional<RegType> makeRegType(std::int64_t number) {
  if (number < 0 || number > 2) return std::nullopt;
  return static_cast<RegType>(number);
}

std::optional<RegistryValueKind> makeRegistryValueKind(std::int64_t number) {
  switch (number) {
    case -1:
    case 0:
    case 1:
    case 2:
    case 3:
    case 4:
    case 7:
    case 11:
      return static_cast<RegistryValueKind>(number);
    default:
      return std::nullopt;
  }
}

const char* name(RegistryValueKind kind) {
  switch (kind) {
    case RegistryValueKind::none:
      return "none";
    case RegistryValueKind::unknown:
      return "unknown";
    case RegistryValueKind::string:
      return "string";
    case RegistryValueKind::expandString:
      return "expandString";
    case RegistryValueKind::binary:
      return "binary";
    case RegistryValueKind::dWord:
      return "dWord";
    case RegistryValueKind::multiString:
      return "multiString";
    case RegistryValueKind::qWord:
      return "qWord";
  }
  return "unknown";
}

RegValue::RegValue(std::string_view rawLine) {
  // Escaped quotes as U+001F: they can neither open nor close a quoted name or text.
  std::string escaped;
  std::string_view line = rawLine;
  if (rawLine.find("\\\"") != std::string_view::npos) {
    escaped = withEscapedQuotes(rawLine);
    line = escaped;
  }
  const valueline::Match match = valueline::match(line);
  switch (match.shape) {
    case valueline::Shape::deletion:
      type = RegType::delete_;
      name = withQuotes(match.name);
      break;
    case valueline::Shape::text:
      type = RegType::add;
      name = withQuotes(match.name);
      kind = RegistryValueKind::string;
      // The value of a string is its expansion, read where it lies unless an escaped
      // quote has to be restored first.
      value = match.third.find(kEscapedQuote) == std::string_view::npos
                  ? expandView(match.third)
                  : expandOwned(withQuotes(match.third));
      break;
    case valueline::Shape::typedData:
      type = RegType::add;
      name = withQuotes(match.name);
      kind = getKind(std::string(match.third));
      // Hex data is digits and commas: it holds no escaped quote to restore.
      value = getValue(match.fourth);
      break;
    case valueline::Shape::none:
      break;
  }
}

std::string RegValue::preProcess(const std::string& text) {
  return withEscapedQuotes(text);
}

std::string RegValue::postProcess(const std::string& text) {
  return withQuotes(text);
}

RegistryValueKind RegValue::getKind(const std::string& tag) {
  const std::string lower = lowerCasedTag(tag);
  if (lower.empty() || lower == "string") return RegistryValueKind::string;
  if (lower == "hex") return RegistryValueKind::binary;
  if (lower == "dword") return RegistryValueKind::dWord;
  if (lower == "hex(b)") return RegistryValueKind::qWord;
  if (lower == "hex(7)") return RegistryValueKind::multiString;
  if (lower == "hex(2)") return RegistryValueKind::expandString;
  return RegistryValueKind::unknown;
}

std::optional<RegValueData> RegValue::getValue(std::string_view text) const {
  switch (kind) {
    case RegistryValueKind::string:
      return expandView(text);
    case RegistryValueKind::expandString: {
      auto decoded = text::decodeUtf16LittleEndian(hexBytes(text));
      if (!decoded) return std::nullopt;
      return dropLast(std::move(*decoded), 1);
    }
    case RegistryValueKind::binary:
      return List<std::uint8_t>(hexBytes(text));
    case RegistryValueKind::dWord:
      return Int::parse(std::string(text), NumberStyles::hexNumber);
    case RegistryValueKind::multiString: {
      auto decoded = text::decodeUtf16LittleEndian(hexBytes(text));
      if (!decoded) return std::nullopt;
      return String::split(dropLast(std::move(*decoded), 2), std::string(1, '\0'),
                           StringSplitOptions::none);
    }
    case RegistryValueKind::qWord: {
      const List<std::uint8_t> bytes(hexBytes(text));
      return BitConverter::toInt64(&bytes, 0);
    }
    case RegistryValueKind::none:
    case RegistryValueKind::unknown:
      return std::nullopt;
  }
  return std::nullopt;
}

List<std::uint8_t> RegValue::toByteArray(const std::string& text) {
  return List<std::uint8_t>(hexBytes(text));
}

std::string RegValue::expand(const std::string& text) {
  return expandView(text);
}

std::string RegValue::expandOwned(std::string text) {
  std::optional<std::string> substituted = substitute(text);
  return withUrlAndBackslashesFixed(substituted ? std::move(*substituted) : std::move(text));
}

std::string RegValue::expandView(std::string_view text) {
  std::optional<std::string> substituted = substitute(text);
  return withUrlAndBackslashesFixed(substituted ? std::move(*substituted) : std::string(text));
}

std::optional<std::string> RegValue::substitute(std::string_view input) {
  // 1-4: the variables between percent signs, in the order of first finding, each
  // substituted once. The pieces between percent signs are walked in place.
  if (input.find('%') == std::string_view::npos) return std::nullopt;
  const bool encode = startsWithFileScheme(input) && input.find('\\') == std::string_view::npos;
  // The environment is read once for the whole text.
  std::optional<Environment::Values> environment;
  const auto expand = [&](std::string_view variable) {
    if (!environment) environment = Environment::currentValues();
    return Environment::expandEnvironmentVariables(std::string(variable), *environment);
  };
  const auto finish = [encode](std::string expansion) {
    return encode ? encodeFileUrl(expansion) : expansion;
  };
  return input.size() < std::numeric_limits<std::uint32_t>::max()
             ? substituteVariables<std::uint32_t>(input, expand, finish)
             : substituteVariables<std::uint64_t>(input, expand, finish);
}

// Letters, digits and + / : . - _ ~ stay, as does any character above U+00FF; a
// backslash becomes "/"; anything else up to U+00FF becomes "%" and its code in two
// upper-case hex digits. The value is composed first (NFC); a character that stays
// several code points is written one code point at a time by the same rules.
std::string RegValue::encodeFileUrl(const std::string& value) {
  std::string result;
  for (const std::int32_t c : text::codePoints(text::composed(value))) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '+' || c == '/' || c == ':' || c == '.' || c == '-' || c == '_' ||
                       c == '~';
    if (plain) {
      result += static_cast<char>(c);
    } else if (c > 0xff) {
      text::appendUtf8(result, c);
    } else if (c == '\\') {
      result += '/';
    } else {
      char escaped[4];
      std::snprintf(escaped, sizeof escaped, "%%%02X", static_cast<unsigned>(c));
      result += escaped;
    }
  }
  return result;
}

}  // namespace qvd
