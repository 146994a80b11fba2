// common/short_text.cpp -- storing and joining short texts.
#include "common/short_text.h"

#include <algorithm>
#include <cstring>

namespace common {

void assign(ShortText& text, std::string_view value) {
    std::size_t n = std::min(value.size(), short_text_limit);
    std::memcpy(text.chars, value.data(), n);
    text.length = static_cast<std::uint8_t>(n);
}

void append(ShortText& text, std::string_view value) {
    std::size_t n = std::min(value.size(), short_text_limit - text.length);
    std::memcpy(text.chars + text.length, value.data(), n);
    text.length = static_cast<std::uint8_t>(text.length + n);
}

}  // namespace common
