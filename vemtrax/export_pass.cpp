// SPDX-License-Identifier: MIT
// vemtrax/export_pass.cpp -- the export pass: the export line of every file whose stamp
// changed goes to export.nx2 and its new stamp to the watch list; other lines stay as read.
#include "common/console.h"
#include "common/run.h"
#include "common/text_file.h"
#include "vemtrax/passes.h"
#include "vemtrax/watch_list.h"

namespace vemtrax {

using namespace common;

namespace {
constexpr std::string_view export_name = "export.nx2";
}

void export_pass() {
    TextFile list;
    TextFile temp;
    // One pass at a time in a directory: a second one stops at the list with 5.
    list.run_lock = true;
    TextFile exports;
    temp.durable = true;
    // The new list takes the list's name only whole and is read by no one before: after a
    // stop the next pass writes it anew. So it goes out in large blocks. The export file is
    // read in place, after a failure too: its blocks stay small.
    temp.large_blocks = true;
    exports.durable = true;

    console_text("Working ");
    check_io();
    open_read(list, list_name);
    check_io();
    open_create(temp, temp_name);
    check_io();
    // The export file stays at the end when it was there before or gets a line now. A
    // read-only one probes absent, and creating it anew then fails.
    bool keep_export = file_exists(export_name);
    if (keep_export) {
        open_append(exports, export_name);
        check_io();
    } else {
        // The probe also fails on a file that is there but did not open just now (a read
        // error, no free handle): only a file that is missing is created, so that lines
        // exported earlier are never emptied away. A read-only one fails here with 5.
        open_append(exports, export_name);
        if (pending_code() == 2) {
            io_result();
            open_create(exports, export_name);
        } else if (pending_code() == 0) {
            keep_export = true;
        }
        check_io();
    }
    // A line cut short by a run that was killed gets its end, so that no export line of
    // this pass is glued to it.
    complete_last_line(exports);
    check_io();

    // Every list has at least one line: the end is tested after the line is handled.
    for (;;) {
        console_text(".");
        check_io();
        ShortText line = read_line(list);
        check_io();
        WatchEntry entry = split_watch_line(line);
        ShortText current_stamp = file_stamp(entry.file_name);
        // Compared as text: another form of the same number is a change.
        if (view(entry.stored_stamp) != view(current_stamp)) {
            keep_export = true;
            write_line(exports, view(entry.export_line));
            check_io();
            write_watch_line(temp, entry, current_stamp);
            check_io();
        } else {
            write_line(temp, view(line));
            check_io();
        }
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
    close_file(exports);
    check_io();
    if (!keep_export) {
        erase_file(exports);
        check_io();
    }
    replace_watch_list(temp);
    halt(0);
}

}  // namespace vemtrax
