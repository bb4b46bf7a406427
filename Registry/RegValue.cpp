/*
 * Parses one value line of a registry text into a name, a type (add or delete), a kind and decoded
 * data. Before matching, the constructor hides each escaped quote behind a control character so
 * that the quoted groups of the patterns run past it, and it restores the quote in every captured
 * group afterwards. It tries the three line shapes in turn, and the first that matches sets the
 * fields. getKind maps the type tag to a kind, and getValue decodes the data by that kind. Plain
 * strings pass through expand, which substitutes environment variables and evens out the slashes
 * of file URLs.
 */
#include "Registry/RegValue.h"

#include <cstdio>
#include <utility>
#include <vector>

#include "Helpers/Extensions.h"
#include "Helpers/Regex.h"
#include "Helpers/Text.h"
#include "Registry/TextSupport.h"
#include "System/BitConverter.h"
#include "System/Convert.h"
#include "System/Environment.h"
#include "System/Int.h"

namespace qvd {

namespace {

// The three shapes of a value line, tried in this order. Group 1 is a quoted name,
// group 2 the "@" of the default value.
constexpr const char* kDeletionPattern = R"re((?:"([^"]+)"|(@))=-)re";
// The greedy (.*) runs to the last quote on the line, so a value holding quotes keeps them; group
// 3 is the text.
constexpr const char* kTextPattern = R"re((?:"([^"]+)"|(@))="(.*)")re";
// Group 3 is the type tag, such as hex(b), and group 4 is the data. The data must be lower-case
// hex digits and commas, so "FF" does not match this shape.
constexpr const char* kTypedDataPattern = R"re((?:"([^"]+)"|(@))=([^:]+):([0-9a-f,]+))re";

// Stands in for each backslash-quote pair while the patterns run. For example, "a\"b"="x" is
// matched as a quote-free name and yields the name a"b after postProcess.
constexpr char kEscapedQuote = '\x1f';

// The patterns are constants, compiled once per thread.
const Regex& deletionPattern() {
  thread_local const Regex regex(kDeletionPattern);
  return regex;
}
const Regex& textPattern() {
  thread_local const Regex regex(kTextPattern);
  return regex;
}
const Regex& typedDataPattern() {
  thread_local const Regex regex(kTypedDataPattern);
  return regex;
}

// Asking for an index past the match's groups gives empty text instead of failing.
std::string group(const Match& match, std::int64_t index) {
  if (index >= match.groups().count()) return "";
  return match.groups()[index]->value();
}

// The text without its last `count` characters.
std::string dropLast(const std::string& text, std::int64_t count) {
  return String::subString(text, 0, String::count(text) - 1 - count);
}

std::optional<std::string> decodedUtf16(const List<std::uint8_t>& bytes) {
  return text::decodeUtf16LittleEndian(bytes.toArray());
}

}  // namespace

// Only 0, 1 and 2 are accepted; any other number gives no type.
std::optional<RegType> makeRegType(std::int64_t number) {
  if (number < 0 || number > 2) return std::nullopt;
  return static_cast<RegType>(number);
}

// Only the eight numbers listed are accepted. Any other number, such as 5 or 6, gives no kind.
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
  // Reached only by a value cast from a number that is not an enumerator.
  return "unknown";
}

// Order matters: the deletion shape "x"=- is tried first, then quoted text, then typed data. A
// line that matches none of the three sets no field here.
RegValue::RegValue(const std::string& rawLine) {
  const std::string line = preProcess(rawLine);

  auto match = deletionPattern().match(line);
  if (match->success()) {
    type = RegType::delete_;
    name = postProcess(group(*match, 1));
    return;
  }
  match = textPattern().match(line);
  if (match->success()) {
    type = RegType::add;
    name = postProcess(group(*match, 1));
    // kind must be set before getValue runs, because getValue switches on it.
    kind = RegistryValueKind::string;
    value = getValue(postProcess(group(*match, 3)));
    return;
  }
  match = typedDataPattern().match(line);
  if (match->success()) {
    type = RegType::add;
    name = postProcess(group(*match, 1));
    // An unrecognised tag gives unknown, and getValue then gives no value.
    kind = getKind(group(*match, 3));
    value = getValue(postProcess(group(*match, 4)));
  }
}

std::string RegValue::preProcess(const std::string& text) {
  return text::replacingOccurrences(text, "\\\"", std::string(1, kEscapedQuote));
}

std::string RegValue::postProcess(const std::string& text) {
  return text::replacingOccurrences(text, std::string(1, kEscapedQuote), "\"");
}

// The tag is compared without regard to case, and an empty tag counts as string. For example,
// "HEX(B)" gives qWord and "hex(5)" gives unknown.
RegistryValueKind RegValue::getKind(const std::string& tag) {
  const std::string lower = text::lowerCased(tag);
  if (lower.empty() || lower == "string") return RegistryValueKind::string;
  if (lower == "hex") return RegistryValueKind::binary;
  if (lower == "dword") return RegistryValueKind::dWord;
  if (lower == "hex(b)") return RegistryValueKind::qWord;
  if (lower == "hex(7)") return RegistryValueKind::multiString;
  if (lower == "hex(2)") return RegistryValueKind::expandString;
  return RegistryValueKind::unknown;
}

