// SPDX-License-Identifier: MIT
// mailnight/night.h -- the state of one night that every step reads and writes, the night's
// status (the first failure in step order wins) and its end.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "mailnight/batch_plan.h"
#include "mailnight/judgement.h"
#include "mailnight/night_log.h"
#include "mailnight/settings.h"
#include "platform/host.h"

namespace night {

// Exit statuses of the night.
constexpr int status_ran_through = 0;
constexpr int status_needs_operator = 1;
constexpr int status_usage = 2;
constexpr int status_tool = 3;
constexpr int status_import = 4;
constexpr int status_marker = 5;
constexpr int status_locked = 75;

// A message directory the night has begun to stage for the purge.
struct Staging {
    std::string message_dir;  // the directory as the host names it
    std::string staging_dir;  // message_dir + "/mailnight.purge"
    std::vector<std::string> staged;  // the names moved into it
    std::string name;                 // the directory as the log names it (TAVEX.NX2's form)
    std::size_t unmoved = 0;          // messages to purge that could not be moved aside
    host::FileIdentity made;          // the staging directory as this night made it
    std::vector<std::string> changed; // noted files not staged: another file under the name
    bool held = false;                // not purged by purgox: the staging directory changed since it was made
    bool swapped = false;             // held since its name was given to something else: the night
                                      // removes the staged files itself, through its handle
    std::vector<host::FileIdentity> staged_as;  // the identity of each of `staged`, as moved
    // The message directory and the staging directory as this night opened them, held from the
    // making to the putting back: the staging directory is reached through them even when its
    // name has been given to something else meanwhile.
    host::Handle messages_handle = host::no_handle;
    host::Handle handle = host::no_handle;
};

// A message file as the night noted it before the batch: its exact name in its directory and
// the identity of the file under that name, so that the purge takes that very file or none.
struct NotedFile {
    std::string name;
    host::FileIdentity identity;
    std::uint8_t attributes = 0;  // hidden and system, as the host's directory search gives them
    int code = 0;                 // why its identity could not be read; 0 when it was
};

// A message directory of the night: those of the batch's blocks and those of TAVEX.NX2.
struct Directory {
    std::string dos;                    // as TAVEX.NX2 and the batch write it
    std::string path;                   // as the host names it
    std::string key;                    // directory_key(dos)
    std::vector<std::size_t> blocks;    // its import blocks
    std::vector<NotedFile> noted;       // its message files when the batch started
    std::vector<NotedFile> taken;       // those that each of its imports listed as it began,
                                        // under the name and identity noted
    std::vector<std::string> left;      // noted files not taken, each "NAME (why)"
    std::string unproven;               // why its listings prove nothing; "" when they do
    bool exists = true;
    bool found = false;                 // the checks found it where the batch reaches it
    host::FileIdentity identity;        // then its identity
    bool refused = false;               // a line that names it is refused: never imported or purged
    bool safe = false;
    std::string outcome;                // the summary's word for it
};

// A line of TAVEX.NX2 as the checks judged it.
struct CheckedLine {
    std::string dos;            // its directory as written
    std::string target;         // its target, as tavex writes it into the block
    std::string refusal;        // why the night does not import it; "" when it does
    std::size_t directory = 0;  // its directory in Night::directories
};

// The directory that TAVEX.NX2 or the batch names `dos`, nothing yet known of it.
Directory new_directory(const std::string& dos);

// The tools the night runs, each a full path.
struct Tools {
    std::string tavex, vemtrax, purgox;
};

struct Night {
    std::string dir;       // the installation, an absolute path; the current directory
    Settings settings;
    NightLog log;
    std::int64_t start = 0;  // when the night began, seconds since 1970 UTC
    int status = 0;
    std::string reason;      // why the night fails, for the end line
    std::string step;        // the step under way, for the end line of a stop
    bool batch_started = false;
    bool under_wine = false;
    std::string wineserver;  // under Wine: the server program, "" when not found
    std::vector<Staging> stagings;
    std::vector<Directory> directories;
    std::vector<CheckedLine> lines;           // TAVEX.NX2 as the checks read it
    std::vector<std::string> refused_lines;   // each refused line named, with why
    BatchPlan plan;               // the batch that tavex wrote, as the checks read it
    Markers markers;              // what the run copy of the batch wrote as it went
    // Per block of the plan: its archive as it was before the batch (kind 0: there was none).
    std::vector<host::FileIdentity> archives_before;
    bool batch_ran_through = false;
};

// Dated lines of the night's log, at the three levels.
void say(Night& night, std::string_view step, std::string_view text);
void warn(Night& night, std::string_view step, std::string_view text);
void complain(Night& night, std::string_view step, std::string_view text);

// The file `name` of the installation, as the log names it: the full path.
std::string in_installation(const Night& night, std::string_view name);

// The whole content of the file `name`; 0 or the host's code.
int read_whole_file(const std::string& name, std::string& text);
// Writes `text` as the whole content of the new file `name` (an old one is replaced), on the
// disk before it returns.
int write_whole_file(const std::string& name, std::string_view text);

// The name under which the file `name` is in the current directory, letter case ignored
// (a DOS shell writes its new files in upper case); "" when there is none.
std::string name_in_any_case(const std::string& name);
// Removes every file of the current directory named `name` in any letter case; the names of
// those that stay.
std::vector<std::string> erase_any_case(const std::string& name);

// Records a failure: the first one in step order gives the night its status and reason.
void fail(Night& night, int status, std::string_view reason);

// The night's end: the runner's files gone (those a stop must keep stay), the end line, the
// process ended with the night's status.
[[noreturn]] void end_night(Night& night);

// A stop of the night, if one came: the running child is ended already; staged messages go
// back, the end line names the stop and the process ends by it.
void act_on_stop(Night& night);

}  // namespace night
