// SPDX-License-Identifier: MIT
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

std::size_t slot_of(const StemSet& set, std::uint64_t key) {
    std::size_t mask = set.keys.size() - 1;
    std::size_t i = static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> 20) & mask;
    while (set.keys[i] != 0 && set.keys[i] != key) i = (i + 1) & mask;
    return i;
}

// The slot of `key`, or 0-keyed free slot where it would go; nullptr when the set is empty.
const std::uint64_t* find(const StemSet& set, std::uint64_t key, std::size_t& slot) {
    if (set.keys.empty()) return nullptr;
    slot = slot_of(set, key);
    return set.keys[slot] == key ? &set.keys[slot] : nullptr;
}

bool known(const StemSet& set, std::uint64_t key) {
    std::size_t slot;
    return find(set, key, slot) != nullptr;
}

void put(StemSet& set, std::uint64_t key, std::uint32_t value) {
    if (set.keys.empty() || (set.used + 1) * 2 > set.keys.size()) {
        StemSet old = std::move(set);
        set.keys.assign(old.keys.empty() ? 64 : old.keys.size() * 2, 0);
        set.values.assign(set.keys.size(), 0);
        set.used = old.used;
        for (std::size_t i = 0; i < old.keys.size(); ++i)
            if (old.keys[i] != 0) {
                std::size_t slot = slot_of(set, old.keys[i]);
                set.keys[slot] = old.keys[i];
                set.values[slot] = old.values[i];
            }
    }
    std::size_t slot = slot_of(set, key);
    if (set.keys[slot] == 0) ++set.used;
    set.keys[slot] = key;
    set.values[slot] = value;
}

}  // namespace

common::ShortText next_label_stem(LabelStems& stems, const common::ShortText& target_name) {
    common::ShortText stem;
    stem.length = static_cast<std::uint8_t>(target_name.length < stem_limit ? target_name.length : stem_limit);
    for (std::size_t i = 0; i < stem.length; ++i)
        stem.chars[i] = label_safe(target_name.chars[i]) ? target_name.chars[i] : '_';
    std::uint64_t key = pack(stem);
    if (known(stems.given, key)) {
        // Every number below the one remembered for this stem is taken already, so a list
        // of many equal names stays linear.
        std::uint64_t base = key;
        std::size_t slot = 0;
        std::uint32_t n = find(stems.numbered, base, slot) ? stems.numbered.values[slot] : 2;
        common::ShortText numbered;
        for (;; ++n) {
            char digits[12];
            std::size_t k = static_cast<std::size_t>(std::snprintf(digits, sizeof digits, "%u", n));
            std::size_t room = k < stem_limit ? stem_limit - k : 0;
            std::size_t keep = room < stem.length ? room : stem.length;
            common::assign(numbered, std::string_view(stem.chars, keep));
            common::append(numbered, std::string_view(digits, k));
            key = pack(numbered);
            if (!known(stems.given, key)) break;
        }
        put(stems.numbered, base, n + 1);
        stem = numbered;
    }
    put(stems.given, key, 0);
    return stem;
}

}  // namespace tavex
