// The application in a terminal, for machines without a display. Views and windows
// keep their state but draw nothing. A modal dialog prints its texts and numbered
// buttons and reads the answer, a number or a button's title, from standard input;
// end of input presses the first button, as Return would. A window ordered front for
// the first time prints its texts once and then takes lines from standard input
// without blocking the event loop: a button's title presses that button, a word of a
// link (a label that asks for cursor updates) presses the link. Input is read by a
// LineReader, never past the line at hand, so that lines after it stay on standard
// input for whoever reads it next: a later dialog, or the installer that a relaunch
// puts in this process's place. An answer longer than the reader keeps is read away
// and told.
//
// For the program's terminal the relaunch of the application's own bundle replaces this
// process's image with the bundle's executable (the host's process launcher does that
// once the program's top has set it up, see setInPlaceRelaunch and
// relaunchEnvironment), so that the relaunched application keeps the terminal, its
// input and the command that the user started. It stands between the system and two
// services, through its own launcher and workspace: a failing relaunch, and a support
// e-mail or privacy settings that cannot be opened, are told in the terminal. The first
// text it prints names the log file, when one was given.
//
// The event loop is Qt's core event loop; the timers and jobs of the run loop run on
// it as they do with windows. Main thread only.
#include "Platform/Terminal/TerminalApplication.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QSocketNotifier>
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Error.h"
#include "Platform/FileSystemView.h"
#include "Platform/QtBase/QtBase.h"
#include "Platform/Terminal/LineReader.h"
#include "Platform/UI/Alert.h"
#include "Platform/UI/RunLoop.h"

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

// The words of a text: runs of letters and digits, lower-cased; a word holding "@"
// (an address) is left out.
std::vector<std::string> wordsOf(const std::string& text) {
  std::vector<std::string> words;
  std::string word;
  bool address = false;
  const auto flush = [&] {
    if (!word.empty() && !address) words.push_back(lowercased(word));
    word.clear();
    address = false;
  };
  for (char c : text) {
    if (std::isalnum(static_cast<unsigned char>(c)) || (c & 0x80) != 0) {
      word += c;
    } else if (c == '@' || (c == '.' && !word.empty())) {
      word += c;
      address = address || c == '@';
    } else {
      flush();
    }
  }
  flush();
  return words;
}

bool isLink(const View& view) {
  if (view.kind() != View::Kind::textField) return false;
  return std::any_of(
      view.trackingAreas().begin(), view.trackingAreas().end(),
      [](const auto& area) { return (area->options() & kTrackingCursorUpdate) != 0; });
}

// What a window shows, in the order of its views.
struct Contents {
  std::vector<std::string> lines;
  std::vector<Button*> buttons;
  std::vector<View*> links;
};

void collect(View& view, Contents& contents, const View* skipped) {
  if (view.isHidden() || &view == skipped) return;
  switch (view.kind()) {
    case View::Kind::textField: {
      const std::string text = static_cast<TextField&>(view).stringValue();
      if (!text.empty()) contents.lines.push_back(text);
      if (isLink(view)) contents.links.push_back(&view);
      break;
    }
    case View::Kind::button:
      contents.buttons.push_back(&static_cast<Button&>(view));
      break;
    case View::Kind::imageView:
      if (const auto& image = static_cast<ImageView&>(view).image()) {
        const std::string& path = image->path();
        contents.lines.push_back("[picture: " + path.substr(path.rfind('/') + 1) + "]");
      }
      break;
    case View::Kind::plain:
    case View::Kind::stackView:
      break;
  }
  for (const auto& subview : view.subviews()) collect(*subview, contents, skipped);
}

// An alert's icon (its first part) is the application's own and says nothing here.
Contents contentsOf(Window& window) {
  Contents contents;
  View* content = window.contentView();
  if (content == nullptr) return contents;
  const View* icon = Alert::owning(window) != nullptr && !content->subviews().empty()
                         ? content->subviews().front().get()
                         : nullptr;
  collect(*content, contents, icon);
  return contents;
}

