// What an application double's terminate throws.
#pragma once

namespace qvd::doubles {

// Thrown by the terminate of the application doubles. It derives from nothing, so no
// handler of the system's own errors (platform::Error, std::exception) can swallow it.
struct Terminated {};

}  // namespace qvd::doubles
