// The registry scripts the benchmark applies, generated.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qvd::bench {

// The little-endian bytes of a 64-bit integer.
std::vector<std::uint8_t> littleEndian(std::int64_t value);

// The existing subtrees that the keys script deletes: one per 20 keys.
int subtreesFor(int keys);

// Each key with two string values (one with escaped quotes), an expandString, a
// binary, a dWord and a qWord value, a value deletion every tenth key, and before
// every twentieth key the deletion of an existing subtree.
std::string keysScript(int keys);

// One key with one string value of about `bytes` bytes: Windows paths with doubled
// backslashes, a %TEMP% now and then.
std::string bigStringScript(std::size_t bytes);

// One key with one binary value written as about `bytes` bytes of hex data.
std::string bigHexScript(std::size_t bytes);

// A value line of "@=" pairs, `bytes` long.
std::string pairsScript(std::size_t bytes);

// A string value made of about `bytes` bytes of different variables: %~0%/%~1%/...
std::string variablesScript(std::size_t bytes);

// The key path Software\Deep\L\L\...\L, `levels` levels below Deep.
std::string deepPath(int levels);

}  // namespace qvd::bench
