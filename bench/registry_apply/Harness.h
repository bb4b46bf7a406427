// Paired rounds: the store and the baseline on the same work, back to back, each in a
// child process of its own on a fresh sandbox.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "StopSignals.h"

namespace qvd::bench {

// A script and what the database holds before it runs.
struct Work {
  std::function<std::string()> script;
  int populateKeys = 0;  // existing subtrees for the keys script
  std::string setUp;     // a script the store applies first, untimed
};

// Paired rounds of the store and the baseline on the same work, medians of the
// per-round ratios.
struct Paired {
  double storeParse = 0, storeApply = 0, baseParse = 0, baseApply = 0;  // medians
  double totalRatio = 0, parseRatio = 0;
  // Peak memory above the peak of each side's empty job (in the same child), against
  // the script's size; and that empty job's peak in bytes.
  double memoryRatio = 0, baselineMemoryRatio = 0;
  double fixedBytes = 0, baselineFixedBytes = 0;
  double peakBytes = 0, baselinePeakBytes = 0;  // the whole peak, the empty job's included
  double processorRatio = 0;
  std::int64_t scriptBytes = 0;
  bool sameRows = true;
  bool ok = false;
};

// `rounds` paired rounds, the order alternating between rounds; not ok when a run
// failed. Each run is a child process on a sandbox of its own in the temporary folder;
// a stop signal while one runs ends it, removes its sandbox and throws Stopped.
Paired paired(const Work& work, int rounds, const StopSignals& stops);

// Seconds of the store and of the baseline on `work` (parse and apply), each the
// median of `rounds` runs; -1 each when a run failed. Stopped as `paired`.
std::pair<double, double> seconds(const Work& work, int rounds, const StopSignals& stops);

}  // namespace qvd::bench
