// The floating panel that waits with the user for access to Office's group container.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Installer/ClickableTextField.h"
#include "Installer/Dialogs.h"
#include "Installer/PermissionPanel.h"
#include "Installer/Services.h"
#include "UI/View.h"
#include "UI/Window.h"

namespace qvd {

// The owner of the permission panel: a logo beside the instruction text, the status
// line "Waiting for permissions...", an example picture that follows the dark or light
// appearance, a help link and a "Cancel" button. It takes what it uses from its maker:
// the services (the bundle's pictures and colours, read through the file manager) and
// the actions of "Cancel" (the skip dialog) and of the help link (the support e-mail);
// the appearance is the application's in place. The whole panel is built, hidden, when
// the controller is made; the flow brings it up and nothing closes it.
// The controller owns the panel and its views; the panel's content view refers back to
// the controller only weakly. Main thread only.
class PermissionWindowController : public platform::WindowController,
                                   public PermissionPanel,
                                   public std::enable_shared_from_this<PermissionWindowController> {
 public:
  // The panel as the installer shows it: "Cancel" shows the skip dialog of `dialogs`, a
  // press on the help link opens the support e-mail through the services' workspace.
  // `dialogs` and the services must outlive the controller.
  static std::shared_ptr<PermissionWindowController> create(const Services& services,
                                                            Dialogs& dialogs);
  // Builds the controller with its hidden panel; "Cancel" runs `cancelAction`, a press
  // on the help link `helpAction`. The services must outlive the controller.
  static std::shared_ptr<PermissionWindowController> create(const Services& services,
                                                            std::function<void()> cancelAction,
                                                            std::function<void()> helpAction);

  // True while the skip dialog opened by "Cancel" is on screen.
  bool cancelDialogRunning = false;
  // The controller's window.
  std::shared_ptr<platform::Panel> panel;

  // The action of "Cancel": runs the cancel action with cancelDialogRunning raised.
  void buttonTapped();

  bool isCancelDialogRunning() const override { return cancelDialogRunning; }
  void center() override;
  void makeKeyAndOrderFront() override;
  void orderFrontRegardless() override;

 private:
  PermissionWindowController(const Services& services, std::function<void()> cancelAction,
                             std::function<void()> helpAction);
  void init();
  void setupUI();
  void updateBackgroundColor(platform::View& view);
  void updateGif();
  static void setBoldLabelText(platform::TextField& label, const std::string& text,
                               const std::optional<std::vector<std::string>>& boldParts);

  std::shared_ptr<platform::TextField> bodyLabel_;
  std::shared_ptr<platform::TextField> statusLabel_;
  std::shared_ptr<ClickableTextField> helpLabel_;
  std::shared_ptr<platform::Button> button_;
  std::shared_ptr<platform::ImageView> gifImageView_;
  std::shared_ptr<platform::ImageView> logoImageView_;
  const double gifWidth_ = 400;
  Services services_;
  std::function<void()> cancelAction_;
  std::function<void()> helpAction_;
};

}  // namespace qvd
