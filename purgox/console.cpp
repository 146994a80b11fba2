// SPDX-License-Identifier: MIT
// purgox/console.cpp -- the console line and the command tail.
#include "purgox/console.h"

#include "platform/host.h"

namespace purgox {

void console_line(std::string_view text) {
    // One write per line, so that a line reaches a log whole or not at all.
    std::string line(text);
    line += "\r\n";
    host::output_write(line);
}

std::string command_tail(int argc, char** argv) {
    std::string tail = host::command_tail(argc, argv);
    std::size_t first = tail.find_first_not_of(" \t");
    return first == std::string::npos ? std::string() : tail.substr(first);
}

}  // namespace purgox
