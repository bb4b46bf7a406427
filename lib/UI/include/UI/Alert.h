// Alerts: modal dialogs with a message, an informative text, an optional accessory view
// and buttons.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "UI/View.h"
#include "UI/Window.h"

namespace qvd::platform {

// Numbered as the platform numbers them.
enum class AlertStyle { warning = 0, informational = 1, critical = 2 };
// The code of the first button; each further button's is one more.
inline constexpr long kAlertFirstButtonReturn = 1000;

// A modal dialog. Its window exists from the start; its parts (the application's
// icon, the bold message, the smaller informative text, the accessory view and the
// buttons) are direct subviews of the window's content view, and the window is laid
// out anew whenever it is asked for. Main thread only.
class Alert {
 public:
  Alert();
  ~Alert();
  Alert(const Alert&) = delete;
  Alert& operator=(const Alert&) = delete;

  AlertStyle alertStyle() const { return style_; }
  void setAlertStyle(AlertStyle style) { style_ = style; }
  std::string messageText() const;
  void setMessageText(const std::string& text);
  std::string informativeText() const;
  void setInformativeText(const std::string& text);
  void setAccessoryView(std::shared_ptr<View> view);

  // Adds a button at the end; the first one added is the default button.
  std::shared_ptr<Button> addButtonWithTitle(const std::string& title);
  const std::vector<std::shared_ptr<Button>>& buttons() const { return buttons_; }

  // The dialog's window, laid out with the parts as they are now.
  Window& window();

  // Shows the dialog and blocks until a button is pressed; the code is
  // kAlertFirstButtonReturn + the button's position.
  long runModal();

  // The alert whose window `window` is; none for any other window.
  static Alert* owning(const Window& window);

 private:
  void arrange();

  AlertStyle style_ = AlertStyle::warning;
  std::shared_ptr<Window> window_;
  std::shared_ptr<ImageView> icon_;
  std::shared_ptr<TextField> message_;
  std::shared_ptr<TextField> informative_;
  std::shared_ptr<View> accessory_;
  std::vector<std::shared_ptr<Button>> buttons_;
};

}  // namespace qvd::platform
