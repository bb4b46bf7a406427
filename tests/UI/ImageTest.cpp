// Pictures read from files and from the bundle's resources, and named colours.
#include <gtest/gtest.h>

#include <QImage>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "Doubles/FaultyFileManager.h"
#include "Doubles/QtInspection.h"
#include "Doubles/ResourceBundle.h"
#include "Platform/FileManager.h"
#include "Platform/FileSystemView.h"
#include "Platform/Override.h"
#include "UI/Graphics.h"
#include "UI/UiTestSupport.h"

namespace qvd::platform {
namespace {

// The folder the tests copy finished resources from; its value is whatever the macro
// QVD_SOURCE_RESOURCES expands to, and copyResource and both bundle tests read from it.
const std::string kSourceResources = QVD_SOURCE_RESOURCES;

// A GIF of 1 x 1 pixel with two frames.
std::string twoFrameGif() {
  // The length 23 is given explicitly because these bytes contain zero bytes; a string built from
  // the bare literal would stop at the first of them.
  const std::string frame(
      "\x21\xF9\x04\x00\x0A\x00\x00\x00"          // 1/10 s
      "\x2C\x00\x00\x00\x00\x01\x00\x01\x00\x00"  // 1 x 1 at 0, 0
      "\x02\x02\x44\x01\x00",                     // one pixel of colour 0
      23);
  // Both header pieces are also built with explicit lengths of 19 so their zero bytes are kept;
  // the frame is appended twice, which is what gives this picture its two frames.
  return std::string(
             "GIF89a\x01\x00\x01\x00\x80\x00\x00"
             "\xFF\xFF\xFF\x00\x00\x00",
             19) +
         std::string("\x21\xFF\x0BNETSCAPE2.0\x03\x01\x00\x00\x00", 19) + frame + frame + "\x3B";
}

using doubles::pngOfSize;

// Each test starts with a fresh folder, created in the constructor and removed with everything in
// it by the destructor, so files one test puts there never reach the next.
class ImageTest : public ::testing::Test {
 protected:
  // Tests pass paths in the app's form, starting at kFolder, to Image and the bundle; only
  // standard library calls see those paths through onHost.
  ImageTest() { std::filesystem::create_directories(onHost(kFolder)); }
  ~ImageTest() override { std::filesystem::remove_all(onHost(kFolder)); }

  // Writes `contents` as the file `name` of the folder; answers its macOS path.
  static std::string put(const std::string& name, const std::string& contents) {
    // Binary mode keeps the bytes unchanged. The temporary stream is closed at the end of this
    // statement, so the file is complete before the caller reads it.
    std::ofstream(onHost(kFolder + "/" + name), std::ios::binary) << contents;
    return kFolder + "/" + name;
  }
  // Copies a resource into the test folder and answers its path in the app's form;
  // overwrite_existing lets a second copy of the same name replace the first instead of throwing.
  static std::string copyResource(const std::string& name) {
    std::filesystem::copy_file(kSourceResources + "/" + name, onHost(kFolder + "/" + name),
                               std::filesystem::copy_options::overwrite_existing);
    return kFolder + "/" + name;
  }

