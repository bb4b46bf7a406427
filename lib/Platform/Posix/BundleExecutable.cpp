/*
 * Finds and starts programs. It reads CFBundleExecutable from a bundle's Contents/Info.plist, or
 * falls back to the bundle's name without its last four characters, then opens the executable
 * through openInRoot as an O_PATH descriptor. It runs that descriptor with execveat, either in
 * place of this process or in a forked child. Variables set with setForThisProcessOnly are kept in
 * one static map with their earlier values, so that environmentForPrograms gives started programs
 * the environment as it was before. startProgram learns the exec's outcome from a close-on-exec
 * pipe: end of file means success, and an int means the child's errno.
 */
#include "Platform/Posix/BundleExecutable.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Error.h"
#include "Platform/FileManager.h"
#include "Platform/FileSystemView.h"
#include "Platform/XMLDocument.h"

extern char** environ;

namespace qvd::platform {

namespace {

// A path with no slash is its own last component, and a trailing slash gives an empty one:
// "A.app/" gives "".
std::string lastComponentOf(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Replaces the process image with the program open as `fd`. A script's interpreter
// opens the script by the descriptor's name, so where the kernel asks for it the
// descriptor is kept open across the exec. Returns only on failure, with errno set.
// Async-signal-safe.
void execute(int fd, char* const* argv, char* const* environment) {
  syscall(SYS_execveat, fd, "", argv, environment, AT_EMPTY_PATH);
  // For a script, the kernel refuses with ENOENT when the interpreter could not reach a
  // close-on-exec descriptor; any other error is final.
  if (errno != ENOENT) return;
  fcntl(fd, F_SETFD, 0);
  syscall(SYS_execveat, fd, "", argv, environment, AT_EMPTY_PATH);
}

// The program's words: its host path, then `arguments`.
std::vector<std::string> wordsOf(int program, const std::vector<std::string>& arguments) {
  // If the host path cannot be read, argv[0] is the descriptor's proc name, e.g. "/proc/self/fd/5"
  // for descriptor 5.
  std::vector<std::string> words = {
      hostPathOfDescriptor(program).value_or("/proc/self/fd/" + std::to_string(program))};
  words.insert(words.end(), arguments.begin(), arguments.end());
  return words;
}

// The variables set for this process only, with the values they had before.
std::map<std::string, std::optional<std::string>>& ownVariables() {
  // A name maps to nullopt when it was unset before it was first set here.
  static std::map<std::string, std::optional<std::string>> variables;
  return variables;
}

}  // namespace

void setForThisProcessOnly(const std::string& name, const std::string& value) {
  // Only the first call records the earlier value. With PATH=a, setting b and then c still stores
  // a.
  if (!ownVariables().contains(name)) {
    const char* before = std::getenv(name.c_str());
    ownVariables()[name] = before == nullptr ? std::nullopt : std::optional<std::string>(before);
  }
  setenv(name.c_str(), value.c_str(), 1);
}

std::vector<std::string> environmentForPrograms() {
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    // An entry with no '=' is compared by its whole text.
    if (!ownVariables().contains(text.substr(0, text.find('=')))) environment.push_back(text);
  }
  for (const auto& [name, before] : ownVariables()) {
    // Variables that were unset before are left out altogether, and the others are appended after
    // the inherited ones.
    if (before) environment.push_back(name + "=" + *before);
  }
  return environment;
}

std::optional<std::string> infoValue(const std::string& bundle, const std::string& key) {
  try {
    const std::string contents =
        FileManager::defaultInstance().contentsOfFile(bundle + "/Contents/Info.plist");
    const auto document = XMLDocument::fromData(contents);
    // Picks the element right after the matching key, and only if it is a string, so a key
    // followed by another kind of value yields nothing.
    const auto nodes = document.nodesForXPath("/plist/dict/key[. = '" + key +
                                              "']/following-sibling::*[1][self::string]");
    if (nodes.empty()) return std::nullopt;
    return nodes.front().stringValue();
  } catch (const PlatformError&) {
    return std::nullopt;
  }
}

Descriptor openExecutable(const std::string& path) {
  // With openInRoot's errno left for the caller.
  Descriptor fd(openInRoot(path, O_PATH));
  if (!fd.valid()) return fd;
  struct stat status {};
  if (fstat(fd.get(), &status) != 0) return Descriptor(-1);
  // Any of the three execute bits will do: mode 0644 gives EACCES, and a folder gives EISDIR.
  if (!S_ISREG(status.st_mode) || (status.st_mode & 0111) == 0) {
    errno = S_ISDIR(status.st_mode) ? EISDIR : EACCES;
    return Descriptor(-1);
  }
  return fd;
}

Descriptor bundleExecutable(const std::string& bundle) {
  std::string name = infoValue(bundle, "CFBundleExecutable").value_or("");
  if (name.empty()) {
    name = lastComponentOf(bundle);
    if (name.size() < 4) {
      errno = ENOENT;
      return Descriptor(-1);
    }
    // Drops four characters without comparing them, so "Tool.app" gives "Tool".
    name.resize(name.size() - std::string(".app").size());
  }
  // Keeps the name inside Contents/MacOS.
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
    errno = ENOENT;
    return Descriptor(-1);
  }
  return openExecutable(bundle + "/Contents/MacOS/" + name);
}

