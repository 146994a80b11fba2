// SPDX-License-Identifier: MIT
// purgox/field_scan.cpp -- the scan of one field.
#include "purgox/field_scan.h"

namespace purgox {

void reset_scan(FieldScan& scan) { scan.position = 0; }

void set_scan_delimiter(FieldScan& scan, char delimiter) { scan.delimiter = delimiter; }

std::string scan_field(FieldScan& scan, std::string_view text) {
    if (scan.position >= text.size()) return std::string();
    while (scan.position < text.size() && (text[scan.position] == ' ' || text[scan.position] == '\t'))
        ++scan.position;
    if (scan.position == text.size()) return std::string();
    // The first character counts once more than its share: after a delimiter that makes the
    // position the index just past the delimiter, after the end of text one past its length.
    std::size_t start = scan.position++;
    std::size_t end = text.find(scan.delimiter, start);
    if (end == std::string_view::npos) end = text.size();
    scan.position += end - start;
    return std::string(text.substr(start, end - start));
}

}  // namespace purgox
