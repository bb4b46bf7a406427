#include "Exceptions/Exception.h"

#include <utility>

namespace qvd {

namespace {
constexpr std::int64_t kMaximumLevel = 29;
}

Exception::Exception(std::optional<std::string> message, platform::ErrorPtr innerError)
    : message_(std::move(message)), innerError_(std::move(innerError)) {}

Exception::~Exception() {
  // Take over the inner link while this is its only holder, and its inner link
  // before it goes, so that each link is released with an empty inner error.
  platform::ErrorPtr next = std::move(innerError_);
  while (next && next.use_count() == 1) {
    const auto* inner = dynamic_cast<const Exception*>(next.get());
    if (inner == nullptr) break;
    // The sole holder may change the link it is about to release.
    platform::ErrorPtr after = std::move(const_cast<Exception*>(inner)->innerError_);
    next = std::move(after);
  }
}

std::string Exception::description() const {
  return description(0);
}

std::string Exception::description(std::int64_t level) const {
  const std::string indentation(static_cast<std::size_t>(level) * 2, ' ');
  if (level > kMaximumLevel) {
    return indentation + "Maximum exception depth reached";
  }
  std::string result = indentation + message_.value_or("");
  if (!innerError_) {
    return result;
  }
  result += '\n';
  if (const auto* inner = dynamic_cast<const Exception*>(innerError_.get())) {
    result += inner->description(level + 1);
  } else {
    result += indentation + "  " + innerError_->description();
  }
  return result;
}

}  // namespace qvd
