// An attacker with write access to one folder inside a sandbox root, who makes a name
// there stand for a file outside the root for an instant: on a thread of its own, in a
// tight loop, it links the outside file to a temporary name beside the name, renames
// that onto the name (replacing whatever stood there), and removes the name again.
// Whatever opens the name meanwhile can get the outside file, whose link inside the
// root is then gone an instant later.
#pragma once

#include <stdio.h>
#include <unistd.h>

#include <string>
#include <utility>

#include "Doubles/RaceLoop.h"

namespace qvd::doubles {

class HardLinkFlash {
 public:
  // `outsideFile` is flashed at `name`, both host paths; the temporary name is `name`
  // with ".flash" added. Given `away` (a host folder), the name is moved there before
  // it is removed.
  HardLinkFlash(std::string outsideFile, std::string name, std::string away = {})
      : outside_(std::move(outsideFile)),
        name_(std::move(name)),
        staged_(name_ + ".flash"),
        removed_(away.empty() ? name_ : away + "/flashed") {}
  ~HardLinkFlash() { stop(); }
  HardLinkFlash(const HardLinkFlash&) = delete;
  HardLinkFlash& operator=(const HardLinkFlash&) = delete;

  // Returns once the thread has tried its first round (RaceLoop::start).
  void start() {
    loop_.start([this] {
      if (link(outside_.c_str(), staged_.c_str()) != 0) return false;
      if (rename(staged_.c_str(), name_.c_str()) == 0 &&
          (removed_ == name_ || rename(name_.c_str(), removed_.c_str()) == 0) &&
          unlink(removed_.c_str()) == 0) {
        return true;
      }
      unlink(staged_.c_str());
      return false;
    });
  }

  void stop() { loop_.stop(); }

  // How many times the outside file stood at the name and was removed from it again;
  // a test checks that the race really ran while it wrote.
  long flashes() const { return loop_.done(); }

 private:
  std::string outside_;
  std::string name_;
  std::string staged_;
  std::string removed_;
  RaceLoop loop_;
};

}  // namespace qvd::doubles
