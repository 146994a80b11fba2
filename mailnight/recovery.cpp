// SPDX-License-Identifier: MIT
// mailnight/recovery.cpp -- what an earlier night left staged for its purge: the purge finished,
// or the messages put back. Only what a night of this runner can have made is touched: the
// staging directories that a trustworthy mailnight.state names, each a real directory inside
// a directory of TAVEX.NX2; anything else is refused and named, and stays as it is.
#include "mailnight/steps.h"

#include <algorithm>
#include <string>
#include <vector>

#include "mailnight/children.h"
#include "mailnight/staging.h"
#include "platform/host.h"

namespace night {
namespace {

// The message directories of TAVEX.NX2, as written.
std::vector<std::string> listed_in_tavex_list() {
    std::string text;
    read_whole_file("TAVEX.NX2", text);
    return listed_directories(text);
}

// A staging directory that the recovery leaves alone: named, and the night fails.
void refuse(Night& night, const std::string& staging, const std::string& why) {
    complain(night, "recover", staging + " " + why + ": left alone; look at it and remove it by hand");
    fail(night, status_needs_operator, staging + " left alone");
}

// The staging directories that mailnight.state names, when the file may be obeyed: a regular
// file that passes the settings file's ownership rule. `refused` comes back true for a state
// file that may not; it stays.
std::vector<StateLine> trusted_state(Night& night, bool& refused) {
    refused = false;
    host::FileIdentity state;
    if (host::identity_of(std::string(state_name), state) != 0) return {};
    int code = 0;
    std::string unsafe = state.kind != host::file_kind::regular
                             ? "no regular file"
                             : host::unsafe_settings_file(std::string(state_name), code);
    if (code != 0) unsafe = "unreadable (code " + std::to_string(code) + ")";
    if (unsafe.empty()) return read_state();
    complain(night, "recover", in_installation(night, state_name) + " is " + unsafe +
                                   ": not obeyed; the staging directories it names are left alone");
    fail(night, status_needs_operator, "mailnight.state is " + unsafe);
    refused = true;
    return {};
}

// True when both names reach one directory, however each is spelt.
bool same_directory(const std::string& a, const std::string& b) {
    host::FileIdentity first;
    host::FileIdentity second;
    return host::identity_of(a, first) == 0 && host::identity_of(b, second) == 0 &&
           first.kind == host::file_kind::directory && second.kind == first.kind && host::same_file(first, second);
}

// Why the staging directory `staging` of a listed directory may not be touched: a link, or
// one directory with the installation or a listed directory (a system that shows a link as
// the directory it names). "" when it may.
std::string staging_refusal(const Night& night, const std::string& staging, const std::vector<Directory>& listed) {
    host::FileIdentity dir;
    int code = host::identity_of(staging, dir);
    if (code != 0) return "cannot be read (code " + std::to_string(code) + ")";
    if (dir.kind == host::file_kind::link) return "is a link, not a directory that a night made";
    if (dir.kind != host::file_kind::directory) return "is not a directory";
    host::FileIdentity other;
    if (host::identity_of(night.dir, other) == 0 && host::same_file(other, dir))
        return "is the installation itself";
    for (const Directory& message_dir : listed)
        if (host::identity_of(message_dir.path, other) == 0 && host::same_file(other, dir))
            return "is the directory " + message_dir.dos + " itself";
    return std::string();
}

// Messages that an earlier night moved aside and did not purge go back to their directories.
// Everything in a staging directory that mailnight.state names was judged imported or
// archived by the night that moved it there: that night's purge, cut short, is finished
// (putting those messages back would import them a second time, and a message of the same
// name that arrived since would keep them out for good). An entry that is no regular file
// goes back first: a link is never purged in place of a message. What purgox leaves goes back
// below.
void finish_earlier_purge(Night& night, const Tools& tools, const std::vector<std::string>& judged,
                          const std::vector<std::string>& made) {
    std::vector<std::string> stagings;
    std::string list;
    std::vector<std::size_t> before;
    std::vector<host::Handle> handed;
    for (std::size_t i = 0; i < judged.size(); ++i) {
        const std::string& staging = judged[i];
        PutBack links = put_back(staging, true);
        if (links.returned > 0)
            warn(night, "recover", std::to_string(links.returned) + " entries of " + staging +
                                       " that are no regular files put back into " + message_dir_of(staging) +
                                       ", not purged");
        // purgox is handed the very directory that the earlier night made, held open, where
        // the host can: a name given to something else since cannot lead it elsewhere.
        host::Handle dir = host::no_handle;
        host::FileIdentity there;
        if (host::open_directory(staging, dir) != 0 || host::identity_of_handle(dir, there) != 0 ||
            (!made[i].empty() && identity_text(there) != made[i])) {
            if (dir != host::no_handle) host::close_directory(dir);
            warn(night, "recover", staging + " is not the directory that the night which named it made: not purged");
            continue;
        }
        int code = 0;
        stagings.push_back(staging);
        before.push_back(message_files(staging, code).size());
        std::string name = host::inherited_directory_name(handed.size());
        if (name.empty()) {
            host::close_directory(dir);
            list += staging + ";\r\n";
        } else {
            handed.push_back(dir);
            say(night, "recover", staging + " goes to purgox as " + name + ": the directory the earlier night made, held open");
            list += name + ";\r\n";
        }
    }
    if (stagings.empty()) return;
    int code = write_whole_file("mailnight.lst", list);
    if (code != 0) {
        for (host::Handle dir : handed) host::close_directory(dir);
        warn(night, "recover", "mailnight.lst cannot be written (code " + std::to_string(code) +
                                   "): the messages an earlier night set aside for its purge go back");
        return;
    }
    if (!name_in_any_case("NOPURGE.FLG").empty())
        warn(night, "recover", "NOPURGE.FLG is there: purgox removes nothing");
    run_child(night, "recover", {tools.purgox, "mailnight.lst", "NOPURGE.FLG"}, std::string(), std::vector<std::string>(),
              0, handed);
    for (host::Handle dir : handed) host::close_directory(dir);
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

}  // namespace

void recover(Night& night, const Tools& tools) {
    night.step = "recover";
    std::vector<Directory> listed;
    for (const std::string& dos : listed_in_tavex_list()) listed.push_back(new_directory(dos));
    // What the state file names is obeyed only where it is the staging directory of a listed
    // directory, a real directory of its own, the very one that the night which wrote the
    // line made (where the line says which).
    bool keep_state = false;
    std::vector<StateLine> named = trusted_state(night, keep_state);
    std::vector<std::string> obeyed;
    std::vector<std::string> obeyed_made;  // the identity of each as its line names it, or ""
    std::vector<std::string> judged;  // the message directories whose staging is obeyed or refused
    for (const StateLine& line : named) {
        const std::string& staging = line.staging_dir;
        if (std::find(obeyed.begin(), obeyed.end(), staging) != obeyed.end()) continue;
        auto home = std::find_if(listed.begin(), listed.end(), [&](const Directory& dir) {
            return same_directory(dir.path, message_dir_of(staging));
        });
        host::FileIdentity there;
        if (home == listed.end()) {
            if (host::identity_of(staging, there) != 2) {
                refuse(night, staging, "is named by mailnight.state but is no staging directory of a directory of TAVEX.NX2");
                keep_state = true;
            }
            continue;
        }
        if (host::identity_of(staging, there) == 2) continue;
        std::string why = staging_refusal(night, staging, listed);
        // Another directory under the name: the night's own was moved away, or a night cut
        // short while it wrote the line.
        if (why.empty() && !line.made.empty() && identity_text(there) != line.made) {
            if (remove_empty_staging(staging)) continue;
            why = "is not the directory that the night which named it made";
        }
        judged.push_back(home->path);
        if (!why.empty()) {
            refuse(night, staging, why);
            keep_state = true;
            continue;
        }
        obeyed.push_back(staging);
        obeyed_made.push_back(line.made);
    }
    finish_earlier_purge(night, tools, obeyed, obeyed_made);
    bool all_back = true;
    for (const std::string& staging : obeyed) {
        PutBack back = put_back(staging);
        if (back.returned > 0)
            warn(night, "recover", "an earlier night left " + std::to_string(back.returned) +
                                       " message files in " + staging + ": put back into " + message_dir_of(staging));
        for (const std::string& name : back.stuck)
            warn(night, "recover", staging + "/" + name + " stays: " + message_dir_of(staging) +
                                       " has a file of that name; compare them and move it by hand");
        if (!back.refused.empty()) refuse(night, staging, back.refused);
        if (!back.others.empty()) refuse(night, staging, "holds " + joined(back.others, ", ") + ", no message files");
        all_back = all_back && back.removed;
    }
    // A staging directory that no trustworthy state names: an empty one (a night ended
    // before it named it) goes; any other stays, since no night of this runner filled it.
    for (const Directory& dir : listed) {
        std::string staging = staging_dir_of(dir.path);
        host::FileIdentity there;
        if (host::identity_of(staging, there) != 0 ||
            std::any_of(judged.begin(), judged.end(), [&](const std::string& path) { return same_directory(dir.path, path); }))
            continue;
        if (there.kind == host::file_kind::directory && staging_refusal(night, staging, listed).empty() &&
            remove_empty_staging(staging))
            continue;
        refuse(night, staging,
               there.kind == host::file_kind::link ? "is a link, not a directory that a night made"
                                                   : "is not named by a trustworthy mailnight.state");
    }
    if (all_back && !keep_state) host::erase(std::string(state_name));
}

}  // namespace night
