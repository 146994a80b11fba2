// SPDX-License-Identifier: MIT
// tavex/list_line.h -- one line of the directory list, split into the directory to probe,
// the arguments for NORPAX and the target name, and the probe for messages there.
#pragma once

#include <string_view>

#include "common/short_text.h"

namespace tavex {

struct ListLine {
    common::ShortText message_dir;  // field 1 without one trailing backslash
    common::ShortText run_args;     // field 2, unchanged
    common::ShortText target_name;  // word 2 of run_args (words split at blanks only)
};

// Splits with the shared field cursor: ";" twice on the line, then " " twice on run_args.
ListLine split_list_line(const common::ShortText& line);

// The probe name "<message_dir>\2.msg".
common::ShortText probe_name(const common::ShortText& message_dir);

// True when a search for `path` (its first 79 characters) finds an ordinary file: not
// hidden, not a directory; the last component without regard to letter case. Never fails.
bool file_present(std::string_view path);

}  // namespace tavex
