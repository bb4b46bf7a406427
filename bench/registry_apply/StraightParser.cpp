/*
 * Turns a registry script into the Section and Value lists that parseStraight returns, keeping
 * only keys below HKEY_CURRENT_USER. parseStraight first joins backslash-continued lines, then
 * walks the text line by line: a bracketed line opens a section, and each value line after it goes
 * to parseValue. parseValue picks the value's kind from its quote or type tag and decodes the data
 * with hexData, fromUtf16 or expandString. expandString replaces the variables expandVariable
 * knows, with values from the process environment, and evens out file URLs and backslashes.
 */
#include "StraightParser.h"

#include <cctype>
#include <cstdlib>
#include <stdexcept>
#include <string_view>
#include <unordered_set>
#include <utility>

namespace qvd::bench {
namespace {

bool isBlank(char c) {
  return c == ' ' || c == '\t';
}

// Gives -1 for a non-hex character, which callers use as the end of hex data or, once cast to
// unsigned, as an out-of-range digit.
int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// An unset variable gives the empty text; trailing slashes are cut, so that a joined path such as
// TMPDIR plus a backslash does not double them.
std::string environment(const char* name) {
  const char* value = std::getenv(name);
  std::string text = value != nullptr ? value : "";
  while (!text.empty() && text.back() == '/') text.pop_back();
  return text;
}

// Copies the text between matches into a new string; when nothing matches (copied stays 0) the
// text is left untouched and no copy is made.
void replaceAll(std::string& text, std::string_view from, std::string_view to) {
  std::string out;
  std::size_t copied = 0;
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, copied)) {
    out.append(text, copied, at - copied);
    out += to;
    copied = at + from.size();
  }
  if (copied == 0) return;
  out.append(text, copied);
  text = std::move(out);
}

// A variable's value: "%NAME%" with the five names of the environment expansion.
std::string expandVariable(std::string variable) {
  const std::string user = environment("USER");
  replaceAll(variable, "%USERNAME%", user);
  replaceAll(variable, "%USERPROFILE%", "/Users/" + user);
  // A tilde anywhere in the variable's text becomes the user's home path, not only at its start.
  replaceAll(variable, "~", "/Users/" + user);
  const std::string temporary = environment("TMPDIR");
  replaceAll(variable, "%TEMP%", temporary);
  replaceAll(variable, "%TMP%", temporary);
  return variable;
}

// A string value: each distinct variable between percent signs replaced once, the
// slashes of a file URL, doubled backslashes halved. Byte-wise.
std::string expandString(std::string text) {
  if (text.find('%') != std::string::npos) {
    std::vector<std::pair<std::string, std::string>> found;
    std::unordered_set<std::string> seen;
    bool skip = false;
    // Each step pairs one percent sign with the next, so a candidate is the text between two
    // consecutive percent signs, signs included.
    for (std::size_t from = text.find('%'), to = text.find('%', from + 1); to != std::string::npos;
         from = to, to = text.find('%', from + 1)) {
      // "%%" is no variable; after a replaced variable its closing sign must not open the next
      // candidate, so that pair is passed over once.
      if (to == from + 1 || skip) {
        skip = false;
        continue;
      }
      std::string variable = text.substr(from, to - from + 1);
      std::string value = expandVariable(variable);
      // An unknown name stays as written, and without setting skip its closing sign may still open
      // a known variable.
      if (value == variable) continue;
      if (seen.insert(variable).second) found.emplace_back(std::move(variable), std::move(value));
      skip = true;
    }
    std::string out;
    std::size_t copied = 0;
    // Only the first occurrence of each distinct variable at or after the last copied point is
    // replaced, in the order found; for example "%TEMP%\a\%TEMP%" gets only the first %TEMP%
    // replaced.
    for (const auto& [variable, value] : found) {
      const std::size_t at = text.find(variable, copied);
      if (at == std::string::npos) continue;
      out.append(text, copied, at - copied);
      out += value;
      copied = at + variable.size();
    }
    out.append(text, copied);
    text = std::move(out);
  }
  if (text.compare(0, 8, "file:///") == 0 &&
      !(text.size() > 9 && std::isalpha(static_cast<unsigned char>(text[8])) && text[9] == ':')) {
    text.erase(5, 1);
  } else if (text.compare(0, 7, "file://") == 0 && text.size() > 8 &&
             std::isalpha(static_cast<unsigned char>(text[7])) && text[8] == ':') {
    text.insert(7, 1, '/');
  }
  if (text.find("\\\\") != std::string::npos) replaceAll(text, "\\\\", "\\");
  return text;
}

