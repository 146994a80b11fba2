// SPDX-License-Identifier: MIT
// common/short_text.h -- the short text: at most 255 characters, kept in place, so that
// list lines and their fields cost no allocation. Longer values are cut, joins stop at 255.
#pragma once

#include <cstdint>
#include <string_view>

namespace common {

constexpr std::size_t short_text_limit = 255;

struct ShortText {
    std::uint8_t length = 0;
    char chars[short_text_limit];
};

// The text as a view; valid while the ShortText lives and is not changed.
inline std::string_view view(const ShortText& text) { return {text.chars, text.length}; }

// Stores the first 255 characters of `value`.
void assign(ShortText& text, std::string_view value);
// Appends as much of `value` as still fits in 255 characters.
void append(ShortText& text, std::string_view value);

inline ShortText short_text(std::string_view value) {
    ShortText text;
    assign(text, value);
    return text;
}

}  // namespace common
