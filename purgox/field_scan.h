// SPDX-License-Identifier: MIT
// purgox/field_scan.h -- PURGOX's own word and field splitting: the scan state and the scan
// of one text, used with a blank on the command tail and with ";" on each purge-list line.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace purgox {

// The scan state. It holds no text: each call of scan_field names the text it scans.
struct FieldScan {
    std::size_t position = 0;  // characters of the scanned text already consumed
    char delimiter = ' ';      // the character that ends a field
};

void reset_scan(FieldScan& scan);                         // position back to 0
void set_scan_delimiter(FieldScan& scan, char delimiter);

// The next field of `text`: blanks and tabs in front are passed over, then the field runs up
// to (not including) the next delimiter or the end of the text. After a delimiter the
// position is just past it; after the end of the text it is one past the text's length, so
// every further call gives empty text. Empty text, position unchanged, when the position is
// not below the length.
std::string scan_field(FieldScan& scan, std::string_view text);

}  // namespace purgox