// Splits on commas and reads each field as hex; an empty field, a non-hex character or a value
// over 255 gives byte 0, so "0a,,1ff" yields 10, 0, 0.
std::vector<std::uint8_t> hexData(std::string_view data) {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(data.size() / 3 + 1);
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = std::min(data.find(',', start), data.size());
    unsigned value = 0;
    bool ok = comma > start;
    for (std::size_t i = start; ok && i < comma; ++i) {
      value = value * 16 + static_cast<unsigned>(hexDigit(data[i]));
      // Stopping at 256 also keeps value from overflowing, since the -1 of a bad digit turns into
      // a huge unsigned number.
      ok = value < 256;
    }
    bytes.push_back(ok ? static_cast<std::uint8_t>(value) : 0);
    if (comma == data.size()) return bytes;
    start = comma + 1;
  }
}

// Reads little-endian 16-bit units and writes UTF-8; a high surrogate followed by at least one
// more unit is combined with it; an odd last byte is dropped. Bytes E9,00 give C3 A9.
std::string fromUtf16(const std::vector<std::uint8_t>& bytes) {
  std::string text;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    std::uint32_t c = bytes[i] | (bytes[i + 1] << 8);
    if (c >= 0xD800 && c < 0xDC00 && i + 3 < bytes.size()) {
      c = 0x10000 + ((c - 0xD800) << 10) + ((bytes[i + 2] | (bytes[i + 3] << 8)) - 0xDC00);
      i += 2;
    }
    if (c < 0x80) {
      text += static_cast<char>(c);
    } else if (c < 0x800) {
      text += static_cast<char>(0xC0 | (c >> 6));
      text += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      text += static_cast<char>(0xE0 | (c >> 12));
      text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      text += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      text += static_cast<char>(0xF0 | (c >> 18));
      text += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      text += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return text;
}

// A quoted text from `at` (just after its opening quote) up to `end` with every \" as ".
std::string unescaped(std::string_view line, std::size_t at, std::size_t end) {
  std::string text;
  text.reserve(end - at);
  for (std::size_t i = at; i < end; ++i) {
    if (line[i] == '\\' && i + 1 < end && line[i + 1] == '"') ++i;
    text += line[i];
  }
  return text;
}

// Reads one value line (leading blanks skipped); false for a line of no shape.
bool parseValue(std::string_view line, Value& value) {
  std::size_t i = 0;
  // The caller has checked that the line starts with '@' or a quote, so line[0] exists; '@' is the
  // default value and leaves the name empty.
  if (line[i] == '@') {
    ++i;
  } else {
    const std::size_t open = ++i;
    while (i < line.size() && !(line[i] == '"' && line[i - 1] != '\\')) ++i;
    // An unterminated or empty quoted name makes the line no value at all.
    if (i >= line.size() || i == open) return false;
    value.name = unescaped(line, open, i);
    ++i;
  }
  if (i >= line.size() || line[i] != '=') return false;
  ++i;
  // The name is already set and type stays 0, so the store reads it as a deletion.
  if (i < line.size() && line[i] == '-') return true;  // a deletion: type 0
  if (i < line.size() && line[i] == '"') {
    // The string runs to the last quote on the line, so quotes inside it need no escaping to be
    // kept.
    const std::size_t close = line.rfind('"');
    if (close <= i) return false;
    value.type = 1;
    value.text = expandString(unescaped(line, i + 1, close));
    return true;
  }
  const std::size_t colon = line.find(':', i);
  if (colon == std::string_view::npos || colon == i) return false;
  std::string tag(line.substr(i, colon - i));
  for (char& c : tag) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::size_t end = colon + 1;
  // Data runs over digits, lowercase a to f and commas; an uppercase A to F ends it.
  while (end < line.size() && (hexDigit(line[end]) >= 0 || line[end] == ',') &&
         !(line[end] >= 'A' && line[end] <= 'F')) {
    ++end;
  }
  const std::string_view data = line.substr(colon + 1, end - colon - 1);
  if (data.empty()) return false;
  if (tag == "hex") {
    value.type = 3;
    value.bytes = hexData(data);
  } else if (tag == "dword") {
    value.type = 4;
    // Only the digits before any comma count: "dword:0000001f" gives 31.
    for (const char c : data.substr(0, data.find(',')))
      value.integer = value.integer * 16 + hexDigit(c);
  } else if (tag == "hex(b)") {
    value.type = 11;
    const std::vector<std::uint8_t> bytes = hexData(data);
    if (bytes.size() < 8) throw std::runtime_error("short qword");
    // The eight bytes are little-endian: bytes[0] ends as the lowest byte, so
    // 01,00,00,00,00,00,00,00 gives 1.
    for (int k = 7; k >= 0; --k) {
      value.integer = static_cast<std::int64_t>((static_cast<std::uint64_t>(value.integer) << 8) |
                                                bytes[static_cast<std::size_t>(k)]);
    }
  } else if (tag == "hex(2)") {
    value.type = 2;
    value.text = fromUtf16(hexData(data));
    if (!value.text.empty()) value.text.pop_back();  // the terminating NUL
  } else if (tag == "string") {
    value.type = 1;
    value.text = expandString(std::string(data));
  } else {
    throw std::runtime_error("kind the store does not take: " + tag);
  }
  return true;
}

}  // namespace

