// SPDX-License-Identifier: MIT
// mailnight/staging.h -- the purge's staging: the noted messages of a directory judged safe
// are moved into its staging directory mailnight.purge, made fresh by this night, and only
// that is purged; what is left goes back. Every move goes through directory handles that
// never follow a link. mailnight.state names the staging directories before the first
// message moves, so that a night killed at any instant leaves what the next night's recovery
// finishes or puts back.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "mailnight/night.h"

namespace night {

constexpr std::string_view staging_name = "mailnight.purge";
constexpr std::string_view state_name = "mailnight.state";

// `message_dir` (host name) + "/mailnight.purge".
std::string staging_dir_of(const std::string& message_dir);
// The message directory of a staging directory.
std::string message_dir_of(const std::string& staging_dir);

// A line of mailnight.state: a staging directory, and the identity of the directory that the
// night made under that name ("VOLUME:INDEX"; "" in a line that gives none).
struct StateLine {
    std::string staging_dir;
    std::string made;
};
// The identity of a directory as a line of mailnight.state gives it.
std::string identity_text(const host::FileIdentity& identity);

// Writes mailnight.state: one staging directory a line with the identity of the directory
// made, a tab between, CR LF; on the disk before it returns.
int write_state(const std::vector<Staging>& stagings);
// The staging directories that mailnight.state names; none when it is missing.
std::vector<StateLine> read_state();

// Makes the staging directory of `staging.message_dir`, fresh: anything of that name there
// already (a link too) is 5, and so is a message directory that is itself a link; notes the
// directory made in `staging.made` and keeps it and its message directory open (the handles
// of `staging`, released by put_back_own or discard_staging). 0 or the host's code.
int make_staging(Staging& staging);
// Moves each of `files` into the staging directory, only while the entry under its name is
// the very file noted (a regular file of the noted identity); one that is not, or that is
// found changed once moved (it goes back), is recorded in `staging.changed`; those moved in
// `staging.staged`. 0, or the code of the first failure (the staging directory is not the
// one made; a message could not move and stays where it is).
int stage_messages(Staging& staging, const std::vector<NotedFile>& files);
// Why the staging directory may not be purged now: its name no longer reaches the one made,
// or it holds more than the staged files. "" when it may.
std::string staging_problem(const Staging& staging);
// True while the name of the staging directory reaches the directory this night made.
bool still_named(const Staging& staging);

struct PutBack {
    std::size_t returned = 0;         // message entries moved back into the message directory
    std::vector<std::string> stuck;   // those that stay in the staging directory (a name taken)
    std::vector<std::string> others;  // entries left alone: no *.MSG name, or a directory
    std::string refused;              // why the staging directory was not touched at all
    bool removed = false;             // the staging directory is gone
    bool moved_away = false;          // the night's own, emptied, was moved away from its name
};
// Moves every *.MSG entry of the staging directory back (a link as a link), never over a
// file of the same name, and removes the staging directory once empty; with `only_links`,
// only the entries that are no regular file, and the directory stays. A staging directory
// that is a link, or a message directory reached by one, is refused (`refused` says why).
PutBack put_back(const std::string& staging_dir, bool only_links = false);
// put_back for a staging directory of this night's, through its own handles: every entry
// that the night can have moved there goes back from the directory made, wherever its name
// went; the directory is removed under its name only while the name reaches it. The handles
// are released.
PutBack put_back_own(Staging& staging);
// Removes, through the handle of the staging directory made, each staged file that is still
// the file moved there; the count removed. For a staging directory whose name was given to
// something else, which purgox cannot be trusted to reach.
std::size_t purge_own(Staging& staging);
// Removes the staging directory when it is a real directory and empty; true when it is gone.
bool remove_empty_staging(const std::string& staging_dir);
// Removes an empty staging directory of this night's that no file was moved into yet, and
// releases its handles.
void discard_staging(Staging& staging);

}  // namespace night
