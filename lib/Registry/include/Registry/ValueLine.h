// Reading the three shapes of a registry value line in one pass each, with the
// results of the patterns that define them.
#pragma once

#include <string_view>

namespace qvd::valueline {

// The three shapes, tried in this order; the first that matches anywhere in the line
// decides. Each begins with a name: a double quote, one or more characters other than
// a double quote, a double quote (group 1), or "@" (group 2).
//   deletion:   (?:"([^"]+)"|(@))=-
//   text:       (?:"([^"]+)"|(@))="(.*)"
//   typed data: (?:"([^"]+)"|(@))=([^:]+):([0-9a-f,]+)
enum class Shape { none, deletion, text, typedData };

// The groups of a shape's leftmost match, as views into the searched line.
struct Match {
  Shape shape = Shape::none;
  std::string_view name;    // group 1; empty when "@" matched
  std::string_view third;   // group 3: the text, or the type tag
  std::string_view fourth;  // group 4: the hex data of typed data
};

// Matches a value line whose escaped quotes are already U+001F, as the patterns above
// would (searched anywhere, leftmost match, greedy groups; "." stops at newline
// characters), in time linear in the line's length. Any bytes are accepted: a byte
// that is not part of well-formed UTF-8 counts as one character other than those the
// patterns name.
Match match(std::string_view line);

}  // namespace qvd::valueline
