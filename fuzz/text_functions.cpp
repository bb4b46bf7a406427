// Fuzzes the support library's text functions: the string functions, number and
// byte conversions, the environment expansion, the string-value expansion and the
// regular expressions. The first byte picks the function, the rest are its
// arguments. Every function must return (misuse only writes a line); where a result
// can be told without the function, it is checked.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "FuzzSupport.h"
#include "Helpers/Extensions.h"
#include "Helpers/Regex.h"
#include "Platform/Error.h"
#include "Registry/RegValue.h"
#include "System/BitConverter.h"
#include "System/Convert.h"
#include "System/Environment.h"
#include "System/Globalization/NumberStyles.h"
#include "System/Int.h"

namespace {

using qvd::List;
using qvd::Regex;
using qvd::String;
using qvd::StringComparison;
using qvd::StringSplitOptions;
using qvd::fuzz::Input;

// The patterns the registry store applies, and two others. A fuzzed pattern is
// matched against texts of a few bytes only: a hostile pattern may take time
// exponential in the text, which no pattern of the system does.
const char* const kPatterns[] = {
    R"(\\\r\n\s+)",
    R"(^\s*\[(.*)\]\s*$)",
    R"re((?:"([^"]+)"|(@))=-)re",
    R"re((?:"([^"]+)"|(@))="(.*)")re",
    R"re((?:"([^"]+)"|(@))=([^:]+):([0-9a-f,]+))re",
    "^file:///(?![A-Za-z]:)",
    "^file://[A-Za-z]:",
    "(a|b)*c",
    "%[^%]*%",
};

StringComparison comparison(Input& input) {
  return static_cast<StringComparison>(input.byte() % 6);
}

StringSplitOptions splitOptions(Input& input) {
  return input.byte() % 2 == 0 ? StringSplitOptions::none : StringSplitOptions::removeEmptyEntries;
}

void strings(Input& input, std::uint8_t which) {
  const std::string text = input.text();
  switch (which % 10) {
    case 0: {  // splitting at one separator and joining with it gives the text back
      const std::string separator = input.text(8);
      const List<std::string> pieces = String::split(text, separator, StringSplitOptions::none);
      if (separator.empty()) {
        FUZZ_CHECK(pieces.count() == 1 && pieces[0] == text, text);
      } else {
        FUZZ_CHECK(String::join(separator, &pieces) == text, text + " / " + separator);
      }
      const List<std::string> kept =
          String::split(text, separator, StringSplitOptions::removeEmptyEntries);
      for (const auto& piece : kept) FUZZ_CHECK(separator.empty() || !piece.empty(), text);
      break;
    }
    case 1: {
      List<std::string> separators;
      for (std::uint8_t n = input.byte() % 4; n > 0; --n) separators.add(input.text(4));
      const List<std::string> pieces = String::split(text, separators, splitOptions(input));
      (void)String::join(input.text(4), &pieces);
      break;
    }
    case 2: {  // a found character is at the offset given
      const std::string character = String::subString(input.text(8), 0, 0);
      const std::int64_t at = String::indexOf(text, character, StringComparison::ordinal);
      FUZZ_CHECK(at == -1 || (at >= 0 && at < String::count(text)), text);
      if (at >= 0) {
        FUZZ_CHECK(
            String::equals(String::subString(text, at, at), character, StringComparison::ordinal),
            text + " / " + character);
      }
      (void)String::indexOf(text, character, comparison(input));
      break;
    }
    case 3: {  // trimming leaves a part of the text that no longer starts or ends with it
      const std::string character = String::subString(input.text(8), 0, 0);
      const std::string start = String::trimStart(text, character);
      const std::string end = String::trimEnd(text, character);
      FUZZ_CHECK(text.ends_with(start) && text.starts_with(end), text + " / " + character);
      (void)String::startsWith(text, character);
      break;
    }
    case 4: {
      const std::int64_t start = input.smallNumber();
      const std::int64_t end = input.smallNumber();
      const std::string part = String::subString(text, start, end);
      FUZZ_CHECK(text.find(part) != std::string::npos, text);
      const std::size_t position = String::index(text, start);
      FUZZ_CHECK(position <= text.size(), text);
      break;
    }
    case 5: {
      const std::int64_t start = input.smallNumber();
      const std::int64_t count = input.smallNumber();
      const std::string removed = String::remove(text, start, count);
      FUZZ_CHECK(removed.size() <= text.size(), text);
      const std::string value = input.text(16);
      const std::string inserted = String::insert(text, start, value);
      FUZZ_CHECK(inserted.size() == text.size() + value.size(), text + " / " + value);
      break;
    }
    case 6:
      (void)String::equals(text, input.text(), comparison(input));
      (void)qvd::Character::toLower(String::subString(text, 0, 0));
      (void)String::truncateAfterComma(text);
      break;
    case 7: {
      try {
        (void)qvd::Int::parse(text, static_cast<qvd::NumberStyles>(input.byte()));
      } catch (const qvd::platform::Error&) {
      }
      (void)qvd::Convert::toByte(text);
      List<std::uint8_t> bytes;
      for (const char c : text) bytes.add(static_cast<std::uint8_t>(c));
      try {
        (void)qvd::BitConverter::toInt64(&bytes, input.smallNumber());
      } catch (const qvd::platform::Error&) {
      }
      break;
    }
    case 8: {  // a text without "%", "~", "file:" and doubled backslashes stays as it is
      const std::string expanded = qvd::RegValue::expand(text);
      if (text.find_first_of("%~") == std::string::npos && text.find("file:") != 0 &&
          text.find("\\\\") == std::string::npos) {
        FUZZ_CHECK(expanded == text, text);
      }
      (void)qvd::Environment::expandEnvironmentVariables(text);
      break;
    }
    default: {
      List<std::string> values;
      for (std::uint8_t n = input.byte() % 5; n > 0; --n) values.add(input.text(8));
      (void)String::join(text, input.byte() % 2 == 0 ? &values : nullptr);
      break;
    }
  }
}

void expressions(Input& input, std::uint8_t which) {
  const std::uint8_t choice = input.byte();
  const bool fuzzedPattern = choice >= std::size(kPatterns);
  const std::string pattern = fuzzedPattern ? input.text(24) : kPatterns[choice];
  const std::string text = input.text(fuzzedPattern ? 6 : 255);
  const std::string replacement = input.text(16);
  switch (which % 3) {
    case 0: {  // the first match exists exactly when some match does
      const bool found = Regex(pattern).match(text)->success();
      FUZZ_CHECK(found == (Regex::matches(text, pattern).count() > 0), pattern + " on " + text);
      break;
    }
    case 1: {  // every match replaced by itself gives the text back ("" when it does not compile)
      const std::string same = Regex::matchAndReplace(text, pattern, "$0");
      FUZZ_CHECK(same == text || same.empty(), pattern + " on " + text);
      break;
    }
    default:
      (void)Regex::matchAndReplace(text, pattern, replacement);
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("USER", "fuzzer", 1);
  setenv("TMPDIR", "/tmp/", 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input input(data, size);
  const std::uint8_t which = input.byte();
  if (which < 0xc0) {
    strings(input, which);
  } else {
    expressions(input, which);
  }
  return 0;
}
