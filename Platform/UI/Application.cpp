/*
 * Chooses the process's application once, the terminal one when no display setting is present, and
 * spreads an appearance change from every window down through its views.
 */
#include "Platform/UI/Application.h"

#include <cstdlib>
#include <string>

#include "Platform/Qt/QtApplication.h"
#include "Platform/Terminal/TerminalApplication.h"

namespace qvd::platform {

ApplicationDelegate::~ApplicationDelegate() = default;
Application::~Application() = default;

namespace {

bool isSet(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

}  // namespace

// Decided on the first call and then cached. Non-empty QT_QPA_PLATFORM, DISPLAY or WAYLAND_DISPLAY
// means the Qt application. Later changes to the environment are not seen.
bool Application::usesTerminal() {
  static const bool terminal =
      !(isSet("QT_QPA_PLATFORM") || isSet("DISPLAY") || isSet("WAYLAND_DISPLAY"));
  return terminal;
}

Application& Application::defaultInstance() {
  static Application& instance = usesTerminal() ? terminalApplication() : qtApplication();
  return instance;
}

std::vector<Screen> Screen::screens() {
  return Application::shared().screens();
}

namespace {

// Pre-order walk: each view's backend syncs before its own handler runs, and then its children
// follow.
void tellViews(View& view) {
  view.backend().sync();
  view.viewDidChangeEffectiveAppearance();
  // A copy: a handler may change the subviews.
  const auto subviews = view.subviews();
  for (const auto& subview : subviews) tellViews(*subview);
}

}  // namespace

void Application::broadcastAppearanceChange() {
  for (Window* window : Window::allWindows()) {
    if (auto content = window->sharedContentView()) tellViews(*content);
  }
}

}  // namespace qvd::platform
