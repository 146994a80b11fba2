// tavex/main.cpp -- TAVEX: looks into every mail directory of TAVEX.NX2 for 2.msg and
// writes the import batch nximport.bat; with nothing to import, no batch is left behind.
#include "common/run.h"
#include "common/text_file.h"
#include "tavex/import_block.h"
#include "tavex/list_line.h"

using namespace common;

int main(int argc, char** argv) {
    start_run(argc, argv);
    TextFile list;
    TextFile batch;
    // A batch cut short would be run as if complete: an abnormal end before its close
    // removes it.
    batch.discard_unfinished = true;
    tavex::LabelStems stems;

    open_read(list, "TAVEX.NX2");
    check_io();
    open_create(batch, "nximport.bat");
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
    if (!messages_found) {
        erase_file(batch);
        check_io();
    }
    halt(0);
}
