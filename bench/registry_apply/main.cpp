// Benchmark of the registry store against the same whole job done as directly as its
// rules allow.
//
// The baseline reads the script with a straight byte parser (no regular expressions,
// no UTF-16, no grapheme walks), runs the store's exact statements, each prepared
// once, inside one deferred transaction, and writes every log entry as leanly as the
// log's rules allow: per entry the Logs folder made (its existence is no error), then
// the file opened for appending, written (each line break of the message followed by
// two blanks) and closed. Each round runs the store and the baseline
// back to back, each in a child process of its own on a fresh sandbox (the order alternates between
// rounds), and the ratios printed are medians of the per-round ratios.
//
//   registry_apply [--rounds N] [--big-mb M] [--hostile-kib K] [--deep D] [keys ...]
//
// Bad arguments are refused with a message and status 2 (--help shows the usage);
// a missed target gives status 1. Stopped by Ctrl-C or SIGTERM, it ends its running
// child and removes the child's sandbox before it ends by that signal.
//
// Defaults: 10 rounds (an even number, so that each goes first as often as the
// other, and enough that a slow spell of the machine moves the medians little); keys
// 1000 4000 16000 64000 100000; big values of 15 MB; hostile lines of 64 KiB and
// 256 KiB; key paths 6,250 and 25,000 levels deep.
//
// The targets are judged on the time that passed ("total/base"). Beside it,
// "cpu/base" is the same median ratio of processor time (user and system): on a
// virtual machine whose host now and then takes the processor away, it shows the work
// each side did without those pauses.
//
// Peak memory ("peak+") is the peak resident size of a side's child during its timed
// work above its resident size just before (after the script was made and a warm-up
// run, with the heap's free pages handed back, so that memory the work takes from them
// shows), less the same figure for that side's empty job (a script deleting a key that
// is not there) measured the same way in the same child just before: the memory the
// script itself takes, divided by the script's size. What every run costs whatever the
// script (the empty job's peak) is printed beside it, never judged: a target per byte
// of script is not met or missed by a fixed cost.
//
// The parts: Scripts (the generated scripts), StraightParser and DirectApply (the
// baseline), Harness (the paired rounds in child processes), this file (arguments and
// report).
#include <CLI/CLI.hpp>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "Arguments.h"
#include "Harness.h"
#include "Scripts.h"

namespace {

using qvd::bench::bigHexScript;
using qvd::bench::bigStringScript;
using qvd::bench::deepPath;
using qvd::bench::keysScript;
using qvd::bench::Paired;
using qvd::bench::paired;
using qvd::bench::pairsScript;
using qvd::bench::seconds;
using qvd::bench::Stopped;
using qvd::bench::StopSignals;
using qvd::bench::variablesScript;
using qvd::bench::Work;

double megabytes(std::int64_t bytes) {
  return static_cast<double>(bytes) / (1024.0 * 1024.0);
}

const char* verdict(bool ok) {
  return ok ? "ok" : "OVER";
}

// The peak per byte of script is judged from this size of script on. Below it, what
// a run costs whatever the script's size beyond the empty job (statements the script's
// kind of change needs, the database's pages it touches) outweighs the script itself,
// and the figure, shown all the same, says little about how memory grows with it.
constexpr std::int64_t kPeakJudgedFrom = 256 * 1024;

bool peakJudged(const Paired& p) {
  return p.scriptBytes >= kPeakJudgedFrom;
}

// At most this many MB for the big values: the store takes several times a script's
// size while it applies it, and the big hex value's script is three times its data.
constexpr double kMostBigMegabytes = 256;

int run(const std::vector<int>& sizes, int rounds, double bigMegabytes, std::size_t hostileKib,
        int deep, const StopSignals& stops);

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> sizes;
  int rounds = 10;
  double bigMegabytes = 15;
  std::size_t hostileKib = 64;
  int deep = 6250;
  CLI::App app(
      "Times the registry store's parse and apply against the same job done directly, in "
      "paired rounds; exits 1 when a target is missed.",
      "registry_apply");
  app.add_option("--rounds", rounds, "paired rounds per script (default 10)")
      ->check(qvd::bench::kCount);
  app.add_option("--big-mb", bigMegabytes, "size of the big values in MB, at most 256 (default 15)")
      ->check(qvd::bench::sizeUpTo(kMostBigMegabytes));
  app.add_option("--hostile-kib", hostileKib,
                 "size of the smaller hostile lines in KiB (default 64)")
      ->check(qvd::bench::kCount);
  app.add_option("--deep", deep, "levels of the shallower deep key path (default 6250)")
      ->check(qvd::bench::kCount);
  app.add_option("keys", sizes,
                 "key counts of the keys scripts (default 1000 4000 16000 64000 "
                 "100000)")
      ->check(qvd::bench::kCount);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    return app.exit(error) == 0 ? 0 : 2;
  }
  if (sizes.empty()) sizes = {1000, 4000, 16000, 64000, 100000};
  const StopSignals stops;
  try {
    return run(sizes, rounds, bigMegabytes, hostileKib, deep, stops);
  } catch (const Stopped& stopped) {
    StopSignals::endBy("registry_apply", stopped.signal);
  }
}

