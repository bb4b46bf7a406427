/*
 * Reads a modal dialog's window into a DialogRecord and answers modal runs from a script.
 * runModalForWindow records the dialog, then calls whileOpen. It returns the code that
 * stopModalWithCode set during that call, else the next queued answer, else the first button's
 * code. modal_ and stopCode_ are shared by both methods and are saved and restored around each
 * run, so nested runs keep their own stops.
 */
#include "Doubles/ScriptedApplication.h"

#include <utility>

namespace qvd::doubles {

DialogRecord recordDialog(platform::Window& window) {
  DialogRecord record;
  if (const platform::Alert* alert = platform::Alert::owning(window)) {
    record.style = alert->alertStyle();
  }
  record.movableByBackground = window.isMovableByWindowBackground();
  record.level = window.level();
  record.visible = window.isVisible();
  record.frame = window.frame();
  platform::View* content = window.contentView();
  if (content == nullptr) return record;
  // An alert's parts: the icon, the message, the informative text, the accessory view
  // when there is one, then the buttons.
  int texts = 0;
  // The first subview is taken as the icon whatever its type.
  bool icon = true;
  for (const auto& subview : content->subviews()) {
    if (icon) {
      icon = false;
      continue;
    }
    // Only two text fields are read, the first as message and the second as informative; a third
    // falls through to the accessory branch.
    if (auto* field = dynamic_cast<platform::TextField*>(subview.get()); field && texts < 2) {
      (texts++ == 0 ? record.message : record.informative) = field->stringValue();
      record.anyTextSelectable = record.anyTextSelectable || field->isSelectable();
    } else if (auto* button = dynamic_cast<platform::Button*>(subview.get())) {
      record.buttons.push_back(button->title());
    } else {
      record.accessory = subview.get();
      if (auto* picture = dynamic_cast<platform::ImageView*>(subview.get());
          picture && picture->image()) {
        const std::string& path = picture->image()->path();
        // Keeps the file name: "/a/b/pic.png" gives "pic.png", and a path without a slash stays
        // whole, since npos + 1 wraps to 0.
        record.accessoryPicture = path.substr(path.rfind('/') + 1);
      }
    }
  }
  return record;
}

long ScriptedApplication::runModalForWindow(platform::Window& window) {
  platform::RunLoop::ModalScope modal(runLoop_);
  // A modal run inside this one (from whileOpen) has stops of its own.
  struct Running {
    explicit Running(ScriptedApplication& application)
        : application_(application),
          outerModal_(std::exchange(application.modal_, true)),
          outerStop_(std::exchange(application.stopCode_, std::nullopt)) {}
    ~Running() {
      application_.modal_ = outerModal_;
      application_.stopCode_ = outerStop_;
    }
    ScriptedApplication& application_;
    bool outerModal_;
    std::optional<long> outerStop_;
  } running(*this);
  dialogs.push_back(recordDialog(window));
  if (whileOpen) whileOpen(dialogs.back());
  // A stop code wins, and no answer is consumed then.
  if (const auto stopped = stopCode_) return *stopped;
  long code = platform::kAlertFirstButtonReturn;
  if (!answers.empty()) {
    code = answers.front();
    answers.pop_front();
  }
  return code;
}

}  // namespace qvd::doubles

namespace qvd::doubles {

void ScriptedApplication::stopModalWithCode(long code) {
  // Outside a run nothing is recorded, so stops lists only the codes that took effect.
  if (!modal_) return;
  stops.push_back(code);
  stopCode_ = code;
}

}  // namespace qvd::doubles
