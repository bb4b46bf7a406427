// The support library's one channel for misuse reports: a line on standard output.
#pragma once

#include <string_view>

namespace qvd::console {

// Writes `line` and a line feed to standard output and flushes it at once, so that
// the line is in place before anything that follows. Safe on any thread; lines of
// concurrent callers do not interleave within a line.
void writeLine(std::string_view line);

}  // namespace qvd::console
