// The application in a terminal, for machines without a display: how it reads the
// answers. Views and windows keep their state but draw nothing; what a window shows,
// and every other text, is printed by the application's screen (TerminalScreen.h). A
// modal dialog reads its answer, a number or a button's title, from standard input;
// end of input presses the first button, as Return would. A window ordered front for
// the first time is shown once and then takes lines from standard input without
// blocking the event loop: a number or a button's title presses that button, a number
// or a word of a link (a label that asks for cursor updates) presses the link. Once a
// dialog opened meanwhile has been answered and the program goes on, the window is
// shown waiting again (or, when the input has ended, that is said), and then takes the
// lines after the dialog's answer. Input is read by a LineReader, never past the line
// at hand, so that lines after it stay on standard input for whoever reads it next: a
// later dialog, or the installer that a relaunch puts in this process's place. An
// answer longer than the reader keeps is read away and told.
//
// For the program's terminal the relaunch of the application's own bundle replaces this
// process's image with the bundle's executable (the host's process launcher does that
// once the program's top has set it up, see setInPlaceRelaunch and
// relaunchEnvironment), so that the relaunched application keeps the terminal, its
// input and the command that the user started. It stands between the system and two
// services, through its own launcher and workspace: a failing relaunch, and a support
// e-mail or privacy settings that cannot be opened, are told in the terminal.
//
// The event loop is Qt's core event loop; the timers and jobs of the run loop run on
// it as they do with windows. Main thread only.
#include "Terminal/TerminalApplication.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QSocketNotifier>
#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "QtBase/QtBase.h"
#include "Terminal/LineReader.h"
#include "Terminal/TerminalScreen.h"
#include "UI/Graphics.h"
#include "UI/RunLoop.h"

