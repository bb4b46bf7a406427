// The permission panel as the install flow sees it.
#pragma once

namespace qvd {

// The floating panel that waits with the user for access, as the install flow drives
// it: the flow takes it from its maker, built and hidden, brings it up while it waits
// and reads whether the skip dialog that its "Cancel" opened is on screen. Main thread
// only.
class PermissionPanel {
 public:
  virtual ~PermissionPanel() = default;

  // True while the skip dialog opened by "Cancel" is on screen.
  virtual bool isCancelDialogRunning() const = 0;
  // The panel's window: centred on the screen, made the key window and ordered front,
  // ordered front even while the application is not active. Each does nothing while
  // there is no window.
  virtual void center() = 0;
  virtual void makeKeyAndOrderFront() = 0;
  virtual void orderFrontRegardless() = 0;
};

}  // namespace qvd
