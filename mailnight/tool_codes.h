// SPDX-License-Identifier: MIT
// mailnight/tool_codes.h -- what a tool's exit status means, in a line for the morning's
// reader: the tools stop with "Runtime error NNN" and the status NNN.
#pragma once

#include <string>

namespace night {

// "Runtime error 002 means a file was not found" for a fatal stop's status; for 255 the
// stop by Ctrl-Break; for another status "status N".
std::string status_meaning(int status);

// The runner's line after a failed tool (logged under the tool's step, so "tavex: ..."): the meaning and the file it concerns, looked at in
// the installation `dir` (the current directory).
std::string tavex_explanation(int status, const std::string& dir);
std::string vemtrax_explanation(int status, const std::string& dir);

}  // namespace night
