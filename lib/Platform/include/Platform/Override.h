// Process-wide instances of the platform services, and scoped overrides.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <utility>

namespace qvd::platform {

// Holds the shared instance of one platform service and lets a test put another in its
// place for a scope. A service with a default instance of its own (the Foundation
// side's, Service::defaultInstance()) is that default until another is put in place; a
// service without one (the application, the main run loop, the picture reader: the
// presentation's) has to be put in place by the program's top before it is taken, and
// taking it before ends the process with a message. Not synchronised: set and restore
// on the main thread while nothing else uses the service.
template <class Service>
class Shared {
 public:
  static Service& get() {
    if (Service* service = current()) return *service;
    if constexpr (requires { Service::defaultInstance(); }) {
      return Service::defaultInstance();
    } else {
      std::fprintf(stderr, "%s: taken before one was put in place\n", __PRETTY_FUNCTION__);
      std::abort();
    }
  }
  static Service* set(Service* service) { return std::exchange(current(), service); }

 private:
  static Service*& current() {
    static Service* instance = nullptr;
    return instance;
  }
};

// Puts `service` in place of the shared service for the rest of the process: how the
// top of a program puts in place what has no default.
template <class Service>
void putInPlace(Service& service) {
  Shared<Service>::set(&service);
}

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
