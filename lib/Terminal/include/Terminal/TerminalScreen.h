// What the installer shows in a terminal: its dialogs and its panel as lines of text
// with numbered choices, the prompt, what an answer that presses nothing may be, and
// the notices of its own (the log's name, a relaunch that failed, an e-mail or privacy
// settings that could not be opened, the end of input, a start over). How answers are
// read is the terminal application's (TerminalApplication.cpp); nothing here reads
// input. With windows, the program's top uses a screen too, for the notices alone.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include "Platform/Task.h"
#include "Platform/URL.h"
#include "Platform/Workspace.h"
#include "UI/View.h"
#include "UI/Window.h"

namespace qvd::platform {

// What can be pressed in a window: a button, or a link (a label that asks for cursor
// updates, as the panel's help link does).
struct Choice {
  View* view = nullptr;
  bool link = false;
  std::string title;               // as shown: the button's title, the link's text
  std::vector<std::string> words;  // lower-cased answers that press it
};

// What a window shows, in the order of its views: its lines of text and its choices
// (a link's text is a choice, not a line). An alert's icon is left out.
struct WindowContents {
  std::vector<std::string> lines;
  std::vector<Choice> choices;
};
WindowContents contentsOf(Window& window);

// Prints on an output (standard output for the program) and, for the program's own
// errors, on standard error. The first text names the log file, once one was given,
// and says that the installer started over when a relaunch in this terminal made it.
// Keeps track of a prompt left open, so that whatever comes next starts on a line of
// its own. Main thread only.
class TerminalScreen {
 public:
  // Takes from the environment, and removes there, what the installer that relaunched
  // this one in the same terminal passed on (see relaunchEnvironment).
  explicit TerminalScreen(std::FILE* output);
  TerminalScreen(const TerminalScreen&) = delete;
  TerminalScreen& operator=(const TerminalScreen&) = delete;

  // The log file (a macOS path), named with the first text unless the installer that
  // relaunched this one named it already.
  void setLogFile(const std::string& macPath);
  // Names the log now, when that is still to be done.
  void nameLog();
  // What a relaunch that takes this process's place adds to its environment: that it
  // started over, and that the log was named, once it was.
  std::vector<std::string> relaunchEnvironment() const;

  // A window's texts and its numbered choices: a modal dialog's buttons, or the
  // buttons and links of a window that takes answers beside the event loop (the
  // panel).
  void show(const WindowContents& contents);
  // That window's choices again, once a dialog opened meanwhile has been answered and
  // the installer goes on waiting.
  void showWaitingAgain(const WindowContents& contents);
  // "> ", unless a prompt is open already.
  void prompt();
  // A line was read after the prompt: a terminal echoes it itself, anything else does
  // not, so `echo` shows it.
  void answerRead(const std::string& text, bool echo);
  // The first choice was pressed for an empty line, or for the end of input.
  void pressedForEmptyLine(const std::string& title);
  void pressedAtEndOfInput(const std::string& title);
  // An answer that presses nothing: what is accepted, in a dialog or in a window.
  void askAgainInDialog(const WindowContents& contents);
  void askAgainInWindow(const WindowContents& contents);
  // An answer longer than `kept` bytes was read away.
  void tellTooLong(std::size_t kept);
  // The input has ended while a window waits; said once.
  void tellInputEnded();

  // The notices of the services the terminal stands in front of.
  void relaunchFailed(const std::string& description);
  void mailFailed(const URL& url);
  void settingsFailed(const URL& url);

  // A text of the program's own, a line or more, on the output or standard error.
  void tell(const std::string& text, bool onErrors);

 private:
  // A new block of text: a blank line, and before the first one the log's name and
  // the start over.
  void beginText();
  void print(const std::string& line);
  void write(const std::string& text);
  void closePrompt();
  void showChoices(const WindowContents& contents);

  std::FILE* output_;
  std::string logFile_;  // to be named with the first text, then cleared
  bool logNamed_ = false;
  bool startedOver_ = false;  // to be said with the first text, then cleared
  bool promptOpen_ = false;
  bool endTold_ = false;
};

// The launcher that a screen stands in front of: every start goes to the launcher it
// was made with; a relaunch of the application's bundle ("/usr/bin/open" with one
// bundle) that fails is told on the screen. Both must outlive it.
class TellingLauncher final : public ProcessLauncher {
 public:
  TellingLauncher(TerminalScreen& screen, ProcessLauncher& target)
      : screen_(screen), target_(target) {}
  void launch(const std::string& executable, const std::vector<std::string>& arguments) override;

 private:
  TerminalScreen& screen_;
  ProcessLauncher& target_;
};

// The workspace that a screen stands in front of: everything goes to the workspace it
// was made with; a support e-mail or the privacy settings that cannot be opened are
// told on the screen, with the address or the settings' link. Both must outlive it.
class TellingWorkspace final : public Workspace {
 public:
  TellingWorkspace(TerminalScreen& screen, Workspace& target) : screen_(screen), target_(target) {}
  bool openURL(const URL& url) override;
  std::vector<RunningApplication> runningApplications() override {
    return target_.runningApplications();
  }

 private:
  TerminalScreen& screen_;
  Workspace& target_;
};

}  // namespace qvd::platform
