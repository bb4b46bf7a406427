// The script reader against its definition: the regular expressions of the format and
// the expansion's steps on characters, kept here as the reference, compared with the
// reader on generated and hostile lines (long lines, repeated tokens, escapes, CR LF,
// continuations, newline characters outside ASCII, combining marks, invalid UTF-8).
// The file-URL encoding of a value and the kind of a type tag are checked against
// tables instead, and the reference then takes them through the public path.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "Doubles/ScopedEnvironment.h"
#include "Exceptions/Exception.h"
#include "Helpers/Extensions.h"
#include "Helpers/Graphemes.h"
#include "Helpers/Regex.h"
#include "Helpers/Text.h"
#include "Registry/RegFile.h"
#include "Registry/RegKey.h"
#include "Registry/RegValue.h"
#include "Registry/TextSupport.h"
#include "Registry/ValueLine.h"
#include "System/BitConverter.h"
#include "System/Convert.h"
#include "System/Environment.h"
#include "System/Int.h"
#include "ValueDescription.h"

namespace qvd {
namespace {

// ---- The reference: patterns and steps as the format defines them

const char* const kShapes[] = {
    R"re((?:"([^"]+)"|(@))=-)re",
    R"re((?:"([^"]+)"|(@))="(.*)")re",
    R"re((?:"([^"]+)"|(@))=([^:]+):([0-9a-f,]+))re",
};
const char* const kKeyLine = "^\\s*\\[(.*)\\]\\s*$";
const char* const kContinuation = "\\\\\\r\\n\\s+";

std::string escapeQuotes(const std::string& line) {
  return text::replacingOccurrences(line, "\\\"", "\x1f");
}
std::string unescape(const std::string& text) {
  return text::replacingOccurrences(text, "\x1f", "\"");
}

// The shape and groups that the three patterns give, in the matcher's terms.
valueline::Shape referenceShape(const std::string& line, std::vector<std::string>& groups) {
  for (int shape = 0; shape < 3; ++shape) {
    const auto match = Regex(kShapes[shape]).match(line);
    if (!match->success()) continue;
    groups.clear();
    for (std::int64_t i = 0; i < match->groups().count(); ++i) {
      groups.push_back(match->groups()[i]->value());
    }
    return static_cast<valueline::Shape>(shape + 1);
  }
  return valueline::Shape::none;
}

std::vector<std::string> referenceLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size();) {
    std::int32_t c = 0;
    const std::size_t length = text::decodeCodePoint(text, i, c);
    if ((c >= 0x0a && c <= 0x0d) || c == 0x85 || c == 0x2028 || c == 0x2029) {
      lines.push_back(text.substr(start, i - start));
      start = i + length;
    }
    i += length;
  }
  lines.push_back(text.substr(start));
  return lines;
}

// The file-URL encoding of one value, reached through the public path: the value as
// TMPDIR in "file:////%TEMP%", whose result is "file:///" and the encoded value.
// FileUrlEncodingFollowsTheTable checks this path against encodings worked out by hand,
// so the reference below needs no copy of the encoding. Environment drops the trailing
// "/" of TMPDIR; a "/" stays as it is and composes with nothing, so those are put back.
std::string encodedAsFileUrl(const std::string& value) {
  const std::size_t kept = value.find_last_not_of('/') + 1;  // 0 when all are "/"
  const std::string trimmed = value.substr(0, kept);
  test::ScopedEnvironment environment;
  environment.set("TMPDIR", trimmed);
  if (Environment::expandEnvironmentVariables("%TEMP%") == "%TEMP%") {
    ADD_FAILURE() << "the value \"" << value << "\" leaves %TEMP% unexpanded";
    return value;
  }
  const std::string url = RegValue::expand("file:////%TEMP%");
  EXPECT_EQ(url.rfind("file:///", 0), 0u) << url;
  return url.substr(8) + value.substr(kept);
}

