// SPDX-License-Identifier: MIT
// mailnight/night.cpp -- the night's status, its files, its end and its stops.
#include "mailnight/night.h"

#include "mailnight/batch_plan.h"
#include "mailnight/staging.h"
#include "platform/host.h"

namespace night {
namespace {

// The runner's own files of a night, gone at its end whatever happened.
void remove_work_files() {
    erase_any_case(run_files_pattern);
    host::erase("mailnight.lst");
}

// The staged messages after a stop. Those of the purge step stay staged with mailnight.state,
// as a kill leaves them: they were judged imported or archived, and the next night finishes
// their purge (put back, they would be imported a second time). Any other staging goes back,
// and the state file goes once nothing of this night's is left staged. True when none stays.
bool return_staged(Night& night, std::string_view step) {
    bool none_left = true;
    for (Staging& staging : night.stagings) {
        if (step == "purge" && !staging.held) {
            none_left = false;
            continue;
        }
        // Judged imported, but its name given to something else: the night removes them itself.
        if (step == "purge" && staging.swapped && name_in_any_case("NOPURGE.FLG").empty()) purge_own(staging);
        PutBack back = put_back_own(staging);
        if (back.returned > 0)
            log_line(night.log, Level::warning, step,
                     std::to_string(back.returned) + " message files put back into " + staging.name);
        for (const std::string& name : back.stuck)
            log_line(night.log, Level::warning, step,
                     staging.staging_dir + "/" + name + " stays: " + staging.message_dir + " has a file of that name");
        none_left = none_left && (back.removed || back.moved_away);
    }
    // Without stagings of its own the night leaves an earlier night's state file as it is.
    if (none_left && !night.stagings.empty()) host::erase(std::string(state_name));
    return none_left;
}

}  // namespace

Directory new_directory(const std::string& dos) {
    Directory dir;
    dir.dos = dos;
    dir.path = host::native_name(dos);
    dir.key = directory_key(dos);
    return dir;
}

void say(Night& night, std::string_view step, std::string_view text) { log_line(night.log, Level::info, step, text); }
void warn(Night& night, std::string_view step, std::string_view text) { log_line(night.log, Level::warning, step, text); }
void complain(Night& night, std::string_view step, std::string_view text) { log_line(night.log, Level::failure, step, text); }

std::string in_installation(const Night& night, std::string_view name) {
    return night.dir + host::directory_separator() + std::string(name);
}

// Returns 0 or the first error code. After a failed read, text holds the part read so far, so
// callers must check the code before using it. With full chunks, a file of 20000 bytes arrives as
// 8192, 8192 and 3616, and the next read of 0 bytes ends the loop.
int read_whole_file(const std::string& name, std::string& text) {
    text.clear();
    host::Handle file;
    int code = host::open_read(name, file);
    if (code != 0) return code;
    char chunk[8192];
    for (;;) {
        std::size_t got = 0;
        code = host::read(file, chunk, sizeof chunk, got);
        if (code != 0 || got == 0) break;
        text.append(chunk, got);
    }
    host::close(file);
    return code;
}

int write_whole_file(const std::string& name, std::string_view text) {
    int code = host::erase(name);
    if (code != 0 && code != 2) return code;
    host::Handle file;
    code = host::open_create(name, file);
    if (code != 0) return code;
    // Only the night's own account writes the night's files, whatever the umask: the state
    // file in particular is obeyed only when no other account can write it.
    code = host::keep_from_others(file);
    if (code == 0) code = host::write(file, text.data(), text.size());
    if (code == 0) code = host::sync(file);
    int closed = host::close(file);
    if (code == 0) code = closed;
    if (code == 0) code = host::sync_directory(name);
    return code;
}

// Gives the first match as the directory search spells it, or an empty string when nothing matches
// or the search fails.
std::string name_in_any_case(const std::string& name) {
    host::Search search;
    host::Entry entry;
    std::string found;
    if (host::find_first(name, host::attribute::archive, search, entry) == 0) found = entry.name;
    host::find_close(search);
    return found;
}

std::vector<std::string> erase_any_case(const std::string& name) {
    std::vector<std::string> left;
    host::Search search;
    host::Entry entry;
    for (int code = host::find_first(name, host::attribute::archive, search, entry); code == 0;
         code = host::find_next(search, entry))
        if (host::remove_found(search, entry) != 0) left.push_back(entry.name);
    host::find_close(search);
    return left;
}

// The first failure wins: after fail with status 8, a later call with 12 changes neither status
// nor reason. Status 0 means no failure so far.
void fail(Night& night, int status, std::string_view reason) {
    if (night.status != 0) return;
    night.status = status;
    night.reason = reason;
}

void end_night(Night& night) {
    // A stop that came during the last step still ends the night by its signal.
    act_on_stop(night);
    remove_work_files();
    if (night.status == 0)
        log_line(night.log, Level::info, "summary", "night ends: every step ran through");
    else
        log_line(night.log, Level::failure, "summary",
                 "night ends with status " + std::to_string(night.status) + ": " + night.reason);
    close_log(night.log);
    host::exit_process(night.status);
}

void act_on_stop(Night& night) {
    if (!host::stop_requested()) return;
    bool all_back = return_staged(night, night.step);
    remove_work_files();
    std::string what = "during the step " + night.step;
    if (night.batch_started)
        what += "; IMPORT.FLG stays: check TAVEX.RPT, the mail program's log and the message directories, then remove " +
                in_installation(night, "IMPORT.FLG");
    else
        what += "; nothing was imported or purged";
    if (!all_back && night.step == "purge")
        what += "; the staged messages stay with mailnight.state: the next night finishes their purge";
    else if (!all_back)
        what += "; messages stay in a staging directory, which the next night puts back";
    log_line(night.log, Level::failure, night.step, "night stopped by " + host::stop_name() + ": " + what);
    close_log(night.log);
    host::exit_stopped();
}

}  // namespace night
