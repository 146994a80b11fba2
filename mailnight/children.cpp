// SPDX-License-Identifier: MIT
// mailnight/children.cpp -- finding programs and running the night's children.
#include "mailnight/children.h"

#include "mailnight/settings.h"

namespace night {
namespace {

bool has_directory_part(std::string_view name) { return name.find_first_of("/\\") != std::string_view::npos; }

// For a program right below the root, "/x", this gives "", and the "/" that find_tool adds makes
// it the root again.
std::string directory_of(const std::string& path) {
    std::size_t cut = path.find_last_of("/\\");
    return cut == std::string::npos ? std::string(".") : path.substr(0, cut);
}

// The dot is looked for after the last separator, so "tools.d/pkzip" still gets the suffix and
// "pkzip.exe" does not. Without a separator npos + 1 wraps to 0 and the whole name is searched.
std::string with_suffix(std::string_view name) {
    std::string_view suffix = host::program_suffix();
    std::string program(name);
    if (!suffix.empty() && program.find('.', program.find_last_of("/\\") + 1) == std::string::npos) program += suffix;
    return program;
}

void log_outcome_code(Night& night, std::string_view step, const std::string& program, int code) {
    log_line(night.log, Level::failure, step,
             program + " could not be started (" + (code == 2 || code == 3 ? "not found" : "code " + std::to_string(code)) +
                 ")");
}

}  // namespace

std::string find_on_path(std::string_view name) {
    std::string program = with_suffix(name);
    // A name with a directory part is tried in that one place; PATH is no fallback for it.
    if (has_directory_part(program)) return host::is_program_file(program) ? host::absolute_path(program) : "";
    bool present = false;
    for (const std::string& dir : split_list(host::environment_value("PATH", present), host::path_list_separator())) {
        std::string candidate = dir + "/" + program;
        if (host::is_program_file(candidate)) return host::absolute_path(candidate);
    }
    return std::string();
}

std::string find_tool(std::string_view name) {
    std::string own = host::own_program_path();
    if (!own.empty()) {
        std::string beside = directory_of(own) + "/" + with_suffix(name);
        if (host::is_program_file(beside)) return beside;
    }
    return find_on_path(name);
}

Outcome run_child(Night& night, std::string_view step, const std::vector<std::string>& words,
                  const std::string& directory, const std::vector<std::string>& environment,
                  std::int64_t time_limit, const std::vector<host::Handle>& directories) {
    Outcome outcome;
    host::ChildCommand command{words, directory, environment, directories};
    host::Child child;
    outcome.code = host::start_child(command, child);
    // The status stays 0 here as after a good run, so callers have to look at the code first.
    if (outcome.code != 0) {
        log_outcome_code(night, step, words.empty() ? std::string() : words[0], outcome.code);
        return outcome;
    }
    // 0 stands for no deadline; a limit of 90 seconds ends 90000 ms from now.
    const std::uint64_t deadline = time_limit > 0 ? host::clock_ms() + static_cast<std::uint64_t>(time_limit) * 1000u : 0;
    std::string bytes;
    bool stopped = false;
    // Both are needed: a child that has exited may have left output that is not read yet.
    while (!(child.exited && child.drained)) {
        // The wait for output is short, so that a stop that came just before it is seen soon.
        if (host::stop_requested()) {
            // The stop is looked at before the deadline, so when both are due the night ends as
            // stopped and timed_out stays false.
            stopped = true;
            break;
        }
        if (deadline != 0 && host::clock_ms() >= deadline) {
            outcome.timed_out = true;
            break;
        }
        bytes.clear();
        host::read_child(child, 100, bytes);
        log_child_output(night.log, step, bytes);
    }
    if (stopped || outcome.timed_out) {
        host::end_child_group(child);
        // What the group wrote before its end still goes to the log.
        while (!child.drained) {
            bytes.clear();
            host::read_child(child, 0, bytes);
            log_child_output(night.log, step, bytes);
        }
    }
    flush_child_output(night.log, step);
    outcome.status = child.status;
    host::close_child(child);
    if (stopped) {
        // The server goes first because act_on_stop ends the night, and nothing after it would
        // run.
        end_wine_server(night);
        act_on_stop(night);
    }
    return outcome;
}

// The children are started here directly, not through run_child: that would see the stop still
// pending, end the command at once and call this function again.
void end_wine_server(Night& night) {
    if (!night.under_wine || night.wineserver.empty()) return;
    // -k asks the server to end; -w waits until it has, so that the next night's Wine never
    // meets a server on its way out.
    for (const char* word : {"-k", "-w"}) {
        host::ChildCommand command{{night.wineserver, word}, std::string(), {"WINEPREFIX=" + night.settings.wineprefix}, {}};
        host::Child child;
        // When the first command cannot be started, the wait with -w is not tried either.
        if (host::start_child(command, child) != 0) return;
        std::string bytes;
        // Bounded: a server that does not go within the wait is left to the next night's.
        for (int rounds = 0; rounds < 300 && !(child.exited && child.drained); ++rounds) {
            bytes.clear();
            host::read_child(child, 100, bytes);
            log_child_output(night.log, "wine", bytes);
        }
        // The rounds may run out with the command still running; it is ended before its handle is
        // closed.
        if (!child.exited) host::end_child_group(child);
        flush_child_output(night.log, "wine");
        host::close_child(child);
    }
}

}  // namespace night
