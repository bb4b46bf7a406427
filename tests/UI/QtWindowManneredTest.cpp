// How the Qt windows behave before a window manager (offscreen): fixed sizes, where a
// window is first shown, which windows a close request closes and which stay minimised,
// whose transient an alert is, the default button's look and its title's contrast,
// titles and their room in buttons, the windows' names, and the edge of a window
// without a title bar. Read from the real widgets.
#include <gtest/gtest.h>

#include <QApplication>
#include <QBitmap>
#include <QEvent>
#include <QImage>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <optional>

#include "Platform/BuildSettings.h"
#include "Qt/QtApplication.h"
#include "UI/Alert.h"
#include "UI/Application.h"
#include "UI/Window.h"

namespace qvd::platform {
namespace {

std::unique_ptr<Alert> okHelpAlert() {
  auto alert = std::make_unique<Alert>();
  alert->setMessageText("Message");
  alert->setInformativeText("Informative");
  alert->addButtonWithTitle("OK");
  alert->addButtonWithTitle("Help");
  return alert;
}

// Runs `whileOpen` with the dialog's widget from the alert's modal run, then presses
// the first button if the step did not end the run; answers the run's code.
long runWhileOpen(Alert& alert, const std::function<void(QWidget&)>& whileOpen) {
  QWidget* dialog = qtWindowWidget(alert.window());
  QObject context;
  QTimer::singleShot(0, &context, [&] {
    whileOpen(*dialog);
    if (dialog->isVisible()) qobject_cast<QPushButton*>(qtWidget(*alert.buttons()[0]))->click();
  });
  return alert.runModal();
}

// A panel as the permission panel is made: titled, its title hidden and its content
// under a transparent title bar, floating, its background of the appearance.
std::shared_ptr<Panel> titlelessPanel(Appearance appearance = Appearance::light) {
  auto panel = std::make_shared<Panel>(makeRect(100, 100, 520, 240), kWindowStyleMaskTitled,
                                       BackingStoreType::buffered, false);
  panel->setStyleMask(panel->styleMask() | kWindowStyleMaskFullSizeContentView);
  panel->setTitleVisibility(WindowTitleVisibility::hidden);
  panel->setTitlebarAppearsTransparent(true);
  panel->setFloatingPanel(true);
  auto content = std::make_shared<View>(makeRect(0, 0, 520, 240));
  content->setWantsLayer(true);
  content->setLayerBackgroundColor(appearance == Appearance::dark ? Color{0.16, 0.16, 0.17, 1}
                                                                  : Color{0.96, 0.96, 0.97, 1});
  panel->setContentView(content);
  return panel;
}

bool fixedAtItsSize(const QWidget& widget) {
  return widget.minimumSize() == widget.size() && widget.maximumSize() == widget.size();
}

TEST(QtWindowManneredTest, OnlyResizableWindowsCanBeResized) {
  auto alert = okHelpAlert();
  QWidget* dialog = qtWindowWidget(alert->window());
  EXPECT_TRUE(fixedAtItsSize(*dialog)) << "an alert";
  alert->setInformativeText(
      "A much longer informative text that needs a second line or more "
      "once the dialog is laid out again.");
  alert->window();
  EXPECT_TRUE(fixedAtItsSize(*dialog)) << "an alert laid out again keeps its new size";
  EXPECT_GT(dialog->height(), 100);

  auto panel = titlelessPanel();
  panel->makeKeyAndOrderFront();
  EXPECT_TRUE(fixedAtItsSize(*qtWindowWidget(*panel))) << "the panel";

  struct Case {
    unsigned mask;
    bool fixed;
  };
  for (const Case& c : {Case{kWindowStyleMaskTitled | kWindowStyleMaskClosable, true},
                        Case{kWindowStyleMaskTitled | kWindowStyleMaskResizable, false}}) {
    Window window(makeRect(100, 100, 400, 300), c.mask, BackingStoreType::buffered, false);
    window.makeKeyAndOrderFront();
    const QWidget* widget = qtWindowWidget(window);
    EXPECT_EQ(widget->size(), QSize(400, 300));
    EXPECT_EQ(fixedAtItsSize(*widget), c.fixed) << "style mask " << c.mask;
  }
}

// Records where a widget is when it is first shown.
class FirstShow : public QObject {
 public:
  explicit FirstShow(QWidget& widget) { widget.installEventFilter(this); }
  std::optional<QPoint> at;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Show && !at) at = static_cast<QWidget*>(watched)->pos();
    return false;
  }
};