// The expansion step by step on characters.
std::string referenceExpand(const std::string& input) {
  std::vector<std::pair<std::string, std::string>> found;
  const List<std::string> pieces = String::split(input, "%", StringSplitOptions::none);
  const bool fileUrl = String::startsWith(input, "file://");
  if (pieces.count() >= 3) {
    bool skip = false;
    for (std::int64_t i = 1; i <= pieces.count() - 2; ++i) {
      const std::string piece = pieces[i];
      if (piece.empty() || skip) {
        skip = false;
        continue;
      }
      const std::string variable = "%" + piece + "%";
      std::string expansion = Environment::expandEnvironmentVariables(variable);
      if (expansion == variable) {
        skip = false;
        continue;
      }
      if (fileUrl && input.find('\\') == std::string::npos) {
        expansion = encodedAsFileUrl(expansion);
      }
      bool known = false;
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
  std::string text = input;
  std::int64_t position = 0;
  for (const auto& [variable, value] : found) {
    const std::size_t at = text.find(variable, String::index(text, position));
    if (at == std::string::npos) continue;
    const std::int64_t offset = String::count(text.substr(0, at));
    text = String::remove(text, offset, String::count(variable));
    text = String::insert(text, offset, value);
    position = offset + String::count(value);
  }
  if (Regex::matches(text, "^file:///(?![A-Za-z]:)").count() > 0) {
    text = String::remove(text, 5, 1);
  } else if (Regex::matches(text, "^file://[A-Za-z]:").count() > 0) {
    text = String::insert(text, 7, "/");
  }
  return text::replacingOccurrences(text, "\\\\", "\\");
}

List<std::uint8_t> referenceBytes(const std::string& data) {
  const List<std::string> entries =
      String::split(data, List<std::string>{",", " "}, StringSplitOptions::none);
  return entries.select([](const std::string& entry) { return Convert::toByte(entry); });
}

// "type|name|kind|value" of the reference reading of a value line.
std::string referenceValue(const std::string& rawLine) {
  std::vector<std::string> groups;
  const valueline::Shape shape = referenceShape(escapeQuotes(rawLine), groups);
  if (shape == valueline::Shape::none) return "none|(no name)|unknown|absent";
  const std::string name = unescape(groups[1]);
  if (shape == valueline::Shape::deletion) return "delete|" + name + "|unknown|absent";
  if (shape == valueline::Shape::text) {
    return "add|" + name + "|string|text:" + referenceExpand(unescape(groups[3]));
  }
  // TypeTagsNameTheirKindsAsTheTable checks this path against kinds worked out by hand.
  const RegistryValueKind kind = RegValue::getKind(groups[3]);
  const std::string data = unescape(groups[4]);
  std::string head = "add|" + name + "|" + qvd::name(kind) + "|";
  const auto utf16 = [&]() {
    return text::decodeUtf16LittleEndian(referenceBytes(data).toArray());
  };
  switch (kind) {
    case RegistryValueKind::string:
      return head + "text:" + referenceExpand(data);
    case RegistryValueKind::expandString: {
      const auto decoded = utf16();
      if (!decoded) return head + "absent";
      return head + "text:" + String::subString(*decoded, 0, String::count(*decoded) - 2);
    }
    case RegistryValueKind::binary:
      return head + describeBytes(referenceBytes(data));
    case RegistryValueKind::dWord:
      return head + "int:" + std::to_string(Int::parse(data, NumberStyles::hexNumber));
    case RegistryValueKind::multiString: {
      const auto decoded = utf16();
      if (!decoded) return head + "absent";
      return head + describeTexts(
                        String::split(String::subString(*decoded, 0, String::count(*decoded) - 3),
                                      std::string(1, '\0'), StringSplitOptions::none));
    }
    case RegistryValueKind::qWord: {
      const List<std::uint8_t> bytes = referenceBytes(data);
      return head + "int:" + std::to_string(BitConverter::toInt64(&bytes, 0));
    }
    default:
      return head + "absent";
  }
}

// What a reading gives: its description or the text of what it threw, and what it
// wrote to standard output.
std::string outcome(const std::function<std::string()>& read) {
  ::testing::internal::CaptureStdout();
  std::string result;
  try {
    result = read();
  } catch (const Exception& error) {
    result = "threw: " + error.description();
  }
  return result + "\nstdout: " + ::testing::internal::GetCapturedStdout();
}

// The reference reading of a whole script: "key|type|name" and "  value" lines.
std::string referenceScript(const std::string& content) {
  const std::string joined = Regex::matchAndReplace(content, kContinuation, "");
  std::string result;
  bool keySeen = false;
  for (const std::string& line : referenceLines(joined)) {
    const std::string trimmed = text::trimWhiteSpaceAndNewlines(line);
    if (String::startsWith(trimmed, "[")) {
      std::string name = Regex::matchAndReplace(line, kKeyLine, "$1");
      const bool remove = String::startsWith(name, "-");
      name = String::trimStart(name, "-");
      result += std::string("key|") + (remove ? "delete|" : "add|") + name + "\n";
      keySeen = true;
    } else if ((String::startsWith(trimmed, "@") || String::startsWith(trimmed, "\"")) && keySeen) {
      result += "  " + referenceValue(line) + "\n";
    }
  }
  return result;
}

std::string readScript(const std::string& content) {
  const RegFile file(content);
  std::string result;
  for (const auto& key : *file.regKeys()) {
    result += std::string("key|") + (key->type == RegType::delete_ ? "delete|" : "add|") +
              key->name + "\n";
    for (const auto& value : key->values) result += "  " + describe(*value) + "\n";
  }
  return result;
}

// ---- Generated lines

// Pieces that lines are made of: the format's own characters and words, escapes,
// newline characters in and outside ASCII, white space outside ASCII, combining marks,
// a prepended mark, regional indicators, and bytes that are not UTF-8.
const std::vector<std::string> kPieces = {"\"",
                                          "\"",
                                          "\"",
                                          "@",
                                          "@",
                                          "=",
                                          "=",
                                          "-",
                                          ":",
                                          ":",
                                          ",",
                                          "a",
                                          "f",
                                          "0",
                                          "1",
                                          "9",
                                          "x",
                                          "A",
                                          "F",
                                          "hex",
                                          "dword",
                                          "hex(2)",
                                          "hex(7)",
                                          "hex(b)",
                                          "string",
                                          "HeX(B)",
                                          " ",
                                          "\t",
                                          "\\",
                                          "\\\"",
                                          "\x1f",
                                          "\r",
                                          "\n",
                                          "\r\n",
                                          "\v",
                                          "\xc2\x85",
                                          "\xe2\x80\xa8",
                                          "\xe3\x80\x80",
                                          "\xc2\xa0",
                                          "\xc3\xa9",
                                          "e\xcc\x81",
                                          "\xcc\x81",
                                          "\xd8\x80",
                                          "\xf0\x9f\x87\xa9",
                                          "\x80",
                                          "\xff",
                                          "\xe2\x80",
                                          "%",
                                          "~",
                                          "[",
                                          "]",
                                          "@=",
                                          "\"a\"=",
                                          "=\"",
                                          "=-",
                                          ":00",
                                          "00,",
                                          "01,02",
                                          "61,00,00,00",
                                          "%TEMP%",
                                          "%USERNAME%",
                                          "%~x%",
                                          "file://",
                                          "file:///",
                                          "C:",
                                          "\\\\"};

std::string randomLine(std::mt19937& random, std::size_t pieces) {
  std::uniform_int_distribution<std::size_t> pick(0, kPieces.size() - 1);
  std::string line;
  for (std::size_t i = 0; i < pieces; ++i) line += kPieces[pick(random)];
  return line;
}

// Lines of the three shapes with a random middle, so that the generated lines often
// come close to a match.
std::string shapedLine(std::mt19937& random) {
  static const std::vector<std::string> heads = {"\"n\"=", "@=", "\"a b\"=", "\"\\\"q\\\"\"=", ""};
  static const std::vector<std::string> bodies = {
      "-", "\"", "dword:", "hex:", "hex(2):", "hex(7):", "hex(b):", "string:", "Hex(3):", ""};
  std::uniform_int_distribution<std::size_t> head(0, heads.size() - 1);
  std::uniform_int_distribution<std::size_t> body(0, bodies.size() - 1);
  std::uniform_int_distribution<std::size_t> length(0, 6);
  return randomLine(random, length(random)) + heads[head(random)] + bodies[body(random)] +
         randomLine(random, length(random));
}

// Lines a hostile script would hold: long runs of one token.
std::vector<std::string> hostileLines() {
  std::vector<std::string> lines;
  const auto repeat = [](const std::string& piece, int times) {
    std::string text;
    for (int i = 0; i < times; ++i) text += piece;
    return text;
  };
  for (const char* piece : {"@=", "\"a\"=", "\"", "\"=\"", "=\"", "@=\"", ":", "@=x", "\"a\"=x",
                            "\\\"", "%~1%", "%", "\xcc\x81", "\"a\"=hex:"}) {
    lines.push_back(repeat(piece, 1500));
    lines.push_back(repeat(piece, 1500) + "\"z\"=dword:1");
    lines.push_back("\"z\"=\"" + repeat(piece, 1500) + "\"");
  }
  lines.push_back("@=hex:" + repeat("00,", 30000) + "ff");
  lines.push_back("\"a\"=\"" + repeat("x", 100000) + "\" \"" + repeat("y", 1000));
  return lines;
}

TEST(ValueLineMatchTest, AgreesWithTheThreePatterns) {
  std::mt19937 random(20250101);
  std::vector<std::string> lines = hostileLines();
  for (int i = 0; i < 6000; ++i) {
    lines.push_back(i % 2 == 0 ? shapedLine(random) : randomLine(random, 2 + i % 14));
  }
  for (const std::string& raw : lines) {
    const std::string line = escapeQuotes(raw);
    std::vector<std::string> groups;
    const valueline::Shape expected = referenceShape(line, groups);
    const valueline::Match match = valueline::match(line);
    ASSERT_EQ(match.shape, expected) << raw;
    if (expected == valueline::Shape::none) continue;
    EXPECT_EQ(std::string(match.name), groups[1]) << raw;
    if (expected != valueline::Shape::deletion) {
      EXPECT_EQ(std::string(match.third), groups[3]) << raw;
    }
    if (expected == valueline::Shape::typedData) {
      EXPECT_EQ(std::string(match.fourth), groups[4]) << raw;
    }
  }
}

class ReadingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    environment_.set("USER", "john doe");
    environment_.set("TMPDIR", "/tmp/");
  }
  test::ScopedEnvironment environment_;
};

