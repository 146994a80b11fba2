// SPDX-License-Identifier: MIT
// vemtrax/update_pass.cpp -- the update pass: every listed file gets its current stamp in
// the new watch list; nothing is exported.
#include "common/console.h"
#include "common/run.h"
#include "common/text_file.h"
#include "vemtrax/passes.h"
#include "vemtrax/watch_list.h"

namespace vemtrax {

using namespace common;

void update_pass() {
    TextFile list;
    TextFile temp;
    // One pass at a time in a directory: a second one stops at the list with 5.
    list.run_lock = true;
    temp.durable = true;
    // The new list takes the list's name only whole and is read by no one before: after a
    // stop the next pass writes it anew. So it goes out in large blocks.
    temp.large_blocks = true;

    console_text("Working ");
    check_io();
    open_read(list, list_name);
    check_io();
    open_create(temp, temp_name);
    check_io();

    // Every list has at least one line: the end is tested after the line is handled.
    for (;;) {
        console_text(".");
        check_io();
        ShortText line = read_line(list);
        check_io();
        WatchEntry entry = split_watch_line(line);
        ShortText stamp = file_stamp(entry.file_name);
        write_watch_line(temp, entry, stamp);
        check_io();
        bool end = at_end(list);
        check_io();
        if (end) break;
    }
    console_line("");
    check_io();
    // The progress line is complete: it shows before the files are flushed and the list is
    // replaced, which may take long, and which a kill may cut short.
    console_show();

    close_file(list);
    check_io();
    close_file(temp);
    check_io();
    replace_watch_list(temp);
    halt(0);
}

}  // namespace vemtrax
