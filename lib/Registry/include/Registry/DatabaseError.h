// The database layer's error: the engine's message and the primary result code.
#pragma once

#include <cstdint>
#include <string>

#include "Platform/Error.h"

namespace qvd {

// A failure of the database engine. message() is the connection's error message at
// the failure, code() the primary result code of the engine call that failed. Its
// text is "<message> (code: <code>)"; it never holds the SQL text. Immutable.
class DatabaseError : public platform::SharedError<DatabaseError> {
 public:
  DatabaseError(std::string message, std::int32_t code);

  const std::string& message() const { return message_; }
  std::int32_t code() const { return code_; }

  std::string description() const override;

 private:
  std::string message_;
  std::int32_t code_;
};

}  // namespace qvd
