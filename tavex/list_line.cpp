// SPDX-License-Identifier: MIT
// tavex/list_line.cpp -- splitting a directory-list line, and the presence probe.
#include "tavex/list_line.h"

#include <algorithm>

#include "common/field_cursor.h"
#include "common/text_file.h"
#include "platform/host.h"

namespace tavex {

using common::ShortText;

// For example, "C:\MAIL\;-i BOX" gives the directory "C:\MAIL", the arguments "-i BOX" and the
// target "BOX".
ListLine split_list_line(const ShortText& line) {
    ListLine parts;
    common::reset_fields();
    parts.message_dir = common::next_field(line, ';');
    parts.run_args = common::next_field(line, ';');
    // The length test comes first, since an empty directory has no last character to look at.
    if (parts.message_dir.length > 0 && parts.message_dir.chars[parts.message_dir.length - 1] == '\\')
        --parts.message_dir.length;
    // The cursor still stands inside the line; splitting run_args has to start from its beginning.
    common::reset_fields();
    // Called only to move the cursor past word 1.
    common::next_field(parts.run_args, ' ');
    parts.target_name = common::next_field(parts.run_args, ' ');
    return parts;
}

ShortText probe_name(const ShortText& message_dir) {
    ShortText name = message_dir;
    common::append(name, "\\2.msg");
    return name;
}

// Any nonzero search code counts as absent, so the caller cannot tell a failed search from a
// missing file.
bool file_present(std::string_view path) {
    host::Search search;
    host::Entry entry;
    bool found = host::find_first(path.substr(0, std::min(path.size(), common::name_limit)),
                                  host::attribute::archive, search, entry) == 0;
    host::find_close(search);
    return found;
}

}  // namespace tavex
