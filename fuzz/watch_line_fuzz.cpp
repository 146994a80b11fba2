// SPDX-License-Identifier: MIT
// fuzz/watch_line_fuzz.cpp -- a watch-list line round trip: any line as the line reader gives
// it (no CR, LF or Ctrl-Z, up to 255 characters), split into its three fields, written back as
// the passes write it (anew with a stamp, or as read) and read again, gives the same fields
// and the same line, whenever the line written anew fits in 255 characters. Input: four
// bytes of packed stamp, then the line.
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/run.h"
#include "common/text_file.h"
#include "fuzz/fuzz_check.h"
#include "vemtrax/watch_list.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    if (size < 4) return 0;
    std::uint32_t packed = static_cast<std::uint32_t>(bytes[0]) << 24 | static_cast<std::uint32_t>(bytes[1]) << 16 |
                           static_cast<std::uint32_t>(bytes[2]) << 8 | bytes[3];
    std::string_view read(reinterpret_cast<const char*>(bytes) + 4, size - 4);
    if (read.size() > common::short_text_limit || read.find_first_of("\r\n\x1a") != std::string_view::npos) return 0;

    common::ShortText line = common::short_text(read);
    vemtrax::WatchEntry entry = vemtrax::split_watch_line(line);
    common::ShortText stamp = vemtrax::stamp_text(packed);
    fuzz::require(stamp.length >= 1 && stamp.length <= 11, "a stamp text has 1 to 11 characters");

    const std::string& name = fuzz::scratch_file();
    common::TextFile out;
    common::open_create(out, name);
    common::write_text(out, common::view(entry.file_name));
    common::write_text(out, ";");
    common::write_text(out, common::view(stamp));
    common::write_text(out, ";");
    common::write_line(out, common::view(entry.export_line));
    common::write_line(out, common::view(line));
    common::close_file(out);
    fuzz::require(common::io_result() == 0, "both lines are written");

    common::TextFile in;
    common::open_read(in, name);
    common::ShortText anew = common::read_line(in);
    common::ShortText as_read = common::read_line(in);
    fuzz::require(common::at_end(in), "two lines were written, two are read");
    common::close_file(in);
    fuzz::require(common::io_result() == 0, "both lines are read");

    fuzz::require(common::view(as_read) == read, "a line written as read comes back the same");
    std::size_t written = entry.file_name.length + 1 + stamp.length + 1 + entry.export_line.length;
    if (written <= common::short_text_limit) {
        vemtrax::WatchEntry again = vemtrax::split_watch_line(anew);
        fuzz::require(common::view(again.file_name) == common::view(entry.file_name), "the file name comes back");
        fuzz::require(common::view(again.stored_stamp) == common::view(stamp), "the stamp comes back");
        fuzz::require(common::view(again.export_line) == common::view(entry.export_line), "the export line comes back");
    } else {
        fuzz::require(anew.length == common::short_text_limit, "a longer line is read as its first 255");
    }
    return 0;
}
