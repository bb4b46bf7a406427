// The exception family's chain text.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Exceptions/Exception.h"

namespace qvd {
namespace {

// An error of another kind, with a given text.
class TextError : public platform::SharedError<TextError> {
 public:
  explicit TextError(std::string text) : text_(std::move(text)) {}
  // The stored text comes back unchanged, so a line feed inside it is not indented when it ends a
  // chain, as the multi-line case below expects.
  std::string description() const override { return text_; }

 private:
  std::string text_;
};

// A chain of `depth` exceptions with messages "m0" ... , the innermost holding `last`.
Exception chain(int depth, platform::ErrorPtr last = nullptr) {
  // Links are built from the inside out: for depth 3 the loop wraps m2 around `last`, then m1
  // around m2, and the return wraps m0 around m1; for depth 1 the loop does not run and m0 holds
  // `last` itself.
  platform::ErrorPtr inner = std::move(last);
  for (int level = depth - 1; level > 0; --level) {
    inner = std::make_shared<Exception>(std::string("m").append(std::to_string(level)), inner);
  }
  return Exception("m0", inner);
}

// Splits on line feeds only and starts with one empty line, so there is always one more line than
// line feeds, and a trailing line feed yields an empty last line.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> result(1);
  for (const char c : text) {
    if (c == '\n') {
      result.emplace_back();
    } else {
      result.back() += c;
    }
  }
  return result;
}

// Each inner text follows a line feed and two more blanks than its holder; an absent message
// renders as nothing yet its inner text still starts a new line, and an empty link deep down still
// leaves its indentation.
TEST(ExceptionTest, RendersEachLevelIndentedByTwoMoreBlanks) {
  struct Case {
    const char* what;
    Exception exception;
    std::string expected;
  };
  const auto database = TextError("no such table: HKEY_CURRENT_USER (code: 1)").share();
  const Case cases[] = {
      {"message only", Exception("alone"), "alone"},
      {"nothing at all", Exception(), ""},
      {"no message, inner exception", Exception(std::nullopt, Exception("inner").share()),
       "\n  inner"},
      {"three levels ending in another error",
       Exception("M1", std::make_shared<Exception>("M2", database)),
       "M1\n  M2\n    no such table: HKEY_CURRENT_USER (code: 1)"},
      {"a line feed inside a message is not indented",
       Exception("outer", Exception("a\nb").share()), "outer\n  a\nb"},
      {"a multi-line foreign error is taken unchanged",
       Exception("outer", TextError("first line\nsecond line").share()),
       "outer\n  first line\nsecond line"},
      {"an empty exception deep in the chain is its indentation alone",
       Exception("0", std::make_shared<Exception>(
                          "1", std::make_shared<Exception>(
                                   "2", std::make_shared<Exception>(std::nullopt, nullptr)))),
       "0\n  1\n    2\n      "},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.exception.description(), c.expected) << c.what;
  }
}

// Sharing keeps the dynamic class, and the test expects the cast to ArgumentException to fail, so
// that class is no base of ArgumentOutOfRangeException here.
TEST(ExceptionTest, SubclassesRenderLikeTheRootAndKeepTheirClassWhenShared) {
  const Exception nil("outer", ArgumentNilException("inner").share());
  const Exception plain("outer", Exception("inner").share());
  EXPECT_EQ(nil.description(), plain.description());

  const platform::ErrorPtr shared = ArgumentOutOfRangeException("range").share();
  EXPECT_NE(dynamic_cast<const ArgumentOutOfRangeException*>(shared.get()), nullptr);
  EXPECT_EQ(dynamic_cast<const ArgumentException*>(shared.get()), nullptr);
  EXPECT_EQ(shared->description(), "range");
}

TEST(ExceptionTest, CaughtAsThePlatformErrorItsTextIsTheChain) {
  try {
    throw InvalidOperationException("top", Exception("cause").share());
  } catch (const platform::Error& error) {
    EXPECT_EQ(error.description(), "top\n  cause");
    EXPECT_STREQ(error.what(), "top\n  cause");
  }
}

TEST(ExceptionTest, StopsAfterThirtyLevels) {
  // Level n sits after 2n blanks, so the thirtieth link, m29, gets 58.
  const std::vector<std::string> thirty = lines(chain(30).description());
  ASSERT_EQ(thirty.size(), 30u);
  EXPECT_EQ(thirty.back(), std::string(58, ' ').append("m29"));

  // With forty links only thirty are rendered, and the limit line stands where the thirty-first
  // level would be, at 60 blanks.
  const std::vector<std::string> longer = lines(chain(40).description());
  ASSERT_EQ(longer.size(), 31u);
  EXPECT_EQ(longer[29], std::string(58, ' ') + "m29");
  EXPECT_EQ(longer[30], std::string(60, ' ') + "Maximum exception depth reached");

  // A foreign error held at level 29 is rendered after 60 blanks, without the limit line.
  const std::vector<std::string> foreign =
      lines(chain(30, TextError("the cause").share()).description());
  ASSERT_EQ(foreign.size(), 31u);
  EXPECT_EQ(foreign[30], std::string(60, ' ') + "the cause");
}

// Releasing a chain releases every link, however long it is, without one stack frame
// per link; a link that someone else still holds stays whole.
TEST(ExceptionTest, ChainsOfAnyLengthAreReleasedWithoutRecursion) {
  // A weak pointer watches the innermost link without owning it, so its expiry shows that the
  // whole chain below was freed.
  std::weak_ptr<const platform::Error> innermost;
  std::shared_ptr<const Exception> kept;
  {
    platform::ErrorPtr inner = std::make_shared<Exception>("innermost");
    innermost = inner;
    // About a million links without a message are stacked; `kept` becomes a second owner of the
    // one at level 500000.
    for (int level = 1; level < 1000000; ++level) {
      inner = std::make_shared<Exception>(std::nullopt, std::move(inner));
      if (level == 500000) kept = std::static_pointer_cast<const Exception>(inner);
    }
    const Exception top("top", std::move(inner));
    EXPECT_EQ(lines(top.description()).size(), 31u);
  }
  // The links below the one still held are alive, and the chain below it is whole.
  ASSERT_FALSE(innermost.expired());
  // Half a million links remain under `kept`, so its rendering is again cut to thirty levels plus
  // the limit line.
  EXPECT_EQ(lines(kept->description()).size(), 31u);
  kept.reset();
  // Dropping that last outside owner frees everything down to the innermost link.
  EXPECT_TRUE(innermost.expired());

  // A chain of subclasses ending in another kind of error.
  platform::ErrorPtr mixed = TextError("cause").share();
  for (int level = 0; level < 1000000; ++level) {
    // Links alternate between two subclasses, each wrapping the chain so far, with the foreign
    // error at the bottom; the reset below must free them all.
    mixed = level % 2 == 0 ? ArgumentException("a", std::move(mixed)).share()
                           : InvalidOperationException("b", std::move(mixed)).share();
  }
  mixed.reset();
}

}  // namespace
}  // namespace qvd