// The word a link answers to: its last word.
std::string keywordOf(View& link) {
  const auto words = wordsOf(static_cast<TextField&>(link).stringValue());
  return words.empty() ? std::string() : words.back();
}

// The text in double quotes. Built by appending only: a literal put before a string
// goes through the library's replace, where GCC 12 with optimisation reports a false
// overlap (-Wrestrict).
std::string quoted(const std::string& text) {
  std::string result;
  result.reserve(text.size() + 2);
  result += '"';
  result += text;
  result += '"';
  return result;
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

// The terminal application's process launcher: every start goes to the launcher it was
// made with; a relaunch of the main bundle that fails is told in the terminal.
class TerminalLauncher final : public ProcessLauncher {
 public:
  TerminalLauncher(TerminalApplicationImpl& application, ProcessLauncher& target)
      : application_(application), target_(target) {}
  void launch(const std::string& executable, const std::vector<std::string>& arguments) override;

 private:
  TerminalApplicationImpl& application_;
  ProcessLauncher& target_;
};

// The terminal application's workspace: everything goes to the workspace it was made
// with; a support e-mail or the privacy settings that cannot be opened are told in the
// terminal.
class TerminalWorkspace final : public Workspace {
 public:
  TerminalWorkspace(TerminalApplicationImpl& application, Workspace& target)
      : application_(application), target_(target) {}
  bool openURL(const URL& url) override;
  std::vector<RunningApplication> runningApplications() override {
    return target_.runningApplications();
  }

 private:
  TerminalApplicationImpl& application_;
  Workspace& target_;
};

class TerminalApplicationImpl final : public TerminalApplication {
 public:
  TerminalApplicationImpl(int inputFd, std::FILE* output, ProcessLauncher& launcher,
                          Workspace& workspace)
      : input_(inputFd), output_(output), launcher_(*this, launcher), workspace_(*this, workspace) {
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
    // The relaunched installer names no log again once it was named here.
    return logNamed_ ? std::vector<std::string>{std::string(kLogNamed) + "=1"}
                     : std::vector<std::string>{};
  }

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
    const char* forced = std::getenv("QVD_APPEARANCE");
    return forced != nullptr && std::strcmp(forced, "dark") == 0 ? Appearance::dark
                                                                 : Appearance::light;
  }

  long runModalForWindow(Window& window) override {
    RunLoop::ModalScope modal(RunLoop::main());
    const bool wasListening = notifier_ != nullptr && notifier_->isEnabled();
    if (notifier_ != nullptr) notifier_->setEnabled(false);
    const Contents contents = contentsOf(window);
    beginText();
    for (const auto& line : contents.lines) print(line);
    for (std::size_t i = 0; i < contents.buttons.size(); ++i) {
      print("  " + std::to_string(i + 1) + ") " + contents.buttons[i]->title());
    }
    modalCode_ = 0;
    stopped_ = false;
    Button* pressed = nullptr;
    while (pressed == nullptr && !contents.buttons.empty()) {
      write("> ");
      const auto line = input_.readLine();
      if (!line) {
        pressed = contents.buttons.front();
        print("(end of input: " + pressed->title() + ")");
        break;
      }
      if (line->tooLong) {
        tellTooLong();
        continue;
      }
      echoIfPiped(line->text);
      if (trimmed(line->text).empty()) {
        pressed = contents.buttons.front();  // Return presses the default button
        print("(" + pressed->title() + ")");
        break;
      }
      pressed = buttonFor(trimmed(line->text), contents.buttons);
      if (pressed == nullptr) {
        if (contents.buttons.size() == 1) {
          print("Please press Return for " + quoted(contents.buttons.front()->title()) + ".");
        } else {
          print("Please answer with a number from 1 to " + std::to_string(contents.buttons.size()) +
                " or a button's title.");
        }
      }
    }
    if (pressed != nullptr) pressed->performClick();
    if (auto* backend = dynamic_cast<TerminalWindowBackend*>(&window.backend())) backend->hide();
    if (notifier_ != nullptr && wasListening && !input_.atEnd()) notifier_->setEnabled(true);
    if (input_.atEnd()) tellInputEnded();
    // Lines that the dialog read past its answer belong to the windows shown; no new
    // input may come to announce them.
    if (!shown_.empty() && input_.hasPendingLine()) {
      QMetaObject::invokeMethod(
          &context_, [this] { handlePendingLines(); }, Qt::QueuedConnection);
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
    const Contents contents = contentsOf(window);
    beginText();
    for (const auto& line : contents.lines) print(line);
    std::vector<std::string> answers;
    for (Button* button : contents.buttons) answers.push_back(quoted(lowercased(button->title())));
    for (View* link : contents.links) {
      const std::string keyword = keywordOf(*link);
      if (!keyword.empty()) answers.push_back(quoted(keyword));
    }
    if (!answers.empty()) {
      std::string hint = "Type ";
      for (std::size_t i = 0; i < answers.size(); ++i) {
        if (i > 0) hint += i + 1 == answers.size() ? " or " : ", ";
        hint += answers[i];
      }
      print(hint + " and press Return.");
    }
    shown_.push_back(&window);
    listen();
  }

  void windowGone(Window& window) { std::erase(shown_, &window); }

  // A relaunch in this terminal passes on that the log was named there already.
  void setLogFile(const std::string& macPath) override {
    const char* named = std::getenv(kLogNamed);
    if (named != nullptr && std::strcmp(named, "1") == 0) {
      logNamed_ = true;
      unsetenv(kLogNamed);
    }
    if (!logNamed_) logFile_ = macPath;
  }

  // The relaunch could not start the application: it now idles until it is ended.
  void relaunchFailed(const std::string& description) {
    beginText();
    print("Failed to restart application: " + description);
    print("The installer now waits until it is ended (press Ctrl-C).");
  }

  // The support e-mail could not be handed to a mail program.
  void mailFailed(const URL& url) {
    const std::string& text = url.absoluteString();
    const std::string encoded =
        text.substr(text.find(':') + 1, text.find('?') - text.find(':') - 1);
    const std::string address = percentDecode(encoded).value_or(encoded);
    beginText();
    print("The e-mail could not be opened on this host (no xdg-open, or it failed to start).");
    print("Please write to " + address + ".");
  }

  // The privacy settings could not be handed to a program that shows them.
  void settingsFailed(const URL& url) {
    beginText();
    print(
        "The privacy settings could not be opened on this host (no xdg-open, or it failed to "
        "start).");
    print("Please open them yourself: " + url.absoluteString());
  }

  // A text of the installer's own, on standard output or standard error.
  void tell(const std::string& text, TextStream stream) override {
    if (stream == TextStream::errors) {
      std::fputs(text.c_str(), stderr);
      std::fputc('\n', stderr);
      std::fflush(stderr);
    } else {
      print(text);
    }
  }

 private:
  // A new block of text: a blank line, and before the first one the log's name.
  void beginText() {
    if (!logFile_.empty()) {
      const HostPath host = resolveInRoot(logFile_);
      const std::string hostPath = host.error == 0 ? host.path : logFile_;
      print("The installer writes its log to " + logFile_ +
            (hostPath != logFile_ ? " (on this host " + hostPath + ")" : std::string()) + ".");
      logFile_.clear();
      logNamed_ = true;
    }
    print("");
  }

  void print(const std::string& line) {
    std::fputs(line.c_str(), output_);
    std::fputc('\n', output_);
    std::fflush(output_);
  }

  void write(const std::string& text) {
    std::fputs(text.c_str(), output_);
    std::fflush(output_);
  }

  void tellTooLong() {
    print("That answer is longer than " + std::to_string(LineReader::kMaxLineLength) +
          " bytes; it was read to its end and is not taken.");
  }

  // Once the input has ended while windows wait for an answer.
  void tellInputEnded() {
    if (endTold_ || shown_.empty()) return;
    endTold_ = true;
    beginText();
    print("Input has ended: the installer goes on waiting for access (press Ctrl-C to end it).");
  }

  // An answer read from a pipe is not echoed by a terminal: show it, so that the
  // output reads as a dialogue.
  void echoIfPiped(const std::string& line) {
    if (isatty(input_.fd()) == 0) print(line);
  }

  static Button* buttonFor(const std::string& answer, const std::vector<Button*>& buttons) {
    if (answer.empty()) return nullptr;
    if (std::all_of(answer.begin(), answer.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
        answer.size() < 6) {
      const std::size_t number = std::stoul(answer);
      if (number >= 1 && number <= buttons.size()) return buttons[number - 1];
      return nullptr;
    }
    for (Button* button : buttons) {
      if (lowercased(button->title()) == lowercased(answer)) return button;
    }
    return nullptr;
  }

  void listen() {
    if (notifier_ != nullptr || input_.atEnd()) return;
    notifier_ = new QSocketNotifier(input_.fd(), QSocketNotifier::Read);
    QObject::connect(notifier_, &QSocketNotifier::activated, [this] { onInput(); });
  }

  void stopListening() {
    delete notifier_;
    notifier_ = nullptr;
  }

  // Takes the lines that are there, one at a time: a line may open a dialog that reads
  // the next one itself.
  void onInput() {
    while (true) {
      const bool more = input_.readAvailable();
      handlePendingLines();
      if (!more) {
        if (notifier_ != nullptr) notifier_->setEnabled(false);
        tellInputEnded();
        return;
      }
      if (notifier_ == nullptr || !notifier_->isEnabled() || !input_.ready()) return;
    }
  }

  void handlePendingLines() {
    while (auto line = input_.takeLine()) handleLine(*line);
    if (input_.hasPendingLine()) {
      if (auto rest = input_.takeRest()) handleLine(*rest);
    }
  }

  void handleLine(const LineReader::Line& line) {
    if (line.tooLong) {
      tellTooLong();
      return;
    }
    handleLine(trimmed(line.text));
  }

  // A line typed while windows are shown and no dialog runs.
  void handleLine(const std::string& line) {
    if (line.empty()) return;
    const std::string answer = lowercased(line);
    echoIfPiped(line);
    for (Window* window : std::vector<Window*>(shown_.rbegin(), shown_.rend())) {
      const Contents contents = contentsOf(*window);
      for (Button* button : contents.buttons) {
        if (lowercased(button->title()) == answer) {
          button->performClick();
          return;
        }
      }
      for (View* link : contents.links) {
        const auto words = wordsOf(static_cast<TextField*>(link)->stringValue());
        if (std::find(words.begin(), words.end(), answer) != words.end()) {
          Event press;
          press.type = Event::Type::leftMouseDown;
          link->mouseDown(press);
          return;
        }
      }
    }
    print("Unknown answer \"" + line + "\".");
  }

  // Set in the environment of a relaunch once the log was named.
  static constexpr const char* kLogNamed = "QVD_TERMINAL_LOG_NAMED";
  std::string logFile_;  // named with the first text, then cleared
  bool logNamed_ = false;
  QObject context_;  // queued calls to this application end with it
  LineReader input_;
  std::FILE* output_;
  QSocketNotifier* notifier_ = nullptr;
  std::vector<Window*> shown_;
  long modalCode_ = 0;
  bool stopped_ = false;
  bool endTold_ = false;  // the end of input was told
  TerminalLauncher launcher_;
  TerminalWorkspace workspace_;
};

void TerminalLauncher::launch(const std::string& executable,
                              const std::vector<std::string>& arguments) {
  try {
    target_.launch(executable, arguments);
  } catch (const Error& error) {
    // "/usr/bin/open" with a bundle: the relaunch, the only start of the kind.
    if (executable == "/usr/bin/open" && arguments.size() == 1) {
      application_.relaunchFailed(error.description());
    }
    throw;
  }
}

bool TerminalWorkspace::openURL(const URL& url) {
  const bool opened = target_.openURL(url);
  if (!opened && url.scheme() == "mailto") application_.mailFailed(url);
  if (!opened && url.scheme() == "x-apple.systempreferences") application_.settingsFailed(url);
  return opened;
}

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
