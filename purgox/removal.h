// SPDX-License-Identifier: MIT
// purgox/removal.h -- the busy test and the removal of message files. Searches take every
// file (hidden and system files too) and never a directory or a volume label; names match
// without regard to letter case. Nothing here prints or reports a failure.
#pragma once

#include <string>
#include <string_view>

namespace purgox {

// True when a search for `name` (wildcards allowed) finds at least one file; false on any
// failure of the search: no match, a missing directory, an invalid or empty name.
bool any_file_matches(std::string_view name);

// `purge_dir` followed by "*.MSG" when it ends with "\", otherwise by "\*.MSG". For a
// non-empty `purge_dir` only.
std::string delete_pattern(std::string_view purge_dir);

// Removes the files that match `pattern`, in the order the search returns them, each by its
// name in the searched directory (a link itself, never what it points to). The first file
// that cannot be removed (a read-only one) ends the removal: later matches stay.
void remove_matching(std::string_view pattern);

}  // namespace purgox
