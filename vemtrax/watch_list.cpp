// SPDX-License-Identifier: MIT
// vemtrax/watch_list.cpp -- splitting watch-list lines, stamp texts, the probes of watched
// files and the replacement of the watch list.
#include "vemtrax/watch_list.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "common/field_cursor.h"
#include "common/run.h"
#include "platform/host.h"

namespace vemtrax {

using common::ShortText;

namespace {

// A probe opens the first 79 characters of the name, as every open does.
std::string_view probe_name(std::string_view name) {
    return name.substr(0, std::min(name.size(), common::name_limit));
}

void missing_file_message(const ShortText& name) {
    constexpr std::string_view head = "The file ";
    constexpr std::string_view tail = " does not exist or the path is incorrect.";
    // The name goes in whole, also beyond 79 characters; the line is one console write.
    char message[head.size() + common::short_text_limit + tail.size()];
    std::size_t n = 0;
    for (std::string_view piece : {head, common::view(name), tail}) {
        std::memcpy(message + n, piece.data(), piece.size());
        n += piece.size();
    }
    common::console_line("");
    common::check_io();
    common::console_line(std::string_view(message, n));
    common::check_io();
}

}  // namespace

WatchEntry split_watch_line(const ShortText& line) {
    WatchEntry entry;
    common::reset_fields();
    entry.file_name = common::next_field(line, ';');
    entry.stored_stamp = common::next_field(line, ';');
    entry.export_line = common::next_field(line, ';');
    return entry;
}

ShortText stamp_text(std::uint32_t packed) {
    ShortText text;
    auto [end, error] = std::to_chars(text.chars, text.chars + 11, static_cast<std::int32_t>(packed));
    text.length = error == std::errc() ? static_cast<std::uint8_t>(end - text.chars) : 0;
    return text;
}

bool file_exists(std::string_view name) {
    if (name.empty()) return false;
    host::Handle file;
    std::uint32_t stamp;
    if (host::open_probe(probe_name(name), file, stamp) != 0) return false;
    return host::close(file) == 0;
}

ShortText file_stamp(const ShortText& name) {
    // One open serves as the probe and for the stamp, so a file that goes away between a
    // probe and a second open cannot stop the run.
    host::Handle file = host::no_handle;
    std::uint32_t packed = 0;
    if (name.length == 0 || host::open_probe(probe_name(common::view(name)), file, packed) != 0) {
        missing_file_message(name);
        return common::short_text("0");
    }
    ShortText stamp = stamp_text(packed);
    if (int code = host::close(file)) common::set_pending(static_cast<std::uint16_t>(code));
    common::check_io();
    return stamp;
}

void write_watch_line(common::TextFile& temp, const WatchEntry& entry, const common::ShortText& stamp) {
    common::write_text(temp, common::view(entry.file_name));
    common::write_text(temp, ";");
    common::write_text(temp, common::view(stamp));
    common::write_text(temp, ";");
    common::write_line(temp, common::view(entry.export_line));
}

// One rename puts the new list in the place of the old one, so that vemtrax.nx2 is the old
// list or the new one at every instant. The new list and the export file reached the disk as
// they were closed, before the rename; the directory is flushed after it. A read-only list is
// access denied, and both files stay; a failed rename leaves the whole new list in vemtrax.tmp.
void replace_watch_list(common::TextFile& temp) {
    common::replace_file(temp, list_name);
    common::check_io();
}

}  // namespace vemtrax
