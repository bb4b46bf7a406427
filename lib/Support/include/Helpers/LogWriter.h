// The installer's log, written by the support library.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "Platform/Error.h"
#include "Platform/FileManager.h"

namespace qvd {

// The log writer behind Utilities::log, the one way every layer writes the log. The
// registry store calls it by this name; the installer's Utilities inherits it, so that
// the installer's code calls Utilities::log. Static members only.
class LogWriter {
 public:
  LogWriter() = delete;

  // Appends one entry to the log file (see path) through the bound file manager (see
  // Binding): the date, two blanks and the message, then the error's text on the
  // lines after it. Every line of the entry after its first starts with two blanks,
  // whatever line breaks the message and the error's text hold (CR LF, CR, LF, VT, FF,
  // U+0085, U+2028, U+2029), so that only the writer starts an entry. Never fails
  // visibly.
  static void log(const std::string& message, const platform::Error* error = nullptr);

  // The log file's path in a user's Library folder (a macOS path such as
  // "/Users/<name>/Library", or "~/Library"): its "Logs/qvdinstall.log".
  static std::string path(std::string_view libraryFolder);

  // Puts a file manager behind every entry for as long as the binding lives: the
  // lookup of the Library folder, the folder's creation and the writes all go through
  // it. Whoever builds the installer's services binds their file manager once, at the
  // top, before anything logs; unbound (the registry store on its own), the shared file
  // manager serves. Bindings nest; make and end them on the main thread while nothing
  // logs.
  class Binding {
   public:
    explicit Binding(platform::FileManager& fileManager);
    ~Binding();
    Binding(const Binding&) = delete;
    Binding& operator=(const Binding&) = delete;

   private:
    platform::FileManager* previous_;
  };

  // Called with the text of an entry (its message, and the error's text on the lines
  // after it) whenever the entry cannot be written, and with the text of the failure
  // that kept it out of the log (empty when none was given); none by default. The
  // terminal shows such entries; the hook must not throw. Main thread only.
  static void setFailureHook(
      std::function<void(const std::string& entry, const std::string& cause)> hook);
};

}  // namespace qvd