namespace {

int run(const std::vector<int>& sizes, int rounds, double bigMegabytes, std::size_t hostileKib,
        int deep, const StopSignals& stops) {
  bool ok = true;

  std::printf(
      "Registry store against the same job done directly (straight parser, exact statements,\n"
      "per log entry the folder made, the file opened, written and closed); medians of\n"
      "per-round ratios.\n\n");
  std::printf("%-22s %7s %9s %9s %9s %9s %7s %7s %7s %8s %8s %5s\n", "script", "MB", "parse s",
              "apply s", "b.parse", "b.apply", "total/", "cpu/", "parse/", "peak+/", "b.peak+/",
              "same");
  std::printf("%-22s %7s %9s %9s %9s %9s %7s %7s %7s %8s %8s %5s\n", "", "", "store", "store",
              "baseline", "baseline", "base", "base", "base", "script", "script", "rows");
  struct Line {
    std::string name;
    Paired p;
    bool keys;
  };
  std::vector<Line> lines;
  const auto report = [&](const std::string& name, const Work& work, bool keys) {
    const Paired p = paired(work, rounds, stops);
    if (!p.ok) {
      std::printf("%-22s failed\n", name.c_str());
      ok = false;
      return;
    }
    std::printf("%-22s %7.2f %9.3f %9.3f %9.3f %9.3f %7.2f %7.2f %7.2f %8.2f %8.2f %5s\n",
                name.c_str(), megabytes(p.scriptBytes), p.storeParse, p.storeApply, p.baseParse,
                p.baseApply, p.totalRatio, p.processorRatio, p.parseRatio, p.memoryRatio,
                p.baselineMemoryRatio, p.sameRows ? "yes" : "NO");
    std::fflush(stdout);
    ok = ok && p.sameRows;
    lines.push_back({name, p, keys});
  };
  for (const int keys : sizes) {
    Work work;
    work.script = [keys] { return keysScript(keys); };
    work.populateKeys = keys;
    report(std::to_string(keys) + " keys", work, true);
  }
  const auto bigBytes = static_cast<std::size_t>(bigMegabytes * 1024 * 1024);
  report("one big string value", Work{[bigBytes] { return bigStringScript(bigBytes); }, 0, ""},
         false);
  report("one big hex value", Work{[bigBytes] { return bigHexScript(bigBytes); }, 0, ""}, false);

  std::printf(
      "\nTargets: total/base <= 1.15 (keys scripts); parse/base <= 2.00; "
      "peak+/script <= 8.00 from 256 KiB of script on\n(peak+ is the peak above the empty "
      "job's, which is shown beside it, the store's and the baseline's)\n");
  for (const Line& line : lines) {
    std::printf("%-22s", line.name.c_str());
    if (line.keys) {
      std::printf(" total/base %.2f %-4s", line.p.totalRatio, verdict(line.p.totalRatio <= 1.15));
      ok = ok && line.p.totalRatio <= 1.15;
    } else {
      std::printf(" total/base %.2f %-4s", line.p.totalRatio, "-");
    }
    std::printf("  parse/base %.2f %-4s  peak+/script %.2f %-4s  empty job %.2f MB, %.2f MB\n",
                line.p.parseRatio, verdict(line.p.parseRatio <= 2.0), line.p.memoryRatio,
                peakJudged(line.p) ? verdict(line.p.memoryRatio <= 8.0) : "-",
                megabytes(static_cast<std::int64_t>(line.p.fixedBytes)),
                megabytes(static_cast<std::int64_t>(line.p.baselineFixedBytes)));
    ok = ok && line.p.parseRatio <= 2.0 && (!peakJudged(line.p) || line.p.memoryRatio <= 8.0);
  }

  // Growth on hostile shapes: the store alone, the whole job, at one size and at four
  // times that size.
  std::printf(
      "\nHostile shapes, the store's parse and apply (targets: 4x the size <= 4.5x the "
      "time; for the value lines peak+/script <= 8.00 at 4x the size, from 256 KiB on, while\n"
      "a deep path's peak is mostly the database's pages for its levels' rows, shown beside "
      "the baseline's)\n");
  const auto growth = [&](const std::string& name, const std::function<Work(std::size_t)>& make,
                          std::size_t size, const char* unit, bool memoryTarget) {
    const auto [small, smallBase] = seconds(make(size), 5, stops);
    const auto [large, largeBase] = seconds(make(4 * size), 5, stops);
    if (small < 0 || large < 0) {
      std::printf("%-42s failed\n", name.c_str());
      ok = false;
      return;
    }
    const double ratio = large / small;
    // The peak above the resident size, for the larger script, against its size.
    const Paired memory = paired(make(4 * size), 3, stops);
    const bool judged = memoryTarget && peakJudged(memory);
    const bool memoryOk = memory.ok && (!judged || memory.memoryRatio <= 8.0);
    std::printf(
        "%-42s %6zu %s %7.3f s  %6zu %s %7.3f s  %5.2fx %-4s  baseline %5.2fx  peak+/script "
        "%5.2f %-4s baseline %5.2f  (peaks %.2f MB, %.2f MB; empty job %.2f MB, %.2f MB)\n",
        name.c_str(), size, unit, small, 4 * size, unit, large, ratio, verdict(ratio <= 4.5),
        largeBase / smallBase, memory.memoryRatio, judged ? verdict(memoryOk) : "-",
        memory.baselineMemoryRatio, megabytes(static_cast<std::int64_t>(memory.peakBytes)),
        megabytes(static_cast<std::int64_t>(memory.baselinePeakBytes)),
        megabytes(static_cast<std::int64_t>(memory.fixedBytes)),
        megabytes(static_cast<std::int64_t>(memory.baselineFixedBytes)));
    std::fflush(stdout);
    ok = ok && ratio <= 4.5 && memoryOk;
  };
  const std::size_t hostileBytes = hostileKib * 1024;
  growth(
      "a value line of \"@=\" pairs",
      [](std::size_t kib) {
        return Work{[kib] { return pairsScript(kib * 1024); }, 0, ""};
      },
      hostileBytes / 1024, "KiB", true);
  growth(
      "a string value of different %variables%",
      [](std::size_t kib) {
        return Work{[kib] { return variablesScript(kib * 1024); }, 0, ""};
      },
      hostileBytes / 1024, "KiB", true);
  growth(
      "deleting a key by its deep path",
      [](std::size_t levels) {
        const std::string path = deepPath(static_cast<int>(levels));
        return Work{[path] { return "[-" + path + "]\r\n"; }, 0, "[" + path + "]\r\n"};
      },
      static_cast<std::size_t>(deep), "levels", false);
  growth(
      "creating a key by its deep path",
      [](std::size_t levels) {
        const std::string path = deepPath(static_cast<int>(levels));
        return Work{[path] { return "[" + path + "]\r\n"; }, 0, ""};
      },
      static_cast<std::size_t>(deep), "levels", false);
  return ok ? 0 : 1;
}

}  // namespace
