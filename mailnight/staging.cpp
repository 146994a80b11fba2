// SPDX-License-Identifier: MIT
// mailnight/staging.cpp -- moving messages aside for the purge, and back, through directory
// handles that never follow a link: a link put where a directory was, or in place of a
// message, is never passed through.
#include "mailnight/staging.h"

#include <algorithm>

#include "mailnight/judgement.h"
#include "platform/host.h"

namespace night {
namespace {

// Both are one directory: the same volume and index (the last write changes as it fills).
bool same_directory(const host::FileIdentity& a, const host::FileIdentity& b) {
    return a.kind == host::file_kind::directory && b.kind == a.kind && a.volume == b.volume && a.index == b.index;
}

// The message directory and its staging directory, each reached by no link. 0 or the code.
int open_staging(const std::string& message_dir, host::Handle& messages, host::Handle& staging) {
    int code = host::open_directory(message_dir, messages);
    if (code != 0) return code;
    code = host::open_directory_at(messages, staging_name, staging);
    if (code != 0) host::close_directory(messages);
    return code;
}

void close_both(host::Handle messages, host::Handle staging) {
    host::close_directory(staging);
    host::close_directory(messages);
}

}  // namespace

std::string staging_dir_of(const std::string& message_dir) {
    std::string dir = message_dir;
    if (!dir.empty() && dir.back() != '/' && dir.back() != '\\') dir += '/';
    return dir + std::string(staging_name);
}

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
    std::string text;
    if (read_whole_file(std::string(state_name), text) != 0) return dirs;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find_first_of("\r\n", start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        // Only staging directories are obeyed: a damaged line names nothing to move.
        if (line.size() > staging_name.size() && line.ends_with(staging_name)) dirs.push_back(line);
    }
    return dirs;
}

int make_staging(Staging& staging) {
    host::Handle messages;
    int code = host::open_directory(staging.message_dir, messages);
    if (code != 0) return code;
    code = host::make_directory_at(messages, staging_name);
    host::Handle made;
    if (code == 0) code = host::open_directory_at(messages, staging_name, made);
    if (code == 0) {
        // Empty as made: a directory put in its place in the moment between is not taken.
        std::vector<std::string> names;
        code = host::identity_of_handle(made, staging.made);
        if (code == 0) code = host::list_at(made, names);
        if (code == 0 && !names.empty()) code = 5;
        host::close_directory(made);
    }
    host::close_directory(messages);
    return code;
}

int stage_messages(Staging& staging, const std::vector<NotedFile>& files) {
    host::Handle messages;
    host::Handle into;
    int code = open_staging(staging.message_dir, messages, into);
    if (code != 0) return code;
    int failed = 0;
    host::FileIdentity dir;
    code = host::identity_of_handle(into, dir);
    if (code == 0 && !same_directory(dir, staging.made)) code = 5;
    // A message that cannot move stays where it is; the first such failure is the result.
    for (std::size_t i = 0; code == 0 && i < files.size(); ++i) {
        const NotedFile& file = files[i];
        host::FileIdentity now;
        int found = host::identity_at(messages, file.name, now);
        if (found == 2) continue;  // a message gone meanwhile is no failure
        if (found != 0) {
            failed = failed != 0 ? failed : found;
            continue;
        }
        if (now != file.identity || now.kind != host::file_kind::regular) {
            staging.changed.push_back(file.name);
            continue;
        }
        int moved = host::rename_at_no_replace(messages, file.name, into, file.name);
        if (moved == 2) continue;
        if (moved != 0) {
            failed = failed != 0 ? failed : moved;
            continue;
        }
        // Another file may have taken the name in the moment between the look and the move:
        // what was moved is confirmed, and goes back when it is not the file noted.
        int confirmed = host::identity_at(into, file.name, now);
        if (confirmed != 0 || now != file.identity) {
            staging.changed.push_back(file.name);
            // One that cannot go back stays staged, and keeps the directory from the purge.
            int back = host::rename_at_no_replace(into, file.name, messages, file.name);
            if (back != 0) failed = failed != 0 ? failed : back;
            continue;
        }
        staging.staged.push_back(file.name);
    }
    if (code == 0) code = failed;
    close_both(messages, into);
    return code;
}

