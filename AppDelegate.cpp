/*
 * Installs a PowerPoint add-in setup and then quits, with the application object calling
 * applicationDidFinishLaunching to start it. Launch stops at once when the sentinel is set or
 * PowerPoint's container is missing. Otherwise checkAccess probes write access to that container;
 * on macOS 27 or later a one-second timer repeats the probe until it succeeds, and on older
 * systems a skip dialog is shown instead. Once the probe passes, the install steps run in a fixed
 * order: registry scripts for each add-in, the AppleScript, then the settings-driven backup
 * folder, theme and sync steps. The sentinel is written only after success, a success or error
 * alert is shown, and the application terminates in both cases; busy_ and the permission panel's
 * cancelDialogRunning keep timer ticks from starting a second check.
 */
#include "AppDelegate.h"

#include <cstdlib>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "Constants.h"
#include "DraggableImageView.h"
#include "Exceptions/Exception.h"
#include "Helpers/Text.h"
#include "PermissionWindowController.h"
#include "Platform/Bundle.h"
#include "Platform/Error.h"
#include "Platform/Task.h"
#include "Platform/URL.h"
#include "Registry/RegFile.h"
#include "SentinelHelper.h"
#include "Utilities.h"

namespace qvd {
namespace {

// The registration of one add-in: delete its key with everything below it, create it
// again, set AutoLoad and Path. Six lines joined by line feeds, no line feed after
// the last; the comment lines are 130 characters long.
constexpr std::string_view kRegistrationTemplate =
    "; ----- Clean-up "
    "------------------------------------------------------------"
    "-----------------------------------------------------\n"
    "[-HKEY_CURRENT_USER\\Software\\Microsoft\\Office\\16.0\\PowerPoint\\AddIns\\qvdMacOS]\n"
    "; ----- PowerPoint Add-in Registration "
    "------------------------------------------------------------"
    "-------------------------------\n"
    "[HKEY_CURRENT_USER\\Software\\Microsoft\\Office\\16.0\\PowerPoint\\AddIns\\qvdMacOS]\n"
    "\"AutoLoad\"=dword:00000001\n"
    "\"Path\"=\"/Library/Application Support/Microsoft/Office365/User Content.localized/"
    "Add-Ins.localized/Quorvale/Quorvale for presentations/Program/qvdMacOS.ppam\"";

// The text the add-in name replaces in the template, at its three places there: the two key paths
// and the file name in Path.
constexpr std::string_view kPlaceholder = "qvdMacOS";

// Case-insensitive suffix test: "Deck.PPAM" passes, "ppam" fails on length (4 < 5), and ".ppam"
// alone passes. A non-ASCII byte never lower-cases, so it can never match.
bool isAddInFile(const std::string& name) {
  constexpr std::string_view extension = ".ppam";
  if (name.size() < extension.size()) return false;
  // Only ASCII letters can lower-case to the letters of the extension.
  for (std::size_t i = 0; i < extension.size(); ++i) {
    char c = name[name.size() - extension.size() + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != extension[i]) return false;
  }
  return true;
}

// The name without its last extension; a name whose only "." leads it (".ppam") has
// no extension and stays whole.
std::string deletingPathExtension(const std::string& name) {
  // Only the last dot counts, so "a.b.ppam" gives "a.b".
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return name;
  return name.substr(0, dot);
}

// The line breaks of the registry script grammar, UTF-8 encoded, with their names.
const std::vector<std::pair<std::string, std::string>>& scriptLineBreaks() {
  // Built once on first call. printableName and structuralFault both check these sequences before
  // any single byte.
  static const std::vector<std::pair<std::string, std::string>> breaks = {
      {"\n", "U+000A"},           {"\v", "U+000B"},       {"\f", "U+000C"},
      {"\r", "U+000D"},           {"\xC2\x85", "U+0085"}, {"\xE2\x80\xA8", "U+2028"},
      {"\xE2\x80\xA9", "U+2029"},
  };
  return breaks;
}

// The file name as it may stand in a one-line message: line breaks and other
// control characters (C0, DEL, C1, U+2028, U+2029) as "<U+XXXX>".
std::string printableName(const std::string& name) {
  std::string text;
  for (std::size_t i = 0; i < name.size();) {
    bool replaced = false;
    // A line break is matched first at each position, so the three-byte U+2028 and U+2029
    // sequences are caught here as whole units and never copied byte by byte.
    for (const auto& [bytes, code] : scriptLineBreaks()) {
      if (name.compare(i, bytes.size(), bytes) == 0) {
        text += "<" + code + ">";
        i += bytes.size();
        replaced = true;
        break;
      }
    }
    if (replaced) continue;
    const auto byte = static_cast<unsigned char>(name[i]);
    // 0x100 lies above every byte value, so it can mark "no control character here".
    unsigned control = 0x100;  // none
    std::size_t length = 1;
    if (byte < 0x20 || byte == 0x7f) {
      control = byte;
    } else if (byte == 0xc2 && i + 1 < name.size()) {
      const auto next = static_cast<unsigned char>(name[i + 1]);
      if (next >= 0x80 && next <= 0x9f) {
        control = next;
        length = 2;
      }
    }
    if (control == 0x100) {
      // Any other byte is copied as it is, so multi-byte UTF-8 letters pass through one byte at a
      // time.
      text += name[i++];
      continue;
    }
    static const char* digits = "0123456789ABCDEF";
    // Every control is below 0x100, so two hex digits follow "00". For example, ESC (0x1B) becomes
    // "<U+001B>" through digits[1] and digits[11].
    text += std::string("<U+00") + digits[control >> 4] + digits[control & 15] + ">";
    i += length;
  }
  return text;
}

// Why an add-in name, put into the registration template, would make the script mean
// something else than one key with AutoLoad and Path: a line break starts a new line
// of the script, a backslash adds key levels (and escapes a quote), and "=-" after
// "@" or a double quote turns the Path line into a value deletion. Empty when the
// name is safe.
std::string structuralFault(const std::string& addInName) {
  // The first fault found is returned, checked in this order: line breaks, then backslash, then
  // the two "=-" forms.
  for (const auto& [bytes, code] : scriptLineBreaks()) {
    if (addInName.find(bytes) != std::string::npos) return "a line break (" + code + ")";
  }
  if (addInName.find('\\') != std::string::npos) return "a backslash";
  if (addInName.find("@=-") != std::string::npos) return "\"@=-\"";
  if (addInName.find("\"=-") != std::string::npos) return "a double quote before \"=-\"";
  return {};
}

// The Path that applying the parsed script would leave under the add-in's key: the
// text of the last line that sets "Path", as the store has read and expanded it. No
// value when no line sets it as text, or the last line deletes it.
std::optional<std::string> storedPath(const RegFile& regFile) {
  std::optional<std::string> path;
  // A script that parsed to no keys leaves no Path.
  if (!regFile.regKeys()) return path;
  for (const auto& key : *regFile.regKeys()) {
    // Only keys the script adds are searched, and any such key counts, not only the add-in's. The
    // clean-up key is skipped.
    if (key->type != RegType::add) continue;
    for (const auto& value : key->values) {
      if (value->name != "Path" || value->type == RegType::none) continue;
      const auto* text =
          value->type == RegType::add && value->kind == RegistryValueKind::string && value->value
              ? std::get_if<std::string>(&*value->value)
              : nullptr;
      // Later lines overwrite earlier ones, so the last Path line wins. A Path that is not a
      // string resets the result to no value.
      path = text != nullptr ? std::optional<std::string>(*text) : std::nullopt;
    }
  }
  return path;
}

// The system version flag, computed once (tests may forget it).
struct VersionFlag {
  // Guards value, so concurrent first calls ask the platform only once.
  std::mutex mutex;
  std::optional<bool> value;
};

VersionFlag& versionFlag() {
  static VersionFlag flag;
  return flag;
}

}  // namespace

// Clears the cached answer, so the next isMacOS27OrLater call asks the process info again.
void forgetSystemVersionFlagForTesting() {
  auto& flag = versionFlag();
  std::lock_guard lock(flag.mutex);
  flag.value.reset();
}

std::string_view AppDelegate::registrationTemplate() {
  return kRegistrationTemplate;
}

bool AppDelegate::isMacOS27OrLater() {
  auto& flag = versionFlag();
  std::lock_guard lock(flag.mutex);
  // The lock is held across the platform call, so a second caller waits and then reads the stored
  // answer.
  if (!flag.value) {
    flag.value = platform::ProcessInfo::shared().isOperatingSystemAtLeastVersion({27, 0, 0});
  }
  return *flag.value;
}

void AppDelegate::registerAddIns() {
  // A failed listing throws before any add-in is registered.
  const auto names = services_.fileManager.contentsOfDirectory(AppConstants::program());
  for (const auto& fileName : names) {
    if (!isAddInFile(fileName)) continue;
    const std::string addInName = deletingPathExtension(fileName);
    // The name is checked before it is put into the template, so a name that would change the
    // script's structure is never parsed.
    if (const auto fault = structuralFault(addInName); !fault.empty()) {
      throw Exception("AppDelegate.registerAddIns() failed: add-in file \"" +
                      AppConstants::program() + "/" + printableName(fileName) + "\" refused: " +
                      fault + " in its name would change the structure of its registry script");
    }
    // Every place where the placeholder stands gets the add-in name, and the result is parsed as a
    // registry script.
    RegFile regFile(text::replacingOccurrences(kRegistrationTemplate, kPlaceholder, addInName));
    const std::string filePath = AppConstants::program() + "/" + addInName + ".ppam";
    // Comparing with no value counts as a mismatch. Any name whose parsed Path differs from the
    // actual file path is refused before the script is applied.
    if (const auto stored = storedPath(regFile); stored != filePath) {
      throw Exception("AppDelegate.registerAddIns() failed: add-in file \"" +
                      AppConstants::program() + "/" + printableName(fileName) + "\" refused: " +
                      (stored ? "its registry script would store the Path \"" +
                                    printableName(*stored) + "\" in place of \"" +
                                    printableName(filePath) + "\""
                              : std::string("its registry script would store no Path")));
    }
    // Each add-in is applied on its own, so a later throw leaves the earlier ones registered.
    regFile.process();
    Utilities::log(addInName + " registered");
  }
}

std::optional<std::string> AppDelegate::getSetting(const platform::XMLDocument& document,
                                                   const std::string& key) {
  const auto nodes = document.nodesForXPath("/qvd/setting[@name=\"" + key + "\"]");
  // Only the first match is used. A match that is not an element gives no value.
  if (nodes.empty() || !nodes.front().isElement()) return std::nullopt;
  return nodes.front().attribute("value");
}

void AppDelegate::copyAppleScript(platform::FileManager& fileManager) {
  const std::string folder = fileManager.homeDirectoryForCurrentUser() +
                             "/Library/Application Scripts/com.microsoft.Powerpoint";
  bool isDirectory = false;
  // An existing directory is reused. A plain file at that path falls through to createDirectory.
  if (fileManager.fileExists(folder, &isDirectory) && isDirectory) {
    Utilities::log(folder + " already exists");
  } else {
    fileManager.createDirectory(folder, true, 0700);
    Utilities::log(folder + " created");
  }

  const std::string source = AppConstants::program() + "/qvd.scpt";
  const std::string destination = folder + "/qvd.scpt";
  try {
    // The old copy is cleared first. A removal that fails is left for copyItem to report.
    fileManager.removeItem(destination);
  } catch (const platform::Error&) {
    // Nothing there, or no right to remove it: the copy decides.
  }
  fileManager.copyItem(source, destination);
  Utilities::log(source + " copied to " + destination);
  // Set after the copy, so the copied file's own mode is replaced by 0600.
  fileManager.setPosixPermissions(destination, 0600);
  Utilities::log("Permissions for " + destination + " set to 0600");
}

void AppDelegate::createAutoBackupPath(platform::FileManager& fileManager,
                                       const platform::XMLDocument& settings) {
  const auto value = getSetting(settings, "autoBackupPath");
  // An absent key means no folder is wanted.
  if (!value) return;
  const std::string path = fileManager.expandTildeInPath(*value);
  bool isDirectory = false;
  // Only an existing directory ends the step early. Anything else at that path goes on to
  // createDirectory.
  if (fileManager.fileExists(path, &isDirectory) && isDirectory) {
    Utilities::log(path + " already exists");
    return;
  }
  fileManager.createDirectory(path, true);
  Utilities::log(path + " created");
}

void AppDelegate::copyDefaultThemePotx(platform::FileManager& fileManager,
                                       const platform::XMLDocument& settings) {
  const std::string source = AppConstants::customization() + "/Default Theme.potx";
  Utilities::log("Checking if " + source + " exists...");
  // Checks run in order: source, then setting, then themes folder. The first one that fails ends
  // the step silently.
  if (!fileManager.fileExists(source)) return;

  const auto value = getSetting(settings, "copyDefaultThemePotx");
  Utilities::log("copyDefaultThemePotx=" + value.value_or(""));
  // Only the exact text "1" goes on; an absent key compares unequal and returns.
  if (value != "1") return;

  Utilities::log("Checking if " + AppConstants::themes() + " exists...");
  bool isDirectory = false;
  if (!fileManager.fileExists(AppConstants::themes(), &isDirectory) || !isDirectory) return;

  const std::string destination = AppConstants::themes() + "/Default Theme.potx";
  Utilities::log("Removing " + destination);
  try {
    fileManager.removeItem(destination);
  } catch (const platform::Error&) {
    // Nothing there, or no right to remove it: the copy decides.
  }
  Utilities::log("Copying " + source + " to " + destination);
  fileManager.copyItem(source, destination);
  Utilities::log(source + " copied to " + destination);
  fileManager.setPosixPermissions(destination, 0644);
  Utilities::log("Permissions for " + destination + " set to 0644");
}

void AppDelegate::runAndLinkSync(platform::FileManager& /*fileManager*/,
                                 const platform::XMLDocument& settings) {
  // An absent setting compares unequal to "1", so sync is skipped.
  if (getSetting(settings, "sync") != "1") return;

  const std::string application = AppConstants::program() + "/qvdsync.app";
  Utilities::log("Running QV Sync...");
  // The application is opened before its existence is checked. The symlink is made only when it is
  // a directory.
  services_.workspace.openURL(platform::URL::fileURL(application, true));  // result not used

  bool isDirectory = false;
  if (services_.fileManager.fileExists(application, &isDirectory) && isDirectory) {
    try {
      Utilities::createSymlink(application, "/Applications/QV Sync");
      Utilities::log("Symlink for QV Sync created");
    } catch (const platform::Error& error) {
      Utilities::log("Creating symlink for QV Sync failed: " + error.description());
    }
  } else {
    Utilities::log("QV Sync app not found");
  }
}

// The application's flow.

namespace {

constexpr const char* kPowerPointBundleIdentifier = "com.microsoft.Powerpoint";

// Lets callers treat the call as the end of the flow, as after the sentinel check or a missing
// PowerPoint.
[[noreturn]] void terminateApplication() {
  platform::Application::shared().terminate();
  std::abort();  // an application whose terminate returns is broken
}

}  // namespace

AppDelegate::AppDelegate(const Services& services)
    : services_(services),
      permissionWindowController_(PermissionWindowController::create()),
      pollTimer_(nullptr),
      busy_(false) {}

AppDelegate::~AppDelegate() = default;

void AppDelegate::applicationDidFinishLaunching() {
  // A sentinel written by an earlier successful run ends the application before anything is
  // logged.
  if (SentinelHelper::read()) terminateApplication();

  const std::string version = services_.processInfo.operatingSystemVersionString();
  Utilities::log(std::string(35, '-'));
  Utilities::log("macOS " + version);

  bool isDirectory = false;
  if (!services_.fileManager.fileExists(AppConstants::targetContainerPath(), &isDirectory) ||
      !isDirectory) {
    Utilities::log("PowerPoint not installed");
    showPowerPointNotInstalledAlert();
    terminateApplication();
  }

  // A first check runs at once. If the probe passes, checkAccess runs the steps and terminates, so
  // the code below is never reached.
  checkAccess();

  if (isMacOS27OrLater()) {
    openPrivacySettings();
    // The timer holds only a weak reference. Once the delegate is gone, each tick finds nothing
    // and returns.
    const std::weak_ptr<AppDelegate> weakSelf = weak_from_this();
    pollTimer_ = platform::RunLoop::main().scheduledRepeatingTimer(1.0, [weakSelf](platform::Timer&) {
      // The check is posted to the main run loop rather than run inside the timer callback.
      platform::RunLoop::main().post([weakSelf] {
        const auto self = weakSelf.lock();
        if (!self) return;
        // A tick is skipped while the cancel dialog is open or a check is already under way.
        if (!self->permissionWindowController_->cancelDialogRunning && !self->busy_) {
          self->checkAccess();
        }
      });
    });
    if (platform::Window* panel = permissionWindowController_->window()) {
      panel->center();
      panel->makeKeyAndOrderFront();
      panel->orderFrontRegardless();
    }
  } else {
    showSkipAlert();
  }
}

void AppDelegate::openPrivacySettings() {
  const auto url = platform::URL::fromString(
      "x-apple.systempreferences:com.apple.preference.security?Privacy_FilesAndFolders");
  // If the URL does not parse, nothing is opened and the panel is not brought forward.
  if (!url) return;
  Utilities::log("Opening privacy settings...");
  services_.workspace.openURL(*url);  // its result is not looked at
  if (platform::Window* panel = permissionWindowController_->window()) {
    panel->orderFrontRegardless();
  }
}

void AppDelegate::checkAccess() {
  // Reset only after a failed probe. After a successful one, the flow ends in termination.
  busy_ = true;
  if (!probe()) {
    busy_ = false;
    return;
  }
  // The timer is stopped before the steps run, so no tick can start a second run of them.
  if (pollTimer_) pollTimer_->invalidate();
  pollTimer_.reset();

  std::optional<std::string> failure;
  try {
    // Steps run in order: registration, AppleScript, then the three steps that read Program.xml.
    // The first throw skips all the rest.
    registerAddIns();
    platform::FileManager& fileManager = services_.fileManager;
    copyAppleScript(fileManager);
    const auto settings = platform::XMLDocument::contentsOfURL(
        platform::URL::fileURL(AppConstants::program() + "/Program.xml"));
    Utilities::log("Program.xml loaded");
    createAutoBackupPath(fileManager, settings);
    copyDefaultThemePotx(fileManager, settings);
    runAndLinkSync(fileManager, settings);
  } catch (const platform::Error& error) {
    Utilities::log("Unexpected error in checkAccess()", &error);
    failure = error.description();
  } catch (const std::exception& error) {
    // Not one of the system's own errors (out of memory, for instance): reported the
    // same way, with its text.
    const Exception unexpected(std::string(error.what()));
    Utilities::log("Unexpected error in checkAccess()", &unexpected);
    failure = unexpected.description();
  }

  // On failure the sentinel is not written, so the next launch tries the install again.
  if (failure) {
    showErrorAlert(*failure);
  } else {
    SentinelHelper::write();
    Utilities::log("Done");
    showSuccessAlert();
  }
  terminateApplication();
}

// Access counts as granted only when an empty file can be both written to and removed from the
// container.
bool AppDelegate::probe() {
  const std::string path = AppConstants::targetContainerPath() + "/.qvdinstall";
  try {
    services_.fileManager.writeData(path, "", true);
    services_.fileManager.removeItem(path);
    return true;
  } catch (const platform::PlatformError& error) {
    // POSIX-domain errors, direct or underlying, are the expected refusals and are not logged. Any
    // failure returns false.
    const bool posix = error.domain() == platform::NSPOSIXErrorDomain ||
                       (error.underlyingError() &&
                        error.underlyingError()->domain() == platform::NSPOSIXErrorDomain);
    if (!posix) {
      Utilities::log("Unexpected error in probe(): " + error.description() +
                     ", localizedDescription: " + error.localizedDescription());
    }
  } catch (const platform::Error& error) {
    Utilities::log("Unexpected error in probe(): " + error.description() +
                   ", localizedDescription: " + error.description());
  }
  return false;
}

// Dialogs.

void AppDelegate::prepareAlert(platform::Alert& alert) {
  auto& application = platform::Application::shared();
  application.activateIgnoringOtherApps(true);

  platform::Window& window = alert.window();
  if (platform::View* content = window.contentView()) {
    for (const auto& subview : content->subviews()) {
      // Text fields of the alert's content view are made non-selectable.
      if (auto* field = dynamic_cast<platform::TextField*>(subview.get())) {
        field->setSelectable(false);
      }
    }
  }
  window.setMovableByWindowBackground(true);
  window.setLevel(platform::kFloatingWindowLevel);
  window.makeKeyAndOrderFront();

  // The alert is centred horizontally on the screen under the pointer, with its origin raised by
  // 15% of that screen's visible height. For example, a visible height of 900 and a window height
  // of 200 give a y of 450 − 100 + 135 = 485.
  const platform::Point pointer = platform::Event::mouseLocation();
  for (const auto& screen : platform::Screen::screens()) {
    if (!platform::pointInRect(pointer, screen.frame)) continue;
    const platform::Rect visible = screen.visibleFrame;
    const platform::Rect frame = window.frame();
    window.setFrameOrigin({visible.midX() - frame.width() * 0.5,
                           visible.midY() - frame.height() * 0.5 + visible.height() * 0.15});
    return;
  }
  // When the pointer lies on no screen, the window is simply centred.
  window.center();
}

void AppDelegate::showPowerPointNotInstalledAlert() {
  platform::Alert alert;
  alert.setAlertStyle(platform::AlertStyle::warning);
  alert.setMessageText("PowerPoint does not seem to be installed on your machine.");
  alert.setInformativeText(
      "Please install PowerPoint and restart your machine to enable 'Quorvale for "
      "presentations'.");
  alert.addButtonWithTitle("OK");
  prepareAlert(alert);
  alert.runModal();
}

void AppDelegate::showSuccessAlert() {
  // PowerPoint is checked once, before the alert is built. The restart picture is shown only while
  // PowerPoint is running.
  const bool powerPointRunning =
      !services_.workspace.runningApplicationsWithBundleIdentifier(kPowerPointBundleIdentifier)
           .empty();
  platform::Alert alert;
  alert.setAlertStyle(platform::AlertStyle::informational);
  alert.setMessageText("Thank you!");
  if (powerPointRunning) {
    auto picture = std::make_shared<DraggableImageView>();
    picture->setImage(platform::Image::named("RestartPP"));
    picture->setImageScaling(platform::ImageScaling::proportionallyUpOrDown);
    picture->setFrame(platform::makeRect(0, 0, 270, 311));
    alert.setInformativeText(
        "Please quit and restart PowerPoint to start using Quorvale for presentations.");
    alert.setAccessoryView(picture);
  } else {
    alert.setInformativeText("Please open PowerPoint to start using Quorvale for presentations.");
  }
  alert.addButtonWithTitle("OK");
  prepareAlert(alert);
  alert.runModal();
}

void AppDelegate::showErrorAlert(const std::string& text) {
  platform::Alert alert;
  alert.setAlertStyle(platform::AlertStyle::warning);
  alert.setMessageText(
      "An unexpected error occurred enabling Quorvale for presentations in PowerPoint.");
  alert.setInformativeText("We will try again when you log into your Mac next time.");
  alert.addButtonWithTitle("OK");
  alert.addButtonWithTitle("Help");
  prepareAlert(alert);
  // The second button, "Help", starts a support email with the error text.
  if (alert.runModal() == platform::kAlertFirstButtonReturn + 1) {
    Utilities::createSupportEmail(text);
  }
}

void AppDelegate::showSkipAlert() {
  platform::Alert alert;
  alert.setAlertStyle(platform::AlertStyle::warning);
  alert.setMessageText(
      "Would you really like to skip enabling 'Quorvale for presentations' in PowerPoint?");
  alert.setInformativeText(
      "If you skip for now, we will try again when you log into your Mac next time.");
  alert.addButtonWithTitle("Skip for now");
  alert.addButtonWithTitle("Try again");
  prepareAlert(alert);
  // "Skip for now" logs its title and ends the application.
  if (alert.runModal() == platform::kAlertFirstButtonReturn) {
    Utilities::log(alert.buttons()[0]->title());
    terminateApplication();
  }
  Utilities::log(alert.buttons()[1]->title());
  // On systems before macOS 27 the application relaunches itself to try again.
  if (!isMacOS27OrLater()) restartApplication();
}

void AppDelegate::restartApplication() {
  const std::string bundlePath = platform::Bundle::main().bundlePath();
  platform::Task task;
  // The running bundle is reopened through /usr/bin/open, and then this instance terminates.
  task.setExecutableURL(platform::URL::fileURL("/usr/bin/open"));
  task.setArguments({bundlePath});
  Utilities::log("Restarting application...");
  try {
    task.launch();
  } catch (const platform::Error& error) {
    Utilities::log("Failed to restart application: " + error.description());
    // If launching fails, it is logged and the method returns with the application still running.
    return;
  }
  terminateApplication();
}

}  // namespace qvd
