// SPDX-License-Identifier: MIT
// platform/usage.cpp -- a program's usage and version, for the tails that ask for them.
#include "platform/usage.h"

#include <string>

#include "platform/host.h"

#ifndef MAILTIDY_VERSION
#error "MAILTIDY_VERSION is set by the build, from the project's version"
#endif

namespace usage {
namespace {

// The text with each "\n" written as CR LF.
void append_lines(std::string& out, std::string_view text) {
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
}

}  // namespace

void answer_about_self(std::string_view tail, const Usage& about) {
    std::string out;
    if (tail == "--version") {
        out.append(about.program).append(" (mailtidy) ").append(MAILTIDY_VERSION).append("\r\n");
    } else if (host::asks_for_usage(tail)) {
        out.append("Usage: ").append(about.synopsis).append("\r\n");
        out.append("       ").append(about.program).append(" --help | --version\r\n");
        append_lines(out, about.summary);
        out.append("\r\n");
        append_lines(out, about.words);
        out.append("Manual: ").append(host::manual_reference(about.program, 1));
        out.append("; the night of an installation: ").append(host::manual_reference("mailtidy", 7));
        out.append("\r\n");
    } else {
        return;
    }
    host::output_write(out);
    host::exit_process(0);
}

}  // namespace usage
