// tavex/label_stems.cpp -- plain, unique label stems for the blocks of one batch.
#include "tavex/label_stems.h"

#include <cstdio>

namespace tavex {
namespace {

constexpr std::size_t stem_limit = 7;

bool label_safe(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-';
}

// Each of up to 7 characters as a digit 1..38 of base 39, letters folded to one case, so
// that stems equal but for case pack alike and the empty stem is 1 (0 marks a free slot).
std::uint64_t pack(const common::ShortText& stem) {
    std::uint64_t value = 1;
    for (std::size_t i = 0; i < stem.length; ++i) {
        char c = stem.chars[i];
        unsigned digit = c >= 'a' && c <= 'z' ? 1u + static_cast<unsigned>(c - 'a')
                         : c >= 'A' && c <= 'Z' ? 1u + static_cast<unsigned>(c - 'A')
                         : c >= '0' && c <= '9' ? 27u + static_cast<unsigned>(c - '0')
                         : c == '_'             ? 37u
                                                : 38u;
        value = value * 39 + digit;
    }
    return value;
}

std::size_t slot_of(const LabelStems& stems, std::uint64_t key) {
    std::size_t mask = stems.slots.size() - 1;
    std::size_t i = static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> 20) & mask;
    while (stems.slots[i] != 0 && stems.slots[i] != key) i = (i + 1) & mask;
    return i;
}

bool known(const LabelStems& stems, std::uint64_t key) {
    return !stems.slots.empty() && stems.slots[slot_of(stems, key)] == key;
}

void remember(LabelStems& stems, std::uint64_t key) {
    if (stems.slots.empty() || (stems.used + 1) * 2 > stems.slots.size()) {
        std::vector<std::uint64_t> old = std::move(stems.slots);
        stems.slots.assign(old.empty() ? 64 : old.size() * 2, 0);
        for (std::uint64_t k : old)
            if (k != 0) stems.slots[slot_of(stems, k)] = k;
    }
    std::size_t i = slot_of(stems, key);
    if (stems.slots[i] == 0) {
        stems.slots[i] = key;
        ++stems.used;
    }
}

}  // namespace

common::ShortText next_label_stem(LabelStems& stems, const common::ShortText& target_name) {
    common::ShortText stem;
    stem.length = static_cast<std::uint8_t>(target_name.length < stem_limit ? target_name.length : stem_limit);
    for (std::size_t i = 0; i < stem.length; ++i)
        stem.chars[i] = label_safe(target_name.chars[i]) ? target_name.chars[i] : '_';
    std::uint64_t key = pack(stem);
    if (known(stems, key)) {
        common::ShortText numbered;
        for (unsigned n = 2;; ++n) {
            char digits[12];
            std::size_t k = static_cast<std::size_t>(std::snprintf(digits, sizeof digits, "%u", n));
            std::size_t room = k < stem_limit ? stem_limit - k : 0;
            std::size_t keep = room < stem.length ? room : stem.length;
            common::assign(numbered, std::string_view(stem.chars, keep));
            common::append(numbered, std::string_view(digits, k));
            key = pack(numbered);
            if (!known(stems, key)) break;
        }
        stem = numbered;
    }
    remember(stems, key);
    return stem;
}

}  // namespace tavex
