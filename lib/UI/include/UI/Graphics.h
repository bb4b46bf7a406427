// What the windows draw with: appearances, colours, fonts, attributed text and images.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Override.h"
#include "UI/Geometry.h"

namespace qvd::platform {

class Bundle;
class FileManager;

// The two appearances a window can take. The names are the ones an appearance is
// matched against.
enum class Appearance { light, dark };
inline constexpr const char* kAppearanceNameAqua = "NSAppearanceNameAqua";
inline constexpr const char* kAppearanceNameDarkAqua = "NSAppearanceNameDarkAqua";
const char* appearanceName(Appearance appearance);
// The appearance that QVD_APPEARANCE chooses: "dark" or "light", in any case. None when
// it is unset or empty, or names neither: the presentation's default then serves.
std::optional<Appearance> chosenAppearance();
// Why QVD_APPEARANCE is not taken, when it is set to neither "dark" nor "light".
std::optional<std::string> appearanceChoiceWarning();
// The first of `names` that the appearance matches; none when no name matches.
std::optional<std::string> bestMatchFromAppearancesWithNames(Appearance appearance,
                                                             const std::vector<std::string>& names);

// A colour with red, green, blue and alpha components from 0 to 1.
struct Color {
  double red = 0;
  double green = 0;
  double blue = 0;
  double alpha = 1;
  bool operator==(const Color&) const = default;

  // "#RRGGBB" or "#RRGGBBAA"; none for any other text.
  static std::optional<Color> fromHex(const std::string& text);
  // "#RRGGBB", or "#RRGGBBAA" when not opaque.
  std::string hex() const;
};

// A colour with a light and a dark variant, resolved under an appearance.
struct DynamicColor {
  Color light;
  Color dark;
  bool operator==(const DynamicColor&) const = default;

  Color resolved(Appearance appearance) const {
    return appearance == Appearance::dark ? dark : light;
  }
  static DynamicColor fixed(const Color& color) { return {color, color}; }
  static DynamicColor systemBlue();
  static DynamicColor labelColor();
};

// A named colour of `bundle`'s resources: the file "Colors.txt" in Resources, read
// through `fileManager`, one colour a line, "<name> <light #RRGGBB> <dark #RRGGBB>", "#"
// starting a comment line. None when the file or the name is missing or the line is
// malformed. The file is read at every call.
std::optional<DynamicColor> colorNamed(const std::string& name, Bundle& bundle,
                                       FileManager& fileManager);
// The same lookup in a text of that form.
std::optional<DynamicColor> colorNamedIn(const std::string& catalog, const std::string& name);

// The system font at a size in points, regular or bold.
struct Font {
  double pointSize = 13;
  bool bold = false;
  bool operator==(const Font&) const = default;

  static Font systemFont(double size) { return {size, false}; }
  static Font boldSystemFont(double size) { return {size, true}; }
};

// Numbered as the platform numbers them.
enum class TextAlignment { left = 0, right = 1, center = 2, justified = 3, natural = 4 };
enum class LineBreakMode {
  wordWrapping = 0,
  charWrapping = 1,
  clipping = 2,
  truncatingHead = 3,
  truncatingTail = 4,
  truncatingMiddle = 5
};
inline constexpr int kUnderlineStyleNone = 0;
inline constexpr int kUnderlineStyleSingle = 1;

// A byte range of a UTF-8 text.
struct TextRange {
  std::size_t location = 0;
  std::size_t length = 0;
  bool operator==(const TextRange&) const = default;
};

// The attributes that text can carry; an absent one is the label's own.
struct TextAttributes {
  std::optional<Font> font;
  std::optional<DynamicColor> foregroundColor;
  std::optional<int> underlineStyle;
  std::optional<TextAlignment> alignment;  // of the paragraph
  bool operator==(const TextAttributes&) const = default;
};

// UTF-8 text with attributes over ranges of it. Attributes added later win over
// earlier ones where their ranges overlap.
class AttributedString {
 public:
  AttributedString() = default;
  explicit AttributedString(std::string text, TextAttributes attributes = {});

  const std::string& string() const { return text_; }
  // The first occurrence of `part` (literal, case-sensitive); none when absent.
  std::optional<TextRange> rangeOfString(const std::string& part) const;
  // Sets the attributes that `attributes` holds over `range` (clipped to the text).
  void addAttributes(const TextAttributes& attributes, TextRange range);

  // Runs of the text with the attributes in force over each, in text order; adjacent
  // runs differ in their attributes.
  struct Run {
    TextRange range;
    TextAttributes attributes;
  };
  std::vector<Run> runs() const;

  // Drops every font, or every colour, from the runs (a label's own font or colour
  // set afterwards applies to the whole text).
  void clearFonts();
  void clearForegroundColors();

  bool operator==(const AttributedString&) const = default;

 private:
  struct Span {
    TextRange range;
    TextAttributes attributes;
    bool operator==(const Span&) const = default;
  };
  std::string text_;
  std::vector<Span> spans_;
};

// A picture read from a file: its size in points (one point a pixel, as read), the
// file it comes from and the file's bytes, read once inside the root (decoders take
// the bytes, never the file's path again). The size can be changed; the picture is
// then drawn at it. Copies share the bytes.
class Image {
 public:
  // Reads a picture file (macOS path) through `fileManager`; none when it cannot be read
  // as a picture.
  static std::optional<Image> fromFile(const std::string& path, FileManager& fileManager);
  // A picture of `bundle`'s resources by name, read through `fileManager`: "<name>.png",
  // then "<name>.gif"; none when neither is there or readable.
  static std::optional<Image> named(const std::string& name, Bundle& bundle,
                                    FileManager& fileManager);

  const std::string& path() const { return path_; }   // macOS path
  const std::string& data() const { return *data_; }  // the file's bytes
  Size size() const { return size_; }
  void setSize(Size size) { size_ = size; }
  Size pixelSize() const { return pixelSize_; }
  int frameCount() const { return frameCount_; }
  bool isAnimated() const { return frameCount_ > 1; }

  bool operator==(const Image&) const = default;

 private:
  Image() = default;
  std::string path_;
  std::shared_ptr<const std::string> data_;
  Size size_;
  Size pixelSize_;
  int frameCount_ = 1;
};

// What a picture file holds, as read by a picture decoder.
struct PictureFacts {
  Size pixelSize;
  int frameCount = 1;
};

// Reads picture files for Image::fromFile. The shared one is the decoder of the
// presentation in place, put there by the program's top with the application (the model
// has none of its own); tests may put another in place with ScopedOverride<PictureReader>.
class PictureReader {
 public:
  virtual ~PictureReader();
  static PictureReader& shared() { return Shared<PictureReader>::get(); }
  // The facts of a picture file's bytes; none when they cannot be read as a picture.
  virtual std::optional<PictureFacts> read(const std::string& data) = 0;
};

// How an image view fits its picture, numbered as the platform numbers them.
enum class ImageScaling {
  proportionallyDown = 0,
  axesIndependently = 1,
  none = 2,
  proportionallyUpOrDown = 3
};

}  // namespace qvd::platform
