#include "Registry/ValueLine.h"

#include <cstddef>
#include <cstring>

#include "Registry/TextSupport.h"

namespace qvd::valueline {

namespace {

constexpr std::size_t npos = std::string_view::npos;

// Every character the patterns name is ASCII, and an ASCII byte is always a character
// of its own in UTF-8, so the search works on bytes: a pattern's set of "anything but
// these ASCII characters" is every other byte, and "." is every byte outside a
// newline character.

bool isHexDataByte(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || c == ',';
}

// The first position at or after a query position that holds `byte`. Queries must not
// go backwards; each byte of the text is then looked at once over all queries.
class NextByte {
 public:
  NextByte(std::string_view text, char byte) : text_(text), byte_(byte) {}

  std::size_t from(std::size_t at) {
    if (known_ && at >= asked_ && at <= found_) {
      asked_ = at;
      return found_;
    }
    known_ = true;
    asked_ = at;
    if (at >= text_.size()) return found_ = npos;
    const void* hit = std::memchr(text_.data() + at, byte_, text_.size() - at);
    found_ = hit == nullptr
                 ? npos
                 : static_cast<std::size_t>(static_cast<const char*>(hit) - text_.data());
    return found_;
  }

 private:
  std::string_view text_;
  char byte_;
  bool known_ = false;
  std::size_t asked_ = 0;
  std::size_t found_ = 0;  // the first match at or after asked_; npos for none
};

// The end of the stretch that "." can cover from a query position: the first newline
// character at or after it, or the text's end. Queries must not go backwards.
class StretchEnd {
 public:
  explicit StretchEnd(std::string_view text) : text_(text) {}

  std::size_t from(std::size_t at) {
    if (at >= asked_ && at <= end_) {
      asked_ = at;
      return end_;
    }
    asked_ = at;
    end_ = at;
    while (end_ < text_.size() && text::newlineAt(text_, end_) == 0) ++end_;
    return end_;
  }

 private:
  std::string_view text_;
  std::size_t asked_ = 1;
  std::size_t end_ = 0;  // asked_ > end_: nothing known yet
};

// The last double quote in [at, end) for queries whose `at` does not go backwards.
// The answer for one `end` is looked for once: a later query with the same end either
// still sees it or lies past it.
class LastQuote {
 public:
  explicit LastQuote(std::string_view text) : text_(text) {}

  std::size_t in(std::size_t at, std::size_t end) {
    if (!known_ || end != end_ || at < at_) {
      end_ = end;
      at_ = at;
      known_ = true;
      found_ = npos;
      for (std::size_t i = end; i > at; --i) {
        if (text_[i - 1] == '"') {
          found_ = i - 1;
          break;
        }
      }
    }
    return found_ != npos && found_ >= at ? found_ : npos;
  }

 private:
  std::string_view text_;
  bool known_ = false;
  std::size_t at_ = 0;
  std::size_t end_ = 0;
  std::size_t found_ = npos;
};

// The closing quote of a quoted name that opens at `open`: the next double quote, when
// at least one character lies between them; npos otherwise.
std::size_t closingQuote(NextByte& quotes, std::size_t open) {
  const std::size_t close = quotes.from(open + 1);
  return close != npos && close > open + 1 ? close : npos;
}

bool at(std::string_view line, std::size_t i, char c) {
  return i < line.size() && line[i] == c;
}

Match deletion(std::string_view line) {
  NextByte quotes(line, '"');
  for (std::size_t s = 0; s < line.size(); ++s) {
    if (line[s] == '"') {
      const std::size_t close = closingQuote(quotes, s);
      if (close != npos && at(line, close + 1, '=') && at(line, close + 2, '-')) {
        return {Shape::deletion, line.substr(s + 1, close - s - 1), {}, {}};
      }
    } else if (line[s] == '@' && at(line, s + 1, '=') && at(line, s + 2, '-')) {
      return {Shape::deletion, {}, {}, {}};
    }
  }
  return {};
}

Match text(std::string_view line) {
  NextByte quotes(line, '"');
  // One of each for the quoted name and for "@": each sees its queries in order.
  StretchEnd quotedStretch(line);
  StretchEnd atStretch(line);
  LastQuote quotedLast(line);
  LastQuote atLast(line);
  for (std::size_t s = 0; s < line.size(); ++s) {
    if (line[s] == '"') {
      const std::size_t close = closingQuote(quotes, s);
      if (close == npos || !at(line, close + 1, '=') || !at(line, close + 2, '"')) continue;
      const std::size_t from = close + 3;
      const std::size_t last = quotedLast.in(from, quotedStretch.from(from));
      if (last != npos) {
        return {Shape::text, line.substr(s + 1, close - s - 1), line.substr(from, last - from), {}};
      }
    } else if (line[s] == '@' && at(line, s + 1, '=') && at(line, s + 2, '"')) {
      const std::size_t from = s + 3;
      const std::size_t last = atLast.in(from, atStretch.from(from));
      if (last != npos) return {Shape::text, {}, line.substr(from, last - from), {}};
    }
  }
  return {};
}

// Group 3 and 4 of typed data after the "=" at `equals`: one or more characters up to
// the first colon, then one or more hex data bytes.
bool typedData(std::string_view line, std::size_t equals, NextByte& colons, Match& match) {
  const std::size_t from = equals + 1;
  if (from >= line.size() || line[from] == ':') return false;
  const std::size_t colon = colons.from(from);
  if (colon == npos || colon + 1 >= line.size() || !isHexDataByte(line[colon + 1])) return false;
  std::size_t end = colon + 1;
  while (end < line.size() && isHexDataByte(line[end])) ++end;
  match.third = line.substr(from, colon - from);
  match.fourth = line.substr(colon + 1, end - colon - 1);
  return true;
}

Match typedData(std::string_view line) {
  NextByte quotes(line, '"');
  NextByte quotedColons(line, ':');
  NextByte atColons(line, ':');
  for (std::size_t s = 0; s < line.size(); ++s) {
    Match match;
    if (line[s] == '"') {
      const std::size_t close = closingQuote(quotes, s);
      if (close == npos || !at(line, close + 1, '=')) continue;
      if (typedData(line, close + 1, quotedColons, match)) {
        match.shape = Shape::typedData;
        match.name = line.substr(s + 1, close - s - 1);
        return match;
      }
    } else if (line[s] == '@' && at(line, s + 1, '=') && typedData(line, s + 1, atColons, match)) {
      match.shape = Shape::typedData;
      return match;
    }
  }
  return {};
}

}  // namespace

Match match(std::string_view line) {
  // Each shape needs a stretch of its own somewhere in the line ("=-", "=\"", ":");
  // a line without it is not walked for that shape.
  Match found;
  if (line.find("=-") != npos) found = deletion(line);
  if (found.shape == Shape::none && line.find("=\"") != npos) found = text(line);
  if (found.shape == Shape::none && line.find(':') != npos) found = typedData(line);
  return found;
}

}  // namespace qvd::valueline
