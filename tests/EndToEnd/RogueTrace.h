// What a plugin that an attacker drops beside the installer's executable does when it
// is loaded: it appends its own path to the file that QVD_ROGUE_TRACE names, from the
// moment the dynamic loader maps it, before Qt asks anything of it.
#pragma once

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace qvd::rogue {

__attribute__((constructor)) inline void leaveATrace() {
  const char* trace = std::getenv("QVD_ROGUE_TRACE");
  Dl_info self{};
  if (trace == nullptr || dladdr(reinterpret_cast<void*>(&leaveATrace), &self) == 0) return;
  const int fd = open(trace, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  const char* path = self.dli_fname != nullptr ? self.dli_fname : "?";
  [[maybe_unused]] ssize_t written = write(fd, path, std::strlen(path));
  written = write(fd, "\n", 1);
  close(fd);
}

}  // namespace qvd::rogue