// Gives no value when the kind is none or unknown, or when UTF-16 decoding of the bytes fails.
// Otherwise the result's alternative follows the kind: text, bytes, an integer or a list of texts.
std::optional<RegValueData> RegValue::getValue(const std::string& text) const {
  switch (kind) {
    case RegistryValueKind::string:
      return expand(text);
    case RegistryValueKind::expandString: {
      const auto decoded = decodedUtf16(toByteArray(text));
      if (!decoded) return std::nullopt;
      return dropLast(*decoded, 1);
    }
    case RegistryValueKind::binary:
      return toByteArray(text);
    case RegistryValueKind::dWord:
      // The data is read as hexadecimal, so "0000002a" gives 42.
      return Int::parse(text, NumberStyles::hexNumber);
    case RegistryValueKind::multiString: {
      const auto decoded = decodedUtf16(toByteArray(text));
      if (!decoded) return std::nullopt;
      // Entries are split at NUL characters, and empty entries are kept.
      return String::split(dropLast(*decoded, 2), std::string(1, '\0'), StringSplitOptions::none);
    }
    case RegistryValueKind::qWord: {
      const List<std::uint8_t> bytes = toByteArray(text);
      // The integer is read from the first eight bytes of the list.
      return BitConverter::toInt64(&bytes, 0);
    }
    case RegistryValueKind::none:
    case RegistryValueKind::unknown:
      return std::nullopt;
  }
  return std::nullopt;
}

// Splits at commas and at spaces and keeps empty entries, so "01, 02" gives three entries, the
// middle one empty. Each entry goes through Convert::toByte.
List<std::uint8_t> RegValue::toByteArray(const std::string& text) {
  const List<std::string> separators{",", " "};
  const List<std::string> entries = String::split(text, separators, StringSplitOptions::none);
  return entries.select([](const std::string& entry) { return Convert::toByte(entry); });
}

std::string RegValue::expand(const std::string& input) {
  // 1-3: find the variables between percent signs, in the order of first finding.
  std::vector<std::pair<std::string, std::string>> found;
  if (input.find('%') != std::string::npos) {
    // For example, "a%HOME%b" splits into "a", "HOME" and "b". Only the inner pieces, from the
    // second to the next-to-last, can be variable names.
    const List<std::string> pieces = String::split(input, "%", StringSplitOptions::none);
    const bool fileUrl = String::startsWith(input, "file://");
    const bool hasBackslash = input.find('\\') != std::string::npos;
    // After a variable expands, the next piece lies between its closing percent sign and the next
    // opening one, so that piece is literal text and is passed over. In "%A%x%B%", if A expands,
    // then x is skipped and B is tried.
    bool skip = false;
    for (std::int64_t i = 1; i <= pieces.count() - 2; ++i) {
      const std::string piece = pieces[i];
      // An empty piece comes from "%%"; it is skipped and clears the skip flag.
      if (piece.empty() || skip) {
        skip = false;
        continue;
      }
      const std::string variable = "%" + piece + "%";
      std::string expansion = Environment::expandEnvironmentVariables(variable);
      // An unknown variable comes back unchanged. The following piece is then still tried, so in
      // "%NOPE%HOME%" the name HOME is checked too.
      if (expansion == variable) {
        skip = false;
        continue;
      }
      // Expansions are URL-encoded only inside a file URL that has no backslash anywhere.
      if (fileUrl && !hasBackslash) expansion = encodeFileUrl(expansion);
      bool known = false;
      // A variable found twice keeps one entry, in the place of its first finding, holding the
      // latest expansion.
      for (auto& entry : found) {
        if (entry.first == variable) {
          entry.second = expansion;
          known = true;
        }
      }
      if (!known) found.emplace_back(variable, expansion);
      skip = true;
    }
  }

  // 4: substitute each variable once, searching on after the value inserted last.
  std::string text = input;
  std::int64_t position = 0;
  for (const auto& [variable, value] : found) {
    // Each entry replaces one occurrence, the first at or after the end of the last inserted
    // value, so text brought in by an expansion is never expanded again. Offsets are counted in
    // characters with String::count and turned back into byte positions with String::index.
    const std::size_t at = text.find(variable, String::index(text, position));
    // If the variable is not found, the entry is dropped and the search position stays where it
    // was.
    if (at == std::string::npos) continue;
    const std::int64_t offset = String::count(text.substr(0, at));
    text = String::remove(text, offset, String::count(variable));
    text = String::insert(text, offset, value);
    position = offset + String::count(value);
  }

  // 5: the slashes after the scheme of a file URL (both patterns start with "file:").
  if (text.rfind("file:", 0) == 0) {
    if (Regex::matches(text, "^file:///(?![A-Za-z]:)").count() > 0) {
      text = String::remove(text, 5, 1);
    } else if (Regex::matches(text, "^file://[A-Za-z]:").count() > 0) {
      text = String::insert(text, 7, "/");
    }
  }

  // 6: doubled backslashes become single ones.
  return text::replacingOccurrences(text, "\\\\", "\\");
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
      // Room for "%", two hex digits and the terminator; since c is at most 0xFF, two digits
      // always suffice. For example, a space becomes "%20" and U+00E9 becomes "%E9".
      char escaped[4];
      std::snprintf(escaped, sizeof escaped, "%%%02X", static_cast<unsigned>(c));
      result += escaped;
    }
  }
  return result;
}

}  // namespace qvd
