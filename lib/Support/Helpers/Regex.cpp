#include "Helpers/Regex.h"

#include <unicode/regex.h>
#include <unicode/utypes.h>

#include <utility>
#include <vector>

#include "Helpers/Console.h"
#include "Helpers/Graphemes.h"

namespace qvd {

// The compiled ICU expression; absent when the pattern did not compile, and then it
// matches nothing.
struct CompiledPattern {
  std::unique_ptr<icu::RegexPattern> pattern;
};

namespace {

// A searched text for one call: its UTF-16 form, and, made on first use, the table
// from UTF-16 offsets to character offsets, so each call finds the text's
// characters once however many matches it reports. Holds a reference to the text.
class SearchedText {
 public:
  explicit SearchedText(const std::string& text)
      : text_(text),
        utf16_(text::decode(text)),
        identity_(text::isAscii(text) && text.find("\r\n") == std::string::npos) {}

  const icu::UnicodeString& utf16() const { return utf16_; }

  // The offset of the character that holds UTF-16 unit `unit` (the count at the end).
  std::int64_t characterOffset(std::int32_t unit) const {
    if (identity_) return unit;  // one byte, one unit, one character
    if (characterAt_.empty()) {
      characterAt_.assign(static_cast<std::size_t>(utf16_.length()) + 1, 0);
      text::CharacterWalk walk(text_);
      while (walk.next()) {
        for (std::int32_t u = walk.unitStart(); u < walk.unitEnd(); ++u) {
          characterAt_[static_cast<std::size_t>(u)] = static_cast<std::int32_t>(walk.index());
        }
      }
      characterAt_.back() = static_cast<std::int32_t>(walk.index() + 1);
    }
    return characterAt_[static_cast<std::size_t>(unit)];
  }

 private:
  const std::string& text_;
  icu::UnicodeString utf16_;
  bool identity_;
  mutable std::vector<std::int32_t> characterAt_;
};

std::string errorText(UErrorCode status, const UParseError& where) {
  std::string result = u_errorName(status);
  if (where.offset >= 0) result += " at offset " + std::to_string(where.offset);
  return result;
}

// Compiles without options; on failure leaves `error` set and returns nothing.
std::unique_ptr<icu::RegexPattern> compile(const std::string& pattern, std::string& error) {
  UErrorCode status = U_ZERO_ERROR;
  UParseError where{};
  where.offset = -1;
  std::unique_ptr<icu::RegexPattern> compiled(
      icu::RegexPattern::compile(text::decode(pattern), 0, where, status));
  if (U_FAILURE(status) || !compiled) {
    error = errorText(status, where);
    return nullptr;
  }
  return compiled;
}

// A matcher of `compiled` over `text` whose backtracking may use as much memory as
// it needs: ICU keeps that stack on the heap, and its default limit makes a long
// repetition (for example "(a|b)*c" over a megabyte of text) give up. No time limit
// is set either (ICU's default), so a match always runs to its end; the system's
// patterns take time linear in the text. Nothing on failure, `status` set.
std::unique_ptr<icu::RegexMatcher> matcherOver(const icu::RegexPattern& compiled,
                                               const icu::UnicodeString& text, UErrorCode& status) {
  std::unique_ptr<icu::RegexMatcher> matcher(compiled.matcher(text, status));
  if (U_FAILURE(status)) return nullptr;
  matcher->setStackLimit(0, status);
  if (U_FAILURE(status)) return nullptr;
  return matcher;
}

}  // namespace

// The engine's result for one match: the UTF-16 range of the whole match and of each
// capturing group ({-1, -1} for a group that took no part), and the text searched.
struct MatchResult {
  std::vector<std::pair<std::int32_t, std::int32_t>> ranges;
  const SearchedText* searched = nullptr;

