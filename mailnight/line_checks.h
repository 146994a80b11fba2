// SPDX-License-Identifier: MIT
// mailnight/line_checks.h -- the lines of TAVEX.NX2 as tavex reads them, and the rules by
// which the night refuses a line it cannot judge: its directory is then neither imported
// nor purged.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host.h"

namespace night {

// tavex's limits: a list line is cut to 255 characters, a probe name "<dir>\2.msg" to 79.
constexpr std::size_t tavex_line_limit = 255;
constexpr std::size_t tavex_directory_limit = 79 - 6;

// One line of TAVEX.NX2 as tavex reads it.
struct ListLine {
    std::size_t number = 0;  // from 1
    std::string text;        // its first 255 characters
    std::string dos;         // field 1 less one trailing "\"
    std::string target;      // word 2 of field 2
    bool cut = false;        // the cut at 255 characters falls in its directory or its run arguments
};

// Every line up to the end of the text or a Ctrl-Z; a line ends at CR, LF or CR LF.
std::vector<ListLine> read_list_lines(std::string_view text);

// A line as the night judges it: the directory that tavex reads (the host's reading of the
// name) and the one that the batch reaches, each with its identity when it is there.
struct LineCheck {
    ListLine line;
    bool tavex_found = false, batch_found = false;
    host::FileIdentity tavex_id, batch_id;
    std::string refusal;  // why the night does not import the line; "" when it does
};

// Refuses each line that names a directory another line names too (by identity, in either
// reading), and each line whose target another line with another directory has (letter case
// ignored); a line refused already keeps its first reason.
void refuse_shared(std::vector<LineCheck>& lines);

// "TAVEX.NX2 line N (text)", the text cut for the log when it is long.
std::string line_name(const ListLine& line);

}  // namespace night
