// An attacker with write access inside a sandbox root: a folder on an install path is
// swapped for a link to a decoy folder outside the root, atomically and in a tight
// loop, while the code under test runs; a watch on the decoy then tells whether
// anything outside the root was read, written, changed, removed or started.
#pragma once

#include <fcntl.h>
#include <stdio.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "Doubles/RaceLoop.h"

namespace qvd::doubles {

// Rounds of a race test: `quick` by default; QVD_RACE_ROUNDS asks for a longer run.
inline int raceRounds(int quick) {
  const char* asked = std::getenv("QVD_RACE_ROUNDS");
  return asked != nullptr && std::atoi(asked) > 0 ? std::atoi(asked) : quick;
}

// Exchanges the host folder `folder` with a link (beside it) whose target text is
// `linkTarget`, again and again on a thread of its own, from start() to stop(), which
// leaves the folder where it was and removes the link.
class FolderSwap {
 public:
  FolderSwap(std::string folder, std::string linkTarget)
      : folder_(std::move(folder)), link_(folder_ + ".swap") {
    std::error_code ignored;
    std::filesystem::remove(link_, ignored);
    std::filesystem::create_symlink(linkTarget, link_);
  }
  ~FolderSwap() {
    stop();
    std::error_code ignored;
    std::filesystem::remove(link_, ignored);
  }
  FolderSwap(const FolderSwap&) = delete;
  FolderSwap& operator=(const FolderSwap&) = delete;

  // Returns once the swapping thread has tried its first exchange (RaceLoop::start).
  void start() {
    loop_.start([this] {
      if (renameat2(AT_FDCWD, folder_.c_str(), AT_FDCWD, link_.c_str(), RENAME_EXCHANGE) != 0) {
        return false;
      }
      swapped_ = !swapped_;
      return true;
    });
  }

  void stop() {
    loop_.stop();
    if (swapped_) {
      renameat2(AT_FDCWD, folder_.c_str(), AT_FDCWD, link_.c_str(), RENAME_EXCHANGE);
      swapped_ = false;
    }
  }

  // How many exchanges were made; a test checks that the race really ran.
  long swaps() const { return loop_.done(); }

 private:
  std::string folder_;
  std::string link_;
  bool swapped_ = false;  // the loop's own until it stops
  RaceLoop loop_;
};

// Watches every folder below a host folder (inotify): any opening, reading, writing,
// change of attributes, creation, removal or move there is an event. Opening an item
// only to address it (O_PATH) or a lookup of its status is none.
class DecoyWatch {
 public:
  explicit DecoyWatch(const std::string& folder) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (fd_ < 0) throw std::runtime_error("inotify_init1 failed");
    add(folder);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
      if (entry.is_directory() && !entry.is_symlink()) add(entry.path().string());
    }
    events();  // the watch's own listing of the folders
  }
  ~DecoyWatch() { close(fd_); }
  DecoyWatch(const DecoyWatch&) = delete;
  DecoyWatch& operator=(const DecoyWatch&) = delete;

  // The events since the last call, each as "<folder>/<name> <mask>".
  std::vector<std::string> events() {
    std::vector<std::string> seen;
    alignas(inotify_event) char buffer[65536];
    while (true) {
      const ssize_t length = read(fd_, buffer, sizeof buffer);
      if (length <= 0) break;
      for (ssize_t offset = 0; offset < length;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
        // Built by appending only (GCC 12 reports a false overlap for a literal put
        // before a string when optimising).
        std::string where = folders_.size() > static_cast<std::size_t>(event->wd)
                                ? folders_[static_cast<std::size_t>(event->wd)]
                                : std::string("?");
        if (event->len > 0) {
          where += '/';
          where += event->name;
        }
        if ((event->mask & IN_IGNORED) == 0) {
          where += ' ';
          where += std::to_string(event->mask);
          seen.push_back(std::move(where));
        }
        offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    return seen;
  }

 private:
  void add(const std::string& folder) {
    const int wd = inotify_add_watch(fd_, folder.c_str(),
                                     IN_OPEN | IN_ACCESS | IN_MODIFY | IN_ATTRIB | IN_CREATE |
                                         IN_DELETE | IN_DELETE_SELF | IN_MOVE | IN_MOVE_SELF |
                                         IN_CLOSE_WRITE | IN_DONT_FOLLOW);
    if (wd < 0) throw std::runtime_error("inotify_add_watch failed on " + folder);
    if (folders_.size() <= static_cast<std::size_t>(wd)) {
      folders_.resize(static_cast<std::size_t>(wd) + 1);
    }
    folders_[static_cast<std::size_t>(wd)] = folder;
  }

  int fd_;
  std::vector<std::string> folders_;
};

}  // namespace qvd::doubles