  static MatchResult of(const icu::RegexMatcher& matcher, const SearchedText& searched) {
    MatchResult result;
    result.searched = &searched;
    for (std::int32_t group = 0; group <= matcher.groupCount(); ++group) {
      UErrorCode status = U_ZERO_ERROR;
      const std::int32_t start = matcher.start(group, status);
      const std::int32_t end = matcher.end(group, status);
      if (U_FAILURE(status) || start < 0) {
        result.ranges.emplace_back(-1, -1);
      } else {
        result.ranges.emplace_back(start, end);
      }
    }
    return result;
  }
};

Match::Match(const MatchResult* result, const std::string& text) {
  if (result == nullptr) {
    groups_.add(std::make_shared<MatchGroup>(0, ""));
    return;
  }
  success_ = true;
  std::unique_ptr<SearchedText> own;
  const SearchedText* searched = result->searched;
  if (searched == nullptr) {
    own = std::make_unique<SearchedText>(text);
    searched = own.get();
  }
  for (const auto& [start, end] : result->ranges) {
    if (start < 0) {
      groups_.add(std::make_shared<MatchGroup>(MatchGroup::notFound, ""));
    } else {
      groups_.add(std::make_shared<MatchGroup>(searched->characterOffset(start),
                                               text::encode(searched->utf16(), start, end)));
    }
  }
}

Regex::Regex(const std::string& pattern) : regularExpression_(std::make_unique<CompiledPattern>()) {
  std::string error;
  regularExpression_->pattern = compile(pattern, error);
  if (!regularExpression_->pattern) {
    console::writeLine("Error initializing Regex with pattern " + pattern + " " + error);
  }
}

Regex::~Regex() = default;

std::shared_ptr<Match> Regex::match(const std::string& text) const {
  if (regularExpression_->pattern) {
    const SearchedText searched(text);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher =
        matcherOver(*regularExpression_->pattern, searched.utf16(), status);
    const bool found = matcher && matcher->find(status) && U_SUCCESS(status);
    if (found) {
      const MatchResult result = MatchResult::of(*matcher, searched);
      return std::make_shared<Match>(&result, text);
    }
    if (U_FAILURE(status)) {
      // The engine gave up (out of memory): no match, but never silently. Its
      // backtracking memory goes before the line is made.
      matcher.reset();
      console::writeLine("'Regex.match -> Match' error: text = " + text +
                         ", pattern = " + text::encode(regularExpression_->pattern->pattern()) +
                         " " + u_errorName(status));
    }
  }
  return std::make_shared<Match>(nullptr, text);
}

List<std::shared_ptr<Match>> Regex::matches(const std::string& text, const std::string& pattern) {
  List<std::shared_ptr<Match>> result;
  std::string error;
  const std::unique_ptr<icu::RegexPattern> compiled = compile(pattern, error);
  if (!compiled) {
    console::writeLine("'Regex.matches(" + text + ", " + pattern + ") " + error);
    return result;
  }
  const SearchedText searched(text);
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexMatcher> matcher = matcherOver(*compiled, searched.utf16(), status);
  while (matcher && matcher->find(status) && U_SUCCESS(status)) {
    const MatchResult match = MatchResult::of(*matcher, searched);
    result.add(std::make_shared<Match>(&match, text));
  }
  if (U_FAILURE(status)) {
    // The engine gave up: the same line as for a broken pattern, and no matches.
    matcher.reset();
    console::writeLine("'Regex.matches(" + text + ", " + pattern + ") " + u_errorName(status));
    return List<std::shared_ptr<Match>>();
  }
  return result;
}

std::string Regex::matchAndReplace(const std::string& text, const std::string& pattern,
                                   const std::string& replacement) {
  const std::string line = "'Regex.matchAndReplace -> String' error: text = " + text +
                           ", pattern = " + pattern + ", replace = " + replacement;
  std::string error;
  const std::unique_ptr<icu::RegexPattern> compiled = compile(pattern, error);
  if (!compiled) {
    console::writeLine(line + " " + error);
    return "";
  }
  const icu::UnicodeString utf16 = text::decode(text);
  const icu::UnicodeString replacementUtf16 = text::decode(replacement);
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexMatcher> matcher = matcherOver(*compiled, utf16, status);
  // ICU's replaceAll drops an error of its search; this loop is the same walk with
  // every error kept.
  icu::UnicodeString replaced;
  while (matcher && matcher->find(status) && U_SUCCESS(status)) {
    matcher->appendReplacement(replaced, replacementUtf16, status);
    if (U_FAILURE(status)) break;
  }
  if (U_SUCCESS(status)) matcher->appendTail(replaced);
  if (U_FAILURE(status)) {
    // A template that names a group the pattern lacks, or an engine that gave up
    // while matching: the text comes back unchanged.
    matcher.reset();
    console::writeLine(line + " " + u_errorName(status));
    return text;
  }
  return text::encode(replaced);
}

}  // namespace qvd
