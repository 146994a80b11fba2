// SPDX-License-Identifier: MIT
// mailnight/main.cpp -- one night of a mail installation: the lock, the recovery of an
// earlier night's staging, the busy marker, tavex, the checks before the import, the batch,
// the judgement of each directory, vemtrax e, the purge of what was imported or archived, the
// checks after it and the summary, each step in a file of its own (steps.h). Every step writes
// dated lines to the log.
#include <string>

#include "mailnight/night.h"
#include "mailnight/preview.h"
#include "mailnight/proof.h"
#include "mailnight/steps.h"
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

std::string usage_text() {
    std::string end(host::log_line_end());
    return "Usage: mailnight [--dry-run] [DIR]" + end + "       mailnight --help | --version" + end +
           "Runs one night of the mail installation in DIR (default: the current directory): tavex, the" + end +
           "import batch, vemtrax e and a purge of the messages that were imported or archived." + end +
           "  --dry-run  shows the batch and what the purge would remove; changes nothing" + end +
           "Manual: " + host::manual_reference("mailnight", 8) + end;
}

// A night that cannot begin: the line says why, at priority err in the journal, and is the
// summary that the report of the failed night gets.
[[noreturn]] void usage_error(const std::string& text) {
    std::string line = "mailnight: " + text + std::string(host::log_line_end());
    host::console_write(host::output_is_journal() ? "<3>" + line : line);
    leave_summary(line);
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
    if (!host::is_directory(options.dir) || host::change_directory(options.dir) != 0)
        usage_error(options.dir + " is not a directory");
    night.dir = host::absolute_path(".");
    // root's night in an account's installation would leave files that the account's nights
    // can neither change nor remove: the lock among them.
    std::string owner = host::owner_name(".");
    if (host::superuser() && !owner.empty() && owner != host::account_name())
        usage_error(night.dir + " belongs to " + owner + ", and a night of root's would leave root's files in it: "
                    "run it as " + owner + ": runuser -u " + owner + " -- mailnight " +
                    (options.dry_run ? "--dry-run " : "") + night.dir);
    std::string problem;
    if (read_settings(night.dir, night.settings, problem) != 0) usage_error(problem);
    const std::string& interpreter = night.settings.batch.empty() ? std::string() : night.settings.batch[0];
    std::string base = interpreter.substr(interpreter.find_last_of("/\\") + 1);
    night.under_wine = base.starts_with("wine");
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
    Tools tools = find_tools(night);
    recover(night, tools);
    check_lines(night);
    check_marker(night, tools);
    run_tavex(night, tools);
    std::string interpreter = run_checks(night, tools);
    run_batch(night, interpreter);
    prove_listed(night);
    judge(night);
    run_vemtrax(night, tools);
    purge(night, tools);
    std::size_t removed = after_purge(night);
    summary(night, removed);
}
