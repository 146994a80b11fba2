// SPDX-License-Identifier: MIT
// fuzz/import_block_fuzz.cpp -- the import block writer: any three fields (any bytes, up to
// 255 each) give exactly 16 lines, each ended by CR LF, with no other CR or LF, so that a
// command interpreter sees the block's lines and no others. Input: the directory, the run
// arguments and the target name, separated by NUL bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/run.h"
#include "common/text_file.h"
#include "fuzz/fuzz_check.h"
#include "tavex/import_block.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(bytes), size);
    std::string_view fields[3];
    for (std::string_view& field : fields) {
        std::size_t cut = input.find('\0');
        field = input.substr(0, cut);
        input = cut == std::string_view::npos ? std::string_view() : input.substr(cut + 1);
    }

    const std::string& name = fuzz::scratch_file();
    common::TextFile batch;
    common::open_create(batch, name);
    fuzz::require(common::io_result() == 0, "the scratch batch opens");
    tavex::LabelStems stems;
    tavex::write_import_block(batch, stems, common::short_text(fields[0]), common::short_text(fields[1]),
                              common::short_text(fields[2]));
    common::close_file(batch);
    fuzz::require(common::io_result() == 0, "the block is written");

    std::string text = fuzz::get(name);
    std::vector<std::string_view> lines;
    std::string_view rest = text;
    while (!rest.empty()) {
        std::size_t end = rest.find_first_of("\r\n");
        fuzz::require(end != std::string_view::npos, "the block ends with a line end");
        fuzz::require(rest.substr(end, 2) == "\r\n", "every CR or LF is part of a CR LF");
        lines.push_back(rest.substr(0, end));
        rest.remove_prefix(end + 2);
    }
    fuzz::require(lines.size() == 16, "a block has 16 lines");
    fuzz::require(lines[0].starts_with("NORPAX "), "line 1 runs NORPAX");
    fuzz::require(lines[15].empty(), "line 16 is empty");
    fuzz::require(lines[6].starts_with(":") && lines[6].ends_with("A"), "line 7 is label A");
    fuzz::require(lines[1] == "IF ERRORLEVEL 3 GOTO " + std::string(lines[6].substr(1)), "line 2 jumps to label A");
    return 0;
}
