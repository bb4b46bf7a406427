// Benchmark of the dictionary's walk: walks dictionaries of growing size (1,000, 10,000
// and 100,000 entries, or the counts given) from their first entry to their last and
// prints the best of three times per walk, the time per entry, and the ratio of the
// largest count's time to the smallest's next to the ratio of the counts: a walk that
// takes each entry one step on keeps the two close, one that counts every step from the
// start squares it.
//
//   dictionary_walk [entries ...]     default: 1000 10000 100000, each from 1 to 10000000
//
// Bad arguments are refused with a message and status 2 (--help shows the usage).
#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "Arguments.h"
#include "Helpers/Dictionary.h"

namespace {

using Texts = qvd::Dictionary<std::string, std::string>;

// Variables and their values, as the registry store's expansion collects them.
Texts dictionaryOf(std::size_t entries) {
  Texts dictionary;
  for (std::size_t i = 0; i < entries; ++i) {
    dictionary.add("%VARIABLE" + std::to_string(i) + "%", "/Users/tester/" + std::to_string(i));
  }
  return dictionary;
}

// The best of three walks over `dictionary`, in milliseconds; `walked` counts the pairs.
double bestOfThreeWalks(const Texts& dictionary, std::size_t& walked) {
  double best = 1e300;
  for (int run = 0; run < 3; ++run) {
    walked = 0;
    const auto start = std::chrono::steady_clock::now();
    auto iterator = dictionary.makeIterator();
    while (const auto pair = iterator.next()) walked += pair->second.empty() ? 0 : 1;
    const auto elapsed = std::chrono::steady_clock::now() - start;
    best = std::min(best, std::chrono::duration<double, std::milli>(elapsed).count());
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::size_t> counts;
  CLI::App app(
      "Times walks over dictionaries of growing size and prints how the time grows with the "
      "number of entries.",
      "dictionary_walk");
  app.add_option("entries", counts, "numbers of entries (default 1000 10000 100000)")
      ->check(qvd::bench::wholeNumber(10000000, "entries"));
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    return app.exit(error) == 0 ? 0 : 2;
  }
  if (counts.empty()) counts = {1000, 10000, 100000};
  std::sort(counts.begin(), counts.end());

  const double countRatio =
      static_cast<double>(counts.back()) / static_cast<double>(counts.front());
  std::printf("entries: ");
  for (const std::size_t count : counts) std::printf("%zu  ", count);
  std::printf("(count ratio %.1f)\n", countRatio);
  std::vector<double> times;
  for (const std::size_t count : counts) {
    const Texts dictionary = dictionaryOf(count);
    std::size_t walked = 0;
    const double ms = bestOfThreeWalks(dictionary, walked);
    if (walked != count) {
      std::fprintf(stderr, "dictionary_walk: %zu of %zu entries walked\n", walked, count);
      return 1;
    }
    times.push_back(ms);
    std::printf("  %9zu entries %10.3f ms a walk %8.1f ns an entry\n", count, ms,
                ms * 1e6 / static_cast<double>(count));
  }
  const double ratio = times.back() / std::max(times.front(), 0.001);
  std::printf("time ratio %.1f%s\n", ratio, ratio > 2 * countRatio ? "  (not linear)" : "");
  return 0;
}
