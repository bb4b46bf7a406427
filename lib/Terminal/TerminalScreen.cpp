/*
 * Turns windows into printed text and prints the installer's own notices. contentsOf walks a
 * window's views in order and gathers lines of text and pressable choices, each choice with the
 * lower-cased words that press it. TerminalScreen prints those blocks and numbered lists and
 * tracks whether a "> " prompt is left open, so that any later output first ends that line. The
 * first block of text also names the log and says that the installer started over. TellingLauncher
 * and TellingWorkspace pass every call on to their targets and print a notice only when a
 * relaunch, an e-mail or the settings fail.
 */
#include "Terminal/TerminalScreen.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Platform/Error.h"
#include "Platform/FileSystemView.h"
#include "UI/Alert.h"

namespace qvd::platform {

namespace {

// Set in the environment of a relaunch in the same terminal: that it starts over, and
// that the log was named already.
constexpr const char* kRelaunched = "QVD_TERMINAL_RELAUNCHED";
constexpr const char* kLogNamed = "QVD_TERMINAL_LOG_NAMED";

std::string lowercased(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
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
    // Bytes with the high bit set are kept as letters, so UTF-8 text stays inside its word.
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

void collect(View& view, WindowContents& contents, const View* skipped) {
  // Skipping the icon here also skips all of its subviews, because the recursion below is never
  // reached.
  if (view.isHidden() || &view == skipped) return;
  switch (view.kind()) {
    case View::Kind::textField: {
      const std::string text = static_cast<TextField&>(view).stringValue();
      if (isLink(view)) {
        // A link answers to the words of its text; the last one stands for it.
        auto words = wordsOf(text);
        // A link with no usable words, for example only punctuation or an address, is not offered
        // as a choice at all.
        if (!words.empty()) contents.choices.push_back({&view, true, text, std::move(words)});
      } else if (!text.empty()) {
        contents.lines.push_back(text);
      }
      break;
    }
    case View::Kind::button: {
      const std::string& title = static_cast<Button&>(view).title();
      // A button answers only to its whole lower-cased title, not to the separate words of that
      // title.
      contents.choices.push_back({&view, false, title, {lowercased(title)}});
      break;
    }
    case View::Kind::imageView:
      if (const auto& image = static_cast<ImageView&>(view).image()) {
        const std::string& path = image->path();
        // With no "/" in the path, rfind gives npos and npos + 1 wraps to 0, so the whole path is
        // shown; "/a/b/logo.png" gives "[picture: logo.png]".
        contents.lines.push_back("[picture: " + path.substr(path.rfind('/') + 1) + "]");
      }
      break;
    case View::Kind::plain:
    case View::Kind::stackView:
      break;
  }
  // Depth-first in subview order, so a choice's number follows where its view stands in the
  // window.
  for (const auto& subview : view.subviews()) collect(*subview, contents, skipped);
}

// The word that names a choice in a list of what is accepted.
std::string keywordOf(const Choice& choice) {
  // Matches collect, where a link's last word stands for it.
  return choice.link ? choice.words.back() : lowercased(choice.title);
}

bool isSet(const char* name) {
  const char* value = std::getenv(name);
  // Only the exact value "1" counts, which is what relaunchEnvironment sets.
  return value != nullptr && std::strcmp(value, "1") == 0;
}

}  // namespace

WindowContents contentsOf(Window& window) {
  WindowContents contents;
  View* content = window.contentView();
  if (content == nullptr) return contents;
  // An alert's icon (its first part) is the application's own and says nothing here.
  const View* icon = Alert::owning(window) != nullptr && !content->subviews().empty()
                         ? content->subviews().front().get()
                         : nullptr;
  collect(*content, contents, icon);
  return contents;
}

TerminalScreen::TerminalScreen(std::FILE* output)
    : output_(output), logNamed_(isSet(kLogNamed)), startedOver_(isSet(kRelaunched)) {
  // Told here; not passed on to the programs this one starts.
  unsetenv(kLogNamed);
  unsetenv(kRelaunched);
}

void TerminalScreen::setLogFile(const std::string& macPath) {
  // When the installer that relaunched this one already named the log, the path is dropped, so the
  // log is not named a second time.
  if (!logNamed_) logFile_ = macPath;
}

void TerminalScreen::nameLog() {
  if (logFile_.empty()) return;
  closePrompt();
  const HostPath host = resolveInRoot(logFile_);
  // When the macOS path cannot be resolved, it is shown as it is, and the host part is left out
  // because both paths are then the same.
  const std::string hostPath = host.error == 0 ? host.path : logFile_;
  print("The installer writes its log to " + logFile_ +
        (hostPath != logFile_ ? " (on this host " + hostPath + ")" : std::string()) + ".");
  logFile_.clear();
  // Passed on through relaunchEnvironment, so that a relaunch in this terminal does not name the
  // log again.
  logNamed_ = true;
}

std::vector<std::string> TerminalScreen::relaunchEnvironment() const {
  std::vector<std::string> environment = {std::string(kRelaunched) + "=1"};
  if (logNamed_) environment.push_back(std::string(kLogNamed) + "=1");
  return environment;
}

void TerminalScreen::show(const WindowContents& contents) {
  beginText();
  for (const auto& line : contents.lines) print(line);
  showChoices(contents);
}

void TerminalScreen::showWaitingAgain(const WindowContents& contents) {
  beginText();
  print("The installer goes on waiting for access.");
  showChoices(contents);
}

void TerminalScreen::prompt() {
  if (promptOpen_) return;
  write("> ");
  promptOpen_ = true;
}

void TerminalScreen::answerRead(const std::string& text, bool echo) {
  if (echo) {
    std::fputs(text.c_str(), output_);
    std::fputc('\n', output_);
    std::fflush(output_);
  }
  // The line that was typed ended the prompt's line, so the next output needs no line break first.
  promptOpen_ = false;
}

void TerminalScreen::pressedForEmptyLine(const std::string& title) {
  print("(" + title + ")");
}

void TerminalScreen::pressedAtEndOfInput(const std::string& title) {
  // Clearing the flag without writing a line break puts the notice on the prompt's own line, after
  // "> ".
  promptOpen_ = false;  // said in the answer's place
  print("(end of input: " + title + ")");
}

void TerminalScreen::askAgainInDialog(const WindowContents& contents) {
  if (contents.choices.size() == 1) {
    print("Please press Return for " + quoted(contents.choices.front().title) + ".");
  } else {
    print("Please answer with a number from 1 to " + std::to_string(contents.choices.size()) +
          " or a button's title.");
  }
}

void TerminalScreen::askAgainInWindow(const WindowContents& contents) {
  const auto& choices = contents.choices;
  std::string accepted = "Please answer with ";
  // With three choices this yields: Please answer with a number from 1 to 3, "a", "b" or "c". With
  // one choice it yields: Please answer with 1 or "a".
  accepted += choices.size() == 1 ? std::string("1")
                                  : "a number from 1 to " + std::to_string(choices.size());
  for (std::size_t i = 0; i < choices.size(); ++i) {
    accepted += i + 1 == choices.size() ? " or " : ", ";
    accepted += quoted(keywordOf(choices[i]));
  }
  print(accepted + ".");
}

void TerminalScreen::tellTooLong(std::size_t kept) {
  print("That answer is longer than " + std::to_string(kept) +
        " bytes; it was read to its end and is not taken.");
}

void TerminalScreen::tellInputEnded() {
  // Several paths can reach the end of input, so the flag keeps the notice to one.
  if (endTold_) return;
  endTold_ = true;
  beginText();
  print("Input has ended: the installer goes on waiting for access (press Ctrl-C to end it).");
}

void TerminalScreen::relaunchFailed(const std::string& description) {
  beginText();
  print("Failed to restart application: " + description);
  print("The installer now waits until it is ended (press Ctrl-C).");
}

void TerminalScreen::mailFailed(const URL& url) {
  const std::string& text = url.absoluteString();
  // This takes the part between the scheme and the query: "mailto:a%20b?subject=s" gives "a%20b".
  // With no "?", the length wraps to a large value and substr takes the rest of the text.
  const std::string encoded = text.substr(text.find(':') + 1, text.find('?') - text.find(':') - 1);
  // An encoding that cannot be decoded is shown as it stands.
  const std::string address = percentDecode(encoded).value_or(encoded);
  beginText();
  print("The e-mail could not be opened on this host (no xdg-open, or it failed to start).");
  print("Please write to " + address + ".");
}

void TerminalScreen::settingsFailed(const URL& url) {
  beginText();
  print(
      "The privacy settings could not be opened on this host (no xdg-open, or it failed to "
      "start).");
  print("Please open them yourself: " + url.absoluteString());
}

void TerminalScreen::tell(const std::string& text, bool onErrors) {
  // The output goes through print, which closes an open prompt; the error stream closes it by hand
  // below.
  if (!onErrors) return print(text);
  // Both are usually the same terminal: the text starts on a line of its own.
  closePrompt();
  std::fputs(text.c_str(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

void TerminalScreen::beginText() {
  nameLog();
  if (startedOver_) {
    // Cleared at once, so only the first block after a relaunch says this.
    startedOver_ = false;
    print("");
    print("The installer has started over.");
  }
  print("");
}

void TerminalScreen::print(const std::string& line) {
  closePrompt();
  std::fputs(line.c_str(), output_);
  std::fputc('\n', output_);
  std::fflush(output_);
}

void TerminalScreen::write(const std::string& text) {
  std::fputs(text.c_str(), output_);
  std::fflush(output_);
}

void TerminalScreen::closePrompt() {
  if (!promptOpen_) return;
  promptOpen_ = false;
  // Only the prompt is written without a newline, so ending it here keeps the next text from
  // following "> ".
  write("\n");
}

void TerminalScreen::showChoices(const WindowContents& contents) {
  for (std::size_t i = 0; i < contents.choices.size(); ++i) {
    print("  " + std::to_string(i + 1) + ") " + contents.choices[i].title);
  }
}

void TellingLauncher::launch(const std::string& executable,
                             const std::vector<std::string>& arguments) {
  try {
    target_.launch(executable, arguments);
  } catch (const Error& error) {
    // "/usr/bin/open" with a bundle: the relaunch, the only start of the kind.
    if (executable == "/usr/bin/open" && arguments.size() == 1) {
      // The notice is added only for this one kind of start, and the rethrow below still hands
      // every failure to the caller.
      screen_.relaunchFailed(error.description());
    }
    throw;
  }
}

bool TellingWorkspace::openURL(const URL& url) {
  // The target's result is returned unchanged; a notice is added only for the two schemes checked
  // below.
  const bool opened = target_.openURL(url);
  if (!opened && url.scheme() == "mailto") screen_.mailFailed(url);
  if (!opened && url.scheme() == "x-apple.systempreferences") screen_.settingsFailed(url);
  return opened;
}

}  // namespace qvd::platform
