// SPDX-License-Identifier: MIT
// mailnight/purge.cpp -- the purge of the directories judged safe, through their staging
// directories, and what follows it.
#include "mailnight/steps.h"

#include <algorithm>
#include <string>
#include <vector>

#include "mailnight/children.h"
#include "mailnight/staging.h"
#include "mailnight/tool_codes.h"
#include "platform/host.h"

namespace night {

namespace {

// The name under which purgox is given a staging directory: where the host can, the night's
// own handle of it, handed to purgox open, so that a name given to something else meanwhile
// cannot lead purgox elsewhere; else the name in TAVEX.NX2's form.
std::string purge_name(Night& night, const Staging& staging, const std::string& dos, std::vector<host::Handle>& handed,
                       bool say_it) {
    if (staging.handle == host::no_handle) return dos;
    std::string name = host::inherited_directory_name(handed.size());
    if (name.empty()) return dos;
    handed.push_back(staging.handle);
    if (say_it) say(night, "purge", dos + " goes to purgox as " + name + ": the directory the night made, held open");
    return name;
}

// A directory judged safe that the night does not purge after all.
void keep_unpurged(Night& night, Directory& dir, const std::string& why) {
    dir.safe = false;
    dir.outcome = "kept (" + why + ")";
    complain(night, "purge", dir.dos + ": " + why + ": not purged tonight");
    fail(night, status_needs_operator, "directory " + dir.dos + " kept: " + why);
}

}  // namespace

void purge(Night& night, const Tools& tools) {
    night.step = "purge";
    act_on_stop(night);
    // Each staging directory is made fresh by this night: whatever has the name already, a
    // link or a directory of an earlier night, is not used, and its directory not purged.
    std::vector<Directory*> safe;
    for (Directory& dir : night.directories) {
        if (!dir.safe) continue;
        Staging staging;
        staging.message_dir = dir.path;
        staging.staging_dir = staging_dir_of(dir.path);
        staging.name = dir.dos;
        host::FileIdentity there;
        int code = host::identity_of(staging.staging_dir, there);
        if (code == 2) code = make_staging(staging);
        else if (code == 0) code = 5;
        if (code == 5 && there.kind != 0) {
            keep_unpurged(night, dir, staging.staging_dir + " is there already" +
                                          (there.kind == host::file_kind::link ? " (a link)" : "") +
                                          "; this night makes its own");
            continue;
        }
        if (code == 5) {
            keep_unpurged(night, dir, staging.staging_dir + " cannot be made fresh: " + dir.dos +
                                          " is reached through a link, or the name was taken meanwhile");
            continue;
        }
        if (code != 0) {
            keep_unpurged(night, dir, staging.staging_dir + " cannot be made (code " + std::to_string(code) + ")");
            continue;
        }
        night.stagings.push_back(staging);
        safe.push_back(&dir);
    }
    if (safe.empty()) {
        say(night, "purge", "no directory to purge");
        return;
    }
    int code = write_state(night.stagings);
    if (code != 0) {
        complain(night, "purge", "mailnight.state cannot be written (code " + std::to_string(code) + "): no purge tonight");
        fail(night, status_needs_operator, "mailnight.state cannot be written: no purge");
        for (Staging& staging : night.stagings) discard_staging(staging);
        night.stagings.clear();
        return;
    }
    for (std::size_t i = 0; i < safe.size(); ++i) {
        Staging& staging = night.stagings[i];
        const std::vector<NotedFile>& files = safe[i]->taken;
        code = stage_messages(staging, files);
        if (code != 0) {
            // Those still under their names, neither staged nor found changed.
            for (const NotedFile& file : files) {
                host::FileIdentity there;
                if (std::find(staging.staged.begin(), staging.staged.end(), file.name) == staging.staged.end() &&
                    std::find(staging.changed.begin(), staging.changed.end(), file.name) == staging.changed.end() &&
                    host::identity_of(safe[i]->path + "/" + file.name, there) == 0)
                    ++staging.unmoved;
            }
            warn(night, "purge", safe[i]->dos + ": " + std::to_string(staging.unmoved) +
                                     " message files could not be moved aside for the purge and stay (code " +
                                     std::to_string(code) + ")");
        }
        for (const std::string& name : staging.changed)
            warn(night, "purge", safe[i]->dos + "\\" + name +
                                     " is not the file noted before the import (replaced, changed or a link): not purged");
        act_on_stop(night);
    }
    // The purge goes by the names: each staging directory must still be the one made,
    // holding only what this night moved there.
    for (std::size_t i = 0; i < safe.size(); ++i) {
        Staging& staging = night.stagings[i];
        std::string problem = staging_problem(staging);
        if (!problem.empty()) {
            staging.held = true;
            keep_unpurged(night, *safe[i], staging.staging_dir + " " + problem);
        }
    }
    // A look at the names once more just before purgox, since the list is written: one given
    // to something else since is left out, and the night removes its staged files itself.
    std::string list;
    std::vector<host::Handle> handed;
    for (int look = 0; look < 2; ++look) {
        bool swapped = false;
        list.clear();
        handed.clear();
        for (std::size_t i = 0; i < safe.size(); ++i) {
            Staging& staging = night.stagings[i];
            if (staging.held) continue;
            if (look > 0 && !still_named(staging)) {
                staging.held = staging.swapped = true;
                complain(night, "purge", staging.staging_dir + " was given to something else before purgox ran: "
                                         "the night removes what it staged there itself");
                fail(night, status_needs_operator, staging.staging_dir + " was replaced during the purge");
                swapped = true;
                continue;
            }
            list += purge_name(night, staging, safe[i]->dos + "\\" + std::string(staging_name), handed, look > 0) +
                    ";\r\n";
        }
        if (look > 0 && !swapped) break;
        if (list.empty()) return;
        code = write_whole_file("mailnight.lst", list);
        if (code != 0) {
            complain(night, "purge", "mailnight.lst cannot be written (code " + std::to_string(code) + "): no purge tonight");
            fail(night, status_needs_operator, "mailnight.lst cannot be written: no purge");
            for (Staging& staging : night.stagings) staging.held = true;
            return;
        }
    }
    if (!name_in_any_case("NOPURGE.FLG").empty())
        warn(night, "purge", "NOPURGE.FLG is there: purgox removes nothing tonight");
    Outcome outcome = run_child(night, "purge", {tools.purgox, "mailnight.lst", "NOPURGE.FLG"}, std::string(),
                                std::vector<std::string>(), 0, handed);
    if (outcome.code != 0 || outcome.status != 0) {
        int status = outcome.code != 0 ? outcome.code : outcome.status;
        complain(night, "purge", "purgox failed: " + status_meaning(status));
        fail(night, status_tool, "purgox failed with status " + std::to_string(status));
    }
    // purgox went by the names: one given to something else in the moment before it read
    // them may have led it elsewhere, which the night cannot undo but names.
    for (Staging& staging : night.stagings)
        if (!staging.held && !still_named(staging)) {
            staging.held = staging.swapped = true;
            complain(night, "purge", staging.staging_dir + " was replaced while purgox ran: " +
                                         (handed.empty() ? "what the replacement held may be gone; "
                                                         : "purgox was handed the night's own directory, not the "
                                                           "replacement; ") +
                                         "the night removes what it staged itself");
            fail(night, status_needs_operator, staging.staging_dir + " was replaced during the purge");
        }
}

// Every message left in a staging directory goes back; the runner's files go; IMPORT.FLG
// goes once every message is in its final place.
std::size_t after_purge(Night& night) {
    night.step = "after";
    std::size_t removed = 0;
    bool all_back = true;
    const bool no_purge = !name_in_any_case("NOPURGE.FLG").empty();
    for (Staging& staging : night.stagings) {
        if (staging.swapped && !no_purge) {
            std::size_t gone = purge_own(staging);
            removed += gone;
            if (gone > 0)
                warn(night, "after", staging.name + ": " + std::to_string(gone) + " message files removed by the night "
                                     "itself from its own staging directory");
        }
        PutBack back = put_back_own(staging);
        if (!back.refused.empty() || !back.others.empty()) {
            complain(night, "after", staging.staging_dir + " " +
                                         (back.refused.empty() ? "holds " + joined(back.others, ", ") + ", no message files of the night's"
                                                               : back.refused) +
                                         ": it stays; look at it and remove it by hand");
            fail(night, status_needs_operator, staging.staging_dir + " stays");
        }
        if (back.moved_away) {
            complain(night, "after", staging.staging_dir + " was given to something else during the night: this "
                                     "night's own staging directory, emptied, stays where it was moved; look at both "
                                     "and remove them by hand");
            fail(night, status_needs_operator, staging.staging_dir + " was replaced during the night");
        }
        std::size_t back_in = back.returned + back.stuck.size();
        if (!staging.held) removed += staging.staged.size() > back_in ? staging.staged.size() - back_in : 0;
        std::size_t left = back_in + staging.unmoved;
        if (staging.held) {
            for (const std::string& name : back.stuck)
                complain(night, "after", staging.staging_dir + "/" + name + " stays: " + staging.message_dir +
                                             " has a file of that name; compare them and move it by hand");
        } else if (left > 0) {
            complain(night, "after", staging.name + ": " + std::to_string(left) +
                                         " message files remained after the purge" +
                                         (back.stuck.empty() ? "" : " (" + std::to_string(back.stuck.size()) +
                                                                         " of them stay in " + staging.staging_dir + ")"));
            fail(night, status_needs_operator, "message files remained after the purge in " + staging.name);
            for (Directory& dir : night.directories)
                if (dir.path == staging.message_dir) dir.outcome += ", but " + std::to_string(left) + " message files remained";
        }
        all_back = all_back && (back.removed || back.moved_away);
    }
    night.stagings.clear();
    if (all_back) host::erase(std::string(state_name));
    host::erase("mailnight.lst");
    if (all_back && night.batch_ran_through) {
        host::erase("IMPORT.FLG");
    } else if (night.batch_started) {
        complain(night, "after", "IMPORT.FLG stays: check TAVEX.RPT, the mail program's log and the message directories, "
                                 "then remove " + in_installation(night, "IMPORT.FLG"));
        fail(night, status_needs_operator, "IMPORT.FLG stays");
    }
    return removed;
}

}  // namespace night
