// SPDX-License-Identifier: MIT
// tavex/label_stems.h -- the label stems of one import batch. A stem is the first 7
// characters of the target name, with every character but an ASCII letter, digit, "_" or
// "-" made "_", so that every command interpreter matches its labels. GOTO looks for its
// label from the top of the batch, so a stem that an earlier block already has (letter case
// ignored) would send the later block's jumps into the earlier block: such a stem gives up
// its last k characters for the smallest number n >= 2 of k digits that makes it new.
#pragma once

#include <cstdint>
#include <vector>

#include "common/short_text.h"

namespace tavex {

// A set of packed stems, open addressing; 0 marks a free slot.
struct StemSet {
    std::vector<std::uint64_t> keys;
    std::vector<std::uint32_t> values;  // beside each key; used by `numbered` only
    std::size_t used = 0;
};

struct LabelStems {
    StemSet given;     // every stem handed out so far in this batch
    StemSet numbered;  // for a stem that collided: the next number worth trying
};

// The stem for the next block, remembered so that no later block gets it again.
common::ShortText next_label_stem(LabelStems& stems, const common::ShortText& target_name);

}  // namespace tavex
