#include "Registry/RegKey.h"

#include "Helpers/Extensions.h"
#include "Helpers/Graphemes.h"
#include "Helpers/Regex.h"
#include "Registry/TextSupport.h"

namespace qvd {

namespace {

// The text between the brackets of a key line: the line must be white space, "[",
// anything, "]" and white space ("\\s" as regular expressions read it), and the text
// runs from the first "[" to the last "]". What "^\\s*\\[(.*)\\]\\s*$" with the template
// "$1" gives; a line that holds a newline character (which "." does not cover) goes
// through the pattern itself.
std::string bracketedName(std::string_view line) {
  std::size_t open = std::string_view::npos;  // the "[" after the leading white space
  std::size_t end = 0;                        // after the last character that is not white space
  for (std::size_t i = 0; i < line.size();) {
    const auto byte = static_cast<unsigned char>(line[i]);
    if (byte >= 0x20 && byte < 0x80) {
      // Printable ASCII: a character of its own, white space only when a blank.
      if (byte != ' ') {
        if (open == std::string_view::npos) {
          if (byte != '[') return std::string(line);
          open = i;
        }
        end = i + 1;
      }
      ++i;
      continue;
    }
    if (text::newlineAt(line, i) != 0) {
      return Regex::matchAndReplace(std::string(line), "^\\s*\\[(.*)\\]\\s*$", "$1");
    }
    std::int32_t c = 0;
    const std::size_t length = text::decodeCodePoint(line, i, c);
    if (!text::isPatternWhiteSpace(c)) {
      if (open == std::string_view::npos) {
        if (c != '[') return std::string(line);
        open = i;
      }
      end = i + length;
    }
    i += length;
  }
  if (open == std::string_view::npos || end - 1 <= open || line[end - 1] != ']') {
    return std::string(line);
  }
  return std::string(line.substr(open + 1, end - 1 - (open + 1)));
}

}  // namespace

RegKey::RegKey(std::string_view line) {
  name = bracketedName(line);
  // A leading "-" counts only as a character of its own: one that a combining mark
  // follows is another character. After ASCII it always stands alone.
  std::size_t dashes = 0;
  while (dashes < name.size() && name[dashes] == '-') ++dashes;
  if (dashes < name.size() && static_cast<unsigned char>(name[dashes]) >= 0x80) {
    type = String::startsWith(name, "-") ? RegType::delete_ : RegType::add;
    name = String::trimStart(name, "-");
    return;
  }
  type = dashes > 0 ? RegType::delete_ : RegType::add;
  name.erase(0, dashes);
}

}  // namespace qvd
