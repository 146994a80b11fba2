// SPDX-License-Identifier: MIT
// tavex/import_block.cpp -- writing one import block.
#include "tavex/import_block.h"

#include <charconv>

#include "common/run.h"
#include "platform/host.h"

namespace tavex {

using common::check_io;
using common::view;
using common::write_line;
using common::write_text;

common::ShortText date_stamp() {
    host::Date date = host::today();
    common::ShortText text;
    char* end = text.chars;
    for (int part : {date.day, date.month, date.year}) end = std::to_chars(end, text.chars + 16, part).ptr;
    text.length = static_cast<std::uint8_t>(end - text.chars);
    return text;
}

namespace {

// Command interpreters end a batch line at a lone LF or CR too, so such a character in a
// piece would start a line of its own. Lines read from the list hold neither, but the block
// keeps its lines whole for any piece: inside a line of the block each becomes a blank.
common::ShortText one_line(const common::ShortText& piece) {
    common::ShortText text = piece;
    for (std::size_t i = 0; i < text.length; ++i)
        if (text.chars[i] == '\r' || text.chars[i] == '\n') text.chars[i] = ' ';
    return text;
}

}  // namespace

void write_import_block(common::TextFile& batch, LabelStems& stems, const common::ShortText& message_dir,
                        const common::ShortText& run_args, const common::ShortText& target_name) {
    const common::ShortText stem_text = next_label_stem(stems, target_name);
    const std::string_view stem = view(stem_text);
    const common::ShortText dir_text = one_line(message_dir);
    const common::ShortText args_text = one_line(run_args);
    const common::ShortText target_text = one_line(target_name);
    const std::string_view dir = view(dir_text);
    const std::string_view target = view(target_text);

    // A line's pieces go out one after another; a failed write leaves the code pending and
    // the rest of the line does nothing, so one check after the line reports that line.
    write_text(batch, "NORPAX ");
    write_line(batch, view(args_text));
    check_io();
    write_text(batch, "IF ERRORLEVEL 3 GOTO ");
    write_text(batch, stem);
    write_line(batch, "A");
    check_io();
    write_text(batch, "IF ERRORLEVEL 2 GOTO ");
    write_text(batch, stem);
    write_line(batch, "A");
    check_io();
    write_text(batch, "IF ERRORLEVEL 1 GOTO ");
    write_text(batch, stem);
    write_line(batch, "B");
    check_io();
    write_text(batch, "IF ERRORLEVEL 0 GOTO ");
    write_text(batch, stem);
    write_line(batch, "C");
    check_io();
    write_text(batch, "GOTO ");
    write_text(batch, stem);
    write_line(batch, "D");
    check_io();
    write_text(batch, ":");
    write_text(batch, stem);
    write_line(batch, "A");
    check_io();
    write_text(batch, "Echo An error occured when importing to ");
    write_text(batch, target);
    write_line(batch, " >> TAVEX.RPT");
    check_io();
    write_line(batch, "Echo All *.msg files have been zipped into >> TAVEX.RPT");
    check_io();
    write_text(batch, "Echo ");
    write_text(batch, view(date_stamp()));
    write_line(batch, ".ZIP to avoid deletion. >> TAVEX.RPT");
    check_io();
    write_text(batch, "pkzip ");
    write_text(batch, dir);
    write_text(batch, "\\");
    write_text(batch, view(date_stamp()));
    write_text(batch, " ");
    write_text(batch, dir);
    write_line(batch, "\\*.msg");
    check_io();
    write_text(batch, "GOTO ");
    write_text(batch, stem);
    write_line(batch, "C");
    check_io();
    write_text(batch, ":");
    write_text(batch, stem);
    write_line(batch, "B");
    check_io();
    write_text(batch, "Echo TAVEX detected *.msg files in ");
    write_text(batch, target);
    write_line(batch, " but NORPAX imported 0 >> TAVEX.RPT");
    check_io();
    write_text(batch, ":");
    write_text(batch, stem);
    write_line(batch, "C");
    check_io();
    write_line(batch, "");
    check_io();
}

}  // namespace tavex
