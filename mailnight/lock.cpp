// SPDX-License-Identifier: MIT
// mailnight/lock.cpp -- the lock of the installation and the tools the night runs.
#include "mailnight/steps.h"

#include <string>
#include <utility>

#include "mailnight/children.h"
#include "platform/host.h"

#ifndef MAILTIDY_VERSION
#error "MAILTIDY_VERSION is set by the build, from the project's version"
#endif

namespace night {
namespace {

// How often the night locks a lock file that is put anew under its name meanwhile.
constexpr int lock_attempts = 17;

// Who owns the lock (or, before it exists, the installation) and whom the night runs as: a
// night of another account than the installation's owner cannot open it.
std::string lock_owners(const Night& night) {
    std::string account = host::account_name();
    if (account.empty()) return "the account of the night must be able to change it";
    std::string owner = host::owner_name("mailnight.lck");
    std::string what = "it belongs to " + owner;
    if (owner.empty()) {
        owner = host::owner_name(".");
        what = night.dir + " belongs to " + owner;
    }
    what += " and the night runs as " + account;
    if (owner != account) what += " (chown -R " + account + ": " + night.dir + ")";
    return what;
}

}  // namespace

void take_lock(Night& night) {
    night.step = "lock";
    night.start = host::now_seconds();
    night.log.journal = host::output_is_journal();
    const std::string starts = "night starts in " + night.dir + " (mailnight " MAILTIDY_VERSION ")";
    host::Handle lock;
    // Only a lock that another night holds makes a night that the service counts as a
    // success; a lock that cannot be opened or taken at all is a failure. A lock file put
    // anew under its name after the night opened it (removed by hand, or made again by a
    // night that found none) is opened and locked anew: the old file's lock locks nothing.
    bool held = false;
    bool replaced = false;
    int code = 0;
    for (int attempt = 0;; ++attempt) {
        code = host::open_night_lock("mailnight.lck", lock);
        if (code != 0) break;
        bool stale = false;
        code = host::lock_run(lock, "mailnight.lck", stale);
        held = code == 5;
        if (code != 0 || !stale) break;
        host::close(lock);
        if (attempt == lock_attempts - 1) {
            replaced = true;
            code = 5;
            break;
        }
    }
    // A night that does not get the lock writes to no file, NIGHT_LOG included.
    if (code != 0) say(night, "lock", starts);
    if (held) {
        log_line(night.log, Level::notice, "lock", "another night holds the installation " + night.dir);
        log_line(night.log, Level::notice, "summary", "night ends with status 75: another night holds the installation");
        host::exit_process(status_locked);
    }
    if (code != 0) {
        complain(night, "lock", "the lock " + in_installation(night, "mailnight.lck") + " cannot be taken (code " +
                                    std::to_string(code) + "): " +
                                    (replaced ? "it was put anew under its name each of the " +
                                                    std::to_string(lock_attempts) + " times the night locked it"
                                              : lock_owners(night)) +
                                    "; no night without it");
        log_line(night.log, Level::failure, "summary", "night ends with status 2: the lock cannot be taken");
        close_log(night.log);
        host::exit_process(status_usage);
    }
    forget_summary();
    // The lock's handle stays open to the end of the process; no child inherits it.
    code = open_log(night.log, night.settings.log);
    say(night, "lock", starts);
    if (code == 150 && night.log.journal)
        warn(night, "lock", "NIGHT_LOG " + night.settings.log + " cannot be opened (code 150): the service lets a "
                            "night write only its installation, its state directory and /var/log/mailnight, and "
                            "the rest is read-only: the log goes to the journal only");
    else if (code != 0)
        warn(night, "lock", "NIGHT_LOG " + night.settings.log + " cannot be opened (code " + std::to_string(code) +
                                (code == 150 ? ": a read-only file system" : "") +
                                "): the log goes to the standard output only");
    for (const std::string& warning : night.settings.warnings) warn(night, "lock", warning);
}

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

}  // namespace night