TEST_F(ReadingTest, ValueLinesReadAsThePatternsAndStepsReadThem) {
  std::mt19937 random(7);
  std::vector<std::string> lines = hostileLines();
  for (int i = 0; i < 3000; ++i) {
    lines.push_back(i % 3 == 0 ? randomLine(random, 2 + i % 12) : shapedLine(random));
  }
  for (const std::string& line : lines) {
    const std::string expected = outcome([&] { return referenceValue(line); });
    const std::string actual = outcome([&] { return describe(RegValue(line)); });
    ASSERT_EQ(actual, expected) << line;
  }
}

TEST(KeyLineTest, KeyLinesReadAsThePatternReadsThem) {
  std::mt19937 random(11);
  std::vector<std::string> lines = {"[",
                                    "]",
                                    "[]",
                                    "[-]",
                                    " [x] ",
                                    "\xe3\x80\x80[a]\xc2\xa0",
                                    "[a]\xe2\x80\xa8",
                                    "[a\x80]",
                                    "[-\xcc\x81x]",
                                    "[--\xcc\x81]",
                                    "[\xd8\x80]",
                                    "\t[a]]\t",
                                    "[a] b",
                                    "[a\nb]",
                                    "[a]\r"};
  for (int i = 0; i < 4000; ++i) {
    lines.push_back(randomLine(random, i % 4) + "[" + randomLine(random, i % 7) + "]" +
                    randomLine(random, i % 3));
    lines.push_back(randomLine(random, 1 + i % 8));
  }
  for (const std::string& line : lines) {
    std::string name = Regex::matchAndReplace(line, kKeyLine, "$1");
    const RegType type = String::startsWith(name, "-") ? RegType::delete_ : RegType::add;
    name = String::trimStart(name, "-");
    const RegKey key(line);
    ASSERT_EQ(key.name, name) << line;
    ASSERT_EQ(key.type, type) << line;
  }
}

