// SPDX-License-Identifier: MIT
// mailnight/staging.h -- the purge's staging: the messages of a directory judged safe are
// moved into its staging directory mailnight.purge, and only that is purged; what is left
// goes back. mailnight.state names the staging directories before the first message moves,
// so that a night killed at any instant leaves what the next night's recovery puts back.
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

// Writes mailnight.state: one staging directory a line, CR LF, on the disk before it returns.
int write_state(const std::vector<Staging>& stagings);
// The staging directories that mailnight.state names; none when it is missing.
std::vector<std::string> read_state();

// Creates the staging directory and moves each of `names` still in the message directory
// into it; those moved are recorded in `staging.staged`. 0, or the code of the first failure
// (the directory could not be made; a message could not move and stays where it is).
int stage_messages(Staging& staging, const std::vector<std::string>& names);

struct PutBack {
    std::size_t returned = 0;        // files moved back into the message directory
    std::vector<std::string> stuck;  // files that stay in the staging directory (a name taken)
    bool removed = false;            // the staging directory is gone
};
// Moves every file of the staging directory back, never over a file of the same name, and
// removes the staging directory once empty.
PutBack put_back(const std::string& staging_dir);

}  // namespace night
