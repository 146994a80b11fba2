// SPDX-License-Identifier: MIT
// platform/usage.h -- what a program tells about itself. When the whole command tail is
// exactly "--help" (on Windows also "/?") or "--version", the program writes its usage, or
// its name and the package's version, to the standard output and ends with status 0 before
// it touches any file. Every other tail, "--HELP" and "-h" included, keeps its meaning.
#pragma once

#include <string_view>

namespace usage {

struct Usage {
    std::string_view program;   // the installed name, "tavex"
    std::string_view synopsis;  // "tavex [RECIPIENT]"
    std::string_view summary;   // one line: what a run does
    std::string_view words;     // one line per word, each ended by "\n"
};

// Answers a tail that asks for the usage or the version and ends the process with status 0;
// returns at once for any other tail. The lines end with CR LF, as all the tools' lines do.
// The usage closes with where the program's manual page and mailtidy(7) are read.
void answer_about_self(std::string_view tail, const Usage& about);

}  // namespace usage
