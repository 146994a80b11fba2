// SPDX-License-Identifier: MIT
// purgox/console.h -- PURGOX's console: lines on the standard output, each ended with CR LF,
// so that a scheduler can redirect them to a file. A failed write is ignored.
#pragma once

#include <string>
#include <string_view>

namespace purgox {

void console_line(std::string_view text);

// The command line after the program name, without the blanks and tabs in front of it.
std::string command_tail(int argc, char** argv);

}  // namespace purgox
