// URLs as text (RFC 3986 syntax), file URLs of macOS paths, and URLs built from parts.
#include "Platform/URL.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <string>
#include <vector>

#include "Platform/FileSystemView.h"

namespace qvd::platform {

namespace {

// Letters, digits and "-._~" are the only bytes url() leaves unencoded in query names and values,
// so "=", "&" and "+" there always become escapes.
bool isUnreserved(unsigned char c) {
  return std::isalnum(c) != 0 || c == '-' || c == '.' || c == '_' || c == '~';
}

bool isSubDelimiter(unsigned char c) {
  switch (c) {
    case '!':
    case '$':
    case '&':
    case '\'':
    case '(':
    case ')':
    case '*':
    case '+':
    case ',':
    case ';':
    case '=':
      return true;
    default:
      return false;
  }
}

// Path bytes, "/" included: a component given to appendingPathComponent that holds "/" adds
// several segments rather than one escaped name.
bool isPathCharacter(unsigned char c) {
  return isUnreserved(c) || isSubDelimiter(c) || c == ':' || c == '@' || c == '/';
}

// Any character that may stand unencoded somewhere in a URL, and "%".
bool isURLCharacter(unsigned char c) {
  return isPathCharacter(c) || c == '?' || c == '#' || c == '[' || c == ']' || c == '%';
}

bool isHexDigit(char c) {
  return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

// Keeps each byte that `allowed` accepts and writes every other byte as "%" and two uppercase hex
// digits. With isPathCharacter, "/a b" becomes "/a%20b", and a "%" already in the text becomes
// "%25".
std::string percentEncode(const std::string& text, bool (*allowed)(unsigned char)) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  encoded.reserve(text.size());
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (allowed(c)) {
      encoded += ch;
    } else {
      encoded += '%';
      // High nibble first, then low: a space (0x20) gives '2' then '0'.
      encoded += kHex[c >> 4];
      encoded += kHex[c & 0xF];
    }
  }
  return encoded;
}

bool isValidScheme(const std::string& scheme) {
  if (scheme.empty() || std::isalpha(static_cast<unsigned char>(scheme.front())) == 0) {
    return false;
  }
  for (const char ch : scheme) {
    const auto c = static_cast<unsigned char>(ch);
    if (std::isalnum(c) == 0 && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

// "scheme:" with "//authority" when there is one; the path; "?query#fragment".
struct Sections {
  std::string head;
  std::string path;
  std::string tail;
};

Sections split(const std::string& text) {
  Sections sections;
  std::size_t position = text.find(':') + 1;
  if (text.compare(position, 2, "//") == 0) {
    position = text.find_first_of("/?#", position + 2);
    if (position == std::string::npos) position = text.size();
  }
  sections.head = text.substr(0, position);
  const std::size_t tail = std::min(text.find_first_of("?#", position), text.size());
  sections.path = text.substr(position, tail - position);
  sections.tail = text.substr(tail);
  return sections;
}

// Doubles the buffer while getcwd reports ERANGE; any other failure yields "/".
std::string currentFolder() {
  std::vector<char> buffer(4096);
  while (getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE) return "/";
    buffer.resize(buffer.size() * 2);
  }
  return macPath(buffer.data());
}

}  // namespace

// Checks syntax only and encodes nothing: the scheme before the first ':' must be valid, every
// byte must be a URL character, and each "%" must be followed by two hex digits. So "a:%4" and
// "a:b c" are refused.
std::optional<URL> URL::fromString(const std::string& text) {
  const auto colon = text.find(':');
  if (colon == std::string::npos || !isValidScheme(text.substr(0, colon))) return std::nullopt;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (!isURLCharacter(static_cast<unsigned char>(text[i]))) return std::nullopt;
    if (text[i] == '%' &&
        (i + 2 >= text.size() || !isHexDigit(text[i + 1]) || !isHexDigit(text[i + 2]))) {
      return std::nullopt;
    }
  }
  return URL(text);
}

URL URL::fileURL(const std::string& path, bool isDirectory) {
  std::string absolute = path;
  if (absolute.empty() || absolute.front() != '/') {
    const std::string folder = currentFolder();
    absolute = folder + (folder == "/" ? "" : "/") + path;
  }
  std::string text = "file://" + percentEncode(absolute, isPathCharacter);
  if (isDirectory && text.back() != '/') text += '/';
  return URL(text);
}

std::string URL::scheme() const {
  std::string scheme = absoluteString_.substr(0, absoluteString_.find(':'));
  for (auto& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return scheme;
}

bool URL::isFileURL() const {
  return scheme() == "file";
}

std::string URL::path() const {
  const std::string raw = split(absoluteString_).path;
  std::string decoded = percentDecode(raw).value_or(raw);
  while (decoded.size() > 1 && decoded.back() == '/') decoded.pop_back();
  return decoded;
}

URL URL::appendingPathComponent(const std::string& component, bool isDirectory) const {
  Sections sections = split(absoluteString_);
  if (sections.path.empty() || sections.path.back() != '/') sections.path += '/';
  sections.path += percentEncode(component, isPathCharacter);
  if (isDirectory && sections.path.back() != '/') sections.path += '/';
  return URL(sections.head + sections.path + sections.tail);
}

URL URL::deletingLastPathComponent() const {
  Sections sections = split(absoluteString_);
  std::string path = sections.path;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  const auto slash = path.rfind('/');
  if (path == "/" || slash == std::string::npos) return *this;
  sections.path = path.substr(0, slash + 1);
  return URL(sections.head + sections.path + sections.tail);
}

// Builds "scheme:path?name=value&..." with no authority. An item without a value writes only its
// name, and an invalid scheme gives nullopt.
std::optional<URL> URLComponents::url() const {
  if (!isValidScheme(scheme)) return std::nullopt;
  const std::string encodedPath = percentEncode(path, isPathCharacter);
  // Without an authority, a path that starts with "//" would read as one.
  if (encodedPath.compare(0, 2, "//") == 0) return std::nullopt;
  std::string text = scheme + ":" + encodedPath;
  for (std::size_t i = 0; i < queryItems.size(); ++i) {
    text += i == 0 ? "?" : "&";
    text += percentEncode(queryItems[i].name, isUnreserved);
    if (queryItems[i].value) {
      // Appended piece by piece: "=" put before a temporary string goes through the
      // library's replace, where GCC 12 with optimisation reports a false overlap
      // (-Wrestrict).
      text.push_back('=');
      text.append(percentEncode(*queryItems[i].value, isUnreserved));
    }
  }
  return URL::fromString(text);
}

// Decodes byte by byte: "%41" gives "A", and the result may hold any byte, "\0" included. A "%"
// without two hex digits after it makes the whole text undecodable.
std::optional<std::string> percentDecode(const std::string& text) {
  std::string decoded;
  decoded.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      decoded += text[i];
      continue;
    }
    if (i + 2 >= text.size() || !isHexDigit(text[i + 1]) || !isHexDigit(text[i + 2])) {
      return std::nullopt;
    }
    decoded += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
    i += 2;
  }
  return decoded;
}

}  // namespace qvd::platform
