// The registration of the add-ins in Office's registry.
#pragma once

#include "Platform/FileManager.h"

namespace qvd {

// Registers the add-ins of the Program folder in Office's registry database, one
// registry script per add-in, through the registry store. Static members only; main
// thread. The listing goes through the file manager handed in; the store opens
// Office's registry database itself, and the log writer writes the log.
class Registration {
 public:
  Registration() = delete;

  // Registers every ".ppam" entry of the Program folder (name compared lower-cased,
  // listing order), each in a transaction of its own, and logs "<name> registered".
  // Throws the listing error, an Exception for a file name that would change the
  // registry script's structure or whose Path the store would not store as written
  // (an expanded "%TEMP%", a U+001F read as a double quote), or the registry store's
  // error; the add-ins before a failure stay registered.
  static void registerAddIns(platform::FileManager& fileManager);
};

}  // namespace qvd
