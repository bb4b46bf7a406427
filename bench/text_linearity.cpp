// Benchmark of the support library's text functions: each string function and each
// regular-expression operation runs over generated texts of 1, 2 and 4 MB (and the
// sizes given), once of ASCII registry-script lines with CR LF, once of lines full of
// characters of several code points. Prints the best of three times per size and
// the ratio of the largest size's time to the smallest's, next to the ratio of the
// sizes: a time that grows linearly keeps the two close, a quadratic one squares it.
// Large blocks stay in the process's heap between runs, so that the figures show the
// functions' own work and not the host's cost of mapping fresh pages, which jumps
// once blocks outgrow the allocator's mapping threshold.
//
//   text_linearity [megabytes ...]     default: 1 2 4, each from 1 to 1024
//
// Bad arguments are refused with a message and status 2 (--help shows the usage).
#include <malloc.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "Arguments.h"
#include "Helpers/Extensions.h"
#include "Helpers/Regex.h"

namespace {

using qvd::List;
using qvd::Regex;
using qvd::String;
using qvd::StringComparison;
using qvd::StringSplitOptions;

double bestOfThree(const std::function<void()>& work) {
  double best = 1e300;
  for (int run = 0; run < 3; ++run) {
    const auto start = std::chrono::steady_clock::now();
    work();
    const auto elapsed = std::chrono::steady_clock::now() - start;
    best = std::min(best, std::chrono::duration<double, std::milli>(elapsed).count());
  }
  return best;
}

std::string repeated(const std::string& unit, std::size_t bytes) {
  std::string text;
  text.reserve(bytes + unit.size());
  while (text.size() < bytes) text += unit;
  return text;
}

struct Operation {
  const char* name;
  std::function<void(const std::string& text)> run;
};

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::size_t> megabytes;
  CLI::App app(
      "Times the string functions and regular expressions on texts of growing size and prints "
      "how the time grows with the size.",
      "text_linearity");
  app.add_option("megabytes", megabytes, "sizes of the texts in MB (default 1 2 4)")
      ->check(qvd::bench::wholeNumber(1024, "MB"));
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    return app.exit(error) == 0 ? 0 : 2;
  }
  if (megabytes.empty()) megabytes = {1, 2, 4};
  std::sort(megabytes.begin(), megabytes.end());
  mallopt(M_MMAP_THRESHOLD, 1 << 30);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);

  const List<std::string> hexSeparators{",", " "};
  const std::vector<Operation> operations = {
      {"split \\", [](const std::string& t) { String::split(t, "\\", StringSplitOptions::none); }},
      {"split , then blank",
       [&](const std::string& t) { String::split(t, hexSeparators, StringSplitOptions::none); }},
      {"count", [](const std::string& t) { String::count(t); }},
      {"subString middle", [](const std::string& t) { String::subString(t, 7, 1 << 19); }},
      {"index past end", [](const std::string& t) { String::index(t, String::count(t)); }},
      {"indexOf absent",
       [](const std::string& t) { String::indexOf(t, "Q", StringComparison::ordinal); }},
      {"indexOf ignore case",
       [](const std::string& t) { String::indexOf(t, "Q", StringComparison::ordinalIgnoreCase); }},
      {"trimEnd", [](const std::string& t) { String::trimEnd(t, "/"); }},
      {"equals ignore case",
       [](const std::string& t) {
         String::equals(t, t + "x", StringComparison::ordinalIgnoreCase);
       }},
      {"remove and insert",
       [](const std::string& t) { String::insert(String::remove(t, 1 << 18, 10), 1 << 18, "x"); }},
      {"matchAndReplace continuation",
       [](const std::string& t) { Regex::matchAndReplace(t, R"(\\\r\n\s+)", ""); }},
      {"matchAndReplace key line",
       [](const std::string& t) {
         Regex::matchAndReplace("  [" + t + "]  ", R"(^\s*\[(.*)\]\s*$)", "$1");
       }},
      {"matches", [](const std::string& t) { Regex::matches(t, "x"); }},
  };
  const std::vector<std::pair<const char*, std::string>> kinds = {
      {"ASCII lines", "\"a\"=hex:01,02 03,\\\r\n  04\\x\r\n"},
      {"lines of combined characters", "Caf\u00e9 e\u0301\U0001F600\u1100\u1161,x\\\r\n"},
  };

  const double sizeRatio =
      static_cast<double>(megabytes.back()) / static_cast<double>(megabytes.front());
  std::printf("sizes: ");
  for (const std::size_t mb : megabytes) std::printf("%zu MB  ", mb);
  std::printf("(size ratio %.1f)\n", sizeRatio);
  for (const auto& [kind, unit] : kinds) {
    std::printf("\n%s\n", kind);
    for (const Operation& operation : operations) {
      std::vector<double> times;
      for (const std::size_t mb : megabytes) {
        const std::string text = repeated(unit, mb << 20);
        times.push_back(bestOfThree([&] { operation.run(text); }));
      }
      std::printf("  %-30s", operation.name);
      for (const double ms : times) std::printf(" %9.1f ms", ms);
      const double ratio = times.back() / std::max(times.front(), 0.001);
      std::printf("   time ratio %5.1f%s\n", ratio, ratio > 2 * sizeRatio ? "  (not linear)" : "");
    }
  }
  return 0;
}
