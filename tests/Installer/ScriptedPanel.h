// A permission panel for tests of the install flow: it shows nothing and records what
// the flow asked of it.
#pragma once

#include <string>
#include <vector>

#include "Installer/PermissionPanel.h"

namespace qvd::testing_support {

class ScriptedPanel final : public PermissionPanel {
 public:
  bool isCancelDialogRunning() const override { return cancelDialogRunning; }
  void center() override { asked.push_back("center"); }
  void makeKeyAndOrderFront() override { asked.push_back("makeKeyAndOrderFront"); }
  void orderFrontRegardless() override { asked.push_back("orderFrontRegardless"); }

  // Whether the skip dialog opened by "Cancel" is to be on screen.
  bool cancelDialogRunning = false;
  // What the flow asked of the panel's window, in order.
  std::vector<std::string> asked;
};

}  // namespace qvd::testing_support
