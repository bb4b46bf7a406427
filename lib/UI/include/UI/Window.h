// Windows, panels and their controllers.
//
// A window owns its content view. Its frame is in screen space (origin at the
// lower-left corner of the primary screen, y up). A window keeps its own settings and
// hands them to a backend of the running toolkit, made by the shared Application.
// Main thread only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "UI/Geometry.h"
#include "UI/View.h"

namespace qvd::platform {

class WindowBackend;

// Numbered as the platform numbers them.
enum WindowStyleMask : unsigned {
  kWindowStyleMaskBorderless = 0,
  kWindowStyleMaskTitled = 1,
  kWindowStyleMaskClosable = 2,
  kWindowStyleMaskMiniaturizable = 4,
  kWindowStyleMaskResizable = 8,
  kWindowStyleMaskFullSizeContentView = 0x8000,
};
enum class WindowTitleVisibility { visible = 0, hidden = 1 };
inline constexpr int kNormalWindowLevel = 0;
inline constexpr int kFloatingWindowLevel = 3;
enum WindowCollectionBehavior : unsigned {
  kWindowCollectionBehaviorDefault = 0,
  kWindowCollectionBehaviorCanJoinAllSpaces = 0x1,
  kWindowCollectionBehaviorFullScreenAuxiliary = 0x100,
};
enum class BackingStoreType { retained = 0, nonretained = 1, buffered = 2 };

class Window {
 public:
  enum class Kind { window, panel, alert };

  // A window whose content area is `contentRect` (screen space), with a plain content
  // view of that size.
  Window(Rect contentRect, unsigned styleMask, BackingStoreType backing, bool defer);
  virtual ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  Kind kind() const { return kind_; }

  View* contentView() const { return contentView_.get(); }
  std::shared_ptr<View> sharedContentView() const { return contentView_; }
  void setContentView(std::shared_ptr<View> view);

  unsigned styleMask() const { return styleMask_; }
  void setStyleMask(unsigned mask);
  WindowTitleVisibility titleVisibility() const { return titleVisibility_; }
  void setTitleVisibility(WindowTitleVisibility visibility);
  bool titlebarAppearsTransparent() const { return titlebarTransparent_; }
  void setTitlebarAppearsTransparent(bool flag);
  int level() const { return level_; }
  void setLevel(int level);
  unsigned collectionBehavior() const { return collectionBehavior_; }
  void setCollectionBehavior(unsigned behavior);
  bool hidesOnDeactivate() const { return hidesOnDeactivate_; }
  void setHidesOnDeactivate(bool flag);
  bool isMovableByWindowBackground() const { return movableByBackground_; }
  void setMovableByWindowBackground(bool flag);

  Rect frame() const;
  void setFrameOrigin(const Point& origin);
  // Places the window centred horizontally and somewhat above the middle of the
  // screen that holds it (the primary screen for a window not yet shown).
  void center();
  // The content area of a window whose frame is `frame`.
  Rect contentRectForFrameRect(const Rect& frame) const;

  void makeKeyAndOrderFront();
  void orderFrontRegardless();
  bool isVisible() const;
  bool isKeyWindow() const;

  // Starts a drag of the window by the pointer from a press: the window follows the
  // pointer until the button is released.
  void performWindowDrag(const Event& event);

  WindowBackend& backend() const { return *backend_; }

  // Every window now open, oldest first.
  static std::vector<Window*> allWindows();

 protected:
  Window(Kind kind, Rect contentRect, unsigned styleMask);
  void changed();

 private:
  Kind kind_;
  Rect initialContentRect_;
  std::unique_ptr<WindowBackend> backend_;
  std::shared_ptr<View> contentView_;
  unsigned styleMask_;
  WindowTitleVisibility titleVisibility_ = WindowTitleVisibility::visible;
  bool titlebarTransparent_ = false;
  int level_ = kNormalWindowLevel;
  unsigned collectionBehavior_ = kWindowCollectionBehaviorDefault;
  bool hidesOnDeactivate_ = false;
  bool movableByBackground_ = false;

 public:
  Rect initialContentRect() const { return initialContentRect_; }
};

// A panel: a window that can float above the others and that by default hides while
// its application is not active.
class Panel : public Window {
 public:
  Panel(Rect contentRect, unsigned styleMask, BackingStoreType backing, bool defer);
  bool isFloatingPanel() const { return floatingPanel_; }
  void setFloatingPanel(bool flag);

 private:
  bool floatingPanel_ = false;
};

// The owner of one window.
class WindowController {
 public:
  explicit WindowController(std::shared_ptr<Window> window) : window_(std::move(window)) {}
  virtual ~WindowController() = default;
  Window* window() const { return window_.get(); }

 protected:
  void setWindow(std::shared_ptr<Window> window) { window_ = std::move(window); }

 private:
  std::shared_ptr<Window> window_;
};

// Parts of an alert's window, for the toolkit to arrange.
struct AlertParts {
  View* icon = nullptr;
  View* message = nullptr;
  View* informative = nullptr;
  View* accessory = nullptr;   // none when the alert has no accessory view
  std::vector<View*> buttons;  // in the order added
};

// What a toolkit does for one window. Made by Application::makeWindowBackend.
class WindowBackend {
 public:
  virtual ~WindowBackend();
  virtual Rect frame() = 0;  // screen space, y up
  virtual void setFrameOrigin(const Point& origin) = 0;
  virtual void center() = 0;
  virtual Rect contentRectForFrameRect(const Rect& frame) = 0;
  virtual void orderFront(bool makeKey) = 0;
  virtual bool isVisible() = 0;
  virtual bool isKey() = 0;
  virtual void sync() = 0;  // the window's settings changed
  virtual void contentViewChanged() = 0;
  virtual void performDrag(const Event& event) = 0;
  // Alerts only: lays the parts out (again) after any of them changed.
  virtual void arrangeAlert(const AlertParts& parts) = 0;
};

}  // namespace qvd::platform