TEST(ScriptTextTest, ContinuationsAndLinesAsThePatternAndTheNewlineSetGiveThem) {
  std::mt19937 random(3);
  std::vector<std::string> texts = {"\\\r\n",
                                    "\\\r\n ",
                                    "a\\\r\n\xe3\x80\x80\x85x",
                                    "\\\r\n\\\r\n  \\\r\nx",
                                    "\\\r\n\r\n\r\n  y",
                                    "\\\r\n\xc2\x85\xe2\x80\xa9z",
                                    "\\\r\n\x80 "};
  for (int i = 0; i < 3000; ++i) {
    texts.push_back(randomLine(random, 1 + i % 10) + "\\\r\n" + randomLine(random, i % 6));
  }
  for (const std::string& text : texts) {
    ASSERT_EQ(text::joinContinuationLines(text), Regex::matchAndReplace(text, kContinuation, ""))
        << text;
    std::vector<std::string> lines;
    text::forEachLine(text, [&](std::string_view line) { lines.emplace_back(line); });
    ASSERT_EQ(lines, referenceLines(text)) << text;
  }
}

TEST_F(ReadingTest, WholeScriptsReadAsTheReferenceReadsThem) {
  std::mt19937 random(5);
  const std::vector<std::string> breaks = {"\r\n",     "\n",           "\r",
                                           "\\\r\n  ", "\xe2\x80\xa8", "\xc2\x85"};
  std::uniform_int_distribution<std::size_t> pickBreak(0, breaks.size() - 1);
  for (int script = 0; script < 300; ++script) {
    std::string content;
    for (int line = 0; line < 12; ++line) {
      switch (line % 4) {
        case 0:
          content += randomLine(random, 2) + "[" + (script % 3 == 0 ? "-" : "") +
                     "HKEY_CURRENT_USER\\" + randomLine(random, 3) + "]";
          break;
        case 3:
          content += randomLine(random, 4);
          break;
        default:
          content += shapedLine(random);
      }
      content += breaks[pickBreak(random)];
    }
    const std::string expected = outcome([&] { return referenceScript(content); });
    const std::string actual = outcome([&] { return readScript(content); });
    ASSERT_EQ(actual, expected) << content;
  }
}

