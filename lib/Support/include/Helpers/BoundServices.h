// The clock and the process info of the support library and the registry store.
#pragma once

#include "Platform/Clock.h"
#include "Platform/ProcessInfo.h"

namespace qvd {

// Where the support library and the registry store take the clock (the log's dates, a
// key's write time) and the process info (the environment expansion) from. Their
// operations are fixed (LogWriter::log, RegFile::process take no services), so the
// installer's services cannot be handed to them call by call: whoever builds the
// installer's hand-in binds its clock and process info here once, at the top, before
// anything logs or reaches the store (Binding), as it binds the log writer to its file
// manager (LogWriter::Binding). Nothing below takes these two from the platform's shared
// instances itself; unbound (the store on its own: its tests, tools and benchmarks),
// the shared ones serve. Static members only.
class BoundServices {
 public:
  BoundServices() = delete;

  static platform::Clock& clock();
  static platform::ProcessInfo& processInfo();

  // Puts `clock` and `processInfo` behind the support library and the store for as long
  // as the binding lives. Bindings nest; make and end them on the main thread while
  // nothing logs or reaches the store.
  class Binding {
   public:
    Binding(platform::Clock& clock, platform::ProcessInfo& processInfo);
    ~Binding();
    Binding(const Binding&) = delete;
    Binding& operator=(const Binding&) = delete;

   private:
    platform::Clock* previousClock_;
    platform::ProcessInfo* previousProcessInfo_;
  };
};

}  // namespace qvd
