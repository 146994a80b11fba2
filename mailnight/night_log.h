// SPDX-License-Identifier: MIT
// mailnight/night_log.h -- the night's log: one dated line per event on the standard output
// and, when NIGHT_LOG names a file, appended to it as well. Write failures are ignored: the
// log never stops a night.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/host.h"

namespace night {

enum class Level { info, notice, warning, failure };

struct NightLog {
    bool journal = false;                // each line starts with its priority "<3>" "<4>" "<5>" "<6>"
    host::Handle file = host::no_handle;  // NIGHT_LOG, open for appending
    std::string pending;                 // a child's line not yet ended
    std::string summary;                 // the lines for night.summary, each ended
};

// Sees whether the standard output is the journal. Opens `path` for appending ("" = none);
// the code of a failed open (the log then goes to the standard output only).
int open_log(NightLog& log, const std::string& path);
// Closes NIGHT_LOG and leaves the summary file (leave_summary).
void close_log(NightLog& log);

// The summary file of the night under a service: "" when STATE_DIRECTORY is not set.
std::string summary_file();
// Removes the summary file of an earlier night, so that a night killed before its end leaves
// none that a report could take for its own.
void forget_summary();
// Writes `lines` as the whole summary file, when there is one.
void leave_summary(std::string_view lines);

// "2026-12-25T02:30:00+01:00": the local time of `seconds` with its UTC offset.
std::string iso_stamp(std::int64_t seconds);

// "<stamp> <step>: <text>", the runner's own line.
void log_line(NightLog& log, Level level, std::string_view step, std::string_view text);
// Bytes a child wrote: every whole line becomes "<stamp> <step>| <line>", CRs dropped; an
// unfinished line waits for its end or for flush_child_output.
void log_child_output(NightLog& log, std::string_view step, std::string_view bytes);
void flush_child_output(NightLog& log, std::string_view step);

}  // namespace night
