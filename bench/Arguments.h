// Checks of the benchmarks' arguments, for CLI11.
#pragma once

#include <CLI/CLI.hpp>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <system_error>

namespace qvd::bench {

// Refuses anything but a whole number from 1 to `most`.
inline CLI::Validator wholeNumber(int most, const std::string& name = "COUNT") {
  return CLI::Validator(
      [most](std::string& text) {
        long long value = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (error != std::errc() || end != text.data() + text.size() || value < 1 || value > most) {
          return "must be a whole number from 1 to " + std::to_string(most) + ", not \"" + text +
                 "\"";
        }
        return std::string();
      },
      name);
}

// Refuses anything but a whole number of at least 1.
inline const CLI::Validator kCount = wholeNumber(std::numeric_limits<int>::max());

// Refuses anything but a number above 0 and at most `most`.
inline CLI::Validator sizeUpTo(double most) {
  char mostText[32];
  std::snprintf(mostText, sizeof mostText, "%g", most);
  return CLI::Validator(
      [most, limit = std::string(mostText)](std::string& text) {
        char* end = nullptr;
        const double value = std::strtod(text.c_str(), &end);
        if (text.empty() || *end != '\0' || !(value > 0) || !(value <= most)) {
          return "must be a number above 0 and at most " + limit + ", not \"" + text + "\"";
        }
        return std::string();
      },
      "SIZE");
}

}  // namespace qvd::bench
