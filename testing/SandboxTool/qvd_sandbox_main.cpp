// qvd_sandbox: makes a macOS-like root for the installer in a folder and keeps it,
// writes Office's registry database or the settings file into a root of one's own,
// and shows what an installer run did in a root.
//
//   qvd_sandbox make [--user NAME] [--add-ins N] [--bundle APP] FOLDER
//   qvd_sandbox database [--user NAME] FOLDER
//   qvd_sandbox settings FOLDER
//   qvd_sandbox show [--user NAME] FOLDER
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "Sandbox/Inspection.h"
#include "Sandbox/Sandbox.h"

namespace {

namespace fs = std::filesystem;
using qvd::sandbox::RootView;

// Each command's usage, and what holds for all of them.
struct CommandUsage {
  // The word matched against the command on the command line, and the block that usage prints for
  // it.
  const char* name;
  const char* text;
};
// usage walks these in this order, so the full help lists make, database, settings and show.
constexpr CommandUsage kCommands[] = {
    {"make",
     "  qvd_sandbox make [--user NAME] [--add-ins N] [--bundle APP] FOLDER\n"
     "      Lays out a macOS-like root in FOLDER (made when missing; it must be empty) and\n"
     "      keeps it: Office's group container with its registry database behind a link,\n"
     "      the add-in folder with N add-ins (default 2), Program.xml, the AppleScript,\n"
     "      the theme and the companion application, and /Applications. With --bundle,\n"
     "      a copy of the application bundle APP is placed in /Applications.\n"
     "      Nothing is left behind when it fails.\n"},
    {"database",
     "  qvd_sandbox database [--user NAME] FOLDER\n"
     "      Writes Office's registry database, with Office's tables, into the group\n"
     "      container of the root FOLDER: Users/NAME/Library/Group Containers/\n"
     "      UBF8T346G9.Office/MicrosoftRegistrationDB.reg, a link to\n"
     "      MicrosoftRegistrationDB/MicrosoftRegistrationDB_1700000000.reg (folders made\n"
     "      when missing). Refuses to replace a database that is there.\n"},
    {"settings",
     "  qvd_sandbox settings FOLDER\n"
     "      Writes the settings file Program.xml into the add-in folder's Program folder\n"
     "      of the root FOLDER (folders made when missing). Refuses to replace one.\n"},
    {"show",
     "  qvd_sandbox show [--user NAME] FOLDER\n"
     "      Shows what the installer did in the root FOLDER: its log, the add-in keys and\n"
     "      values as rows of the registry database, the placed files with their\n"
     "      permissions, the link and the install marker.\n"},
};
// Appended after whatever usage prints, whether one command's block or all of them.
constexpr const char* kNotes =
    "The account is NAME (default: \"tester\" for make and database; the only one\n"
    "under FOLDER/Users for show), a name of one folder: not empty, \".\" or \"..\", and\n"
    "without \"/\".\n"
    "Exit status 2, before anything is written, for a wrong command line, a FOLDER that\n"
    "is a file, missing (but for make) or not empty (for make), and an APP that is no\n"
    "bundle; 1 when the work fails. \"qvd_sandbox COMMAND --help\" shows one command's\n"
    "usage.\n";

// The usage of `command`, or of all commands when it is empty.
std::string usage(const std::string& command) {
  // An empty command matches every entry. parse only passes a command it has already accepted, so
  // "show" gives the header, the show block and the notes.
  std::string text = "usage:\n";
  for (const auto& entry : kCommands) {
    if (command.empty() || command == entry.name) text += entry.text;
  }
  return text + kNotes;
}

// user stays empty when --user is not given, and each command picks its own default. addIns is
// read only by make. folder stays empty until a word without a leading "-" comes.
struct Arguments {
  std::string command;
  std::optional<std::string> user;
  int addIns = 2;
  std::optional<std::string> bundle;
  std::string folder;
};

// The command being run, once it is known, so that an error can point to its usage.
std::string currentCommand;

// A wrong command line, or a FOLDER or APP that cannot be taken: one line naming the
// problem and where the usage is; status 2.
[[noreturn]] void usageError(const std::string& message) {
  // With currentCommand "show" this ends "see qvd_sandbox show --help"; before the command is
  // known it ends "see qvd_sandbox --help".
  std::cerr << "qvd_sandbox: " << message << "; see qvd_sandbox "
            << (currentCommand.empty() ? "" : currentCommand + " ") << "--help\n";
  std::exit(2);
}

// Why `name` is no account name, or "" when it is one.
std::string accountNameProblem(const std::string& name) {
  // These checks keep the rules that kNotes states; a name such as "alice" passes all three and
  // answers "".
  if (name.empty()) return "--user needs an account name, not an empty text";
  if (name == "." || name == "..") {
    return "--user \"" + name + "\" is refused: it names the Users folder or the one above it, " +
           "not an account's folder in it";
  }
  if (name.find('/') != std::string::npos) {
    return "--user \"" + name + "\" is refused: an account is one folder in Users, and its " +
           "name holds no \"/\"";
  }
  return "";
}

Arguments parse(int argc, char** argv) {
  Arguments arguments;
  if (argc < 2) usageError("a command is missing: make, database, settings or show");
  arguments.command = argv[1];
  // Help as the first word shows every command's usage and exits with status 0.
  if (arguments.command == "--help" || arguments.command == "-h") {
    std::cout << usage("");
    std::exit(0);
  }
  if (arguments.command != "make" && arguments.command != "show" &&
      arguments.command != "database" && arguments.command != "settings") {
    usageError("unknown command \"" + arguments.command +
               "\"; the commands are make, database, settings and show");
  }
  // Set before any option is looked at, so that every later usage error points to this command's
  // help.
  currentCommand = arguments.command;
  // Asked for help anywhere, the command's usage is all that is done.
  for (int i = 2; i < argc; ++i) {
    const std::string word = argv[i];
    if (word == "--help" || word == "-h") {
      std::cout << usage(arguments.command);
      std::exit(0);
    }
  }
  for (int i = 2; i < argc; ++i) {
    const std::string word = argv[i];
    // Takes the next word as the value by advancing i, so the outer loop does not see it again; at
    // the end of the line it is a usage error.
    const auto value = [&]() -> std::string {
      if (i + 1 >= argc) usageError(word + " needs a value");
      return argv[++i];
    };
    // Each option is tied to the commands that take it. For settings, --user falls through to the
    // unknown-option branch below.
    if (word == "--user" && arguments.command != "settings") {
      arguments.user = value();
      if (const std::string problem = accountNameProblem(*arguments.user); !problem.empty()) {
        usageError(problem);
      }
    } else if (word == "--add-ins" && arguments.command == "make") {
      const std::string count = value();
      char* end = nullptr;
      const long number = std::strtol(count.c_str(), &end, 10);
      // "12" gives 12. "" is refused, "3x" leaves end at 'x', and "-1" and "101" are out of range.
      // A number too large for long comes back as LONG_MAX and is refused as above 100.
      if (count.empty() || *end != '\0' || number < 0 || number > 100) {
        usageError("--add-ins needs a number from 0 to 100, not \"" + count + "\"");
      }
      arguments.addIns = static_cast<int>(number);
    } else if (word == "--bundle" && arguments.command == "make") {
      arguments.bundle = value();
    } else if (!word.empty() && word.front() == '-') {
      usageError("unknown option " + word + " for " + arguments.command);
    } else if (arguments.folder.empty()) {
      arguments.folder = word;
    } else {
      usageError("one folder only, not \"" + arguments.folder + "\" and \"" + word + "\"");
    }
  }
  // The message says what the command does with the root, e.g. "show needs a FOLDER, the root to
  // look at".
  if (arguments.folder.empty()) {
    const std::string what = arguments.command == "make"   ? "to lay out"
                             : arguments.command == "show" ? "to look at"
                                                           : "to write into";
    usageError(arguments.command + " needs a FOLDER, the root " + what);
  }
  return arguments;
}

// make calls this inside its try, before it is defined.
int makeIn(const Arguments& arguments);

// Status 1 marks failed work, unlike the status 2 that usageError gives for a wrong command line.
[[noreturn]] void fail(const std::string& message) {
  std::cerr << "qvd_sandbox: " << message << "\n";
  std::exit(1);
}

// Refuses a folder named on the command line that is missing or no folder; a missing
// one is fine where `mayBeMissing`.
void checkFolder(const fs::path& folder, bool mayBeMissing) {
  // The error_code form does not throw: a path whose status cannot be read comes back as no file
  // and is taken as missing.
  std::error_code error;
  const auto status = fs::status(folder, error);
  if (!fs::exists(status)) {
    if (!mayBeMissing) usageError(folder.string() + " does not exist");
  } else if (!fs::is_directory(status)) {
    usageError(folder.string() + " is not a folder");
  }
}

// Checks what `make` needs before it writes anything, and removes what it made when it
// fails after all: the folder was missing or empty, so all in it is ours.
int make(const Arguments& arguments) {
  const fs::path folder = fs::absolute(arguments.folder);
  std::error_code error;
  if (arguments.bundle) {
    // lexically_normal keeps a trailing slash, so "Tools/My.app/" has an empty filename and the
    // name comes from its parent: "My.app". The size test refuses a bare ".app".
    const fs::path bundle = fs::path(*arguments.bundle).lexically_normal();
    const std::string name =
        (bundle.has_filename() ? bundle : bundle.parent_path()).filename().string();
    if (name.size() <= 4 || !name.ends_with(".app") || !fs::is_directory(bundle, error)) {
      usageError("--bundle " + *arguments.bundle +
                 " is not an application bundle (a folder NAME.app)");
    }
  }
  // The bundle and the folder are both checked before anything is written, so a status 2 leaves
  // the disk as it was.
  checkFolder(folder, true);
  // existed decides the cleanup: a folder that was already there keeps itself and loses only its
  // contents, while one made here is removed whole.
  const bool existed = fs::exists(folder, error);
  if (existed && !fs::is_empty(folder, error)) {
    usageError(folder.string() + " is not empty; a sandbox needs a missing or empty folder");
  }
  try {
    return makeIn(arguments);
  } catch (...) {
    if (existed) {
      for (const auto& entry : fs::directory_iterator(folder, error)) fs::remove_all(entry, error);
    } else {
      fs::remove_all(folder, error);
    }
    throw;
  }
}

int makeIn(const Arguments& arguments) {
  qvd::sandbox::SandboxOptions options;
  options.userName = arguments.user.value_or("tester");
  options.addIns = qvd::sandbox::addInFiles(arguments.addIns);
  options.rootFolder = arguments.folder;
  // keep makes the Sandbox's destructor leave the root in place; QVD_ROOT and USER are still
  // restored when it ends with this function.
  options.keep = true;
  qvd::sandbox::Sandbox sandbox(options);
  std::optional<std::string> application;
  if (arguments.bundle) {
    // Placed after the sandbox has laid out /Applications. Its macOS path is printed in place of
    // "/Applications" below.
    application = qvd::sandbox::installApplication(sandbox.root(), *arguments.bundle);
  }

  const std::string program = std::string(qvd::sandbox::Sandbox::kAddInFolder) + "/Program";
  std::cout << "Sandbox root " << sandbox.root() << " (account " << options.userName
            << "), holding:\n"
            << "  " << sandbox.container() << "\n"
            << "      Office's group container; MicrosoftRegistrationDB.reg -> "
               "MicrosoftRegistrationDB/MicrosoftRegistrationDB_1700000000.reg\n"
            << "  " << program << "\n      ";
  // Each name ends with ", " before the fixed names that follow; with --add-ins 0 nothing comes
  // before "Program.xml".
  for (const auto& addIn : options.addIns) std::cout << addIn << ", ";
  std::cout << "Program.xml, qvd.scpt, qvdsync.app\n"
            << "  " << qvd::sandbox::Sandbox::kAddInFolder << "/Customization/Default Theme.potx\n"
            << "  " << application.value_or("/Applications") << "\n";
  return 0;
}

// The root folder named on the command line, which must be there.
fs::path existingRoot(const Arguments& arguments) {
  // A missing FOLDER or one that is a file ends with status 2 here, before any command writes.
  const fs::path root = fs::absolute(arguments.folder);
  checkFolder(root, false);
  return root;
}

int database(const Arguments& arguments) {
  const fs::path root = existingRoot(arguments);
  const std::string user = arguments.user.value_or("tester");
  const fs::path container = root / "Users" / user / qvd::sandbox::kGroupContainer;
  // Throws std::runtime_error when a database or its link is already there; main reports it with
  // status 1.
  const std::string file = qvd::sandbox::createLinkedOfficeDatabase(container.string());
  std::cout << "Office's registry database with its tables: " << file << "\n"
            << "  behind the link " << (container / "MicrosoftRegistrationDB.reg").string() << "\n";
  return 0;
}

int settings(const Arguments& arguments) {
  const fs::path root = existingRoot(arguments);
  // kAddInFolder begins with "/"; dropping it makes operator/ append to root instead of replacing
  // root with an absolute path.
  const fs::path file =
      root / (std::string(qvd::sandbox::Sandbox::kAddInFolder).substr(1) + "/Program/Program.xml");
  std::error_code error;
  // symlink_status does not follow a link, so a dangling link at that path also counts as already
  // there.
  if (fs::exists(fs::symlink_status(file, error))) fail(file.string() + " is already there");
  fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary);
  out << qvd::sandbox::kDefaultSettings;
  // Closing first flushes the stream, so a failed write shows in the state checked next.
  out.close();
  if (!out) fail("cannot write " + file.string());
  std::cout << "Settings file: " << file.string() << "\n" << qvd::sandbox::kDefaultSettings;
  return 0;
}

