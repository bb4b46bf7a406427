// Benchmark of the whole installer: the built application runs in a sandbox with three
// add-ins (access granted at once, its dialog answered at once, no display), beside a
// post-install shell script (install_addins.sh) that does the same registration and
// placement with the sqlite3 command-line program and coreutils. Each round makes two
// fresh sandboxes and runs both back to back, in alternating order; the final rows of
// the registry database and the placed files must be the same, else the benchmark
// fails. Prints each round's times and ratio, then the median of the per-round ratios
// against the target: at most 1.5 times the script.
//
//   installer_end_to_end [--rounds N]   default: 15 rounds
//
// Bad arguments are refused with a message and status 2 (--help shows the usage).
// Stopped by Ctrl-C or SIGTERM, it ends the program it runs, removes its sandboxes
// and ends by that signal.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "Arguments.h"
#include "Platform/BuildSettings.h"
#include "Sandbox/Inspection.h"
#include "Sandbox/Process.h"
#include "Sandbox/Sandbox.h"
#include "StopSignals.h"

namespace {

using SteadyClock = std::chrono::steady_clock;
using qvd::bench::Stopped;
using qvd::bench::StopSignals;
constexpr double kTarget = 1.5;
constexpr int kAddIns = 3;

// Runs a program with `changes` applied to our environment, standard input from
// `input` (a file), standard output and error to /dev/null, in a process group of its
// own; answers the seconds from the start to its exit. Throws when it cannot start or
// does not exit with 0, and Stopped (the group killed) when a stop signal comes first.
double timedRun(const std::vector<std::string>& command,
                const qvd::sandbox::EnvironmentChanges& changes, const std::string& input,
                const std::string& folder, const StopSignals& stops) {
  const int in = open(input.c_str(), O_RDONLY | O_CLOEXEC);
  const int out = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (in < 0 || out < 0) {
    if (in >= 0) close(in);
    if (out >= 0) close(out);
    throw std::runtime_error("cannot open " + input + " or /dev/null");
  }
  const auto start = SteadyClock::now();
  pid_t child = -1;
  try {
    child = qvd::sandbox::startProcess(command, changes, in, out, folder, -1, true);
  } catch (...) {
    close(in);
    close(out);
    throw;
  }
  close(in);
  close(out);
  const int status = stops.waitFor(child, true);
  if (status < 0) throw std::runtime_error("waitpid failed");
  const double seconds = std::chrono::duration<double>(SteadyClock::now() - start).count();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw std::runtime_error(command[0] + " did not succeed (wait status " +
                             std::to_string(status) + ")");
  }
  return seconds;
}

// What a run left: the add-ins' rows (write times by size only) and the placed items.
std::vector<std::string> result(const std::string& root) {
  const qvd::sandbox::RootView view{root, "tester"};
  auto lines = qvd::sandbox::addInRegistryRows(view, false);
  const auto items = qvd::sandbox::placedItems(view);
  lines.insert(lines.end(), items.begin(), items.end());
  return lines;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

qvd::sandbox::SandboxOptions benchSandbox() {
  qvd::sandbox::SandboxOptions options;
  options.addIns = qvd::sandbox::addInFiles(kAddIns);
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 15;
  CLI::App app(
      "Times the installer end to end beside install_addins.sh doing the same job, in "
      "paired rounds; prints the median of the per-round ratios.",
      "installer_end_to_end");
  app.add_option("--rounds", rounds, "paired rounds (default 15)")->check(qvd::bench::kCount);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    return app.exit(error) == 0 ? 0 : 2;
  }
  umask(022);
  const StopSignals stops;

  // The dialog's answer, and the folder that holds it.
  std::string folder = (std::filesystem::temp_directory_path() / "qvd-bench-XXXXXX").string();
  if (mkdtemp(folder.data()) == nullptr) return 1;
  const std::string answer = folder + "/answer";
  if (FILE* file = std::fopen(answer.c_str(), "w")) {
    std::fputs("OK\n", file);
    std::fclose(file);
  }

  std::printf(
      "The installer end to end, %d add-ins, access granted, dialog answered at once;\n"
      "baseline: install_addins.sh (bash, sqlite3, coreutils). %d rounds.\n\n",
      kAddIns, rounds);
  std::printf("%5s  %12s  %12s  %7s\n", "round", "installer ms", "script ms", "ratio");

  std::vector<double> ours;
  std::vector<double> script;
  std::vector<double> ratios;
  int status = 0;
  try {
    for (int round = 0; round < rounds; ++round) {
      stops.check();
      // Made and removed in the order a sandbox's environment handling expects.
      qvd::sandbox::Sandbox forScript(benchSandbox());
      qvd::sandbox::Sandbox forInstaller(benchSandbox());
      const std::string application =
          qvd::sandbox::installApplication(forInstaller.root(), QVD_BUNDLE_HOST_PATH);

      const auto runInstaller = [&] {
        return timedRun({forInstaller.host(application + "/Contents/MacOS/qvdinstall")},
                        {{"QVD_ROOT", forInstaller.root()},
                         {"USER", "tester"},
                         {"QVD_SYSTEM_VERSION", "27.0.0"},
                         {"DISPLAY", std::nullopt},
                         {"WAYLAND_DISPLAY", std::nullopt},
                         {"QT_QPA_PLATFORM", std::nullopt}},
                        answer, forInstaller.root(), stops);
      };
      const auto runScript = [&] {
        return timedRun({"/bin/bash", QVD_BENCH_SCRIPT},
                        {{"QVD_ROOT", forScript.root()},
                         {"USER", "tester"},
                         {"BUNDLE_IDENTIFIER", qvd::platform::build::kBundleIdentifier}},
                        answer, forScript.root(), stops);
      };
      double installerSeconds = 0;
      double scriptSeconds = 0;
      if (round % 2 == 0) {
        installerSeconds = runInstaller();
        scriptSeconds = runScript();
      } else {
        scriptSeconds = runScript();
        installerSeconds = runInstaller();
      }

      const auto fromInstaller = result(forInstaller.root());
      const auto fromScript = result(forScript.root());
      if (fromInstaller != fromScript || fromInstaller.size() < 3 * kAddIns) {
        std::printf("\nThe results differ. The installer's:\n");
        for (const auto& line : fromInstaller) std::printf("  %s\n", line.c_str());
        std::printf("The script's:\n");
        for (const auto& line : fromScript) std::printf("  %s\n", line.c_str());
        status = 1;
        break;
      }
      ours.push_back(installerSeconds);
      script.push_back(scriptSeconds);
      ratios.push_back(installerSeconds / scriptSeconds);
      std::printf("%5d  %12.2f  %12.2f  %7.2f\n", round + 1, installerSeconds * 1e3,
                  scriptSeconds * 1e3, ratios.back());
    }
  } catch (const std::exception& error) {
    std::printf("\nbenchmark failed: %s\n", error.what());
    status = 1;
  } catch (const Stopped& stopped) {
    // The round's sandboxes are gone with the loop's scope.
    std::remove(answer.c_str());
    rmdir(folder.c_str());
    StopSignals::endBy("installer_end_to_end", stopped.signal);
  }
  std::remove(answer.c_str());
  rmdir(folder.c_str());
  if (status != 0 || ratios.empty()) return 1;

  const double ratio = median(ratios);
  std::printf("\nSame rows and files in every round.\n");
  std::printf("median installer %.2f ms, median script %.2f ms\n", median(ours) * 1e3,
              median(script) * 1e3);
  std::printf("median of per-round ratios: %.2f (target <= %.1f): %s\n", ratio, kTarget,
              ratio <= kTarget ? "met" : "NOT met");
  return 0;
}
