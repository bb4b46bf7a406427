#include "Doubles/ScriptedApplication.h"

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
  bool icon = true;
  for (const auto& subview : content->subviews()) {
    if (icon) {
      icon = false;
      continue;
    }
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
        record.accessoryPicture = path.substr(path.rfind('/') + 1);
      }
    }
  }
  return record;
}

long ScriptedApplication::runModalForWindow(platform::Window& window) {
  platform::RunLoop::ModalScope modal(runLoop_);
  dialogs.push_back(recordDialog(window));
  if (whileOpen) whileOpen(dialogs.back());
  long code = platform::kAlertFirstButtonReturn;
  if (!answers.empty()) {
    code = answers.front();
    answers.pop_front();
  }
  return code;
}

}  // namespace qvd::doubles
