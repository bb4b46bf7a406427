// The application in a terminal, for machines without a display. Views and windows
// keep their state but draw nothing. A modal dialog prints its texts and numbered
// buttons and reads the answer, a number or a button's title, from standard input;
// end of input presses the first button, as Return would. A window ordered front for
// the first time prints its texts once and then takes lines from standard input
// without blocking the event loop: a button's title presses that button, a word of a
// link (a label that asks for cursor updates) presses the link. Input is read one
// byte at a time and never past the line at hand, as a shell's `read` does, so that
// lines after it stay on standard input for whoever reads it next: a later dialog,
// or the installer that a relaunch puts in this process's place.
//
// While it is the shared application it stands between the system and two services:
// the relaunch of the application's own bundle ("/usr/bin/open" with the main
// bundle's path) replaces this process's image with the bundle's executable, so that
// the relaunched application keeps the terminal, its input and the command that the
// user started; a failing relaunch and a support e-mail that cannot be opened are
// told in the terminal. The first text it prints names the log file, when one was
// given.
//
// The event loop is Qt's core event loop; the timers and jobs of the run loop run on
// it as they do with windows. Main thread only.
#include "Platform/Terminal/TerminalApplication.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QSocketNotifier>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Bundle.h"
#include "Platform/Error.h"
#include "Platform/FileSystemView.h"
#include "Platform/Posix/BundleExecutable.h"
#include "Platform/Task.h"
#include "Platform/UI/Alert.h"
#include "Platform/UI/RunLoop.h"
#include "Platform/Workspace.h"

extern char** environ;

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

// Lines of a file descriptor, read one byte at a time so that nothing past the line
// at hand leaves the descriptor. At most one line (or the start of one) is buffered.
class LineInput {
 public:
  explicit LineInput(int fd) : fd_(fd) {}
  int fd() const { return fd_; }
  bool atEnd() const { return end_ && buffer_.empty(); }

  // The next line, waiting for it; none at the end of input (a last line without a
  // line break still counts).
  std::optional<std::string> readLine() {
    while (!complete_ && readByte()) {
    }
    if (complete_) return takeLine();
    return takeRest();
  }

  // Whether a whole line, or the rest before the end of input, waits in the buffer.
  bool hasPendingLine() const { return complete_ || (end_ && !buffer_.empty()); }

  // Reads what is there now, without waiting, up to the end of one line; false at the
  // end of input.
  bool readAvailable() {
    while (!complete_ && !end_ && ready()) readByte();
    return !end_;
  }

  // Whether more input is there to be read without waiting.
  bool ready() const {
    pollfd descriptor{fd_, POLLIN, 0};
    int count;
    do {
      count = ::poll(&descriptor, 1, 0);
    } while (count < 0 && errno == EINTR);
    return count > 0;
  }

  std::optional<std::string> takeLine() {
    if (!complete_) return std::nullopt;
    complete_ = false;
    std::string line;
    line.swap(buffer_);
    return line;
  }

  std::optional<std::string> takeRest() {
    if (buffer_.empty() || complete_) return takeLine();
    std::string rest;
    rest.swap(buffer_);
    return rest;
  }

 private:
  // One byte into the buffer; false at the end of input.
  bool readByte() {
    if (end_) return false;
    char byte;
    ssize_t count;
    do {
      count = ::read(fd_, &byte, 1);
    } while (count < 0 && errno == EINTR);
    if (count <= 0) {
      end_ = true;
      return false;
    }
    if (byte == '\n') {
      complete_ = true;
    } else {
      buffer_ += byte;
    }
    return true;
  }

  int fd_;
  std::string buffer_;     // the line read so far, without its line break
  bool complete_ = false;  // the buffer holds a whole line
  bool end_ = false;
};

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

// The process launcher while the terminal application is the shared one: the relaunch
// of the main bundle replaces this process; every other start goes to the launcher
// that was in place.
class TerminalLauncher final : public ProcessLauncher {
 public:
  TerminalLauncher(TerminalApplicationImpl& application, ProcessLauncher& target)
      : application_(application), target_(target) {}
  void launch(const std::string& executable, const std::vector<std::string>& arguments) override;

 private:
  TerminalApplicationImpl& application_;
  ProcessLauncher& target_;
};

