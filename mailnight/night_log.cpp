// SPDX-License-Identifier: MIT
// mailnight/night_log.cpp -- dated lines on the standard output and in NIGHT_LOG.
#include "mailnight/night_log.h"

#include <cstdio>

namespace night {
namespace {

// The mark tells the two sources of a line apart: ':' for the runner's own, '|' for a child's.
// Only `line` carries the journal's priority; `rest` is what the file and the summary get.
void emit(NightLog& log, Level level, std::string_view step, char mark, std::string_view text) {
    std::string line;
    if (log.journal)
        line = level == Level::failure ? "<3>" : level == Level::warning ? "<4>" : level == Level::notice ? "<5>" : "<6>";
    std::string rest = iso_stamp(host::now_seconds());
    rest.append(" ").append(step).push_back(mark);
    rest.append(" ").append(text).append(host::log_line_end());
    line += rest;
    host::output_write(line);
    // The file gets the same line without the journal's priority.
    if (log.file != host::no_handle) host::write(log.file, rest.data(), rest.size());
    // A child's line comes at info with '|', so it stays out of the summary even during a step
    // named "summary".
    if (level == Level::failure || (mark == ':' && step == "summary")) log.summary += rest;
}

}  // namespace

int open_log(NightLog& log, const std::string& path) {
    log.journal = host::output_is_journal();
    if (path.empty()) return 0;
    int code = host::open_update(path, log.file);
    // Only code 2 leads to a new file; any other code goes back to the caller, as the 150 that
    // take_lock words on its own.
    if (code == 2) code = host::open_create(path, log.file);
    if (code == 0) code = host::seek_end(log.file);
    // The file may be open though the seek failed; without the reset, emit would write to a closed
    // handle.
    if (code != 0 && log.file != host::no_handle) {
        host::close(log.file);
        log.file = host::no_handle;
    }
    return code;
}

void close_log(NightLog& log) {
    if (log.file != host::no_handle) host::close(log.file);
    log.file = host::no_handle;
    leave_summary(log.summary);
}

std::string summary_file() {
    bool present = false;
    std::string state = host::environment_value("STATE_DIRECTORY", present);
    // systemd lists every state directory of the unit, separated by ":"; the first is the night's.
    state = state.substr(0, state.find(':'));
    if (state.empty()) return std::string();
    return state + host::directory_separator() + "night.summary";
}

void forget_summary() {
    std::string name = summary_file();
    if (!name.empty()) host::erase(name);
}

void leave_summary(std::string_view lines) {
    std::string name = summary_file();
    if (name.empty()) return;
    host::Handle file;
    if (host::open_create(name, file) != 0) return;
    host::write(file, lines.data(), lines.size());
    host::close(file);
}

std::string iso_stamp(std::int64_t seconds) {
    host::LocalTime t = host::local_time(seconds);
    // The sign is printed apart, so the division works on a positive number: -210 minutes becomes
    // 210, then 3 and 30, and prints as "-03:30".
    int offset = t.utc_offset_minutes < 0 ? -t.utc_offset_minutes : t.utc_offset_minutes;
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d%c%02d:%02d", t.year, t.month, t.day, t.hour,
                  t.minute, t.second, t.utc_offset_minutes < 0 ? '-' : '+', offset / 60, offset % 60);
    return text;
}

void log_line(NightLog& log, Level level, std::string_view step, std::string_view text) {
    emit(log, level, step, ':', text);
}

// `pending` outlives the call, so a line may arrive in pieces: "ab\ncd" logs "ab" and keeps "cd",
// and a following "e\n" logs "cde".
void log_child_output(NightLog& log, std::string_view step, std::string_view bytes) {
    for (char c : bytes) {
        if (c == '\r') continue;
        if (c == '\n') {
            emit(log, Level::info, step, '|', log.pending);
            log.pending.clear();
        } else {
            log.pending += c;
        }
    }
}

// Output that ended with a newline leaves nothing pending, and the test keeps an empty line from
// being logged after it.
void flush_child_output(NightLog& log, std::string_view step) {
    if (!log.pending.empty()) emit(log, Level::info, step, '|', log.pending);
    log.pending.clear();
}

}  // namespace night
