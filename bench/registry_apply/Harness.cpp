#include "Harness.h"

#include <malloc.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <vector>

#include "DirectApply.h"
#include "Registry/RegFile.h"
#include "Sandbox/Sandbox.h"
#include "Scripts.h"
#include "StraightParser.h"

namespace qvd::bench {
namespace {

using SteadyClock = std::chrono::steady_clock;

double secondsSince(SteadyClock::time_point start) {
  return std::chrono::duration<double>(SteadyClock::now() - start).count();
}

// Seconds of processor time (user and system) the process has used so far. Time the
// host took the processor away does not count, so this figure shows the work done even
// on a machine whose timings wander.
double processorSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// A "VmXXX:" figure of /proc/self/status in bytes.
std::int64_t statusBytes(const char* field) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(field, 0) == 0) return std::atoll(line.c_str() + std::strlen(field)) * 1024;
  }
  return 0;
}

// Starts the peak (VmHWM) afresh from the current resident size.
void resetPeak() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

struct Run {
  double parse = 0;
  double apply = 0;
  double processor = 0;  // processor seconds of parse and apply
  std::int64_t scriptBytes = 0;
  std::int64_t peakGrowth = 0;
  std::int64_t fixedGrowth = 0;  // the peak growth of the same side's empty job
  std::uint64_t rows = 0;        // digest of the tables afterwards
  bool ok = false;
  double total() const { return parse + apply; }
};

// A sandbox laid out in `folder`, which the parent made for the child's run.
qvd::sandbox::SandboxOptions benchSandbox(const std::string& folder) {
  qvd::sandbox::SandboxOptions options;
  options.rootFolder = folder;
  options.addInFolder = false;
  options.applicationsFolder = false;
  options.themesFolder = false;
  return options;
}

// The timed part of a run, the same for both sides: `parse(script)`, then
// `apply(parsed)`, each timed, with the processor time of both and the peak memory
// above the resident size just before; what was parsed is released before the
// figures are taken. The heap's free pages are handed back first: memory the work
// takes from them would otherwise be resident already and never show.
template <typename Parse, typename Apply>
void measure(Run& run, const std::string& script, Parse parse, Apply apply) {
  run.scriptBytes = static_cast<std::int64_t>(script.size());
  malloc_trim(0);
  const std::int64_t before = statusBytes("VmRSS:");
  resetPeak();
  const double processorBefore = processorSeconds();
  auto start = SteadyClock::now();
  {
    auto parsed = parse(script);
    run.parse = secondsSince(start);
    start = SteadyClock::now();
    apply(parsed);
    run.apply = secondsSince(start);
  }
  run.processor = processorSeconds() - processorBefore;
  run.peakGrowth = statusBytes("VmHWM:") - before;
}

// The empty job: a script that deletes a key that is not there. It changes nothing,
// and its peak is what every run of a side costs whatever its script (the database's
// connection and statements, the log's file), measured in the same child before the
// work's own run.
constexpr const char* kEmptyJob = "[-HKEY_CURRENT_USER\\Software\\WarmUp]\r\n";

// The store on a fresh sandbox: RegFile from the text (parse), then process (apply).
Run runStore(const Work& work, const std::string& folder) {
  Run run;
  qvd::sandbox::Sandbox sandbox(benchSandbox(folder));
  if (work.populateKeys > 0) populate(sandbox.databaseHostPath(), work.populateKeys);
  if (!work.setUp.empty()) qvd::RegFile(work.setUp).process();
  // Warm-up: ICU's data, SQLite; changes nothing in the database.
  qvd::RegFile warmUp(keysScript(1));
  qvd::RegFile(kEmptyJob).process();
  const auto parse = [](const std::string& script) { return qvd::RegFile(script); };
  const auto apply = [](qvd::RegFile& file) { file.process(); };
  Run empty;
  measure(empty, kEmptyJob, parse, apply);
  run.fixedGrowth = empty.peakGrowth;
  measure(run, work.script(), parse, apply);
  run.rows = digest(sandbox.databaseHostPath());
  run.ok = true;
  return run;
}

// The baseline on a fresh sandbox: the straight parser, then the direct apply.
Run runBaseline(const Work& work, const std::string& folder) {
  Run run;
  qvd::sandbox::Sandbox sandbox(benchSandbox(folder));
  const std::string databaseFile = sandbox.databaseHostPath();
  if (work.populateKeys > 0) populate(databaseFile, work.populateKeys);
  if (!work.setUp.empty()) applyDirectly(databaseFile, parseStraight(work.setUp));
  parseStraight(keysScript(1));
  warmUpDirectly(databaseFile);
  applyDirectly(databaseFile, parseStraight(kEmptyJob));
  const auto apply = [&](const std::vector<Section>& sections) {
    applyDirectly(databaseFile, sections);
  };
  Run empty;
  measure(empty, kEmptyJob, parseStraight, apply);
  run.fixedGrowth = empty.peakGrowth;
  measure(run, work.script(), parseStraight, apply);
  run.rows = digest(databaseFile);
  run.ok = true;
  return run;
}

