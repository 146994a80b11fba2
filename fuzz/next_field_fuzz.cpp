// SPDX-License-Identifier: MIT
// fuzz/next_field_fuzz.cpp -- the field cursor against the algorithm it follows, over any two
// texts of up to 255 characters and any sequence of resets and calls with any delimiter,
// switching texts without a reset too. Input: a count n, then n pairs (what, delimiter),
// then the two texts, split in the middle.
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/field_cursor.h"
#include "fuzz/fuzz_check.h"

namespace {

// The cursor as described, position counted from 1.
struct Model {
    int position = 0;
    std::string next(std::string_view text, char delimiter) {
        std::string field;
        int length = static_cast<int>(text.size());
        if (position + 1 > length) return field;
        for (int i = position + 1;; ++i) {
            if (text[i - 1] == delimiter) {
                position = i;
                return field;
            }
            if (i == length) {
                position = length;
                return field + text[i - 1];
            }
            field += text[i - 1];
        }
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    if (size < 1) return 0;
    std::size_t calls = bytes[0] % 32;
    if (size < 1 + 2 * calls) return 0;
    std::string rest(reinterpret_cast<const char*>(bytes) + 1 + 2 * calls, size - 1 - 2 * calls);
    std::string texts[2] = {rest.substr(0, rest.size() / 2), rest.substr(rest.size() / 2)};
    common::ShortText shorts[2] = {common::short_text(texts[0]), common::short_text(texts[1])};
    for (std::string& t : texts) t = t.substr(0, common::short_text_limit);

    Model model;
    common::reset_fields();
    for (std::size_t k = 0; k < calls; ++k) {
        std::uint8_t what = bytes[1 + 2 * k] % 3;
        char delimiter = static_cast<char>(bytes[2 + 2 * k]);
        if (what == 2) {
            common::reset_fields();
            model.position = 0;
            continue;
        }
        common::ShortText field = common::next_field(shorts[what], delimiter);
        fuzz::require(common::view(field) == model.next(texts[what], delimiter), "next_field returns the field described");
        fuzz::require(common::field_cursor.position == model.position, "next_field leaves the cursor where described");
        fuzz::require(field.length <= shorts[what].length, "a field is never longer than its text");
    }
    return 0;
}