TEST(QtWindowManneredTest, AnAlertIsFirstShownWherePlacedAndStaysOnScreen) {
  // As alerts are prepared: ordered front, then placed.
  auto alert = okHelpAlert();
  Window& window = alert->window();
  FirstShow shown(*qtWindowWidget(window));
  window.makeKeyAndOrderFront();
  EXPECT_TRUE(window.isVisible());
  window.setFrameOrigin({300, 200});
  QPoint placed = qtWindowWidget(window)->pos();
  runWhileOpen(*alert, [](QWidget&) {});
  ASSERT_TRUE(shown.at.has_value());
  EXPECT_EQ(*shown.at, placed) << "no jump from where the window was made";
  EXPECT_FALSE(window.isVisible());

  // Shown without a modal run: at the next pass of the event loop.
  auto second = okHelpAlert();
  FirstShow secondShown(*qtWindowWidget(second->window()));
  second->window().makeKeyAndOrderFront();
  second->window().setFrameOrigin({320, 220});
  placed = qtWindowWidget(second->window())->pos();
  QApplication::processEvents();
  ASSERT_TRUE(secondShown.at.has_value());
  EXPECT_EQ(*secondShown.at, placed);

  // Placed with its top above the screen's (a tall picture on a short screen): its top
  // edge comes down to the visible area's, and it stays where it was across.
  auto tall = okHelpAlert();
  Window& tallWindow = tall->window();
  tallWindow.makeKeyAndOrderFront();
  const Rect frame = tallWindow.frame();
  tallWindow.setFrameOrigin({200, 900 - frame.height() + 150});
  const int x = qtWindowWidget(tallWindow)->x();
  std::optional<QRect> whileShown;
  runWhileOpen(*tall, [&](QWidget& dialog) { whileShown = dialog.frameGeometry(); });
  ASSERT_TRUE(whileShown.has_value());
  const QRect visible = QGuiApplication::primaryScreen()->availableGeometry();
  EXPECT_EQ(whileShown->top(), visible.top());
  EXPECT_EQ(whileShown->x(), x);
}

TEST(QtWindowManneredTest, APanelIsFirstShownWhereItIsPlaced) {
  // Ordered front, then centred, made key and ordered front again, in one turn of the
  // event loop: it appears once, centred.
  auto panel = titlelessPanel();
  QWidget* widget = qtWindowWidget(*panel);
  FirstShow shown(*widget);
  panel->orderFrontRegardless();
  panel->center();
  panel->makeKeyAndOrderFront();
  panel->orderFrontRegardless();
  const QPoint placed = widget->pos();
  ASSERT_TRUE(QTest::qWaitFor([&] { return widget->isActiveWindow(); }));
  ASSERT_TRUE(shown.at.has_value());
  EXPECT_EQ(*shown.at, placed);
  EXPECT_EQ(widget->pos(), placed);
}

QColor colourAt(QWidget& widget, QPoint at) {
  return widget.grab().toImage().pixelColor(at);
}

int distance(const QColor& a, const QColor& b) {
  return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) +
         std::abs(a.blue() - b.blue());
}

TEST(QtWindowManneredTest, TheDefaultButtonStandsOutFromTheFocusedOne) {
  for (const Appearance appearance : {Appearance::light, Appearance::dark}) {
    qtSetAppearance(appearance);
    auto alert = okHelpAlert();
    auto* ok = qobject_cast<QPushButton*>(qtWidget(*alert->buttons()[0]));
    auto* help = qobject_cast<QPushButton*>(qtWidget(*alert->buttons()[1]));
    const long code = runWhileOpen(*alert, [&](QWidget& dialog) {
      dialog.activateWindow();
      ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
      help->setFocus(Qt::TabFocusReason);
      ASSERT_TRUE(help->hasFocus());
      // The fill a little inside the left end, clear of the titles.
      const QPoint inside(6, ok->height() / 2);
      EXPECT_GT(distance(colourAt(*ok, inside), colourAt(*help, inside)), 120)
          << "appearance " << static_cast<int>(appearance);
      QTest::keyClick(&dialog, Qt::Key_Return);
    });
    EXPECT_EQ(code, kAlertFirstButtonReturn) << "Return presses the default button";
  }
  qtSetAppearance(Appearance::light);
}

