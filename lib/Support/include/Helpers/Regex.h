// ICU regular expressions: one compiled pattern, its first match, all matches, and
// replace-all with a template.
#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <string>

#include "Helpers/List.h"

namespace qvd {

// One capture group of a match. Equal only to itself.
class MatchGroup {
 public:
  static constexpr const char* typeName = "MatchGroup";
  // The location of a group that took no part in the match.
  static constexpr std::int64_t notFound = std::numeric_limits<std::int64_t>::max();

  MatchGroup(std::int64_t location, std::string value)
      : location_(location), value_(std::move(value)) {}

  std::int64_t location() const { return location_; }  // in characters
  const std::string& value() const { return value_; }

 private:
  std::int64_t location_;
  std::string value_;
};

struct MatchResult;  // the engine's result for one match

// The first match of a pattern in a text, with its groups: group 0 is the whole
// match, group i the i-th capturing group. Without a match `success` is false and
// `groups` holds one group at location 0 with the value "". Equal only to itself.
class Match {
 public:
  static constexpr const char* typeName = "Match";

  Match(const MatchResult* result, const std::string& text);

  const List<std::shared_ptr<MatchGroup>>& groups() const { return groups_; }
  bool success() const { return success_; }

 private:
  List<std::shared_ptr<MatchGroup>> groups_;
  bool success_ = false;
};

struct CompiledPattern;  // the engine's compiled expression

// One compiled pattern, without options. A pattern that does not compile prints one
// line on standard output and matches nothing.
class Regex {
 public:
  explicit Regex(const std::string& pattern);
  ~Regex();
  Regex(const Regex&) = delete;
  Regex& operator=(const Regex&) = delete;

  std::shared_ptr<Match> match(const std::string& text) const;

  static List<std::shared_ptr<Match>> matches(const std::string& text, const std::string& pattern);
  static std::string matchAndReplace(const std::string& text, const std::string& pattern,
                                     const std::string& replacement);

 private:
  std::unique_ptr<CompiledPattern> regularExpression_;
};

}  // namespace qvd
