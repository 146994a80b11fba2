// SPDX-License-Identifier: MIT
// common/field_cursor.h -- splits list lines into fields at a one-character delimiter.
// Nothing here fails: a field that is not there comes back as empty text.
#pragma once

#include <cstdint>

#include "common/short_text.h"

namespace common {

struct FieldCursor {
    std::int16_t position = 0;  // where the previous field ended, counted from 1; 0 = none yet
};

// The one cursor of the run, shared by every text the tool splits.
extern FieldCursor field_cursor;

void reset_fields();
// The characters after the cursor up to the next delimiter (not included) or the end of the
// text; the cursor moves to that delimiter, or to the last character.
ShortText next_field(const ShortText& text, char delimiter);

}  // namespace common
