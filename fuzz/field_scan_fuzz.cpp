// SPDX-License-Identifier: MIT
// fuzz/field_scan_fuzz.cpp -- PURGOX's FieldScan against the steps it follows, over any text
// (no length limit) and any sequence of resets, delimiter changes and scans. Input: a count
// n, then n pairs (what, character), then the text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_check.h"
#include "purgox/field_scan.h"

namespace {

// The expected result of a scan, worked out on its own. With ',' on "ab,c" the first scan gives
// "ab" and position 3, the second "c" and position 5, one past the text.
struct Model {
    std::size_t position = 0;
    char delimiter = ' ';
    std::string scan(std::string_view text) {
        if (text.empty() || position >= text.size()) return {};
        while (position < text.size() && (text[position] == ' ' || text[position] == '\t')) ++position;
        // Only blanks were left: the position stays at the text's size, not one past it.
        if (position >= text.size()) return {};
        std::size_t start = position;
        ++position;
        std::size_t end = start;
        while (end < text.size() && text[end] != delimiter) ++end;
        // One is already added, so this lands just past the delimiter; a delimiter at the start
        // gives an empty field and still moves on by one.
        position += end - start;
        return std::string(text.substr(start, end - start));
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    if (size < 1) return 0;
    std::size_t steps = bytes[0] % 32;
    // Without this test the text length below would wrap around.
    if (size < 1 + 2 * steps) return 0;
    std::string text(reinterpret_cast<const char*>(bytes) + 1 + 2 * steps, size - 1 - 2 * steps);
    Model model;
    purgox::FieldScan scan;
    purgox::reset_scan(scan);
    purgox::set_scan_delimiter(scan, ' ');
    for (std::size_t k = 0; k < steps; ++k) {
        // Both 2 and 3 scan, so half of the values do.
        std::uint8_t what = bytes[1 + 2 * k] % 4;
        char c = static_cast<char>(bytes[2 + 2 * k]);
        if (what == 0) {
            purgox::reset_scan(scan);
            // The delimiter stays: a reset touches the position alone.
            model.position = 0;
        } else if (what == 1) {
            purgox::set_scan_delimiter(scan, c);
            model.delimiter = c;
        } else {
            std::string field = purgox::scan_field(scan, text);
            fuzz::require(field == model.scan(text), "scan_field returns the field described");
            fuzz::require(scan.position == model.position, "scan_field leaves the position where described");
            fuzz::require(scan.position <= text.size() + 1, "the position stays within one past the text");
        }
    }
    return 0;
}