  // The name contains a space, so every path these tests build contains one too.
  static inline const std::string kFolder = "/Pictures for tests";
};

TEST_F(ImageTest, FromFileReadsSizeAndFrameCount) {
  struct Case {
    std::string path;
    Size size;
    int frames;
  };
  // A frames value of -1 means "more than one" for resources whose exact frame count is not pinned
  // down; the check at 83 picks the looser expectations for it.
  const std::vector<Case> cases = {
      {put("wide.png", pngOfSize(800, 300)), {800, 300}, 1},
      {put("two frames.gif", twoFrameGif()), {1, 1}, 2},
      {put("png named gif.gif", pngOfSize(20, 10)), {20, 10}, 1},  // the contents count
      {copyResource("DarkMode.gif"), {800, 300}, -1},              // animated: more than one
      {copyResource("LightMode.gif"), {800, 300}, -1},
      {copyResource("Logo.png"), {256, 256}, 1},
  };
  // For each case the whole file must be kept: data() has exactly as many bytes as the file on
  // disk, and path() is the path that was handed in.
  for (const auto& c : cases) {
    const auto image = Image::fromFile(c.path, FileManager::defaultInstance());
    ASSERT_TRUE(image.has_value()) << c.path;
    EXPECT_EQ(image->size(), c.size) << c.path;
    EXPECT_EQ(image->pixelSize(), c.size) << c.path;
    EXPECT_EQ(image->path(), c.path);
    EXPECT_EQ(image->data().size(), std::filesystem::file_size(onHost(c.path))) << c.path;
    if (c.frames > 0) {
      EXPECT_EQ(image->frameCount(), c.frames) << c.path;
      EXPECT_EQ(image->isAnimated(), c.frames > 1) << c.path;
    } else {
      EXPECT_GT(image->frameCount(), 1) << c.path;
      EXPECT_TRUE(image->isAnimated()) << c.path;
    }
  }
}

// Every entry must give nullopt. This covers text, an empty file, a file that starts like a PNG
// and then goes wrong, a cut-off GIF header, a path with no file, and the folder itself.
TEST_F(ImageTest, FromFileAnswersNoneForWhatIsNotAPicture) {
  const std::string png = pngOfSize(4, 4);
  const std::vector<std::string> paths = {
      put("notes.txt", "just some text\n"),
      put("text named png.png", "not a picture at all"),
      put("empty.png", ""),
      put("signature only.png", png.substr(0, 8) + "garbage after the signature"),
      put("half a header.gif", twoFrameGif().substr(0, 8)),
      kFolder + "/missing.png",
      kFolder,  // a folder
  };
  for (const auto& path : paths) {
    EXPECT_EQ(Image::fromFile(path, FileManager::defaultInstance()), std::nullopt) << path;
  }
}

// setSize changes only the size the picture is drawn at; pixelSize still reports the 800 x 300
// that was decoded.
TEST_F(ImageTest, SizeChangesWhatIsDrawnButNotThePixels) {
  auto image =
      Image::fromFile(put("wide.png", pngOfSize(800, 300)), FileManager::defaultInstance());
  ASSERT_TRUE(image);
  image->setSize({400, 150});
  EXPECT_EQ(image->size(), (Size{400, 150}));
  EXPECT_EQ(image->pixelSize(), (Size{800, 300}));
}

// Resources holds copies of the real resources plus Both.png and Both.gif, two files with the same
// name. Image::named must find pictures without being given an extension, and when both exist it
// must choose the PNG.
TEST_F(ImageTest, NamedImagesAndColoursComeFromTheBundlesResources) {
  const std::string resources = kFolder + "/Resources";
  std::filesystem::create_directories(onHost(resources));
  for (const char* name : {"Logo.png", "DarkMode.gif", "Colors.txt"}) {
    std::filesystem::copy_file(kSourceResources + "/" + name, onHost(resources + "/" + name));
  }
  // put places this file under the Resources subfolder because its name is relative to kFolder.
  put("Resources/Both.png", pngOfSize(2, 2));
  put("Resources/Both.gif", twoFrameGif());
  doubles::ResourceBundle bundle(resources);
  FileManager& files = FileManager::defaultInstance();
  const auto named = [&](const std::string& name) { return Image::named(name, bundle, files); };
  const auto colour = [&](const std::string& name) { return colorNamed(name, bundle, files); };

  ASSERT_TRUE(named("Logo"));
  EXPECT_EQ(named("Logo")->path(), resources + "/Logo.png");
  ASSERT_TRUE(named("DarkMode"));
  EXPECT_TRUE(named("DarkMode")->isAnimated());
  ASSERT_TRUE(named("Both"));
  EXPECT_EQ(named("Both")->path(), resources + "/Both.png") << "a PNG comes first";
  EXPECT_EQ(named("RestartPP"), std::nullopt);

  const auto red = colour("QV_Red");
  ASSERT_TRUE(red);
  EXPECT_NE(red->light, red->dark);
  EXPECT_TRUE(colour("QV_Background"));
  EXPECT_EQ(colour("QV_Missing"), std::nullopt);
  // Once Colors.txt is removed, a name that resolved a moment ago gives nullopt, so colours are
  // read from the file each time rather than kept.
  std::filesystem::remove(onHost(resources + "/Colors.txt"));
  EXPECT_EQ(colour("QV_Red"), std::nullopt) << "no colours without the file";
}

// FaultyFileManager records each operation it is asked for and fails the paths given to failPath
// with the given errno. This test checks that colour and picture lookups read only through the
// manager handed in, not the default one.
TEST_F(ImageTest, ABundlesColoursAndPicturesAreReadThroughTheFileManagerHandedIn) {
  const std::string resources = kFolder + "/Resources";
  std::filesystem::create_directories(onHost(resources));
  std::filesystem::copy_file(kSourceResources + "/Colors.txt", onHost(resources + "/Colors.txt"));
  std::filesystem::copy_file(kSourceResources + "/Logo.png", onHost(resources + "/Logo.png"));
  doubles::ResourceBundle bundle(resources);
  doubles::FaultyFileManager files;

  const auto red = colorNamed("QV_Red", bundle, files);
  ASSERT_TRUE(red);
  EXPECT_EQ(red->light.hex(), "#C62D3A");
  // One colour lookup costs exactly one contentsOfFile call.
  EXPECT_EQ(files.callsOf(doubles::FileOperation::contentsOfFile).size(), 1u);
  files.failPath(resources + "/Colors.txt", EACCES);
  EXPECT_EQ(colorNamed("QV_Red", bundle, files), std::nullopt) << "a file that cannot be read";

  const auto logo = Image::named("Logo", bundle, files);
  ASSERT_TRUE(logo);
  EXPECT_EQ(logo->path(), resources + "/Logo.png");
  // The count is never reset, so this total includes the calls made by the colour lookups above
  // it.
  EXPECT_EQ(files.callsOf(doubles::FileOperation::contentsOfFile).size(), 3u);
  files.failPath(resources + "/Logo.png", EACCES);
  EXPECT_EQ(Image::named("Logo", bundle, files), std::nullopt) << "a picture that cannot be read";
  // fromFile gets the same failing manager, so the EACCES set on Logo.png reaches it as well.
  EXPECT_EQ(Image::fromFile(resources + "/Logo.png", files), std::nullopt);
}

TEST(ColorCatalogTest, LinesGiveALightAndADarkVariant) {
  // Each line gives a name, a light colour and a dark colour, separated by any run of spaces.
  // Lines with too few fields, too many fields, a non-hex digit or a missing '#' are rejected,
  // while an eight-digit value such as #FFFFFF80 is accepted. A line starting with '#' never gives
  // a colour, and the first line with a given name is the one used.
  const std::string catalog =
      "# name light dark\n"
      "QV_Red #C62D3A #FF6B72\n"
      "  Spaced   #000000   #FFFFFF80  \n"
      "Short #123456\n"
      "Long #123456 #654321 #000000\n"
      "Bad #12345G #000000\n"
      "NoHash 123456 #000000\n"
      "QV_Red #000000 #000000\n";  // a later line of the same name is not read
  struct Case {
    const char* name;
    std::optional<std::string> light;
    std::optional<std::string> dark;
  };
  const std::vector<Case> cases = {
      {"QV_Red", "#C62D3A", "#FF6B72"},       {"Spaced", "#000000", "#FFFFFF80"},
      {"qv_red", std::nullopt, std::nullopt},  // names are case-sensitive
      {"Short", std::nullopt, std::nullopt},  {"Long", std::nullopt, std::nullopt},
      {"Bad", std::nullopt, std::nullopt},    {"NoHash", std::nullopt, std::nullopt},
      {"#", std::nullopt, std::nullopt},      {"Missing", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto color = colorNamedIn(catalog, c.name);
    // First the test checks whether a colour was found at all; only the names expected to resolve
    // go on to compare their hex strings.
    ASSERT_EQ(color.has_value(), c.light.has_value()) << c.name;
    if (!color) continue;
    EXPECT_EQ(color->light.hex(), *c.light) << c.name;
    EXPECT_EQ(color->dark.hex(), *c.dark) << c.name;
    // resolved returns the light variant for Appearance::light and the dark one for
    // Appearance::dark.
    EXPECT_EQ(color->resolved(Appearance::light), color->light);
    EXPECT_EQ(color->resolved(Appearance::dark), color->dark);
  }
}

}  // namespace
}  // namespace qvd::platform
