// The baseline's apply: the store's exact statements, each prepared once, in one
// deferred transaction, and the leanest log writer the log's rules allow.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "StraightParser.h"

namespace qvd::bench {

// Applies parsed sections to the registry database at the host path `databaseFile`,
// in one deferred transaction, logging each change. Throws a database failure.
void applyDirectly(const std::string& databaseFile, const std::vector<Section>& sections);

// Adds the existing subtrees the keys script deletes: Software\Old\T<j> with three
// children, two values each.
void populate(const std::string& file, int keys);

// A digest of both registry tables without the write times, to show that the store
// and the baseline leave the same rows.
std::uint64_t digest(const std::string& file);

// Opens the database once (warms SQLite up); changes nothing.
void warmUpDirectly(const std::string& databaseFile);

}  // namespace qvd::bench
