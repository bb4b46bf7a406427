/*
 * Keeps a process-wide list of live windows: each window adds itself when built and removes itself
 * when destroyed. Each window gets a backend from the application, and its setters store state and
 * then sync it. The content view is tied to the window through `View::setWindow`, which carries
 * the window pointer down the whole subtree. Panels are windows that hide on deactivation unless
 * told otherwise.
 */
#include "UI/Window.h"

#include <algorithm>

#include "UI/Application.h"

namespace qvd::platform {

WindowBackend::~WindowBackend() = default;

namespace {

// A function-local static, built on first use.
std::vector<Window*>& openWindows() {
  static std::vector<Window*> windows;
  return windows;
}

}  // namespace

// Returns a copy, so callers can iterate while windows open or close.
std::vector<Window*> Window::allWindows() {
  return openWindows();
}

Window::Window(Rect contentRect, unsigned styleMask, BackingStoreType /*backing*/, bool /*defer*/)
    : Window(Kind::window, contentRect, styleMask) {}

// The backend must exist before `setContentView`, which notifies it.
Window::Window(Kind kind, Rect contentRect, unsigned styleMask)
    : kind_(kind), initialContentRect_(contentRect), styleMask_(styleMask) {
  backend_ = Application::shared().makeWindowBackend(*this);
  openWindows().push_back(this);
  setContentView(std::make_shared<View>(Rect{{0, 0}, contentRect.size}));
}

// The content view forgets the window before the backend is released.
Window::~Window() {
  std::erase(openWindows(), this);
  if (contentView_) contentView_->setWindow(nullptr);
  // The backend goes first: it lets go of the content view's toolkit parts.
  backend_.reset();
}

// The old view is detached before the backend learns of the change, and the new view gets its
// window only afterwards.
void Window::setContentView(std::shared_ptr<View> view) {
  if (contentView_) contentView_->setWindow(nullptr);
  contentView_ = std::move(view);
  backend_->contentViewChanged();
  if (contentView_) contentView_->setWindow(this);
}

void Window::setStyleMask(unsigned mask) {
  styleMask_ = mask;
  changed();
}

void Window::setTitleVisibility(WindowTitleVisibility visibility) {
  titleVisibility_ = visibility;
  changed();
}

void Window::setTitlebarAppearsTransparent(bool flag) {
  titlebarTransparent_ = flag;
  changed();
}

void Window::setLevel(int level) {
  level_ = level;
  changed();
}

void Window::setCollectionBehavior(unsigned behavior) {
  collectionBehavior_ = behavior;
  changed();
}

void Window::setHidesOnDeactivate(bool flag) {
  hidesOnDeactivate_ = flag;
  changed();
}

void Window::setMovableByWindowBackground(bool flag) {
  movableByBackground_ = flag;
  changed();
}

Rect Window::frame() const {
  return backend_->frame();
}

void Window::setFrameOrigin(const Point& origin) {
  backend_->setFrameOrigin(origin);
}

void Window::center() {
  backend_->center();
}

Rect Window::contentRectForFrameRect(const Rect& frame) const {
  return backend_->contentRectForFrameRect(frame);
}

void Window::makeKeyAndOrderFront() {
  backend_->orderFront(true);
}

void Window::orderFrontRegardless() {
  backend_->orderFront(false);
}

bool Window::isVisible() const {
  return backend_->isVisible();
}

bool Window::isKeyWindow() const {
  return backend_->isKey();
}

void Window::performWindowDrag(const Event& event) {
  backend_->performDrag(event);
}

void Window::changed() {
  backend_->sync();
}

Panel::Panel(Rect contentRect, unsigned styleMask, BackingStoreType /*backing*/, bool /*defer*/)
    : Window(Kind::panel, contentRect, styleMask) {
  setHidesOnDeactivate(true);
}

void Panel::setFloatingPanel(bool flag) {
  floatingPanel_ = flag;
  changed();
}

}  // namespace qvd::platform