TEST(QtWindowManneredTest, OnlyAClosableWindowClosesAtTheWindowSystemsRequest) {
  const struct {
    const char* name;
    unsigned mask;
    bool closes;
  } cases[] = {
      {"titled", kWindowStyleMaskTitled, false},
      {"titled, full-size content", kWindowStyleMaskTitled | kWindowStyleMaskFullSizeContentView,
       false},
      {"closable", kWindowStyleMaskTitled | kWindowStyleMaskClosable, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Panel panel(makeRect(100, 100, 300, 200), c.mask, BackingStoreType::buffered, false);
    panel.setFloatingPanel(true);
    panel.makeKeyAndOrderFront();
    QApplication::processEvents();
    QWidget* widget = qtWindowWidget(panel);
    // What the window system's close button, Alt+F4 or WM_DELETE_WINDOW ask for.
    EXPECT_EQ(widget->close(), c.closes);
    EXPECT_EQ(panel.isVisible(), !c.closes);
    EXPECT_EQ(widget->isVisible(), !c.closes);
  }
}

// WCAG's contrast ratio of two colours, from 1 to 21.
double contrast(const QColor& a, const QColor& b) {
  const auto luminance = [](const QColor& colour) {
    const auto linear = [](double channel) {
      return channel <= 0.03928 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(colour.redF()) + 0.7152 * linear(colour.greenF()) +
           0.0722 * linear(colour.blueF());
  };
  const double first = luminance(a);
  const double second = luminance(b);
  return (std::max(first, second) + 0.05) / (std::min(first, second) + 0.05);
}

TEST(QtWindowManneredTest, TheDefaultButtonsTitleReadsAtTheContrastTextNeeds) {
  for (const Appearance appearance : {Appearance::light, Appearance::dark}) {
    SCOPED_TRACE(appearance == Appearance::dark ? "dark" : "light");
    qtSetAppearance(appearance);
    auto alert = okHelpAlert();
    auto* ok = qobject_cast<QPushButton*>(qtWidget(*alert->buttons()[0]));
    runWhileOpen(*alert, [&](QWidget&) {
      ASSERT_TRUE(ok->isDefault());
      // The fill as drawn, inside the button's edge and clear of its title, against
      // the colour the title is drawn in.
      const QImage picture = ok->grab().toImage();
      const QColor title = ok->palette().color(QPalette::ButtonText);
      for (const QPoint at : {QPoint(7, ok->height() / 2), QPoint(ok->width() - 8, 8),
                              QPoint(ok->width() / 2, ok->height() - 6)}) {
        const QColor fill = picture.pixelColor(at);
        EXPECT_GE(contrast(title, fill), 4.5)
            << fill.name().toStdString() << " at " << at.x() << "," << at.y();
      }
      // The title is drawn in that colour.
      bool titleColourDrawn = false;
      for (int x = 0; x < picture.width() && !titleColourDrawn; ++x) {
        for (int y = 0; y < picture.height() && !titleColourDrawn; ++y) {
          titleColourDrawn = distance(picture.pixelColor(x, y), title) < 30;
        }
      }
      EXPECT_TRUE(titleColourDrawn);
    });
  }
  qtSetAppearance(Appearance::light);
}

TEST(QtWindowManneredTest, ButtonTitlesHaveRoomAtEitherEnd) {
  auto alert = std::make_unique<Alert>();
  alert->setMessageText("Would you really like to skip?");
  for (const char* title : {"Skip for now", "Try again", "OK", "Help", "Cancel"}) {
    alert->addButtonWithTitle(title);
  }
  runWhileOpen(*alert, [&](QWidget&) {
    for (const auto& button : alert->buttons()) {
      auto* widget = qobject_cast<QPushButton*>(qtWidget(*button));
      const int title = widget->fontMetrics().horizontalAdvance(widget->text());
      EXPECT_GE((widget->width() - title) / 2, 12) << button->title();
    }
  });
}

TEST(QtWindowManneredTest, EveryWindowCarriesTheApplicationsName) {
  auto alert = okHelpAlert();
  auto panel = titlelessPanel();
  Window window(makeRect(100, 100, 300, 200), kWindowStyleMaskTitled, BackingStoreType::buffered,
                false);
  for (const Window* each : {&alert->window(), static_cast<Window*>(panel.get()), &window}) {
    EXPECT_EQ(qtWindowWidget(*each)->windowTitle().toStdString(), build::kBundleName);
  }
  // A window without a title bar shows it nowhere.
  EXPECT_TRUE(qtWindowWidget(*panel)->windowFlags().testFlag(Qt::FramelessWindowHint));
}

TEST(QtWindowManneredTest, OnlyAMiniaturizableWindowStaysMinimised) {
  auto alert = okHelpAlert();
  const struct {
    const char* name;
    unsigned mask;
    bool staysMinimised;
  } cases[] = {
      {"titled", kWindowStyleMaskTitled, false},
      {"titled, full-size content", kWindowStyleMaskTitled | kWindowStyleMaskFullSizeContentView,
       false},
      {"closable", kWindowStyleMaskTitled | kWindowStyleMaskClosable, false},
      {"miniaturizable", kWindowStyleMaskTitled | kWindowStyleMaskMiniaturizable, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Panel panel(makeRect(100, 100, 300, 200), c.mask, BackingStoreType::buffered, false);
    panel.setFloatingPanel(true);
    panel.makeKeyAndOrderFront();
    QWidget* widget = qtWindowWidget(panel);
    ASSERT_TRUE(QTest::qWaitFor([&] { return widget->isActiveWindow(); }));
    // What a window manager's minimise button, its menu or a task list ask for.
    widget->showMinimized();
    if (c.staysMinimised) {
      for (int pass = 0; pass < 3; ++pass) QApplication::processEvents();
      EXPECT_TRUE(widget->isMinimized());
    } else {
      EXPECT_TRUE(QTest::qWaitFor([&] { return !widget->isMinimized(); }));
    }
    EXPECT_TRUE(widget->isVisible());
    EXPECT_TRUE(panel.isVisible());
  }

  // An alert while it runs: back, and key again.
  const long code = runWhileOpen(*alert, [&](QWidget& dialog) {
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
    dialog.showMinimized();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !dialog.isMinimized() && dialog.isActiveWindow(); }));
    QTest::keyClick(&dialog, Qt::Key_Return);
  });
  EXPECT_EQ(code, kAlertFirstButtonReturn);
}

