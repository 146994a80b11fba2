// SPDX-License-Identifier: MIT
// purgox/removal.cpp -- the busy test and the removal, on the host's directory search.
#include "purgox/removal.h"

#include <cstdint>

#include "platform/host.h"

namespace purgox {
namespace {

// Read-only, hidden, system and archive: every file, no directory, no volume label.
constexpr std::uint8_t file_mask = host::attribute::read_only | host::attribute::hidden |
                                   host::attribute::system | host::attribute::archive;

}  // namespace

bool any_file_matches(std::string_view name) {
    host::Search search;
    host::Entry entry;
    int code = host::find_first(name, file_mask, search, entry);
    host::find_close(search);
    // Only "no match" and "no such directory" show the marker absent. A search that failed
    // otherwise (a read error, no free handle) cannot tell, and the purge waits.
    return code != 2 && code != 3;
}

std::string delete_pattern(std::string_view purge_dir) {
    std::string pattern(purge_dir);
    pattern += purge_dir.ends_with('\\') ? "*.MSG" : "\\*.MSG";
    return pattern;
}

void remove_matching(std::string_view pattern) {
    host::Search search;
    host::Entry entry;
    // Removal goes through the search's own handle of the directory, so that a directory
    // swapped for a link after the search cannot redirect it.
    int code = host::find_first(pattern, file_mask, search, entry);
    while (code == 0 && host::remove_found(search, entry) == 0) code = host::find_next(search, entry);
    host::find_close(search);
}

}  // namespace purgox
