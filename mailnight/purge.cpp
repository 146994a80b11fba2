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

void purge(Night& night, const Tools& tools) {
    night.step = "purge";
    act_on_stop(night);
    std::vector<Directory*> safe;
    for (Directory& dir : night.directories)
        if (dir.safe) {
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
    for (Directory* dir : safe) night.stagings.push_back({dir->path, staging_dir_of(dir->path), {}, dir->dos});
    int code = write_state(night.stagings);
    if (code != 0) {
        complain(night, "purge", "mailnight.state cannot be written (code " + std::to_string(code) + "): no purge tonight");
        fail(night, status_needs_operator, "mailnight.state cannot be written: no purge");
        night.stagings.clear();
        return;
    }
    std::string list;
    for (std::size_t i = 0; i < safe.size(); ++i) {
        Staging& staging = night.stagings[i];
        code = stage_messages(staging, safe[i]->taken);
        if (code != 0) {
            std::vector<std::string> now = message_files(safe[i]->path, code);
            for (const std::string& name : safe[i]->taken)
                if (std::binary_search(now.begin(), now.end(), name)) ++staging.unmoved;
            warn(night, "purge", safe[i]->dos + ": " + std::to_string(staging.unmoved) +
                                     " message files could not be moved aside for the purge and stay");
        }
        list += safe[i]->dos + "\\" + std::string(staging_name) + ";\r\n";
        act_on_stop(night);
    }
    code = write_whole_file("mailnight.lst", list);
    if (code != 0) {
        complain(night, "purge", "mailnight.lst cannot be written (code " + std::to_string(code) + "): no purge tonight");
        fail(night, status_needs_operator, "mailnight.lst cannot be written: no purge");
        return;
    }
    if (!name_in_any_case("NOPURGE.FLG").empty())
        warn(night, "purge", "NOPURGE.FLG is there: purgox removes nothing tonight");
    Outcome outcome = run_child(night, "purge", {tools.purgox, "mailnight.lst", "NOPURGE.FLG"});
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
        removed += staging.staged.size() > back_in ? staging.staged.size() - back_in : 0;
        std::size_t left = back_in + staging.unmoved;
        if (left > 0) {
            complain(night, "after", staging.name + ": " + std::to_string(left) +
                                         " message files remained after the purge" +
                                         (back.stuck.empty() ? "" : " (" + std::to_string(back.stuck.size()) +
                                                                         " of them stay in " + staging.staging_dir + ")"));
            fail(night, status_needs_operator, "message files remained after the purge in " + staging.name);
            for (Directory& dir : night.directories)
                if (dir.path == staging.message_dir) dir.outcome += ", but " + std::to_string(left) + " message files remained";
        }
        all_back = all_back && back.removed;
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
