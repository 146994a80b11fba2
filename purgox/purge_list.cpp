// SPDX-License-Identifier: MIT
// purgox/purge_list.cpp -- the purge list, read in blocks.
#include "purgox/purge_list.h"

#include <algorithm>

namespace purgox {
namespace {

constexpr std::size_t read_block = 64 * 1024;
constexpr char cr = 13;
constexpr char lf = 10;
constexpr char ctrl_z = 26;

// Makes at least one unread byte available; false when none is left or reading failed.
bool fill(PurgeList& list) {
    if (list.used < list.filled) return true;
    if (list.finished || list.handle == host::no_handle) return false;
    std::size_t got = 0;
    if (host::read(list.handle, list.block.data(), list.block.size(), got) != 0 || got == 0) {
        list.finished = true;
        return false;
    }
    list.used = 0;
    list.filled = got;
    return true;
}

}  // namespace

void open_purge_list(PurgeList& list, std::string_view name) {
    list = PurgeList();
    if (host::open_read(name, list.handle) != 0) {
        list.handle = host::no_handle;
        return;
    }
    list.block.resize(read_block);
}

std::string read_purge_line(PurgeList& list) {
    std::string line;
    while (fill(list)) {
        const char* from = list.block.data() + list.used;
        const char* to = list.block.data() + list.filled;
        const char* stop = std::find_if(from, to, [](char c) { return c == cr || c == lf || c == ctrl_z; });
        line.append(from, stop);
        list.used += static_cast<std::size_t>(stop - from);
        if (stop == to) continue;
        // The line end: an LF, or a CR and one LF right after it. A Ctrl-Z stays unread.
        if (*stop == lf) ++list.used;
        if (*stop == cr) {
            ++list.used;
            if (fill(list) && list.block[list.used] == lf) ++list.used;
        }
        break;
    }
    return line;
}

bool purge_list_at_end(PurgeList& list) { return !fill(list) || list.block[list.used] == ctrl_z; }

void close_purge_list(PurgeList& list) {
    if (list.handle != host::no_handle) host::close(list.handle);
    list.handle = host::no_handle;
}

}  // namespace purgox
