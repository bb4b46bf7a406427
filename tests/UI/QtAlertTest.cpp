// Alerts on Qt widgets (offscreen): the real dialog, pressed with QTest.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Qt/QtApplication.h"
#include "UI/Alert.h"
#include "UI/Application.h"
#include "UI/RunLoop.h"

namespace qvd::platform {
namespace {

// qobject_cast gives nullptr when the widget is not a QPushButton; the ASSERT_NE at 570 relies on
// that.
QPushButton* pushButtonOf(const Button& button) {
  return qobject_cast<QPushButton*>(qtWidget(button));
}

// Runs its steps one after another from Qt's event loop once the dialog runs, each
// with the dialog's top-level widget; steps left when it goes are dropped.
class WhileRunning {
 public:
  using Step = std::function<void(QWidget&)>;
  // The dialog's widget is looked up here, before runModal, which works because the alert's window
  // exists before the run.
  WhileRunning(Alert& alert, std::vector<Step> steps)
      : dialog_(qtWindowWidget(alert.window())), steps_(std::move(steps)) {
    schedule();
  }

 private:
  // A zero-delay singleShot only fires once the event loop runs, which here means inside runModal.
  // Each step schedules the next one, so every step gets its own pass of the loop and sees the
  // effects of the step before it. Because context_ is the receiver, calls still pending when this
  // object is destroyed never run.
  void schedule() {
    QTimer::singleShot(0, &context_, [this] {
      if (next_ >= steps_.size()) return;
      steps_[next_++](*dialog_);
      schedule();
    });
  }

  QObject context_;
  QWidget* dialog_;
  std::vector<Step> steps_;
  std::size_t next_ = 0;
};

std::unique_ptr<Alert> alertWithButtons(const std::vector<std::string>& titles) {
  auto alert = std::make_unique<Alert>();
  alert->setMessageText("Message");
  alert->setInformativeText("Informative");
  for (const auto& title : titles) alert->addButtonWithTitle(title);
  return alert;
}

// runModal answers 1000 plus the position of the pressed button, and the buttons keep the order
// they were added in.
TEST(QtAlertTest, ButtonsKeepTheOrderAddedAndAnswerTheirPosition) {
  const std::vector<std::string> titles = {"Skip for now", "Try again", "Help"};
  for (std::size_t pressed = 0; pressed < titles.size(); ++pressed) {
    auto alert = alertWithButtons(titles);
    ASSERT_EQ(alert->buttons().size(), titles.size());
    for (std::size_t i = 0; i < titles.size(); ++i) {
      EXPECT_EQ(alert->buttons()[i]->title(), titles[i]);
      ASSERT_NE(pushButtonOf(*alert->buttons()[i]), nullptr);
      EXPECT_EQ(pushButtonOf(*alert->buttons()[i])->text().toStdString(), titles[i]);
    }
    QPushButton* target = pushButtonOf(*alert->buttons()[pressed]);
    bool wasVisible = false;
    WhileRunning steps(*alert, {[&](QWidget& dialog) {
      wasVisible = dialog.isVisible() && target->isVisible();
      QTest::mouseClick(target, Qt::LeftButton);
    }});
    // For example, pressing "Help" at position 2 must answer 1002.
    EXPECT_EQ(alert->runModal(), 1000 + static_cast<long>(pressed)) << titles[pressed];
    EXPECT_TRUE(wasVisible);
    EXPECT_FALSE(qtWindowWidget(alert->window())->isVisible()) << "the dialog closes";
  }
}

// Neither Escape nor closing the window ends the run. The third step finds the dialog still
// visible, and only the press on Help ends it, with 1001.
TEST(QtAlertTest, EscapeAndClosingTheDialogDoNotEndIt) {
  auto alert = alertWithButtons({"OK", "Help"});
  QPushButton* help = pushButtonOf(*alert->buttons()[1]);
  bool stillOpen = false;
  WhileRunning steps(*alert, {[](QWidget& dialog) { QTest::keyClick(&dialog, Qt::Key_Escape); },
                              [](QWidget& dialog) { dialog.close(); },
                              [&](QWidget& dialog) {
                                stillOpen = dialog.isVisible();
                                QTest::mouseClick(help, Qt::LeftButton);
                              }});
  EXPECT_EQ(alert->runModal(), 1001);
  EXPECT_TRUE(stillOpen);
}

// Return acts as a press on the first button, so it answers 1000.
TEST(QtAlertTest, ReturnPressesTheFirstButton) {
  auto alert = alertWithButtons({"OK", "Help"});
  WhileRunning steps(*alert, {[](QWidget& dialog) { QTest::keyClick(&dialog, Qt::Key_Return); }});
  EXPECT_EQ(alert->runModal(), 1000);
}

// inModalMode is true while runModal is running and false again after it returns.
TEST(QtAlertTest, RunsInModalModeAndTheWindowIsThereBeforeTheRun) {
  auto alert = alertWithButtons({"OK"});
  // The window exists, with its parts, before the run: a caller may place it.
  Window& window = alert->window();
  EXPECT_FALSE(window.isVisible());
  EXPECT_GT(window.frame().width(), 0);
  bool modal = false;
  WhileRunning steps(*alert, {[&](QWidget&) {
    modal = RunLoop::main().inModalMode();
    QTest::mouseClick(pushButtonOf(*alert->buttons()[0]), Qt::LeftButton);
  }});
  alert->runModal();
  EXPECT_TRUE(modal);
  EXPECT_FALSE(RunLoop::main().inModalMode());
}

// An alert added with no buttons gets one titled "OK" by the time it runs. The count is checked
// inside the step because that runs during the run.
TEST(QtAlertTest, AnAlertWithoutButtonsGetsOK) {
  auto alert = alertWithButtons({});
  WhileRunning steps(*alert, {[&](QWidget&) {
    ASSERT_EQ(alert->buttons().size(), 1u);
    QTest::mouseClick(pushButtonOf(*alert->buttons()[0]), Qt::LeftButton);
  }});
  EXPECT_EQ(alert->runModal(), 1000);
  EXPECT_EQ(alert->buttons()[0]->title(), "OK");
}

}  // namespace
}  // namespace qvd::platform