// A fresh folder for a child's sandbox, made by the parent, so that the parent can
// remove it whatever becomes of the child.
std::string sandboxFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "qvd-sandbox-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a sandbox folder");
  return pattern;
}

// Runs `body` on a sandbox folder in a child process and reads its result back
// through a pipe. The child ends with the parent, and the folder is removed once the
// child has ended, also when a stop signal ends the wait (Stopped is passed on).
Run inChild(const StopSignals& stops, const std::function<Run(const std::string&)>& body) {
  const std::string folder = sandboxFolder();
  int channel[2];
  if (pipe(channel) != 0) {
    std::filesystem::remove_all(folder);
    throw std::runtime_error("pipe failed");
  }
  std::fflush(stdout);
  const pid_t parent = getpid();
  const pid_t child = fork();
  if (child == 0) {
    // Killed with its parent, however the parent ends; signals as the benchmark had them.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(4);
    sigprocmask(SIG_SETMASK, &stops.childMask(), nullptr);
    close(channel[0]);
    Run run;
    try {
      run = body(folder);
    } catch (const std::exception& error) {
      std::fprintf(stderr, "run failed: %s\n", error.what());
    }
    if (write(channel[1], &run, sizeof run) != static_cast<ssize_t>(sizeof run)) _exit(3);
    _exit(run.ok ? 0 : 1);
  }
  close(channel[1]);
  const auto cleanUp = [&] {
    close(channel[0]);
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  };
  if (child < 0) {
    cleanUp();
    throw std::runtime_error("fork failed");
  }
  try {
    stops.waitFor(child);
  } catch (const Stopped&) {
    cleanUp();
    throw;
  }
  // The child wrote its result before it ended; the pipe holds it.
  Run run;
  if (read(channel[0], &run, sizeof run) != static_cast<ssize_t>(sizeof run)) run = Run{};
  cleanUp();
  return run;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

Paired paired(const Work& work, int rounds, const StopSignals& stops) {
  Paired result;
  std::vector<double> sp, sa, bp, ba, total, processor, parse, memory, baseMemory;
  std::vector<double> fixed, baseFixed, peak, basePeak;
  for (int round = 0; round < rounds; ++round) {
    Run store, base;
    if (round % 2 == 0) {
      store = inChild(stops, [&](const std::string& folder) { return runStore(work, folder); });
      base = inChild(stops, [&](const std::string& folder) { return runBaseline(work, folder); });
    } else {
      base = inChild(stops, [&](const std::string& folder) { return runBaseline(work, folder); });
      store = inChild(stops, [&](const std::string& folder) { return runStore(work, folder); });
    }
    if (!store.ok || !base.ok) return result;
    result.scriptBytes = store.scriptBytes;
    result.sameRows = result.sameRows && store.rows == base.rows;
    sp.push_back(store.parse);
    sa.push_back(store.apply);
    bp.push_back(base.parse);
    ba.push_back(base.apply);
    total.push_back(store.total() / base.total());
    processor.push_back(store.processor / base.processor);
    parse.push_back(store.parse / base.parse);
    // The peak above each side's empty job, against the script's size.
    const auto aboveFixed = [](const Run& run) {
      return static_cast<double>(std::max<std::int64_t>(0, run.peakGrowth - run.fixedGrowth)) /
             static_cast<double>(run.scriptBytes);
    };
    memory.push_back(aboveFixed(store));
    baseMemory.push_back(aboveFixed(base));
    fixed.push_back(static_cast<double>(store.fixedGrowth));
    baseFixed.push_back(static_cast<double>(base.fixedGrowth));
    peak.push_back(static_cast<double>(store.peakGrowth));
    basePeak.push_back(static_cast<double>(base.peakGrowth));
  }
  result.storeParse = median(sp);
  result.storeApply = median(sa);
  result.baseParse = median(bp);
  result.baseApply = median(ba);
  result.totalRatio = median(total);
  result.processorRatio = median(processor);
  result.parseRatio = median(parse);
  result.memoryRatio = median(memory);
  result.baselineMemoryRatio = median(baseMemory);
  result.fixedBytes = median(fixed);
  result.baselineFixedBytes = median(baseFixed);
  result.peakBytes = median(peak);
  result.baselinePeakBytes = median(basePeak);
  result.ok = true;
  return result;
}

std::pair<double, double> seconds(const Work& work, int rounds, const StopSignals& stops) {
  std::vector<double> store, base;
  for (int round = 0; round < rounds; ++round) {
    const Run ours =
        inChild(stops, [&](const std::string& folder) { return runStore(work, folder); });
    const Run theirs =
        inChild(stops, [&](const std::string& folder) { return runBaseline(work, folder); });
    if (!ours.ok || !theirs.ok) return {-1, -1};
    store.push_back(ours.total());
    base.push_back(theirs.total());
  }
  return {median(store), median(base)};
}

}  // namespace qvd::bench
