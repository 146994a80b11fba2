// SPDX-License-Identifier: MIT
// mailnight/staging.cpp -- moving messages aside for the purge, and back.
#include "mailnight/staging.h"

#include "platform/host.h"

namespace night {

// Moves messages into a staging directory and back by renames that do not replace a file. The
// staging path alone is enough for the way back, since the message directory is derived from it;
// so the paths kept in the state file let put_back undo stage_messages after everything in memory
// is lost.
std::string staging_dir_of(const std::string& message_dir) {
    std::string dir = message_dir;
    if (!dir.empty() && dir.back() != '/' && dir.back() != '\\') dir += '/';
    return dir + std::string(staging_name);
}

// The argument must end in staging_name, as its length is cut off unchecked.
// "MAIL/mailnight.purge" gives "MAIL", "/mailnight.purge" keeps "/", and the bare name gives ".".
std::string message_dir_of(const std::string& staging_dir) {
    std::string dir = staging_dir.substr(0, staging_dir.size() - staging_name.size());
    if (dir.size() > 1 && (dir.back() == '/' || dir.back() == '\\')) dir.pop_back();
    return dir.empty() ? "." : dir;
}

int write_state(const std::vector<Staging>& stagings) {
    std::string text;
    for (const Staging& staging : stagings) text.append(staging.staging_dir).append("\r\n");
    return write_whole_file(std::string(state_name), text);
}

std::vector<std::string> read_state() {
    std::vector<std::string> dirs;
    host::Handle file;
    if (host::open_read(std::string(state_name), file) != 0) return dirs;
    std::string text;
    char chunk[4096];
    for (;;) {
        std::size_t got = 0;
        if (host::read(file, chunk, sizeof chunk, got) != 0 || got == 0) break;
        text.append(chunk, got);
    }
    host::close(file);
    std::size_t start = 0;
    while (start < text.size()) {
        // CR and LF each end a line, so CR LF yields an empty one in between, which the length
        // test drops.
        std::size_t end = text.find_first_of("\r\n", start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        // Only staging directories are obeyed: a damaged line names nothing to move.
        if (line.size() > staging_name.size() && line.ends_with(staging_name)) dirs.push_back(line);
    }
    return dirs;
}

int stage_messages(Staging& staging, const std::vector<std::string>& names) {
    int code = host::make_directory(staging.staging_dir);
    if (code != 0) return code;
    // A failed move does not end the loop, and the first failure's code is kept. Even with a
    // nonzero result, `staged` may hold names that did move.
    for (const std::string& name : names) {
        int moved = host::rename_no_replace(staging.message_dir + "/" + name, staging.staging_dir + "/" + name);
        if (moved == 0)
            staging.staged.push_back(name);
        else if (moved != 2 && code == 0)
            code = moved;  // a message gone meanwhile is no failure
    }
    return code;
}

PutBack put_back(const std::string& staging_dir) {
    PutBack result;
    std::string message_dir = message_dir_of(staging_dir);
    std::vector<std::string> names;
    // The names are collected before the first rename, so the moves cannot disturb the listing.
    host::list_files(staging_dir, names);
    for (const std::string& name : names) {
        const std::string staged = staging_dir + "/" + name;
        const std::string home = message_dir + "/" + name;
        if (host::rename_no_replace(staged, home) == 0)
            ++result.returned;
        // A night killed inside a rename done as a second name and a removal left the message
        // under both names: the staged name alone goes.
        else if (host::same_file(staged, home) && host::erase(staged) == 0)
            ++result.returned;
        else
            result.stuck.push_back(name);
    }
    // Removal is tried only when nothing is stuck; a directory that is already gone counts as
    // removed.
    if (result.stuck.empty()) result.removed = host::remove_directory(staging_dir) == 0 || !host::is_directory(staging_dir);
    return result;
}

}  // namespace night
