// SPDX-License-Identifier: MIT
// mailnight/recovery.cpp -- what an earlier night left staged for its purge: the purge finished,
// or the messages put back.
#include "mailnight/steps.h"

#include <algorithm>
#include <string>
#include <vector>

#include "mailnight/children.h"
#include "mailnight/staging.h"
#include "platform/host.h"

namespace night {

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
        if (!host::is_directory(staging)) continue;
        int code = 0;
        stagings.push_back(staging);
        before.push_back(message_files(staging, code).size());
        list += staging + ";\r\n";
    }
    if (stagings.empty()) return;
    int code = write_whole_file("mailnight.lst", list);
    if (code != 0) {
        warn(night, "recover", "mailnight.lst cannot be written (code " + std::to_string(code) +
                                   "): the messages an earlier night set aside for its purge go back");
        return;
    }
    if (!name_in_any_case("NOPURGE.FLG").empty())
        warn(night, "recover", "NOPURGE.FLG is there: purgox removes nothing");
    run_child(night, "recover", {tools.purgox, "mailnight.lst", "NOPURGE.FLG"});
    host::erase("mailnight.lst");
    for (std::size_t i = 0; i < stagings.size(); ++i) {
        int listed = 0;
        std::size_t left = message_files(stagings[i], listed).size();
        std::size_t removed = before[i] > left ? before[i] - left : 0;
        if (removed > 0)
            warn(night, "recover", "the purge of an earlier night, cut short, is finished: " + std::to_string(removed) +
                                       " imported or archived message files removed from " + stagings[i]);
    }
}

void recover(Night& night, const Tools& tools) {
    night.step = "recover";
    std::vector<std::string> stagings = read_state();
    finish_earlier_purge(night, tools, stagings);
    for (const std::string& dos : listed_in_tavex_list()) {
        std::string staging = staging_dir_of(host::native_name(dos));
        if (host::is_directory(staging) && std::find(stagings.begin(), stagings.end(), staging) == stagings.end())
            stagings.push_back(staging);
    }
    bool all_back = true;
    for (const std::string& staging : stagings) {
        if (!host::is_directory(staging)) continue;
        PutBack back = put_back(staging);
        if (back.returned > 0)
            warn(night, "recover", "an earlier night left " + std::to_string(back.returned) +
                                       " message files in " + staging + ": put back into " + message_dir_of(staging));
        for (const std::string& name : back.stuck)
            warn(night, "recover", staging + "/" + name + " stays: " + message_dir_of(staging) +
                                       " has a file of that name; compare them and move it by hand");
        all_back = all_back && back.removed;
    }
    if (all_back) host::erase(std::string(state_name));
}

}  // namespace night
