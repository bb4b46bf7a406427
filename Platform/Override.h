// Process-wide default instances of the platform services, and scoped overrides.
#pragma once

#include <utility>

namespace qvd::platform {

// Holds the default instance of one platform service and lets a test put another
// in its place for a scope. Not synchronised: set and restore on the main thread
// while nothing else uses the service.
template <class Service>
class Shared {
 public:
  static Service& get() { return current() ? *current() : Service::defaultInstance(); }
  static Service* set(Service* service) { return std::exchange(current(), service); }

 private:
  static Service*& current() {
    static Service* instance = nullptr;
    return instance;
  }
};

// Puts `replacement` in place of the shared service until the end of the scope.
template <class Service>
class ScopedOverride {
 public:
  explicit ScopedOverride(Service& replacement) : previous_(Shared<Service>::set(&replacement)) {}
  ~ScopedOverride() { Shared<Service>::set(previous_); }
  ScopedOverride(const ScopedOverride&) = delete;
  ScopedOverride& operator=(const ScopedOverride&) = delete;

 private:
  Service* previous_;
};

}  // namespace qvd::platform
