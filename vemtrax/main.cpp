// SPDX-License-Identifier: MIT
// vemtrax/main.cpp -- vemtrax: keeps the watch list vemtrax.nx2 of file stamps. The first
// letter of the command-line word picks the pass: U records the current stamps, E also
// exports the lines of the files that changed; any other word ends with status 1.
#include "common/console.h"
#include "common/run.h"
#include "platform/usage.h"
#include "vemtrax/passes.h"

using namespace common;

constexpr usage::Usage about{
    "vemtrax", "vemtrax U|E",
    "Keeps the watch list vemtrax.nx2 of file stamps; only the word's first letter counts.",
    "  U  records the current stamp of every watched file\n"
    "  E  appends the export line of every changed file to export.nx2 and records its stamp\n"};

int main(int argc, char** argv) {
    start_run(argc, argv, about);
    // A dot per list line and a line per missing file: the console text goes out in blocks.
    collect_console();
    console_line("");
    check_io();
    console_line("vemtrax 1.1");
    check_io();
    // The probe open mode needs no setting here: the probes always open with
    // host::open_probe, and the list files with the ordinary opens.

    ShortText mode = command_word(1);
    char letter = mode.length > 0 ? mode.chars[0] : '\0';
    if (letter == 'U' || letter == 'u') vemtrax::update_pass();
    if (letter == 'E' || letter == 'e') vemtrax::export_pass();
    halt(1);
}