std::vector<Section> parseStraight(const std::string& script) {
  std::string joinedCopy;
  const std::string* text = &script;
  // The copy is made only when a continuation occurs; otherwise text keeps pointing at the script.
  if (script.find("\\\r\n") != std::string::npos) {
    joinedCopy.reserve(script.size());
    for (std::size_t i = 0; i < script.size();) {
      // A backslash, CR LF and a blank or break join the next line; all the whitespace after it,
      // further line breaks included, is dropped.
      if (script.compare(i, 3, "\\\r\n") == 0 && i + 3 < script.size() &&
          std::isspace(static_cast<unsigned char>(script[i + 3]))) {
        i += 3;
        while (i < script.size() && std::isspace(static_cast<unsigned char>(script[i]))) ++i;
      } else {
        joinedCopy += script[i++];
      }
    }
    text = &joinedCopy;
  }
  std::vector<Section> sections;
  bool skipping = false;  // a section of another hive
  const std::string_view all(*text);
  std::size_t start = 0;
  // The "<=" lets a last line without a line break still be read; start = end + 1 then ends the
  // loop.
  while (start <= all.size()) {
    std::size_t end = start;
    while (end < all.size() && !(all[end] >= '\n' && all[end] <= '\r')) ++end;
    std::string_view line = all.substr(start, end - start);
    start = end + 1;
    std::size_t first = 0;
    while (first < line.size() && isBlank(line[first])) ++first;
    if (first == line.size()) continue;
    if (line[first] == '[') {
      std::size_t last = line.size();
      while (last > first && isBlank(line[last - 1])) --last;
      // A line without a closing bracket or with nothing between brackets is ignored and leaves
      // skipping as it was.
      if (line[last - 1] != ']' || last - 1 <= first) continue;
      std::string_view name = line.substr(first + 1, last - first - 2);
      Section section;
      // Any number of leading minus signs mark a deletion.
      while (!name.empty() && name.front() == '-') {
        section.remove = true;
        name.remove_prefix(1);
      }
      constexpr std::string_view hive = "HKEY_CURRENT_USER\\";
      // A header of another hive sets skipping, so its value lines are dropped until the next
      // header of HKEY_CURRENT_USER.
      skipping = name.substr(0, hive.size()) != hive;
      if (skipping) continue;
      section.path = std::string(name.substr(hive.size()));
      sections.push_back(std::move(section));
    } else if ((line[first] == '@' || line[first] == '"') && !skipping && !sections.empty()) {
      Value value;
      if (parseValue(line.substr(first), value)) sections.back().values.push_back(std::move(value));
    }
  }
  return sections;
}
}  // namespace qvd::bench