// A value expanded into a file URL, composed first (NFC): letters, digits and
// + / : . - _ ~ stay, a backslash becomes "/", anything else up to U+00FF becomes "%"
// and two upper-case hex digits, and characters above U+00FF stay. The encodings are
// worked out by hand.
TEST_F(ReadingTest, FileUrlEncodingFollowsTheTable) {
  const std::pair<const char*, const char*> cases[] = {
      {"AZaz09+/:.-_~", "file://AZaz09+/:.-_~"},
      {"", "file://"},
      {"a\\b\\\\c", "file://a/b//c"},
      {"john doe", "file://john%20doe"},
      {"%!\"#&'*,;=?@[]{}", "file://%25%21%22%23%26%27%2A%2C%3B%3D%3F%40%5B%5D%7B%7D"},
      {"$()<>^`|", "file://%24%28%29%3C%3E%5E%60%7C"},
      {"\x01\t\n\r\x7f", "file://%01%09%0A%0D%7F"},
      // U+0080, U+00A0, U+00E9, U+00FF: the code point, not its UTF-8 bytes.
      {"\xc2\x80\xc2\xa0\xc3\xa9\xc3\xbf", "file://%80%A0%E9%FF"},
      {"caf\xc3\xa9 & cr\xc3\xa8me", "file://caf%E9%20%26%20cr%E8me"},
      // U+0100, U+20AC, U+1F600 and a lone U+0301 stay as they are.
      {"\xc4\x80\xe2\x82\xac\xf0\x9f\x98\x80", "file://\xc4\x80\xe2\x82\xac\xf0\x9f\x98\x80"},
      {"\xcc\x81", "file://\xcc\x81"},
      // Composed first: e + U+0301 is U+00E9, A + U+030A is U+00C5, a + U+0304 is U+0101,
      // x + U+0301 has no composed form; ANGSTROM SIGN is U+00C5 and KELVIN SIGN is "K".
      {"e\xcc\x81", "file://%E9"},
      {"A\xcc\x8a", "file://%C5"},
      {"a\xcc\x84", "file://\xc4\x81"},
      {"x\xcc\x81", "file://x\xcc\x81"},
      {"\xe2\x84\xab", "file://%C5"},
      {"\xe2\x84\xaa", "file://K"},
      // A drive letter keeps the third slash.
      {"C:\\Users\\a b", "file:///C:/Users/a%20b"},
  };
  for (const auto& [value, expected] : cases) {
    environment_.set("TMPDIR", value);
    EXPECT_EQ(RegValue::expand("file:///%TEMP%"), expected) << value;
  }
}

