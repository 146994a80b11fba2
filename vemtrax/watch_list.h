// SPDX-License-Identifier: MIT
// vemtrax/watch_list.h -- the watch list vemtrax.nx2 and what both passes share: splitting a
// line into its three fields, the stamp text of a watched file, the probes and the list
// replacement through vemtrax.tmp.
#pragma once

#include <cstdint>
#include <string_view>

#include "common/short_text.h"
#include "common/text_file.h"

namespace vemtrax {

inline constexpr std::string_view list_name = "vemtrax.nx2";
inline constexpr std::string_view temp_name = "vemtrax.tmp";

// One line of the watch list: three fields at ";"; a missing field is empty, and text after
// a third ";" belongs to none of them.
struct WatchEntry {
    common::ShortText file_name;
    common::ShortText stored_stamp;
    common::ShortText export_line;
};

// Splits with the shared field cursor.
WatchEntry split_watch_line(const common::ShortText& line);

// A packed date and time (date word << 16 | time word) as a signed 32-bit decimal: no
// leading zeros, "-" for dates from 2044 on, at most 11 characters.
common::ShortText stamp_text(std::uint32_t packed);

// True when the file named by the first 79 characters of `name` opens in the probe mode
// (read and write access, nothing locked, never blocking) and closes again. An empty name,
// a missing or read-only file, a directory, a device and every other failure give false.
// Never fails and leaves no pending error code.
bool file_exists(std::string_view name);

// The stamp text of the watched file, from one probe open of it. A file that does not open
// gets "0" and the missing-file message, with `name` in full, on a line of its own. A time
// that cannot be read gives "0" too. A failed close of the opened file is the fatal stop.
common::ShortText file_stamp(const common::ShortText& name);

// Writes a line anew: `file_name`, ";", the stamp text, ";", `export_line`, CR LF. A failed
// write leaves its code pending and the rest of the line does nothing, so the caller checks
// once after it.
void write_watch_line(common::TextFile& temp, const WatchEntry& entry, const common::ShortText& stamp);

// Both lists closed, every file of the pass closed: puts vemtrax.tmp in the place of
// vemtrax.nx2 in one step, replacing it. A failure is the fatal stop and leaves both lists.
void replace_watch_list(common::TextFile& temp);

}  // namespace vemtrax
