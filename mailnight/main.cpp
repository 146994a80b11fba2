// SPDX-License-Identifier: MIT
// mailnight/main.cpp -- one night of a mail installation: the lock, the recovery of an
// earlier night's staging, the busy marker, tavex, the checks before the import, the batch,
// the judgement of each directory, vemtrax e, the purge of what was imported or archived, the
// checks after it and the summary. Every step writes dated lines to the log.
#include <algorithm>
#include <string>
#include <vector>

#include "mailnight/batch_plan.h"
#include "mailnight/children.h"
#include "mailnight/judgement.h"
#include "mailnight/night.h"
#include "mailnight/preview.h"
#include "mailnight/staging.h"
#include "mailnight/tool_codes.h"
#include "platform/host.h"

#ifndef MAILTIDY_VERSION
#error "MAILTIDY_VERSION is set by the build, from the project's version"
#endif

using namespace night;

namespace {

struct Options {
    bool dry_run = false;
    std::string dir = ".";
};

// A message directory of the night: those of the batch's blocks and those of TAVEX.NX2.
struct Directory {
    // Used in log lines and in the list for purgox; file access goes through path.
    std::string dos;                    // as TAVEX.NX2 and the batch write it
    std::string path;                   // as the host names it
    std::string key;                    // directory_key(dos)
    // Indexes into both plan.blocks and markers.passed, from 0. Empty for a directory that
    // TAVEX.NX2 lists but the batch does not import; judge skips those.
    std::vector<std::size_t> blocks;    // its import blocks
    // Stands in for taken when a listing of one of the directory's imports is missing.
    std::vector<std::string> snapshot;  // its message files when the batch started
    // Purge moves these files and no others, so a message that came in after the import stays.
    std::vector<std::string> taken;     // those that each of its imports listed as it began
    bool exists = true;
    // Set by judge and taken back by purge if an old staging directory is in the way. It starts as
    // false, so a directory nobody judged is not purged.
    bool safe = false;
    std::string outcome;                // the summary's word for it
};

struct Tools {
    std::string tavex, vemtrax, purgox;
};

// The state that the steps share: run_checks adds the directories with import blocks,
// survey_listed the rest. Purge keeps pointers into this vector, so nothing may be added to it
// while purge runs.
std::vector<Directory> directories;
BatchPlan plan;
Markers markers;
bool batch_ran_through = false;

void say(Night& night, std::string_view step, std::string_view text) { log_line(night.log, Level::info, step, text); }
void warn(Night& night, std::string_view step, std::string_view text) { log_line(night.log, Level::warning, step, text); }
void complain(Night& night, std::string_view step, std::string_view text) { log_line(night.log, Level::failure, step, text); }

std::string usage_text() {
    std::string end(host::log_line_end());
    return "Usage: mailnight [--dry-run] [DIR]" + end + "       mailnight --help | --version" + end +
           "Runs one night of the mail installation in DIR (default: the current directory): tavex, the" + end +
           "import batch, vemtrax e and a purge of the messages that were imported or archived." + end +
           "  --dry-run  shows the batch and what the purge would remove; changes nothing" + end +
           "Manual: " + host::manual_reference("mailnight", 8) + end;
}

// For errors found before the lock is taken: the text goes to the console, as no log is open yet.
[[noreturn]] void usage_error(const std::string& text) {
    std::string line = "mailnight: " + text + std::string(host::log_line_end());
    host::console_write(line);
    host::exit_process(status_usage);
}

Options read_command_line(int argc, char** argv) {
    Options options;
    bool dir_given = false;
    // The two information options count only as the sole argument. Together with others they reach
    // the loop below and end as unknown options.
    if (argc == 2) {
        std::string only = argv[1];
        if (only == "--version") {
            host::output_write("mailnight (mailtidy) " MAILTIDY_VERSION + std::string(host::log_line_end()));
            host::exit_process(0);
        }
        if (host::asks_for_usage(only)) {
            host::output_write(usage_text());
            host::exit_process(0);
        }
    }
    for (int i = 1; i < argc; ++i) {
        std::string word = argv[i];
        if (word == "--dry-run") {
            options.dry_run = true;
        } else if (word.size() > 1 && word[0] == '-') {
            usage_error("unknown option " + word + " (mailnight [--dry-run] [DIR])");
        } else if (dir_given) {
            // A lone "-" is shorter than an option and is taken as a directory. The order of
            // option and directory does not matter.
            usage_error("more than one installation directory: " + options.dir + " and " + word);
        } else {
            options.dir = word;
            dir_given = true;
        }
    }
    return options;
}

// The installation becomes the current directory; the settings are read.
void enter_installation(Night& night, const Options& options) {
    // Comes before the rest because the later steps use relative names such as mailnight.lck and
    // TAVEX.NX2, which must mean the installation's files.
    if (!host::is_directory(options.dir) || host::change_directory(options.dir) != 0)
        usage_error(options.dir + " is not a directory");
    night.dir = host::absolute_path(".");
    std::string problem;
    if (read_settings(night.dir, night.settings, problem) != 0) usage_error(problem);
    const std::string& interpreter = night.settings.batch.empty() ? std::string() : night.settings.batch[0];
    // Without a separator npos + 1 is 0 and the whole name is compared. "/usr/bin/wine" gives
    // "wine"; "wine64" counts as Wine too.
    std::string base = interpreter.substr(interpreter.find_last_of("/\\") + 1);
    night.under_wine = base.starts_with("wine");
}

void take_lock(Night& night) {
    night.step = "lock";
    // This time is also the line between old and new archives: judge hands it to archive_problem.
    night.start = host::now_seconds();
    night.log.journal = host::output_is_journal();
    const std::string starts = "night starts in " + night.dir + " (mailnight " MAILTIDY_VERSION ")";
    host::Handle lock;
    // An existing lock file is opened as it is, and created just when it is not there (code 2).
    // Having the file is not yet having the lock; lock_run decides that.
    int code = host::open_update("mailnight.lck", lock);
    if (code == 2) code = host::open_create("mailnight.lck", lock);
    bool stale = false;
    if (code == 0) code = host::lock_run(lock, "mailnight.lck", stale);
    // A night that does not get the lock writes to no file, NIGHT_LOG included.
    if (code != 0) say(night, "lock", starts);
    // Code 5 means that another night holds the lock. It leaves with a status of its own, apart
    // from other lock errors, and changes nothing in the installation.
    if (code == 5) {
        complain(night, "lock", "another night holds the installation " + night.dir);
        fail(night, status_locked, "another night holds the installation");
        log_line(night.log, Level::failure, "summary", "night ends with status 75: another night holds the installation");
        host::exit_process(status_locked);
    }
    if (code != 0) {
        complain(night, "lock", "the lock " + in_installation(night, "mailnight.lck") + " cannot be taken (code " +
                                    std::to_string(code) + "): no night without it");
        log_line(night.log, Level::failure, "summary", "night ends with status 2: the lock cannot be taken");
        host::exit_process(status_usage);
    }
    // The lock's handle stays open to the end of the process; no child inherits it.
    code = open_log(night.log, night.settings.log);
    // Said after open_log, so that the opening line also reaches NIGHT_LOG. A log file that cannot
    // be opened is a warning and the night goes on.
    say(night, "lock", starts);
    if (code != 0)
        warn(night, "lock", "NIGHT_LOG " + night.settings.log + " cannot be opened (code " + std::to_string(code) +
                                "): the log goes to the standard output only");
    // The settings were read before there was a log, so their warnings come out here.
    for (const std::string& warning : night.settings.warnings) warn(night, "lock", warning);
}

// Looks for the three tools before it gives up, so one run names each missing one. It returns only
// with three paths found.
Tools find_tools(Night& night) {
    Tools tools{find_tool("tavex"), find_tool("vemtrax"), find_tool("purgox")};
    for (auto [name, path] : {std::pair<const char*, std::string*>{"tavex", &tools.tavex},
                              {"vemtrax", &tools.vemtrax},
                              {"purgox", &tools.purgox}}) {
        if (!path->empty()) continue;
        complain(night, "lock", std::string(name) + " is missing: neither beside mailnight nor on PATH");
        fail(night, status_tool, std::string(name) + " is missing");
    }
    if (night.status != 0) end_night(night);
    return tools;
}

std::vector<std::string> listed_in_tavex_list() {
    std::string text;
    // The result code is not looked at: with no text read, the list is simply empty.
    read_whole_file("TAVEX.NX2", text);
    return listed_directories(text);
}

// Messages that an earlier night moved aside and did not purge go back to their directories.
// Everything in a staging directory that mailnight.state names was judged imported or
// archived by the night that moved it there: that night's purge, cut short, is finished
// (putting those messages back would import them a second time, and a message of the same
// name that arrived since would keep them out for good). What purgox leaves goes back below.
void finish_earlier_purge(Night& night, const Tools& tools, const std::vector<std::string>& judged) {
    std::vector<std::string> stagings;
    std::string list;
    std::vector<std::size_t> before;
    for (const std::string& staging : judged) {
        // A directory named in the state file may be gone already, when its purge was completed
        // but the file stayed.
        if (!host::is_directory(staging)) continue;
        int code = 0;
        stagings.push_back(staging);
        // Kept at the same index as stagings; the two counts compared below belong together by
        // position.
        before.push_back(message_files(staging, code).size());
        list += staging + ";\r\n";
    }
    if (stagings.empty()) return;
    int code = write_whole_file("mailnight.lst", list);
    if (code != 0) {
        warn(night, "recover", "mailnight.lst cannot be written (code " + std::to_string(code) +
                                   "): the messages an earlier night set aside for its purge go back");
        // Returning here loses nothing: recover then puts the messages back from their staging
        // directories.
        return;
    }
    if (!name_in_any_case("NOPURGE.FLG").empty())
        warn(night, "recover", "NOPURGE.FLG is there: purgox removes nothing");
    // The outcome is not used. What purgox really did is found by counting the files again.
    run_child(night, "recover", {tools.purgox, "mailnight.lst", "NOPURGE.FLG"});
    host::erase("mailnight.lst");
    for (std::size_t i = 0; i < stagings.size(); ++i) {
        int listed = 0;
        std::size_t left = message_files(stagings[i], listed).size();
        // The counts are unsigned, so the comparison keeps a grown directory from wrapping round.
        // With 5 before and 2 left, 3 were removed.
        std::size_t removed = before[i] > left ? before[i] - left : 0;
        if (removed > 0)
            warn(night, "recover", "the purge of an earlier night, cut short, is finished: " + std::to_string(removed) +
                                       " imported or archived message files removed from " + stagings[i]);
    }
}

void recover(Night& night, const Tools& tools) {
    night.step = "recover";
    std::vector<std::string> stagings = read_state();
    // Must come before the loops below. It gets the stagings of the state file alone; one found
    // through TAVEX.NX2 was not recorded as judged, so its messages go back and are not purged.
    finish_earlier_purge(night, tools, stagings);
    for (const std::string& dos : listed_in_tavex_list()) {
        std::string staging = staging_dir_of(host::native_name(dos));
        if (host::is_directory(staging) && std::find(stagings.begin(), stagings.end(), staging) == stagings.end())
            stagings.push_back(staging);
    }
    bool all_back = true;
    for (const std::string& staging : stagings) {
        // Checked again because a directory from the state file may be gone by now.
        if (!host::is_directory(staging)) continue;
        PutBack back = put_back(staging);
        if (back.returned > 0)
            warn(night, "recover", "an earlier night left " + std::to_string(back.returned) +
                                       " message files in " + staging + ": put back into " + message_dir_of(staging));
        // put_back does not overwrite: two files of one name may be different messages, so an
        // operator has to compare them.
        for (const std::string& name : back.stuck)
            warn(night, "recover", staging + "/" + name + " stays: " + message_dir_of(staging) +
                                       " has a file of that name; compare them and move it by hand");
        all_back = all_back && back.removed;
    }
    // While a staging directory remains, the state file keeps naming it.
    if (all_back) host::erase(std::string(state_name));
}

// Counts and names the directories of TAVEX.NX2 that have no import block tonight.
void survey_listed(Night& night, std::string_view step, const std::string& why = "no 2.msg") {
    for (const std::string& dos : listed_in_tavex_list()) {
        std::string key = directory_key(dos);
        auto known = std::find_if(directories.begin(), directories.end(), [&](const Directory& d) { return d.key == key; });
        // Directories with import blocks must be in the list before this is called; otherwise they
        // would be reported here as not imported.
        if (known != directories.end()) continue;
        Directory dir{dos, host::native_name(dos), key, {}, {}, {}, true, false, {}};
        dir.exists = host::is_directory(dir.path);
        if (!dir.exists) {
            warn(night, step, dos + " is listed in TAVEX.NX2 but does not exist");
            dir.outcome = "missing";
        } else {
            int code = 0;
            std::size_t count = message_files(dir.path, code).size();
            // Three waiting messages and the default reason give "not imported (no 2.msg: 3
            // message files)".
            dir.outcome = "not imported (" + why + ": " + std::to_string(count) + " message files)";
            if (count > 0) warn(night, step, dos + ": not imported (" + why + "): " + std::to_string(count) + " message files stay");
        }
        directories.push_back(dir);
    }
}

// Runs on the normal way and also when the night stops early after a marker, a tavex failure or a
// failed check. A failure is recorded in the night's status but does not stop the steps after it.
void run_vemtrax(Night& night, const Tools& tools) {
    night.step = "vemtrax";
    act_on_stop(night);
    Outcome outcome = run_child(night, "vemtrax", {tools.vemtrax, "e"});
    if (outcome.code == 0 && outcome.status == 0) return;
    // When the program did not start, status is still 0, so the start code is the one to report.
    int status = outcome.code != 0 ? outcome.code : outcome.status;
    complain(night, "vemtrax", vemtrax_explanation(status, night.dir));
    fail(night, status_tool, "vemtrax failed with status " + std::to_string(status));
}

// Counts the message directories themselves at the time of the call; files that stayed in a
// staging directory are not included.
std::size_t messages_left() {
    std::size_t left = 0;
    for (const Directory& dir : directories) {
        int code = 0;
        if (dir.exists) left += message_files(dir.path, code).size();
    }
    return left;
}

// The common way out of a night that holds the lock and has its tools. It does not return, so
// callers need no return after it.
[[noreturn]] void summary(Night& night, std::size_t removed) {
    night.step = "summary";
    act_on_stop(night);
    for (const Directory& dir : directories) say(night, "summary", dir.dos + ": " + dir.outcome);
    say(night, "summary", "messages removed " + std::to_string(removed) + ", left " + std::to_string(messages_left()));
    end_night(night);
}

// IMPORT.FLG from an earlier night: nothing is imported or purged until an operator looked.
void check_marker(Night& night, const Tools& tools) {
    night.step = "marker";
    std::int64_t since = 0;
    // No time for the file means no marker, and the night goes on.
    if (host::last_write_seconds("IMPORT.FLG", since) != 0) return;
    complain(night, "marker", "IMPORT.FLG is there since " + iso_stamp(since) +
                                  ": an import or purge of an earlier night did not finish: check TAVEX.RPT, the mail "
                                  "program's log and the message directories, then remove " + in_installation(night, "IMPORT.FLG"));
    fail(night, status_marker, "IMPORT.FLG is there since " + iso_stamp(since) + ": no import and no purge");
    run_vemtrax(night, tools);
    // No directory has been added yet at this point, so the ones listed in TAVEX.NX2 get the
    // marker as their reason.
    survey_listed(night, "marker", "IMPORT.FLG stops the night");
    summary(night, 0);
}

void run_tavex(Night& night, const Tools& tools) {
    night.step = "tavex";
    act_on_stop(night);
    Outcome outcome = run_child(night, "tavex", {tools.tavex, night.settings.recipient});
    // One number stands for both kinds of failure: the start code if there is one, else tavex's
    // exit status.
    int status = outcome.code != 0 ? outcome.code : outcome.status;
    if (status != 0) {
        complain(night, "tavex", tavex_explanation(status, night.dir));
        fail(night, status_tool, "tavex failed with status " + std::to_string(status) + ": no import and no purge");
    } else if (std::uint64_t size; host::size_of("nximport.bat", size) != 0) {
        say(night, "tavex", "no listed directory holds 2.msg: nothing to import tonight");
    } else {
        // The one way on to the import: tavex succeeded and left a batch. A failure and a night
        // without a batch share the ending below, which does not return.
        return;
    }
    run_vemtrax(night, tools);
    survey_listed(night, "tavex", status != 0 ? "tavex failed" : "no 2.msg");
    summary(night, 0);
}

// The program `name` of the batch in one of the directories: NAME.EXE, .COM or .BAT, letter
// case ignored, as the interpreter looks for it.
bool in_night_path(const std::vector<std::string>& dirs, const std::string& name) {
    for (const std::string& dir : dirs)
        for (const char* suffix : {".EXE", ".COM", ".BAT"}) {
            host::Search search;
            host::Entry entry;
            // The suffix is added to the name as called, so pkzip is tried as pkzip.EXE, pkzip.COM
            // and pkzip.BAT. The search is closed before the result is used, found or not.
            bool found = host::find_first(dir + "/" + name + suffix, host::attribute::archive, search, entry) == 0;
            host::find_close(search);
            if (found) return true;
        }
    return false;
}

// The separator goes in front of a part once there is text: "a" and "b" with ";" give "a;b", with
// none at either end.
std::string joined(const std::vector<std::string>& parts, std::string_view between) {
    std::string text;
    for (const std::string& part : parts) text += (text.empty() ? "" : std::string(between)) + part;
    return text;
}

// The batch read, its programs found, the snapshot of the message files taken. A failure:
// no batch and no purge tonight.
std::string run_checks(Night& night, const Tools& tools) {
    night.step = "checks";
    act_on_stop(night);
    std::string text, problem;
    int code = read_whole_file("nximport.bat", text);
    std::string interpreter;
    std::vector<std::string> missing_programs;
    if (code != 0) {
        problem = "nximport.bat cannot be read (code " + std::to_string(code) + ")";
    } else if (!read_batch_plan(text, plan, problem)) {
        problem += ": a batch of another shape is not run";
    } else {
        std::string dirs = joined(night.settings.path, std::string(1, host::path_list_separator()));
        for (const std::string& program : called_programs(plan)) {
            if (in_night_path(night.settings.path, program)) continue;
            std::string line = program + " is not in NIGHT_PATH (" + dirs + ")";
            // problem keeps the first missing program for the night's status, while
            // missing_programs gathers them all for the log.
            if (problem.empty()) problem = line;
            missing_programs.push_back(line);
        }
        interpreter = night.settings.batch.empty() ? std::string() : find_on_path(night.settings.batch[0]);
        if (interpreter.empty() && problem.empty())
            problem = "the interpreter " + (night.settings.batch.empty() ? std::string("(NIGHT_BATCH is empty)")
                                                                         : night.settings.batch[0]) + " is not on PATH";
    }
    if (!problem.empty()) {
        // For the other failures the one problem takes the place of the list, so that the loop
        // below has a line to log.
        if (missing_programs.empty()) missing_programs.push_back(problem);
        for (const std::string& line : missing_programs) complain(night, "checks", line + ": no import and no purge tonight");
        fail(night, status_import, problem);
        for (const ImportBlock& block : plan.blocks) {
            std::string key = directory_key(block.message_dir);
            // Several blocks may import the same directory, so it is added once. This has to
            // happen before survey_listed, which would give it the wrong reason.
            if (std::none_of(directories.begin(), directories.end(), [&](const Directory& d) { return d.key == key; }))
                directories.push_back({block.message_dir, host::native_name(block.message_dir), key, {}, {}, {}, true, false,
                                       "kept (no import: " + problem + ")"});
        }
        run_vemtrax(night, tools);
        survey_listed(night, "checks");
        summary(night, 0);
    }
    if (night.under_wine) {
        // The server beside the interpreter is preferred, since it belongs to the same Wine
        // installation; one on PATH may be of another.
        std::string beside = interpreter.substr(0, interpreter.find_last_of("/\\") + 1) + "wineserver";
        night.wineserver = host::is_program_file(beside) ? beside : find_on_path("wineserver");
    }
    for (std::size_t n = 0; n < plan.blocks.size(); ++n) {
        const ImportBlock& block = plan.blocks[n];
        std::string key = directory_key(block.message_dir);
        auto dir = std::find_if(directories.begin(), directories.end(), [&](const Directory& d) { return d.key == key; });
        if (dir == directories.end()) {
            directories.push_back({block.message_dir, host::native_name(block.message_dir), key, {}, {}, {}, true, false, {}});
            // push_back may move the vector's elements and leave dir dangling, so the iterator is
            // taken anew.
            dir = directories.end() - 1;
            // Taken once per directory, before the batch starts. Later blocks of the same
            // directory add just their number.
            dir->snapshot = message_files(dir->path, code);
            say(night, "checks", block.message_dir + ": " + std::to_string(dir->snapshot.size()) + " message files to import");
        }
        dir->blocks.push_back(n);
    }
    return interpreter;
}

void run_batch(Night& night, const std::string& interpreter) {
    night.step = "batch";
    act_on_stop(night);
    // Markers of an earlier night would be read as tonight's.
    // Markers and listings of an earlier night would be read as tonight's.
    erase_any_case(run_files_pattern);
    // A marker file that survived the erasing would be judged as tonight's, so it counts as a
    // failure (code 5) and the batch does not start.
    int code = name_in_any_case(marker_file_name).empty() ? 0 : 5;
    std::string stamp = iso_stamp(night.start);
    if (code == 0) code = write_whole_file(run_batch_name, marked_batch(plan));
    // The last line of the copy deletes this file, so it has to exist by then.
    if (code == 0) code = write_whole_file(last_line_file_name, "");
    // The report's size before the batch marks where tonight's lines begin.
    std::uint64_t report_size = 0;
    if (host::size_of("TAVEX.RPT", report_size) != 0) report_size = 0;
    // Written last of the runner's files, so a failure in an earlier step leaves no marker behind,
    // and yet before the batch starts: if the night dies during the import, check_marker stops the
    // next one.
    if (code == 0) code = write_whole_file("IMPORT.FLG", "import of the night of " + stamp + "\r\n");
    if (code != 0) {
        complain(night, "batch", "the runner's files cannot be written in " + night.dir + " (code " +
                                     std::to_string(code) + "): no import and no purge tonight");
        fail(night, status_import, "the batch could not be prepared");
        return;
    }
    // From here on an unfinished import is possible. after_purge uses this to tell whether it must
    // ask the operator to look at IMPORT.FLG.
    night.batch_started = true;
    std::vector<std::string> words = night.settings.batch;
    // The list has a first word at this point: run_checks does not return with an empty
    // NIGHT_BATCH.
    words[0] = interpreter;
    words.push_back(run_batch_name);
    std::vector<std::string> environment = {"WINEPREFIX=" + night.settings.wineprefix,
                                            "WINEDEBUG=" + night.settings.winedebug};
    if (night.under_wine) {
        std::vector<std::string> dos_dirs;
        for (const std::string& dir : night.settings.path) {
            std::string full = host::absolute_path(dir);
            // Wine shows the host's root as drive Z: by default, so /srv/tools becomes
            // Z:\srv\tools. Wine adds the directories of WINEPATH to the search path that programs
            // inside it see.
            std::replace(full.begin(), full.end(), '/', '\\');
            dos_dirs.push_back("Z:" + full);
        }
        environment.push_back("WINEPATH=" + joined(dos_dirs, ";"));
    } else {
        bool present = false;
        std::string path = host::environment_value("PATH", present);
        std::string separator(1, host::path_list_separator());
        // NIGHT_PATH goes first, so its programs win over others of the same name on the host's
        // PATH. An empty PATH adds no separator.
        environment.push_back("PATH=" + joined(night.settings.path, separator) + (path.empty() ? "" : separator + path));
    }
    say(night, "batch", "running nximport.bat as " + std::string(run_batch_name) + ": " + joined(words, " "));
    Outcome outcome = run_child(night, "batch", words, std::string(), environment, night.settings.time_limit);
    // Also needed after a timeout, when run_child has ended the child's group but not the server.
    // It happens before the markers and listings are read.
    end_wine_server(night);

    std::string text;
    std::string marker_file = name_in_any_case(marker_file_name);
    if (!marker_file.empty()) read_whole_file(marker_file, text);
    // A marker file that is missing gives an empty text, and with it no verdict for any block and
    // no end.
    markers = read_markers(text, plan.blocks.size());
    // What each import took in: the files its directory held as it began, by the listing the
    // interpreter wrote just before; a message that came in before a later block began is
    // taken and purged with the others, one that came after is not.
    for (Directory& dir : directories) {
        std::vector<std::vector<std::string>> listings;
        bool all_listed = true;
        for (std::size_t n : dir.blocks) {
            // Blocks count from 0 here and from 1 in file names: index 0 has NIGHTRUN.1. Past
            // listed_blocks the name is empty and counts as a missing listing.
            std::string listing_file = n + 1 <= listed_blocks ? name_in_any_case("NIGHTRUN." + std::to_string(n + 1)) : "";
            std::string listing;
            all_listed = all_listed && !listing_file.empty() && read_whole_file(listing_file, listing) == 0;
            listings.push_back(listing_names(listing));
        }
        int listed_code = 0;
        // One missing listing sends the whole directory back to its snapshot. That was taken
        // before the batch, so a message that came in later is not in it and stays.
        dir.taken = all_listed ? listed_in_all(message_files(dir.path, listed_code), listings) : dir.snapshot;
    }
    std::string report;
    if (read_whole_file("TAVEX.RPT", report) == 0 && report.size() > report_size) {
        // If the report had 120 bytes before and has 300 now, the last 180 are tonight's and go to
        // the log.
        std::string added = report.substr(static_cast<std::size_t>(report_size));
        std::size_t start = 0;
        while (start < added.size()) {
            std::size_t end = added.find('\n', start);
            if (end == std::string::npos) end = added.size();
            std::string line = added.substr(start, end - start);
            line.erase(std::remove(line.begin(), line.end(), '\r'), line.end());
            say(night, "batch", "TAVEX.RPT: " + line);
            start = end + 1;
        }
    }
    std::size_t ended = 0;
    for (unsigned passed : markers.passed) ended += (passed & passed_c) ? 1 : 0;
    std::string how_far = std::to_string(ended) + " of " + std::to_string(plan.blocks.size()) +
                          " blocks ran to their end, " + (markers.end ? "the end marker written" : "no end marker");
    // The four conditions guard against different things: an interpreter may end with status 0
    // although the batch broke off, and the missing end marker is what shows it.
    batch_ran_through = outcome.code == 0 && !outcome.timed_out && outcome.status == 0 && markers.end;
    if (batch_ran_through) {
        // What the batch's own last line would have done.
        host::erase("TAVEX.RPT");
        say(night, "batch", "the batch ran through: " + how_far);
        return;
    }
    // The timeout is named first because the status of a child that was ended by force says
    // nothing about the batch.
    std::string why = outcome.timed_out ? "it ran past NIGHT_TIME_LIMIT (" + std::to_string(night.settings.time_limit) +
                                              " s) and was stopped"
                      : outcome.code != 0 ? "the interpreter could not be started (code " + std::to_string(outcome.code) + ")"
                                          : "the interpreter ended with status " + std::to_string(outcome.status);
    complain(night, "batch", "the batch did not run through: " + why + "; " + how_far +
                                 ": no purge; IMPORT.FLG stays");
    fail(night, status_import, "the batch did not run through: " + why);
}

void judge(Night& night) {
    night.step = "judgement";
    act_on_stop(night);
    for (Directory& dir : directories) {
        if (dir.blocks.empty()) continue;
        // Begins with the batch's result; a block can only take the permission away. One bad
        // import therefore keeps the messages of a directory that has several.
        dir.safe = batch_ran_through;
        std::string why;
        std::string archived;
        if (!batch_ran_through) why = night.batch_started ? "the batch did not run through" : "no import";
        for (std::size_t n : dir.blocks) {
            // Leaves at the first block that objects, so why names the first reason.
            if (!dir.safe) break;
            const ImportBlock& block = plan.blocks[n];
            switch (block_verdict(markers, n)) {
            case Verdict::imported: break;
            case Verdict::nothing_imported:
                dir.safe = false;
                why = "the mail program imported nothing (" + block.target + ")";
                break;
            case Verdict::no_verdict:
                dir.safe = false;
                why = "no verdict: the block of " + block.target + " did not run to its end";
                break;
            case Verdict::failed: {
                // A block for MAIL\SALES with the stamp 2512026 gives MAIL\SALES\2512026.ZIP. The
                // DOS name goes into the log, the host's name to archive_problem.
                std::string archive = block.message_dir + "\\" + block.stamp + ".ZIP";
                std::vector<std::string> present;
                int code = 0;
                std::vector<std::string> now = message_files(dir.path, code);
                for (const std::string& name : dir.taken)
                    if (std::binary_search(now.begin(), now.end(), name)) present.push_back(name);
                std::string problem = archive_problem(host::native_name(archive), night.start, present);
                if (problem.empty()) {
                    archived = archive;
                } else {
                    dir.safe = false;
                    why = "import failed and the archive " + archive + " " + problem;
                }
                break;
            }
            }
        }
        if (dir.safe) {
            dir.outcome = archived.empty() ? "imported" : "archived (" + archived + ")";
            say(night, "judgement", dir.dos + ": " + dir.outcome + ": its messages may be purged");
        } else {
            dir.outcome = "kept (" + why + ")";
            complain(night, "judgement", dir.dos + ": " + dir.outcome + ": not purged");
            // If the batch did not run through, run_batch has recorded that failure already, and
            // the kept directories follow from it.
            if (batch_ran_through) fail(night, status_needs_operator, "directory " + dir.dos + " kept: " + why);
        }
    }
    survey_listed(night, "judgement");
}

void purge(Night& night, const Tools& tools) {
    night.step = "purge";
    act_on_stop(night);
    std::vector<Directory*> safe;
    for (Directory& dir : directories)
        if (dir.safe) {
            // purgox is given whole staging directories, so old files in one would be purged along
            // with tonight's without having been judged tonight.
            if (host::is_directory(staging_dir_of(dir.path))) {
                dir.safe = false;
                dir.outcome = "kept (a staging directory of an earlier night is still there)";
                complain(night, "purge", dir.dos + ": " + staging_dir_of(dir.path) +
                                             " of an earlier night is still there: not purged");
                fail(night, status_needs_operator, "directory " + dir.dos + " kept: a staging directory remains");
                continue;
            }
            safe.push_back(&dir);
        }
    if (safe.empty()) {
        say(night, "purge", "no directory to purge");
        return;
    }
    // Stagings are added in the order of safe, and the loop below pairs the two by index.
    for (Directory* dir : safe) night.stagings.push_back({dir->path, staging_dir_of(dir->path), {}, dir->dos});
    // Written before the first message moves: if the night is cut short after that, recover finds
    // here which staging directories hold judged messages.
    int code = write_state(night.stagings);
    if (code != 0) {
        complain(night, "purge", "mailnight.state cannot be written (code " + std::to_string(code) + "): no purge tonight");
        fail(night, status_needs_operator, "mailnight.state cannot be written: no purge");
        // Nothing has been moved yet, so after_purge must find no staging to work on.
        night.stagings.clear();
        return;
    }
    std::string list;
    for (std::size_t i = 0; i < safe.size(); ++i) {
        Staging& staging = night.stagings[i];
        code = stage_messages(staging, safe[i]->taken);
        if (code != 0) {
            // The directory is read again to see which of the taken files are still in it; this
            // call overwrites code.
            std::vector<std::string> now = message_files(safe[i]->path, code);
            for (const std::string& name : safe[i]->taken)
                if (std::binary_search(now.begin(), now.end(), name)) ++staging.unmoved;
            warn(night, "purge", safe[i]->dos + ": " + std::to_string(staging.unmoved) +
                                     " message files could not be moved aside for the purge and stay");
        }
        // The list names the staging directory inside the message directory, so purgox does not
        // touch messages that arrive meanwhile.
        list += safe[i]->dos + "\\" + std::string(staging_name) + ";\r\n";
        act_on_stop(night);
    }
    code = write_whole_file("mailnight.lst", list);
    if (code != 0) {
        complain(night, "purge", "mailnight.lst cannot be written (code " + std::to_string(code) + "): no purge tonight");
        fail(night, status_needs_operator, "mailnight.lst cannot be written: no purge");
        // The messages are already set aside here; after_purge puts them back, because
        // night.stagings is still filled.
        return;
    }
    if (!name_in_any_case("NOPURGE.FLG").empty())
        warn(night, "purge", "NOPURGE.FLG is there: purgox removes nothing tonight");
    Outcome outcome = run_child(night, "purge", {tools.purgox, "mailnight.lst", "NOPURGE.FLG"});
    // Not the end of the night: after_purge counts what purgox left and returns it.
    if (outcome.code != 0 || outcome.status != 0) {
        int status = outcome.code != 0 ? outcome.code : outcome.status;
        complain(night, "purge", "purgox failed: " + status_meaning(status));
        fail(night, status_tool, "purgox failed with status " + std::to_string(status));
    }
}

// Every message left in a staging directory goes back; the runner's files go; IMPORT.FLG
// goes once every message is in its final place.
std::size_t after_purge(Night& night) {
    night.step = "after";
    std::size_t removed = 0;
    bool all_back = true;
    for (Staging& staging : night.stagings) {
        PutBack back = put_back(staging.staging_dir);
        std::size_t back_in = back.returned + back.stuck.size();
        // What was staged and did not come back was purged. With 10 staged, 1 returned and 1
        // stuck, 8 were removed; with 2 more that could not be moved, left is 4.
        removed += staging.staged.size() > back_in ? staging.staged.size() - back_in : 0;
        std::size_t left = back_in + staging.unmoved;
        if (left > 0) {
            complain(night, "after", staging.name + ": " + std::to_string(left) +
                                         " message files remained after the purge" +
                                         (back.stuck.empty() ? "" : " (" + std::to_string(back.stuck.size()) +
                                                                         " of them stay in " + staging.staging_dir + ")"));
            fail(night, status_needs_operator, "message files remained after the purge in " + staging.name);
            for (Directory& dir : directories)
                if (dir.path == staging.message_dir) dir.outcome += ", but " + std::to_string(left) + " message files remained";
        }
        all_back = all_back && back.removed;
    }
    night.stagings.clear();
    if (all_back) host::erase(std::string(state_name));
    host::erase("mailnight.lst");
    // Both are needed: a batch that ran through and no staging directory left. A batch that was
    // not started takes neither branch.
    if (all_back && batch_ran_through) {
        host::erase("IMPORT.FLG");
    } else if (night.batch_started) {
        complain(night, "after", "IMPORT.FLG stays: check TAVEX.RPT, the mail program's log and the message directories, "
                                 "then remove " + in_installation(night, "IMPORT.FLG"));
        fail(night, status_needs_operator, "IMPORT.FLG stays");
    }
    return removed;
}

}  // namespace

int main(int argc, char** argv) {
    host::start();
    host::watch_termination();
    Options options = read_command_line(argc, argv);
    Night night;
    enter_installation(night, options);
    if (options.dry_run) preview(night);
    take_lock(night);
    // Order matters from here on: recover puts old messages back before tavex looks at the
    // directories, and needs purgox for that. Files are changed only with the lock held.
    Tools tools = find_tools(night);
    recover(night, tools);
    check_marker(night, tools);
    run_tavex(night, tools);
    // Returns only when the checks passed; otherwise it ends the night itself, so run_batch can
    // rely on the interpreter and the plan.
    std::string interpreter = run_checks(night, tools);
    run_batch(night, interpreter);
    // Runs after a failed batch as well, so that each directory gets an outcome for the summary.
    judge(night);
    run_vemtrax(night, tools);
    purge(night, tools);
    // Has to follow purge even if that gave up halfway, since it brings back the messages that
    // were set aside.
    std::size_t removed = after_purge(night);
    summary(night, removed);
}
