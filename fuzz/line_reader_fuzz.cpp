// SPDX-License-Identifier: MIT
// fuzz/line_reader_fuzz.cpp -- the text-file line reader (read_line, at_end) and PURGOX's
// purge-list reader against a plain model of the line rules: a line ends at CR LF, a lone CR
// or a lone LF (LF CR is two line ends), the file at Ctrl-Z or its end; the text-file reader
// cuts lines to 255 characters and passes over the rest, the purge-list reader has no limit.
// An input that starts with 'P' is put behind a run of filler up to 300 short of the 64 KiB
// read block, so that its line ends and its Ctrl-Z fall across the edge of a block.
#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "common/run.h"
#include "common/text_file.h"
#include "fuzz/fuzz_check.h"
#include "purgox/purge_list.h"

namespace {

constexpr char cr = 13, lf = 10, ctrl_z = 26;

struct Model {
    std::string_view data;
    std::size_t pos = 0;
    bool at_end() const { return pos >= data.size() || data[pos] == ctrl_z; }
    // The next CR, LF or Ctrl-Z at or after `from`, or the end of the data.
    std::size_t stop(std::size_t from) const {
        std::size_t at = data.find_first_of(std::string_view("\r\n\x1a", 3), from);
        return at == std::string_view::npos ? data.size() : at;
    }
    std::string read_line(std::size_t limit) {
        std::size_t take = std::min(stop(pos) - pos, limit);
        std::string line(data.substr(pos, take));
        pos += take;
        // The rest of the line and its line end: an LF, or a CR and one LF right after it; a
        // Ctrl-Z stays.
        pos = stop(pos);
        if (pos < data.size() && data[pos] == lf) ++pos;
        else if (pos < data.size() && data[pos] == cr && ++pos < data.size() && data[pos] == lf) ++pos;
        return line;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    std::string data(reinterpret_cast<const char*>(bytes), size);
    if (size >= 2 && data[0] == 'P') {
        std::size_t short_of = static_cast<unsigned char>(data[1]) % 300;
        data = std::string(64 * 1024 - short_of, 'p') + data.substr(2);
    }
    const std::string& name = fuzz::scratch_file();
    fuzz::put(name, data);

    // The text-file reader, as the tools drive it: the end test before every line.
    Model model{data};
    common::TextFile file;
    common::open_read(file, name);
    fuzz::require(common::io_result() == 0, "the scratch file opens");
    for (int guard = 0;; ++guard) {
        fuzz::require(guard <= static_cast<int>(data.size()) + 1, "every line consumes something");
        bool end = common::at_end(file);
        fuzz::require(end == model.at_end(), "at_end agrees with the line rules");
        if (end) break;
        common::ShortText line = common::read_line(file);
        fuzz::require(common::view(line) == model.read_line(common::short_text_limit), "read_line agrees with the line rules");
        fuzz::require(common::io_result() == 0, "reading leaves no error");
    }
    // At the end, read_line gives empty text and consumes nothing.
    fuzz::require(common::read_line(file).length == 0 && common::at_end(file), "nothing is read past the end");
    common::close_file(file);
    fuzz::require(common::io_result() == 0, "the file closes");

    // The purge-list reader, as PURGOX drives it: the end test after every line.
    Model purge_model{data};
    purgox::PurgeList list;
    purgox::open_purge_list(list, name);
    for (;;) {
        fuzz::require(purgox::read_purge_line(list) == purge_model.read_line(std::string::npos),
                      "read_purge_line agrees with the line rules");
        bool end = purgox::purge_list_at_end(list);
        fuzz::require(end == purge_model.at_end(), "purge_list_at_end agrees with the line rules");
        if (end) break;
    }
    purgox::close_purge_list(list);
    return 0;
}
