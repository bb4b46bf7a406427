// URLs and URLs built from parts.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace qvd::platform {

// An absolute URL. File URLs carry a macOS path.
class URL {
 public:
  // Parses an absolute URL ("scheme:rest"); no value when the text is not one.
  static std::optional<URL> fromString(const std::string& text);
  // The file URL of an absolute macOS path ("file:///..." with the path percent-encoded).
  static URL fileURL(const std::string& path, bool isDirectory = false);

  const std::string& absoluteString() const { return absoluteString_; }
  std::string scheme() const;
  bool isFileURL() const;
  // The decoded path of a file URL (without a trailing "/" unless it is "/").
  std::string path() const;
  URL appendingPathComponent(const std::string& component, bool isDirectory = false) const;
  URL deletingLastPathComponent() const;

  bool operator==(const URL& other) const = default;

 private:
  explicit URL(std::string absoluteString) : absoluteString_(std::move(absoluteString)) {}
  std::string absoluteString_;
};

struct URLQueryItem {
  std::string name;
  std::optional<std::string> value;
};

// A URL built from parts; the query items are percent-encoded so that a reader of
// the URL recovers their names and values unchanged.
struct URLComponents {
  std::string scheme;
  std::string path;
  std::vector<URLQueryItem> queryItems;

  // No value when the parts do not form a URL (an empty or invalid scheme).
  std::optional<URL> url() const;
};

// Decodes %XX escapes of a URL part; no value when an escape is malformed.
std::optional<std::string> percentDecode(const std::string& text);

}  // namespace qvd::platform
