/*
 * Appearance changes are broadcast by walking every open window's view tree depth-first; each
 * view's backend syncs before the view's own handler runs.
 */
#include "UI/Application.h"

namespace qvd::platform {

ApplicationDelegate::~ApplicationDelegate() = default;
Application::~Application() = default;

std::vector<Screen> Screen::screens() {
  return Application::shared().screens();
}

namespace {

// Visits the parent before its subviews.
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
