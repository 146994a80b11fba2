// SPDX-License-Identifier: MIT
// common/short_text.cpp -- storing and joining short texts.
#include "common/short_text.h"

#include <algorithm>
#include <cstring>

namespace common {

// An empty view may have no data at all, and memcpy from a null pointer is undefined even
// for no characters: only non-empty values are copied.
void assign(ShortText& text, std::string_view value) {
    std::size_t n = std::min(value.size(), short_text_limit);
    if (n > 0) std::memcpy(text.chars, value.data(), n);
    text.length = static_cast<std::uint8_t>(n);
}

void append(ShortText& text, std::string_view value) {
    std::size_t n = std::min(value.size(), short_text_limit - text.length);
    if (n > 0) std::memcpy(text.chars + text.length, value.data(), n);
    text.length = static_cast<std::uint8_t>(text.length + n);
}

}  // namespace common
