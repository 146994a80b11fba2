// SPDX-License-Identifier: MIT
// common/console.h -- the console's own buffer. By default console text is written at once;
// a tool that writes much of it (a dot per list line) has it collect in a buffer of 4 KiB
// instead, which goes out in few writes with the same bytes in the same order.
#pragma once

#include <string_view>

namespace common {

// From now on console text collects in the buffer. It goes out when the buffer is full; at a
// console write once 50 ms have passed since console text last went out (so text after a
// quiet spell shows at once, and in a burst its oldest character waits at most 50 ms, as
// long as the writes go on); and at console_show.
void collect_console();

// Writes console text, or adds it to the buffer while collecting. Errors are ignored.
void console_put(std::string_view bytes);

// Whatever waits in the buffer goes out: before anything is written to the standard output
// and at every end of the run.
void console_show();

}  // namespace common
