// SPDX-License-Identifier: MIT
// common/field_cursor.cpp -- the field cursor shared by every text a tool splits.
#include "common/field_cursor.h"

#include <cstring>

namespace common {

FieldCursor field_cursor;

void reset_fields() { field_cursor.position = 0; }

ShortText next_field(const ShortText& text, char delimiter) {
    ShortText field;
    int length = text.length;
    int start = field_cursor.position;  // the field begins at the character after it
    if (start < 0 || start + 1 > length) return field;
    const char* from = text.chars + start;
    std::size_t rest = static_cast<std::size_t>(length - start);
    const void* stop = std::memchr(from, delimiter, rest);
    if (stop) {
        // The delimiter closes the field and belongs to none; the cursor rests on it.
        std::size_t n = static_cast<std::size_t>(static_cast<const char*>(stop) - from);
        std::memcpy(field.chars, from, n);
        field.length = static_cast<std::uint8_t>(n);
        field_cursor.position = static_cast<std::int16_t>(start + n + 1);
    } else {
        std::memcpy(field.chars, from, rest);
        field.length = static_cast<std::uint8_t>(rest);
        field_cursor.position = static_cast<std::int16_t>(length);
    }
    return field;
}

}  // namespace common
