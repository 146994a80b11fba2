// SPDX-License-Identifier: MIT
// purgox/main.cpp -- PURGOX: unless a file matches the busy marker, removes the *.MSG files of
// every directory named in the purge list, one console line per list line. Failures are
// never reported, and the exit status is always 0.
#include <string>

#include "platform/host.h"
#include "platform/usage.h"
#include "purgox/console.h"
#include "purgox/field_scan.h"
#include "purgox/purge_list.h"
#include "purgox/removal.h"

constexpr usage::Usage about{
    "purgox", "purgox PURGE-LIST BUSY-MARKER",
    "Removes the *.MSG files of every directory of PURGE-LIST, unless a file matches BUSY-MARKER.",
    "  PURGE-LIST   the list of directories, in the line form of TAVEX.NX2\n"
    "  BUSY-MARKER  a file name, wildcards * and ? allowed: while one matches, nothing is removed\n"};

int main(int argc, char** argv) {
    using namespace purgox;
    host::start();
    usage::answer_about_self(host::command_tail(argc, argv), about);
    std::string tail = command_tail(argc, argv);
    FieldScan scan;

    reset_scan(scan);
    set_scan_delimiter(scan, ' ');
    std::string list_name = scan_field(scan, tail);
    std::string busy_marker = scan_field(scan, tail);

    if (any_file_matches(busy_marker)) {
        console_line("System importing files now, cannot delete *.msg's");
        host::exit_process(0);
    }

    PurgeList list;
    open_purge_list(list, list_name);
    do {
        std::string line = read_purge_line(list);
        reset_scan(scan);
        set_scan_delimiter(scan, ';');
        std::string purge_dir = scan_field(scan, line);
        // An empty directory names no directory: nothing is removed, the line is still written.
        if (!purge_dir.empty()) remove_matching(delete_pattern(purge_dir));
        console_line("Deleting *.msg files in " + purge_dir);
    } while (!purge_list_at_end(list));
    close_purge_list(list);
    host::exit_process(0);
}
