// SPDX-License-Identifier: MIT
// tavex/main.cpp -- TAVEX: looks into every mail directory of TAVEX.NX2 for 2.msg and
// writes the import batch nximport.bat; with nothing to import, no batch is left behind.
// The batch is written as nximport.tmp and takes the name nximport.bat only once complete
// and on the disk, so that a reader never finds a part of a batch under that name.
#include "common/run.h"
#include "common/text_file.h"
#include "platform/usage.h"
#include "tavex/import_block.h"
#include "tavex/list_line.h"

using namespace common;

constexpr usage::Usage about{
    "tavex", "tavex [RECIPIENT]",
    "Writes the import batch nximport.bat for the mail directories of TAVEX.NX2 that hold 2.msg.",
    "  RECIPIENT  who gets the import report by mail; NULL leaves the mail line out\n"};

int main(int argc, char** argv) {
    start_run(argc, argv, about);
    TextFile list;
    TextFile batch;
    // One run at a time in a directory: a second one stops here with 5, touching nothing.
    list.run_lock = true;
    // A batch cut short would be run as if complete: an abnormal end before it is in place
    // removes it. So no failure leaves any of it behind, and it can go out in large blocks.
    batch.discard_unfinished = true;
    batch.durable = true;
    batch.large_blocks = true;
    tavex::LabelStems stems;

    open_read(list, "TAVEX.NX2");
    check_io();
    // Every run replaces the batch: the old one goes first (a read-only one stays: 5).
    erase_if_present("nximport.bat");
    check_io();
    open_create(batch, "nximport.tmp");
    check_io();
    write_line(batch, "@ECHO OFF");
    check_io();
    bool messages_found = false;
    console_line("TAVEX checking for imported msg files!");
    check_io();
    console_line("");
    check_io();

    for (;;) {
        bool end = at_end(list);
        check_io();
        if (end) break;
        ShortText line = read_line(list);
        check_io();
        tavex::ListLine parts = tavex::split_list_line(line);
        if (tavex::file_present(view(tavex::probe_name(parts.message_dir)))) {
            messages_found = true;
            tavex::write_import_block(batch, stems, parts.message_dir, parts.run_args, parts.target_name);
        }
    }

    ShortText recipient = command_word(1);
    if (view(recipient) != "NULL") {
        write_text(batch, "NORPAX SEND MAIL -t");
        write_text(batch, view(recipient));
        write_line(batch, " -sNorpax Import -xTAVEX.RPT");
        check_io();
    }
    write_line(batch, "DEL TAVEX.RPT");
    check_io();
    close_file(batch);
    check_io();
    close_file(list);
    check_io();
    if (messages_found) {
        replace_file(batch, "nximport.bat");
        check_io();
    } else {
        erase_file(batch);
        check_io();
        // The old batch's removal lasts through a power cut too.
        sync_directory_of("nximport.tmp");
        check_io();
    }
    halt(0);
}