namespace qvd::platform {

namespace {

std::string lowercased(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

bool isNumber(const std::string& answer) {
  return !answer.empty() &&
         std::all_of(answer.begin(), answer.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The choice an answer presses: its number, or one of its words (a button's title, a
// word of a link), in any case; none for anything else.
const Choice* choiceFor(const std::string& answer, const std::vector<Choice>& choices) {
  if (answer.empty()) return nullptr;
  if (isNumber(answer)) {
    if (answer.size() >= 6) return nullptr;
    const std::size_t number = std::stoul(answer);
    return number >= 1 && number <= choices.size() ? &choices[number - 1] : nullptr;
  }
  const std::string word = lowercased(answer);
  for (const Choice& choice : choices) {
    if (std::find(choice.words.begin(), choice.words.end(), word) != choice.words.end()) {
      return &choice;
    }
  }
  return nullptr;
}

void press(const Choice& choice) {
  if (!choice.link) {
    static_cast<Button*>(choice.view)->performClick();
    return;
  }
  Event press;
  press.type = Event::Type::leftMouseDown;
  choice.view->mouseDown(press);
}

class TerminalViewBackend final : public ViewBackend {
 public:
  explicit TerminalViewBackend(View& view) : view_(view) {}
  Rect frame() override { return frame_; }
  void setFrame(const Rect& frame) override { frame_ = frame; }
  Size fittingSize() override {
    // A character cell of 7 by 17 points stands in for the text's size.
    if (view_.kind() == View::Kind::textField) {
      const auto& text = static_cast<TextField&>(view_).stringValue();
      return {7.0 * static_cast<double>(text.size()), 17};
    }
    if (view_.kind() == View::Kind::button) {
      return {7.0 * static_cast<double>(static_cast<Button&>(view_).title().size()) + 24, 24};
    }
    if (view_.kind() == View::Kind::imageView) {
      const auto& image = static_cast<ImageView&>(view_).image();
      return image ? image->size() : Size{};
    }
    return frame_.size;
  }
  void sync() override {}
  void subviewsChanged() override {}
  void baseMouseDown(const Event& /*event*/) override {}
  void baseCursorUpdate(const Event& /*event*/) override {}

 private:
  View& view_;
  Rect frame_;
};

class TerminalApplicationImpl;

class TerminalWindowBackend final : public WindowBackend {
 public:
  TerminalWindowBackend(TerminalApplicationImpl& application, Window& window)
      : application_(application), window_(window), frame_(window.initialContentRect()) {}
  ~TerminalWindowBackend() override;

  Rect frame() override { return frame_; }
  void setFrameOrigin(const Point& origin) override { frame_.origin = origin; }
  void center() override { frame_.origin = {0, 0}; }
  Rect contentRectForFrameRect(const Rect& frame) override { return frame; }
  void orderFront(bool makeKey) override;
  bool isVisible() override { return visible_; }
  bool isKey() override { return key_; }
  void sync() override {}
  void contentViewChanged() override {}
  void performDrag(const Event& /*event*/) override {}
  void arrangeAlert(const AlertParts& /*parts*/) override {}
  void hide() { visible_ = false; }

 private:
  TerminalApplicationImpl& application_;
  Window& window_;
  Rect frame_;
  bool visible_ = false;
  bool key_ = false;
};

class TerminalApplicationImpl final : public TerminalApplication {
 public:
  TerminalApplicationImpl(int inputFd, std::FILE* output, ProcessLauncher& launcher,
                          Workspace& workspace)
      : screen_(output),
        launcher_(screen_, launcher),
        workspace_(screen_, workspace),
        input_(inputFd) {
    if (QCoreApplication::instance() == nullptr) {
      static int argc = 1;
      static char name[] = "qvdinstall";
      static char* argv[] = {name, nullptr};
      // Plugins (the image formats) and configuration from the host's Qt only.
      keepQtToTheHostInstallation();
      new QCoreApplication(argc, argv);  // lives as long as the process
      keepQtToTheHostInstallation();
    }
  }

  ~TerminalApplicationImpl() override { stopListening(); }

  ProcessLauncher& launcher() override { return launcher_; }
  Workspace& workspace() override { return workspace_; }
  std::vector<std::string> relaunchEnvironment() const override {
    return screen_.relaunchEnvironment();
  }
  TerminalScreen& screen() override { return screen_; }

  int run() override {
    RunLoop::main().post([this] {
      if (delegate() != nullptr) delegate()->applicationDidFinishLaunching();
    });
    return QCoreApplication::exec();
  }

  void activateIgnoringOtherApps(bool /*flag*/) override {}

  [[noreturn]] void terminate() override {
    std::fflush(nullptr);
    _exit(0);
  }

  Appearance effectiveAppearance() override {
    return chosenAppearance().value_or(Appearance::light);
  }

  long runModalForWindow(Window& window) override {
    RunLoop::ModalScope modal(RunLoop::main());
    const bool wasListening = listening();
    if (notifier_ != nullptr) notifier_->setEnabled(false);
    const WindowContents contents = contentsOf(window);
    screen_.show(contents);
    modalCode_ = 0;
    stopped_ = false;
    const Choice* pressed = nullptr;
    while (pressed == nullptr && !contents.choices.empty()) {
      screen_.prompt();
      const auto line = input_.readLine();
      if (!line) {
        pressed = &contents.choices.front();
        screen_.pressedAtEndOfInput(pressed->title);
        break;
      }
      screen_.answerRead(line->text, echoes() && !line->tooLong);
      if (line->tooLong) {
        screen_.tellTooLong(LineReader::kMaxLineLength);
        continue;
      }
      const std::string answer = trimmed(line->text);
      if (answer.empty()) {
        pressed = &contents.choices.front();  // Return presses the default button
        screen_.pressedForEmptyLine(pressed->title);
        break;
      }
      pressed = choiceFor(answer, contents.choices);
      if (pressed == nullptr) screen_.askAgainInDialog(contents);
    }
    if (pressed != nullptr) press(*pressed);
    if (auto* backend = dynamic_cast<TerminalWindowBackend*>(&window.backend())) backend->hide();
    if (notifier_ != nullptr && wasListening && !input_.atEnd()) notifier_->setEnabled(true);
    // The windows shown wait again, which is told once the caller goes on: when it ends
    // the program after the dialog, nothing is. Then they take the lines that follow.
    if (!shown_.empty() && !resumePending_) {
      resumePending_ = true;
      QMetaObject::invokeMethod(
          &context_,
          [this] {
            if (resumePending_) resume();
          },
          Qt::QueuedConnection);
    }
    return stopped_ ? modalCode_ : 0;
  }

  void stopModalWithCode(long code) override {
    modalCode_ = code;
    stopped_ = true;
  }

  std::vector<Screen> screens() override { return {}; }
  Point mouseLocation() override { return {}; }
  void setCursor(CursorKind /*cursor*/) override {}

  std::unique_ptr<ViewBackend> makeViewBackend(View& view) override {
    return std::make_unique<TerminalViewBackend>(view);
  }
  std::unique_ptr<WindowBackend> makeWindowBackend(Window& window) override {
    return std::make_unique<TerminalWindowBackend>(*this, window);
  }

  // A window came to the front for the first time: show it and listen for answers.
  void presentWindow(Window& window) {
    screen_.show(contentsOf(window));
    shown_.push_back(&window);
    listen();
    promptIfWaiting();
  }

  void windowGone(Window& window) { std::erase(shown_, &window); }

  // A text of the installer's own, on standard output or standard error.
  void tell(const std::string& text, TextStream stream) override {
    screen_.tell(text, stream == TextStream::errors);
  }

 private:
  // A terminal echoes what is typed; a pipe or a file does not, so the screen shows
  // the answer, and the output reads as a dialogue.
  bool echoes() const { return isatty(input_.fd()) == 0; }

  void listen() {
    if (notifier_ != nullptr || input_.atEnd()) return;
    notifier_ = new QSocketNotifier(input_.fd(), QSocketNotifier::Read);
    QObject::connect(notifier_, &QSocketNotifier::activated, [this] { onInput(); });
  }

  void stopListening() {
    delete notifier_;
    notifier_ = nullptr;
  }

  bool listening() const { return notifier_ != nullptr && notifier_->isEnabled(); }

  void promptIfWaiting() {
    if (!shown_.empty() && !resumePending_ && listening()) screen_.prompt();
  }

  void onInput() {
    if (resumePending_) {
      resume();
    } else {
      takeLines();
    }
  }

  // A dialog has been answered and the program went on: the windows shown wait again.
  void resume() {
    resumePending_ = false;
    if (shown_.empty()) return;
    if (input_.atEnd()) {
      screen_.tellInputEnded();
      return;
    }
    screen_.showWaitingAgain(contentsOf(*shown_.back()));
    takeLines();
  }

  // Takes the lines that are there, one at a time: a line may open a dialog that reads
  // the next one itself. Once a dialog has been answered, the rest waits for resume.
  void takeLines() {
    while (!resumePending_) {
      const bool more = input_.readAvailable();
      handlePendingLines();
      if (resumePending_) return;
      if (!more) {
        if (notifier_ != nullptr) notifier_->setEnabled(false);
        if (!shown_.empty()) screen_.tellInputEnded();
        return;
      }
      if (!listening() || !input_.ready()) {
        promptIfWaiting();
        return;
      }
    }
  }

  void handlePendingLines() {
    while (!resumePending_ && input_.hasPendingLine()) {
      const auto line = input_.takeRest();
      if (!line) return;
      handleLine(*line);
    }
  }

  // A line typed while windows are shown and no dialog runs.
  void handleLine(const LineReader::Line& line) {
    if (echoes()) screen_.prompt();  // the answer stands after its prompt
    screen_.answerRead(line.text, echoes() && !line.tooLong);
    if (line.tooLong) {
      screen_.tellTooLong(LineReader::kMaxLineLength);
      return;
    }
    const std::string answer = trimmed(line.text);
    if (answer.empty() || shown_.empty()) return;
    // The window in front first; a number is one of its choices.
    for (Window* window : std::vector<Window*>(shown_.rbegin(), shown_.rend())) {
      const WindowContents contents = contentsOf(*window);
      if (const Choice* choice = choiceFor(answer, contents.choices)) {
        press(*choice);
        return;
      }
      if (isNumber(answer)) break;
    }
    screen_.askAgainInWindow(contentsOf(*shown_.back()));
  }

  TerminalScreen screen_;
  TellingLauncher launcher_;
  TellingWorkspace workspace_;
  QObject context_;  // queued calls to this application end with it
  LineReader input_;
  QSocketNotifier* notifier_ = nullptr;
  std::vector<Window*> shown_;
  long modalCode_ = 0;
  bool stopped_ = false;
  bool resumePending_ = false;  // a dialog was answered; the windows shown wait again
};

TerminalWindowBackend::~TerminalWindowBackend() {
  application_.windowGone(window_);
}

void TerminalWindowBackend::orderFront(bool makeKey) {
  key_ = key_ || makeKey;
  if (visible_) return;
  visible_ = true;
  if (window_.kind() != Window::Kind::alert) application_.presentWindow(window_);
}

}  // namespace

std::unique_ptr<TerminalApplication> makeTerminalApplication(int inputFd, std::FILE* output,
                                                             ProcessLauncher& launcher,
                                                             Workspace& workspace) {
  return std::make_unique<TerminalApplicationImpl>(inputFd, output, launcher, workspace);
}

}  // namespace qvd::platform
