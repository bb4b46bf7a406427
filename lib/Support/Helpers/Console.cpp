#include "Helpers/Console.h"

#include <cstdio>
#include <string>

namespace qvd::console {

void writeLine(std::string_view line) {
  std::string text(line);
  text += '\n';
  // One stdio call per line: stdio locks the stream for each call.
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

}  // namespace qvd::console