void section(const std::string& title) {
  std::cout << "\n== " << title << "\n";
}

int show(const Arguments& arguments) {
  // Called only for its check; view.root keeps the folder as it was typed.
  existingRoot(arguments);
  RootView view;
  view.root = arguments.folder;
  while (view.root.size() > 1 && view.root.back() == '/') view.root.pop_back();
  if (arguments.user) {
    view.user = *arguments.user;
  } else if (const auto accounts = qvd::sandbox::accountsOf(view.root); accounts.size() == 1) {
    view.user = accounts.front();
  } else if (accounts.empty()) {
    usageError(view.root + "/Users holds no account; name one with --user");
  } else {
    std::string names;
    for (const auto& name : accounts) names += (names.empty() ? "" : ", ") + name;
    usageError(view.root + "/Users holds several accounts (" + names + "); name one with --user");
  }

  section("Log " + view.logPath());
  std::ifstream log(view.host(view.logPath()), std::ios::binary);
  if (log) {
    std::cout << log.rdbuf();
  } else {
    std::cout << "(no log)\n";
  }

  section("Registry rows of HKEY_CURRENT_USER\\" + std::string(qvd::sandbox::kAddInsKeyPath) +
          " and below, in " + view.databasePath());
  // An unreadable database makes the status 1, but the placed items are still shown after it.
  int status = 0;
  try {
    const auto rows = qvd::sandbox::addInRegistryRows(view, true);
    if (rows.empty()) std::cout << "(no add-in keys)\n";
    for (const auto& row : rows) std::cout << row << "\n";
  } catch (const std::exception& error) {
    std::cout << "(cannot read the registry database: " << error.what() << ")\n";
    status = 1;
  }

  section("Placed files, link and install marker");
  for (const auto& item : qvd::sandbox::placedItems(view)) std::cout << item << "\n";
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  // parse exits by itself on a wrong command line or help, outside the try below.
  const Arguments arguments = parse(argc, argv);
  try {
    if (arguments.command == "make") return make(arguments);
    if (arguments.command == "database") return database(arguments);
    if (arguments.command == "settings") return settings(arguments);
    return show(arguments);
  } catch (const fs::filesystem_error& error) {
    // "filesystem error: cannot ...: <reason> [<path>]", said as our other messages.
    std::string text = error.what();
    // "filesystem error: cannot create directory: Permission denied [/x]" becomes "qvd_sandbox:
    // cannot create directory: Permission denied [/x]".
    if (const std::string prefix = "filesystem error: "; text.starts_with(prefix)) {
      text.erase(0, prefix.size());
    }
    std::cerr << "qvd_sandbox: " << text << "\n";
    return 1;
  } catch (const std::exception& error) {
    // Covers the std::runtime_error thrown by the sandbox helpers, e.g. when a database is already
    // there.
    std::cerr << "qvd_sandbox: " << error.what() << "\n";
    return 1;
  }
}
