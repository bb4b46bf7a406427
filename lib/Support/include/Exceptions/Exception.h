// The exception family: an optional message and an optional inner error.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "Platform/Error.h"

namespace qvd {

// The root of the system's own errors. Immutable once made. Its text form is the
// chain text: the message, then the inner error one level deeper on the next line,
// each level indented by two more blanks, ending after 30 levels with the line
// "Maximum exception depth reached". Releasing an exception releases the links
// below it that nobody else holds one after the other, not recursively, so a chain
// of any length is released on a bounded stack.
class Exception : public platform::SharedError<Exception> {
 public:
  explicit Exception(std::optional<std::string> message = std::nullopt,
                     platform::ErrorPtr innerError = nullptr);
  Exception(const Exception&) = default;
  Exception& operator=(const Exception&) = default;
  ~Exception() override;

  const std::optional<std::string>& message() const { return message_; }
  const platform::ErrorPtr& innerError() const { return innerError_; }

  std::string description() const override;

 private:
  std::string description(std::int64_t level) const;

  std::optional<std::string> message_;
  platform::ErrorPtr innerError_;
};

class ArgumentException : public platform::SharedError<ArgumentException, Exception> {
 public:
  using SharedError::SharedError;
};

class ArgumentNilException : public platform::SharedError<ArgumentNilException, Exception> {
 public:
  using SharedError::SharedError;
};

class ArgumentOutOfRangeException
    : public platform::SharedError<ArgumentOutOfRangeException, Exception> {
 public:
  using SharedError::SharedError;
};

class InvalidOperationException
    : public platform::SharedError<InvalidOperationException, Exception> {
 public:
  using SharedError::SharedError;
};

}  // namespace qvd