// A type tag names its kind whatever the case of its letters; any other text, a tag
// with white space around it, and a tag whose letters are not ASCII name no kind. The
// kinds are worked out by hand.
TEST(ValueKindTest, TypeTagsNameTheirKindsAsTheTable) {
  const std::pair<const char*, RegistryValueKind> cases[] = {
      {"", RegistryValueKind::string},
      {"string", RegistryValueKind::string},
      {"STRING", RegistryValueKind::string},
      {"hex", RegistryValueKind::binary},
      {"HeX", RegistryValueKind::binary},
      {"dword", RegistryValueKind::dWord},
      {"DWord", RegistryValueKind::dWord},
      {"hex(b)", RegistryValueKind::qWord},
      {"HEX(B)", RegistryValueKind::qWord},
      {"hex(7)", RegistryValueKind::multiString},
      {"hex(2)", RegistryValueKind::expandString},
      {"Hex(2)", RegistryValueKind::expandString},
      {"hex(0)", RegistryValueKind::unknown},
      {"hex(3)", RegistryValueKind::unknown},
      {"hex(B", RegistryValueKind::unknown},
      {"hex(11)", RegistryValueKind::unknown},
      {"qword", RegistryValueKind::unknown},
      {"dword32", RegistryValueKind::unknown},
      {"str", RegistryValueKind::unknown},
      {" hex", RegistryValueKind::unknown},
      {"hex\t", RegistryValueKind::unknown},
      {"\"hex\"", RegistryValueKind::unknown},
      // FULLWIDTH h e x; "hex" and a combining acute; "string" with a dotted capital I,
      // whose lower case is "i" and a combining dot above.
      {"\xef\xbd\x88\xef\xbd\x85\xef\xbd\x98", RegistryValueKind::unknown},
      {"hex\xcc\x81", RegistryValueKind::unknown},
      {"STR\xc4\xb0NG", RegistryValueKind::unknown},
  };
  for (const auto& [tag, kind] : cases) {
    EXPECT_EQ(name(RegValue::getKind(tag)), std::string(name(kind))) << tag;
  }
}

// Environments whose values stand at the edges of what they replace in unusual ways:
// combining marks, a prepended mark, CR and LF, "%" and "~", nothing at all.
TEST_F(ReadingTest, ExpansionFollowsTheStepsOnCharacters) {
  const std::vector<std::pair<const char*, const char*>> environments = {
      {"john doe", "/tmp/"},
      {"j\xcc\x81", "\r"},
      {"\xd8\x80", "\n"},
      {"a~b%TEMP%", "%x%"},
      {"", ""},
      {"\xcc\x81x\xd8\x80", "\xf0\x9f\x87\xa9"}};
  const std::vector<std::string> pieces = {"%",
                                           "%",
                                           "%",
                                           "TEMP",
                                           "TMP",
                                           "USERNAME",
                                           "USERPROFILE",
                                           "~",
                                           "~1",
                                           "x",
                                           "\\",
                                           "\\\\",
                                           "/",
                                           "file://",
                                           "file:///",
                                           "C:",
                                           "\xcc\x81",
                                           "\xd8\x80",
                                           "\r",
                                           "\n",
                                           "\xe2\x80\x8d",
                                           "\xf0\x9f\x87\xa9",
                                           "\x80",
                                           "\xe2\x80",
                                           "\xc3\xa9",
                                           " ",
                                           "e\xcc\x81",
                                           "\xe0\xa4\x83",
                                           "\xf0\x9f\x98\x80"};
  std::mt19937 random(13);
  std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
  std::vector<std::string> texts = {"%~1%%~2%%~1%",   "%TEMP%\xcc\x81%TMP%", "\xd8\x80%TEMP%x",
                                    "\r%USERNAME%\n", "%TEMP%\xe2\x80",      "file:///%~%"};
  for (int i = 0; i < 800; ++i) {
    std::string text;
    for (int k = 0; k < 2 + i % 12; ++k) text += pieces[pick(random)];
    texts.push_back(text);
  }
  std::string many;    // many different variables, and one with a prepended mark late on
  std::string marked;  // each variable followed by marks that join its closing "%"
  for (int i = 0; i < 150; ++i) {
    many += "%~" + std::to_string(i) + "%/";
    marked += "%~" + std::to_string(i) + (i % 2 == 0 ? "%\xcc\x81/" : "%\xe0\xa4\x83\xe2\x80\x8d/");
  }
  texts.push_back(many);
  texts.push_back(marked);
  texts.push_back(many + "\xd8\x80%~x%" + many);
  // The same variables again (each substituted only where first found), between runs
  // of percent signs, and inserted into a file URL, encoded.
  texts.push_back(many + "%%%%" + many + "%%%~%%%");
  texts.push_back("file:///" + many + " %~ %");
  for (const auto& [user, temporary] : environments) {
    environment_.set("USER", user);
    environment_.set("TMPDIR", temporary);
    for (const std::string& text : texts) {
      const std::string expected = outcome([&] { return referenceExpand(text); });
      const std::string actual = outcome([&] { return RegValue::expand(text); });
      ASSERT_EQ(actual, expected) << "USER=" << user << " TMPDIR=" << temporary << " text=" << text;
    }
  }
}

}  // namespace
}  // namespace qvd
