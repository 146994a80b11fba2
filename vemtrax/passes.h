// SPDX-License-Identifier: MIT
// vemtrax/passes.h -- the two passes over the watch list. Each ends the program with exit
// status 0, or with the fatal stop when a file operation fails.
#pragma once

namespace vemtrax {

// Records the current stamp of every listed file; exports nothing.
[[noreturn]] void update_pass();

// Appends the export line of every file whose stamp changed to export.nx2 and records the
// new stamps; unchanged lines are kept as read.
[[noreturn]] void export_pass();

}  // namespace vemtrax