std::string staging_problem(const Staging& staging) {
    host::Handle messages;
    host::Handle dir;
    int code = open_staging(staging.message_dir, messages, dir);
    if (code != 0) return "cannot be reached as this night's own directory (code " + std::to_string(code) + ")";
    host::FileIdentity now;
    host::FileIdentity by_name;
    std::vector<std::string> names;
    std::string problem;
    code = host::identity_of_handle(dir, now);
    if (code == 0) code = host::list_at(dir, names);
    // The purge goes by the name: it names the directory made, and no link.
    if (code == 0) code = host::identity_of(staging.staging_dir, by_name);
    if (code != 0)
        problem = "cannot be read (code " + std::to_string(code) + ")";
    else if (!same_directory(now, staging.made) || !same_directory(by_name, staging.made))
        problem = "is no longer the directory this night made";
    for (const std::string& name : names)
        if (problem.empty() && std::find(staging.staged.begin(), staging.staged.end(), name) == staging.staged.end())
            problem = "holds " + name + ", which this night did not move there";
    close_both(messages, dir);
    return problem;
}

PutBack put_back(const std::string& staging_dir, bool only_links) {
    PutBack result;
    host::Handle messages;
    int code = host::open_directory(message_dir_of(staging_dir), messages);
    if (code != 0) {
        result.refused = code == 5 ? "its message directory is reached through a link or cannot be read"
                                   : "its message directory cannot be opened (code " + std::to_string(code) + ")";
        return result;
    }
    host::Handle staged;
    code = host::open_directory_at(messages, staging_name, staged);
    if (code != 0) {
        host::close_directory(messages);
        result.removed = code == 2;
        if (code != 2)
            result.refused = code == 5 ? "is a link or cannot be read, not a directory that a night made"
                             : code == 3 ? "is not a directory"
                                         : "cannot be opened (code " + std::to_string(code) + ")";
        return result;
    }
    std::vector<std::string> names;
    code = host::list_at(staged, names);
    if (code != 0) result.refused = "cannot be listed (code " + std::to_string(code) + ")";
    for (const std::string& name : names) {
        host::FileIdentity entry;
        if (!is_message_name(name) || host::identity_at(staged, name, entry) != 0 ||
            entry.kind == host::file_kind::directory) {
            result.others.push_back(name);
            continue;
        }
        if (only_links && entry.kind == host::file_kind::regular) continue;
        if (host::rename_at_no_replace(staged, name, messages, name) == 0) {
            ++result.returned;
            continue;
        }
        // A night killed inside a rename done as a second name and a removal left the entry
        // under both names: the staged name alone goes.
        host::FileIdentity home;
        if (host::identity_at(messages, name, home) == 0 && home.volume == entry.volume && home.index == entry.index &&
            home.kind == entry.kind && host::erase_at(staged, name) == 0)
            ++result.returned;
        else
            result.stuck.push_back(name);
    }
    host::close_directory(staged);
    if (code == 0 && !only_links && result.stuck.empty() && result.others.empty())
        result.removed = host::remove_directory_at(messages, staging_name) == 0;
    host::close_directory(messages);
    return result;
}

bool remove_empty_staging(const std::string& staging_dir) {
    host::Handle messages;
    host::Handle dir;
    int code = open_staging(message_dir_of(staging_dir), messages, dir);
    if (code != 0) return false;
    std::vector<std::string> names;
    code = host::list_at(dir, names);
    host::close_directory(dir);
    bool gone = code == 0 && names.empty() && host::remove_directory_at(messages, staging_name) == 0;
    host::close_directory(messages);
    return gone;
}

}  // namespace night
