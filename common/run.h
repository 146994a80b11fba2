// SPDX-License-Identifier: MIT
// common/run.h -- how a tool runs: its command-line words, the console, the pending error
// code with check_io and io_result, the fatal stop, Ctrl-Break and the normal end.
#pragma once

#include <cstdint>
#include <string_view>

#include "common/short_text.h"
#include "platform/usage.h"

namespace common {

// Once, first thing in main: the host's streams, the Ctrl-Break watch and the watch for
// the system's requests to end the run (SIGTERM, SIGHUP), the command line. A command line
// that asks for the tool's usage or version is answered from `about` and ends the run there.
void start_run(int argc, char** argv, const usage::Usage& about);

// The n-th word (n >= 1) of the command line: runs of characters above code 32.
ShortText command_word(int n);

// The console. Each write shows at once, or collects in the console's buffer after
// collect_console (common/console.h), and then acts on a pending Ctrl-Break.
void console_text(std::string_view text);
void console_line(std::string_view text);

// The pending error code: the one place that sets it.
void set_pending(std::uint16_t code);
std::uint16_t pending_code();
// Returns the pending error code and clears it.
std::uint16_t io_result();
// The fatal stop when an error code is pending: "Runtime error NNN at XXXX:XXXX." and CR LF
// on the standard output, exit status NNN. The location names the caller's source file and
// line (the compiler fills both in where the call is written).
void check_io(const char* file = __builtin_FILE(), unsigned line = __builtin_LINE());

// Normal end: acts on a pending Ctrl-Break, then exits with `status`.
[[noreturn]] void halt(int status);

}  // namespace common
