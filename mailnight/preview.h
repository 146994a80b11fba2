// SPDX-License-Identifier: MIT
// mailnight/preview.h -- the night's preview (--dry-run): tavex runs in a scratch copy of the
// installation's lists, and the log shows the batch, the directories it would import and the
// message files the purge would remove now. Nothing of the installation changes.
#pragma once

#include "mailnight/night.h"

namespace night {

// Ends the process: 0 when the preview ran, 3 when tavex is missing or failed, 4 when its
// batch is of another shape.
[[noreturn]] void preview(Night& night);

}  // namespace night
