// SPDX-License-Identifier: MIT
// purgox/purge_list.h -- reading the purge list: lines of any length that end at CR LF, a
// lone CR or a lone LF (LF CR is two line ends), and a list that ends at the end of its data
// or at its first Ctrl-Z. Nothing here reports a failure: a list that cannot be opened reads
// as an empty list, and a read error as its end.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host.h"

namespace purgox {

struct PurgeList {
    host::Handle handle = host::no_handle;  // no_handle when the list could not be opened
    std::vector<char> block;                // the bytes last read
    std::size_t used = 0;                   // of `block`, already taken
    std::size_t filled = 0;                 // of `block`, holding data
    bool finished = false;                  // end of the data, or a read error
};

// Opens `name` for reading only. A failure leaves the list unopened, and so at its end.
void open_purge_list(PurgeList& list, std::string_view name);

// The next line without its line end; empty text when nothing can be read. A Ctrl-Z stays
// unread, so the end test sees it.
std::string read_purge_line(PurgeList& list);

// True when no byte follows, when the next byte is a Ctrl-Z, or when the list cannot be read.
// Consumes nothing.
bool purge_list_at_end(PurgeList& list);

void close_purge_list(PurgeList& list);

}  // namespace purgox