// The workspace while the terminal application is the shared one: tells the terminal
// when a support e-mail cannot be opened.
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

class TerminalApplicationImpl final : public Application {
 public:
  TerminalApplicationImpl(int inputFd, std::FILE* output)
      : input_(inputFd),
        output_(output),
        launcher_(*this, ProcessLauncher::shared()),
        workspace_(*this, Workspace::shared()),
        previousLauncher_(Shared<ProcessLauncher>::set(&launcher_)),
        previousWorkspace_(Shared<Workspace>::set(&workspace_)) {
    if (QCoreApplication::instance() == nullptr) {
      static int argc = 1;
      static char name[] = "qvdinstall";
      static char* argv[] = {name, nullptr};
      new QCoreApplication(argc, argv);  // lives as long as the process
    }
  }

  ~TerminalApplicationImpl() override {
    stopListening();
    Shared<Workspace>::set(previousWorkspace_);
    Shared<ProcessLauncher>::set(previousLauncher_);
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
      echoIfPiped(*line);
      if (trimmed(*line).empty()) {
        pressed = contents.buttons.front();  // Return presses the default button
        print("(" + pressed->title() + ")");
        break;
      }
      pressed = buttonFor(trimmed(*line), contents.buttons);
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
  void setLogFile(const std::string& macPath) {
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

  // Starts the bundle's executable in place of this process, with our environment and
  // standard input, output and error; returns only when that fails, with the errno.
  int replaceProcess(const Descriptor& executable) {
    std::fflush(nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    std::vector<char*> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) environment.push_back(*entry);
    std::string named = std::string(kLogNamed) + "=1";
    if (logNamed_) environment.push_back(named.data());
    environment.push_back(nullptr);
    return replaceProcessImage(executable.get(), {}, environment.data());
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
        return;
      }
      if (notifier_ == nullptr || !notifier_->isEnabled() || !input_.ready()) return;
    }
  }

  void handlePendingLines() {
    while (auto line = input_.takeLine()) handleLine(trimmed(*line));
    if (input_.hasPendingLine()) {
      if (auto rest = input_.takeRest()) handleLine(trimmed(*rest));
    }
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
  LineInput input_;
  std::FILE* output_;
  QSocketNotifier* notifier_ = nullptr;
  std::vector<Window*> shown_;
  long modalCode_ = 0;
  bool stopped_ = false;
  TerminalLauncher launcher_;
  TerminalWorkspace workspace_;
  ProcessLauncher* previousLauncher_;
  Workspace* previousWorkspace_;
};

// Whether `path` names the main bundle, an application bundle ("<Name>.app").
bool isMainApplicationBundle(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  std::string main = Bundle::main().bundlePath();
  while (main.size() > 1 && main.back() == '/') main.pop_back();
  return path == main && path.size() > 4 && path.ends_with(".app");
}

void TerminalLauncher::launch(const std::string& executable,
                              const std::vector<std::string>& arguments) {
  const bool relaunch = executable == "/usr/bin/open" && arguments.size() == 1 &&
                        isMainApplicationBundle(arguments.front());
  if (!relaunch) {
    target_.launch(executable, arguments);
    return;
  }
  try {
    // Where the bundle has no executable, the launcher in place tells why.
    const Descriptor program = bundleExecutable(arguments.front());
    if (!program.valid()) {
      target_.launch(executable, arguments);
      return;
    }
    throw fileError(application_.replaceProcess(program), arguments.front(), false);
  } catch (const Error& error) {
    application_.relaunchFailed(error.description());
    throw;
  }
}

bool TerminalWorkspace::openURL(const URL& url) {
  const bool opened = target_.openURL(url);
  if (!opened && url.scheme() == "mailto") application_.mailFailed(url);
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

Application& terminalApplication() {
  static auto* instance = new TerminalApplicationImpl(0, stdout);  // lives as long as the process
  return *instance;
}

std::unique_ptr<Application> makeTerminalApplication(int inputFd, std::FILE* output) {
  return std::make_unique<TerminalApplicationImpl>(inputFd, output);
}

void setTerminalLogFile(Application& application, const std::string& macPath) {
  if (auto* terminal = dynamic_cast<TerminalApplicationImpl*>(&application)) {
    terminal->setLogFile(macPath);
  }
}

}  // namespace qvd::platform