int replaceProcessImage(int program, const std::vector<std::string>& arguments,
                        char* const* environment) {
  std::vector<std::string> words = wordsOf(program, arguments);
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  execute(program, argv.data(), environment);
  return errno;
}

int startProgram(int program, const std::vector<std::string>& arguments, StartMode mode) {
  std::vector<std::string> words = wordsOf(program, arguments);
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  // The argument and environment arrays are built before fork, because the child may make only
  // async-signal-safe calls.
  std::vector<std::string> variables = environmentForPrograms();
  std::vector<char*> environment;
  for (auto& variable : variables) environment.push_back(variable.data());
  environment.push_back(nullptr);

  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return errno;
  const pid_t child = fork();
  if (child < 0) {
    const int err = errno;
    close(report[0]);
    close(report[1]);
    return err;
  }
  if (child == 0) {
    // Only async-signal-safe calls from here on.
    close(report[0]);
    setsid();
    if (mode == StartMode::detached) {
      // Forks twice: the middle child exits at once, so the program no longer runs as the caller's
      // child.
      const pid_t grandchild = fork();
      if (grandchild != 0) {
        if (grandchild < 0) {
          const int err = errno;
          [[maybe_unused]] const auto ignored = write(report[1], &err, sizeof err);
        }
        _exit(0);
      }
      const int input = open("/dev/null", O_RDONLY | O_CLOEXEC);
      if (input >= 0) {
        dup2(input, 0);
        close(input);
      }
    }
    // The signal mask and an ignored SIGPIPE would otherwise carry over into the new program.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    signal(SIGPIPE, SIG_DFL);
    execute(program, argv.data(), environment.data());
    const int err = errno;
    [[maybe_unused]] const auto ignored = write(report[1], &err, sizeof err);
    _exit(127);
  }
  // Without this close, the read below would never see end of file.
  close(report[1]);
  if (mode == StartMode::detached) {
    // Collects the middle child, which exits right after forking.
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
  }
  int err = 0;
  ssize_t count;
  while ((count = read(report[0], &err, sizeof err)) < 0 && errno == EINTR) {
  }
  close(report[0]);
  // End of file means every write end was closed by a successful exec.
  if (count == 0) return 0;
  if (count == static_cast<ssize_t>(sizeof err) && mode == StartMode::ownSession) {
    // The child ends right after its report: collect it, so that a failed start
    // leaves no process behind.
    while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  // A short or failed read, or a reported 0, gives ECHILD.
  return err != 0 ? err : ECHILD;
}

}  // namespace qvd::platform
