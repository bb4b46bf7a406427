/*
 * Covers the graphics values the UI layer shares: the appearance chosen through `QVD_APPEARANCE`,
 * hex colours, light/dark colour pairs read from a `Colors.txt` bundle resource, attributed
 * strings, and images. Attributed strings keep overlapping attribute spans and flatten them into
 * disjoint runs only when `runs()` is asked. Images read their bytes through a `FileManager`, and
 * `PictureReader` supplies their pixel size and frame count. File failures surface as
 * `PlatformError` and are turned into an empty optional.
 */
#include "UI/Graphics.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <sstream>

#include "Platform/Bundle.h"
#include "Platform/Error.h"
#include "Platform/FileManager.h"

namespace qvd::platform {

namespace {

// Casting to unsigned char keeps `std::tolower` defined for bytes above 127.
std::string lowercased(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

// Case-insensitive: "Dark" or "DARK" yield dark. Any other value, including an unset or empty
// variable, yields no choice.
std::optional<Appearance> chosenAppearance() {
  const char* value = std::getenv("QVD_APPEARANCE");
  if (value == nullptr) return std::nullopt;
  const std::string name = lowercased(value);
  if (name == "dark") return Appearance::dark;
  if (name == "light") return Appearance::light;
  return std::nullopt;
}

std::optional<std::string> appearanceChoiceWarning() {
  const char* value = std::getenv("QVD_APPEARANCE");
  // Warns only when the variable is set, non-empty and rejected. "Dim" gives a warning, "LIGHT"
  // does not, and "" does not.
  if (value == nullptr || *value == '\0' || chosenAppearance()) return std::nullopt;
  return std::string("QVD_APPEARANCE is \"") + value +
         "\", which is neither \"dark\" nor \"light\" (in any case), so it is not taken: the "
         "appearance is the default one.";
}

const char* appearanceName(Appearance appearance) {
  return appearance == Appearance::dark ? kAppearanceNameDarkAqua : kAppearanceNameAqua;
}

// Exact comparison against the appearance's own name; the first equal entry is returned.
std::optional<std::string> bestMatchFromAppearancesWithNames(
    Appearance appearance, const std::vector<std::string>& names) {
  const std::string own = appearanceName(appearance);
  for (const auto& name : names) {
    if (name == own) return name;
  }
  return std::nullopt;
}

namespace {

// Returns -1 for anything that is not a hex digit, which the caller treats as a parse failure.
int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Accepts "#RRGGBB" or "#RRGGBBAA"; alpha stays 1 when absent. For "#FF8000" the loop takes i = 0,
// 2, 4 and reads digit pairs at i+1 and i+2, giving red 255/255 = 1, green 128/255 ≈ 0.502, blue
// 0.
std::optional<Color> Color::fromHex(const std::string& text) {
  if ((text.size() != 7 && text.size() != 9) || text[0] != '#') return std::nullopt;
  double components[4] = {0, 0, 0, 1};
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
    const int high = hexDigit(text[i + 1]);
    const int low = hexDigit(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    components[i / 2] = (high * 16 + low) / 255.0;
  }
  return Color{components[0], components[1], components[2], components[3]};
}

// Each component is clamped to [0, 1] and rounded to a byte. Alpha is written only when it does
// not round to 255, so fromHex and hex round-trip. The buffer fits "#RRGGBBAA" plus its
// terminator.
std::string Color::hex() const {
  const auto byte = [](double value) {
    return static_cast<unsigned>(std::lround(std::clamp(value, 0.0, 1.0) * 255));
  };
  char text[10];
  if (byte(alpha) == 255) {
    std::snprintf(text, sizeof text, "#%02X%02X%02X", byte(red), byte(green), byte(blue));
  } else {
    std::snprintf(text, sizeof text, "#%02X%02X%02X%02X", byte(red), byte(green), byte(blue),
                  byte(alpha));
  }
  return text;
}

// Light variant first, dark second, the same order colorNamedIn builds.
DynamicColor DynamicColor::systemBlue() {
  return {*Color::fromHex("#007AFF"), *Color::fromHex("#0A84FF")};
}

DynamicColor DynamicColor::labelColor() {
  return {*Color::fromHex("#000000D9"), *Color::fromHex("#FFFFFFD9")};
}

// Each catalog line reads "name light dark". Blank lines and lines whose first word starts with
// '#' are skipped. The first line naming `name` decides: a missing colour, an extra word or a bad
// hex value gives no colour, and later lines are not tried.
std::optional<DynamicColor> colorNamedIn(const std::string& catalog, const std::string& name) {
  std::istringstream lines(catalog);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string first, light, dark, rest;
    if (!(words >> first) || first[0] == '#' || first != name) continue;
    if (!(words >> light >> dark) || (words >> rest)) return std::nullopt;
    const auto lightColor = Color::fromHex(light);
    const auto darkColor = Color::fromHex(dark);
    if (!lightColor || !darkColor) return std::nullopt;
    return DynamicColor{*lightColor, *darkColor};
  }
  return std::nullopt;
}

// A missing "Colors.txt" resource or a failed read both give no colour.
std::optional<DynamicColor> colorNamed(const std::string& name, Bundle& bundle,
                                       FileManager& fileManager) {
  const auto path = bundle.pathForResource("Colors", "txt");
  if (!path) return std::nullopt;
  try {
    return colorNamedIn(fileManager.contentsOfFile(*path), name);
  } catch (const PlatformError&) {
    return std::nullopt;
  }
}

// Default attributes add no span, so plain text has no spans at all.
AttributedString::AttributedString(std::string text, TextAttributes attributes)
    : text_(std::move(text)) {
  if (attributes != TextAttributes{}) spans_.push_back({{0, text_.size()}, attributes});
}

// Finds only the first occurrence; an empty `part` never matches.
std::optional<TextRange> AttributedString::rangeOfString(const std::string& part) const {
  if (part.empty()) return std::nullopt;
  const auto at = text_.find(part);
  if (at == std::string::npos) return std::nullopt;
  return TextRange{at, part.size()};
}

// Clamps to the text. With a 10-character text and range {8, 5}, begin is 8 and end is min(10, 13)
// = 10, giving span {8, 2}. The length is capped at the text size before adding, which keeps the
// sum from overflowing. A range starting at or past the end adds nothing.
void AttributedString::addAttributes(const TextAttributes& attributes, TextRange range) {
  const std::size_t begin = std::min(range.location, text_.size());
  const std::size_t end = std::min(text_.size(), begin + std::min(range.length, text_.size()));
  if (end <= begin) return;
  spans_.push_back({{begin, end - begin}, attributes});
}

// Cuts the text at 0, its end and every span edge, then gives each piece the merged attributes of
// the spans covering it. For "abcdef" with bold {0,4} then red {2,4}, the cuts are 0,2,4,6 and
// give bold [0,2), bold+red [2,4) and red [4,6). Empty text yields no runs.
std::vector<AttributedString::Run> AttributedString::runs() const {
  std::set<std::size_t> cuts = {0, text_.size()};
  for (const auto& span : spans_) {
    cuts.insert(span.range.location);
    cuts.insert(span.range.location + span.range.length);
  }
  std::vector<Run> result;
  for (auto it = cuts.begin(); it != cuts.end(); ++it) {
    const auto next = std::next(it);
    if (next == cuts.end()) break;
    if (*next <= *it) continue;
    TextAttributes attributes;
    for (const auto& span : spans_) {
      const std::size_t begin = span.range.location;
      const std::size_t end = begin + span.range.length;
      // Every span edge is a cut, so a span either covers a whole piece or none of it. Later spans
      // override earlier ones per attribute.
      if (begin > *it || end < *next) continue;
      const auto& a = span.attributes;
      if (a.font) attributes.font = a.font;
      if (a.foregroundColor) attributes.foregroundColor = a.foregroundColor;
      if (a.underlineStyle) attributes.underlineStyle = a.underlineStyle;
      if (a.alignment) attributes.alignment = a.alignment;
    }
    // Neighbouring pieces with equal attributes are joined into one run.
    if (!result.empty() && result.back().attributes == attributes) {
      result.back().range.length += *next - *it;
    } else {
      result.push_back({{*it, *next - *it}, attributes});
    }
  }
  return result;
}

void AttributedString::clearFonts() {
  for (auto& span : spans_) span.attributes.font.reset();
}

void AttributedString::clearForegroundColors() {
  for (auto& span : spans_) span.attributes.foregroundColor.reset();
}

PictureReader::~PictureReader() = default;

// Fails on an unreadable file or bytes the picture reader rejects. The point size starts equal to
// the pixel size. The frame count is at least 1.
std::optional<Image> Image::fromFile(const std::string& path, FileManager& fileManager) {
  Image image;
  image.path_ = path;
  try {
    image.data_ = std::make_shared<const std::string>(fileManager.contentsOfFile(path));
  } catch (const PlatformError&) {
    return std::nullopt;
  }
  const auto facts = PictureReader::shared().read(*image.data_);
  if (!facts) return std::nullopt;
  image.pixelSize_ = facts->pixelSize;
  image.size_ = image.pixelSize_;
  image.frameCount_ = std::max(1, facts->frameCount);
  return image;
}

// "png" is tried before "gif". The first resource found decides, even if loading it fails.
std::optional<Image> Image::named(const std::string& name, Bundle& bundle,
                                  FileManager& fileManager) {
  for (const char* type : {"png", "gif"}) {
    if (const auto path = bundle.pathForResource(name, type)) return fromFile(*path, fileManager);
  }
  return std::nullopt;
}

}  // namespace qvd::platform
