// Reading registry scripts: key sections, value lines and string-value expansion.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "Doubles/ScopedEnvironment.h"
#include "Exceptions/Exception.h"
#include "Registry/RegFile.h"
#include "Registry/RegKey.h"
#include "Registry/RegValue.h"
#include "ValueDescription.h"

namespace qvd {
namespace {

// Gathers the section names of a parsed script in script order, so the whole-script tests can
// check the list of sections in one assertion before they index into it by position.
std::vector<std::string> keyNames(const RegFile& file) {
  std::vector<std::string> names;
  for (const auto& key : *file.regKeys()) names.push_back(key->name);
  return names;
}

// ---- Key lines

TEST(RegKeyTest, KeyLinesGiveNameAndOperation) {
  struct Case {
    const char* line;
    const char* name;
    RegType type;
  };
  // The cases show how a key line is read. A leading '-' marks a deletion and is dropped, and so
  // are any further dashes: "[--A]" gives "A". Blanks outside the brackets are trimmed, but blanks
  // inside are kept. The name runs to the last ']': "[A]b]" gives "A]b". A line with no closing
  // bracket keeps its whole text, leading blanks included, and is read as an add.
  const Case cases[] = {
      {"[-HKEY_CURRENT_USER\\Software\\Microsoft\\Office\\16.0\\PowerPoint\\AddIns\\Q]",
       "HKEY_CURRENT_USER\\Software\\Microsoft\\Office\\16.0\\PowerPoint\\AddIns\\Q",
       RegType::delete_},
      {"[HKEY_CURRENT_USER\\Software\\Microsoft\\Office\\16.0\\PowerPoint\\AddIns\\Q]",
       "HKEY_CURRENT_USER\\Software\\Microsoft\\Office\\16.0\\PowerPoint\\AddIns\\Q", RegType::add},
      {"  \t[HKEY_CURRENT_USER\\A]  \t", "HKEY_CURRENT_USER\\A", RegType::add},
      {"[ A B ]", " A B ", RegType::add},
      {"[--A]", "A", RegType::delete_},
      {"[-]", "", RegType::delete_},
      {"[A]b]", "A]b", RegType::add},
      {"  [A", "  [A", RegType::add},
      {"[A\\Caf\xc3\xa9\xcc\x81]\xe3\x80\x80", "A\\Caf\xc3\xa9\xcc\x81", RegType::add},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const RegKey key(c.line);
    EXPECT_EQ(key.name, c.name);
    EXPECT_EQ(key.type, c.type);
    // A key line alone never carries values; they are attached to it only while a whole script is
    // read.
    EXPECT_EQ(key.values.count(), 0);
  }
}

// ---- Scripts

TEST(RegFileParseTest, ValueLinesJoinTheLatestKeyAndOtherLinesAreIgnored) {
  // The orphan value before any key, the comment and the "-not a line" text are all dropped. The
  // indented value line is kept, so leading blanks do not hide a value line.
  const RegFile file(
      "Windows Registry Editor Version 5.00\n"
      "\"orphan\"=\"before any key\"\n"
      "\n"
      "[HKEY_CURRENT_USER\\First]\n"
      "\"a\"=\"1\"\n"
      "; a comment\n"
      "@=\"default\"\n"
      "-not a line of the format\n"
      "   \"indented\"=dword:00000002\n"
      "[HKEY_CURRENT_USER\\Second]\n"
      "\"b\"=-\n"
      "\"no shape\" = \"x\"\n");
  ASSERT_EQ(keyNames(file),
            (std::vector<std::string>{"HKEY_CURRENT_USER\\First", "HKEY_CURRENT_USER\\Second"}));
  const auto& first = (*file.regKeys())[0]->values;
  ASSERT_EQ(first.count(), 3);
  EXPECT_EQ(describe(*first[0]), "add|a|string|text:1");
  EXPECT_EQ(describe(*first[1]), "add||string|text:default");
  EXPECT_EQ(describe(*first[2]), "add|indented|dWord|int:2");
  const auto& second = (*file.regKeys())[1]->values;
  // "\"no shape\" = \"x\"" is not dropped. It still yields an entry with operation none and no
  // name, which is why the second key counts two values.
  ASSERT_EQ(second.count(), 2);
  EXPECT_EQ(describe(*second[0]), "delete|b|unknown|absent");
  EXPECT_EQ(describe(*second[1]), "none|(no name)|unknown|absent");
}

TEST(RegFileParseTest, ScriptsWithoutKeyLinesGiveNoSections) {
  // With no key line nothing is kept, even when a value line is present and the line ends are
  // CRLF.
  EXPECT_EQ(RegFile("").regKeys()->count(), 0);
  EXPECT_EQ(RegFile("\"a\"=\"value line without a key\"\r\n; comment").regKeys()->count(), 0);
}

TEST(RegFileParseTest, CarriageReturnLineFeedScriptsReadAsLineFeedScripts) {
  const std::string lf = "[HKEY_CURRENT_USER\\A]\n\"x\"=\"1\"\n\n[HKEY_CURRENT_USER\\B]\n@=-\n";
  std::string crlf;
  // Each line feed is replaced by "\r\n", so the two scripts differ only in their line endings and
  // must give the same sections and values.
  for (char c : lf) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  const RegFile a(lf);
  const RegFile b(crlf);
  EXPECT_EQ(keyNames(a), keyNames(b));
  for (std::int64_t i = 0; i < a.regKeys()->count(); ++i) {
    const auto& va = (*a.regKeys())[i]->values;
    const auto& vb = (*b.regKeys())[i]->values;
    ASSERT_EQ(va.count(), vb.count());
    for (std::int64_t j = 0; j < va.count(); ++j) EXPECT_EQ(describe(*va[j]), describe(*vb[j]));
  }
}

TEST(RegFileParseTest, OnlyABackslashBeforeCarriageReturnAndLineFeedContinuesALine) {
  ::testing::internal::CaptureStdout();
  // In `joined`, the backslash before "\r\n" continues the line and the empty line after it is
  // skipped, which gives bytes 1,2,3. In `separate` the same layout with bare line feeds is not
  // joined.
  const RegFile joined("[HKEY_CURRENT_USER\\A]\r\n\"bytes\"=hex:01,\\\r\n\r\n    02,03\r\n");
  const RegFile separate("[HKEY_CURRENT_USER\\A]\n\"bytes\"=hex:01,\\\n    02,03\n");
  const std::string output = ::testing::internal::GetCapturedStdout();
  ASSERT_EQ((*joined.regKeys())[0]->values.count(), 1);
  EXPECT_EQ(describe(*(*joined.regKeys())[0]->values[0]), "add|bytes|binary|bytes:1,2,3");
  // With a lone line feed the data ends at the backslash: "01," gives 1 and 0.
  ASSERT_EQ((*separate.regKeys())[0]->values.count(), 1);
  EXPECT_EQ(describe(*(*separate.regKeys())[0]->values[0]), "add|bytes|binary|bytes:1,0");
  // The empty entry after "01," in `separate` is the only one that fails to convert, so exactly
  // one failure line is printed.
  EXPECT_EQ(output, "Convert.toByte() failed\n");
}

// Unlike the hex entries below, which fall back to zero, these lines throw from the RegFile
// constructor. One is a dword too wide for the value, and the other is a hex(b) of two bytes where
// the qWord cases use eight.
TEST(RegFileParseTest, AValueLineThatCannotBeReadFailsTheWholeScript) {
  const char* scripts[] = {
      "[HKEY_CURRENT_USER\\A]\n\"big\"=dword:8000000000000000\n",
      "[HKEY_CURRENT_USER\\A]\n\"short\"=hex(b):01,02\n",
  };
  for (const char* script : scripts) {
    SCOPED_TRACE(script);
    EXPECT_THROW(RegFile{script}, Exception);
  }
}

// ---- Value lines

TEST(RegValueTest, ValueLinesByShape) {
  // Each case gives a value line and its description, read as operation|name|kind|data.
  struct Case {
    const char* line;
    const char* expected;
  };
  // Dword data is read as hex and can exceed 32 bits: 100000000 gives 4294967296. Reading stops at
  // a comma, and the prefix ignores case. Upper-case hex digits are not read the same way, though:
  // "0000000A" gives 0, and "ABCDEF01" gives no entry at all. A line with blanks around '=', an
  // empty quoted name, or a string ending in an escaped backslash gives an entry with operation
  // none.
  const Case cases[] = {
      {"\"a\"=-", "delete|a|unknown|absent"},
      {"@=-", "delete||unknown|absent"},
      {"\"a\"=\"b\"", "add|a|string|text:b"},
      {"@=\"b\"", "add||string|text:b"},
      {"\"say \\\"hi\\\"\"=\"a \\\"quoted\\\" text\"",
       "add|say \"hi\"|string|text:a \"quoted\" text"},
      {"\"AutoLoad\"=dword:00000001", "add|AutoLoad|dWord|int:1"},
      {"\"a\"=dword:ffffffff", "add|a|dWord|int:4294967295"},
      {"\"a\"=dword:100000000", "add|a|dWord|int:4294967296"},
      {"\"a\"=dword:1,2", "add|a|dWord|int:1"},
      {"\"a\"=DWORD:1", "add|a|dWord|int:1"},
      {"\"a\"=Dword:1", "add|a|dWord|int:1"},
      {"\"a\"=dword:0000000A", "add|a|dWord|int:0"},
      {"\"a\"=dword:ABCDEF01", "none|(no name)|unknown|absent"},
      {"\"a\"=hex:01,02,ff", "add|a|binary|bytes:1,2,255"},
      {"\"a\"=hex(2):61,00,62,00,00,00", "add|a|expandString|text:ab"},
      {"\"a\"=hex(2):61,00,62", "add|a|expandString|absent"},
      {"\"a\"=hex(2):00,d8,00,00", "add|a|expandString|absent"},
      {"\"a\"=hex(7):61,00,00,00,62,00,00,00,00,00", "add|a|multiString|texts:[\"a\",\"b\"]"},
      {"\"a\"=hex(7):00,00", "add|a|multiString|texts:[\"\"]"},
      {"\"a\"=hex(b):01,00,00,00,00,00,00,00", "add|a|qWord|int:1"},
      {"\"a\"=hex(b):ff,ff,ff,ff,ff,ff,ff,ff", "add|a|qWord|int:-1"},
      {"\"a\"=hex(3):01", "add|a|unknown|absent"},
      {"\"a\"=string:abc", "add|a|string|text:abc"},
      {"\"a\" = \"b\"", "none|(no name)|unknown|absent"},
      {"\"\"=\"b\"", "none|(no name)|unknown|absent"},
      {"\"a\"=\"ends in \\\\\"", "none|(no name)|unknown|absent"},
      {"\"a\"=\"x @=- y\"", "delete||unknown|absent"},
      {"\"a\"=\"one\" \"two\"", "add|a|string|text:one\" \"two"},
  };
  // "@=-" anywhere in the line, even inside quotes, turns it into a deletion of the default value.
  // Text between the first and last quote is kept, so "\"one\" \"two\"" keeps its inner quotes.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(describe(RegValue(c.line)), c.expected);
  }
}

// Each entry that fails to convert becomes byte 0 and prints one line that shows the entry's text.
// An empty entry prints "Convert.toByte()", and "0102" is one entry, giving a single 0.
TEST(RegValueTest, HexEntriesThatDoNotConvertBecomeZeroWithOneLineEach) {
  struct Case {
    const char* line;
    const char* expected;
    const char* output;
  };
  const Case cases[] = {
      {"\"a\"=hex:01,,02", "add|a|binary|bytes:1,0,2", "Convert.toByte() failed\n"},
      {"\"a\"=hex:01,02,", "add|a|binary|bytes:1,2,0", "Convert.toByte() failed\n"},
      {"\"a\"=hex:0102", "add|a|binary|bytes:0", "Convert.toByte(0102) failed\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    ::testing::internal::CaptureStdout();
    const RegValue value(c.line);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.output);
    EXPECT_EQ(describe(value), c.expected);
  }
}

// Kinds carry their registry numbers: qWord is 11 and 7 maps to multiString, while 5 maps to no
// kind. makeRegType maps 2 to delete_ and has no operation for 3.
TEST(RegValueTest, KindsHaveTheirRegistryNumbersAndNames) {
  EXPECT_EQ(static_cast<int>(RegistryValueKind::qWord), 11);
  EXPECT_EQ(makeRegistryValueKind(7), RegistryValueKind::multiString);
  EXPECT_EQ(makeRegistryValueKind(5), std::nullopt);
  EXPECT_EQ(std::string(name(RegistryValueKind::dWord)), "dWord");
  EXPECT_EQ(std::string(name(RegistryValueKind::expandString)), "expandString");
  EXPECT_EQ(makeRegType(2), RegType::delete_);
  EXPECT_EQ(makeRegType(3), std::nullopt);
}

// ---- String-value expansion

class ExpandTest : public ::testing::Test {
 protected:
  // The expected texts depend only on these two variables. %USERNAME% gives USER, %USERPROFILE%
  // gives "/Users/" followed by USER, and %TEMP% gives TMPDIR without its trailing slash.
  void SetUp() override {
    environment_.set("USER", "john");
    environment_.set("TMPDIR", "/tmp/");
  }
  test::ScopedEnvironment environment_;
};

TEST_F(ExpandTest, VariablesSlashesAndBackslashes) {
  struct Case {
    const char* text;
    const char* expanded;
  };
  const Case cases[] = {
      {"C:\\\\Program Files\\\\Q", "C:\\Program Files\\Q"},
      {"%TEMP%\\\\x", "/tmp\\x"},
      {"\\\\\\x", "\\\\x"},
      {"\\\\\\\\", "\\\\"},
      {"%USERPROFILE%/Documents", "/Users/john/Documents"},
      {"%username%", "%username%"},
      {"%FOO%", "%FOO%"},
      {"100%", "100%"},
      {"%TEMP%;%TEMP%", "/tmp;%TEMP%"},
      {"%USERNAME%%TEMP%", "john/tmp"},
      {"%USERNAME%x%TEMP%", "johnx/tmp"},
      {"%A%USERNAME%", "%Ajohn"},
      {"~/x", "~/x"},
      {"%~%", "%/Users/john%"},
      {"file:///%USERPROFILE%/My File.txt", "file:///Users/john/My File.txt"},
      {"file:///C:/x", "file:///C:/x"},
      {"file://C:/x", "file:///C:/x"},
      {"file:///Users/x", "file://Users/x"},
      {"", ""},
      {"/Library/Application Support/Q/Program/Quorvale.ppam",
       "/Library/Application Support/Q/Program/Quorvale.ppam"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(RegValue::expand(c.text), c.expanded);
  }
}

TEST_F(ExpandTest, ValuesInsertedIntoAFileUrlArePercentEncoded) {
  environment_.set("USER", "john doe");
  // Inside a file URL the inserted value is percent-encoded, so a blank becomes %20.
  EXPECT_EQ(RegValue::expand("file:///%USERPROFILE%/a"), "file:///Users/john%20doe/a");
  // With a backslash anywhere in the text the value goes in as it is.
  EXPECT_EQ(RegValue::expand("file:///%USERPROFILE%\\\\a"), "file:///Users/john doe\\a");

  // é (precomposed or not) becomes %E9, a percent sign %25, a Greek letter stays.
  environment_.set("USER",
                   "J\xc3\xa9"
                   "e\xcc\x81%\xce\xb1");
  EXPECT_EQ(RegValue::expand("file:///%USERNAME%"), "file://J%E9%E9%25\xce\xb1");
}

TEST_F(ExpandTest, StringValueLinesAreExpandedButUtf16DataIsNot) {
  // Only quoted string lines are expanded; text taken from hex(2) data is kept exactly as written.
  EXPECT_EQ(describe(RegValue("\"p\"=\"%TEMP%/x\"")), "add|p|string|text:/tmp/x");
  // "%TEMP%" as UTF-16 text stays as written.
  EXPECT_EQ(describe(RegValue("\"p\"=hex(2):25,00,54,00,45,00,4d,00,50,00,25,00,00,00")),
            "add|p|expandString|text:%TEMP%");
}

}  // namespace
}  // namespace qvd
