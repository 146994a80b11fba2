// SPDX-License-Identifier: MIT
// mailnight/steps.h -- the steps of a night in their order, each a procedure on the Night.
// A step that ends the night (a refusal, nothing to import) writes the summary and ends the
// process itself.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "mailnight/night.h"

namespace night {

// The lock on mailnight.lck; the log opened. A night without the lock ends here.
void take_lock(Night& night);
// tavex, vemtrax and purgox, beside mailnight or on PATH; a missing one ends the night.
Tools find_tools(Night& night);
// What an earlier night left staged for its purge: finished or put back.
void recover(Night& night, const Tools& tools);
// The lines of TAVEX.NX2 judged: each line's directory where the batch reaches it, and the
// lines that the night cannot judge refused, each named in a warning.
void check_lines(Night& night);
// IMPORT.FLG of an earlier night stops the import and the purge.
void check_marker(Night& night, const Tools& tools);
void run_tavex(Night& night, const Tools& tools);
// The batch read, its programs found, the message files noted; returns the interpreter.
std::string run_checks(Night& night, const Tools& tools);
void run_batch(Night& night, const std::string& interpreter);
// Whether each directory of the batch may be purged.
void judge(Night& night);
void run_vemtrax(Night& night, const Tools& tools);
void purge(Night& night, const Tools& tools);
// Staged messages that remain go back; returns the count of messages removed.
std::size_t after_purge(Night& night);
// The summary of every directory and the night's end.
[[noreturn]] void summary(Night& night, std::size_t removed);

// The archive that block `n` of the plan has pkzip write, as the host names it.
std::string archive_path(const Night& night, std::size_t n);

// Counts and names the directories of TAVEX.NX2 that have no import block tonight. With
// `refused` (why the checks refused the night) one that holds 2.msg is kept for that reason.
void survey_listed(Night& night, std::string_view step, const std::string& why = "no 2.msg",
                   const std::string& refused = std::string());

std::string joined(const std::vector<std::string>& parts, std::string_view between);
// What stops the import of `plan`: a line for each program of it that is not in NIGHT_PATH,
// else one for the interpreter not on PATH; none when all are there. `interpreter` gets the
// interpreter's full path ("" when it is not found).
std::vector<std::string> missing_for_batch(const Night& night, const BatchPlan& plan, std::string& interpreter);

}  // namespace night
