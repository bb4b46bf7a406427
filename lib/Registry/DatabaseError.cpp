/*
 * Keeps a database error's message and numeric code, and joins them into one readable description.
 */
#include "Registry/DatabaseError.h"

#include <utility>

namespace qvd {

DatabaseError::DatabaseError(std::string message, std::int32_t code)
    : message_(std::move(message)), code_(code) {}

std::string DatabaseError::description() const {
  // For the message "busy" and the code 5, this gives "busy (code: 5)".
  return message_ + " (code: " + std::to_string(code_) + ")";
}

}  // namespace qvd
