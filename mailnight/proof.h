// SPDX-License-Identifier: MIT
// mailnight/proof.h -- what the night may purge of a message directory: the message files
// noted before the batch, each by its name and identity, and what the interpreter's listings
// prove of them. A file is taken only when every listing of its directory (NIGHTRUN.<n>,
// written right before each of its imports began) names it exactly as the file system names
// it, and it is still the very file noted. Some files the listing can never name so: those the
// purge never takes, named every night.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "mailnight/night.h"

namespace night {

// The message files (*.MSG, letter case ignored) of the directory `dir` (host path) now, each
// with its identity and attributes, sorted by name; `code` the search's failure (0 also for a
// directory without messages). A link is noted as a link, never followed.
std::vector<NotedFile> note_messages(const std::string& dir, int& code);

// Why the purge never takes `file`, whatever the batch does: a name that is not plain ASCII
// (an interpreter's listing turns it into its code page), a hidden or system file (a listing
// leaves it out), a link or any other file that is not a regular one, an identity that cannot
// be read. "" for a file the purge may take.
std::string never_taken(const NotedFile& file);

// A listing as the interpreter wrote it (DIR /B): one name a line, each exactly as written
// but for its line end (LF or CR LF).
struct Listing {
    std::vector<std::string> names;
    bool cut_short = false;   // text after the last line end: the writing did not finish
    bool upper_case = false;  // no name holds a lower-case letter (a shell that lists so)
};
Listing read_listing(std::string_view text);

// What the listings of one directory (`files` names each listing file, for the reasons) prove
// of its noted files, identity not yet checked: `listed` the files the purge may take that
// every listing names as the host compares names, or, in a listing in upper case, in upper
// case where no other noted file has a name of the same letters (`folded`); `left` the others the purge may take, each
// "NAME (why)"; `arrived` the message names listed that no noted file has (a message that came
// during the batch, before its import began); `unproven` why the listings prove nothing at all: one cut short, or one that
// names none of the files (a full disk while it was written leaves it empty).
struct Weighed {
    std::vector<NotedFile> listed;
    std::vector<std::string> left;
    std::vector<std::string> arrived;  // message names listed that no noted file has
    std::vector<std::string> folded;   // names of `listed` that a listing gave in upper case
    std::string unproven;
};
Weighed weigh_listings(const std::vector<NotedFile>& noted, const std::vector<Listing>& listings,
                       const std::vector<std::string>& files);

// The step after the batch that ran through: each directory's listings read and weighed,
// each listed file's identity compared with the one noted; the directory's `taken`, `left`
// and `unproven` set, what is left named in the log.
void prove_listed(Night& night);

// The summary's lines for a directory: the noted files left tonight and the message files
// the purge never takes, each named; either fails the night with status 1.
void name_what_stays(Night& night, const Directory& dir);

}  // namespace night