TEST(QtWindowManneredTest, AnAlertIsTheTransientOfTheWindowItIsOpenedFrom) {
  // The transient parent of the alert's window once shown.
  const auto transientOf = [](Alert& alert) {
    QWindow* parent = nullptr;
    runWhileOpen(alert,
                 [&](QWidget& dialog) { parent = dialog.windowHandle()->transientParent(); });
    return parent;
  };
  auto alone = okHelpAlert();
  EXPECT_EQ(transientOf(*alone), nullptr) << "opened from no window";

  auto panel = titlelessPanel();
  panel->makeKeyAndOrderFront();
  QApplication::processEvents();
  auto older = std::make_shared<Window>(makeRect(0, 0, 200, 100), kWindowStyleMaskTitled,
                                        BackingStoreType::buffered, false);  // not shown
  auto alert = okHelpAlert();
  const QWindow* parent = transientOf(*alert);
  ASSERT_NE(parent, nullptr);
  EXPECT_EQ(parent, qtWindowWidget(*panel)->windowHandle());
}

TEST(QtWindowManneredTest, AWindowWithoutATitleBarHasAnEdgeAndRoundCorners) {
  for (const Appearance appearance : {Appearance::light, Appearance::dark}) {
    qtSetAppearance(appearance);
    auto panel = titlelessPanel(appearance);
    panel->makeKeyAndOrderFront();
    QWidget* widget = qtWindowWidget(*panel);
    const QRegion shape = widget->mask();
    ASSERT_FALSE(shape.isEmpty()) << "the corners are cut";
    EXPECT_FALSE(shape.contains(QPoint(0, 0)));
    EXPECT_FALSE(shape.contains(QPoint(widget->width() - 1, widget->height() - 1)));
    EXPECT_TRUE(shape.contains(QPoint(0, widget->height() / 2)));
    EXPECT_TRUE(shape.contains(QPoint(widget->width() / 2, 0)));
    const QImage picture = widget->grab().toImage();
    const int middle = widget->height() / 2;
    EXPECT_GT(distance(picture.pixelColor(0, middle), picture.pixelColor(8, middle)), 30)
        << "a hairline along the edge, appearance " << static_cast<int>(appearance);
    EXPECT_GT(distance(picture.pixelColor(widget->width() / 2, 0),
                       picture.pixelColor(widget->width() / 2, 8)),
              30);
  }
  qtSetAppearance(Appearance::light);
}

}  // namespace
}  // namespace qvd::platform
