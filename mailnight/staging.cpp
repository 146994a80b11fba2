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
    return a.kind == host::file_kind::directory && b.kind == a.kind && host::same_file(a, b);
}

// The message directory and its staging directory, each reached by no link. 0 or the code.
int open_staging(const std::string& message_dir, host::Handle& messages, host::Handle& staging) {
    int code = host::open_directory(message_dir, messages);
    if (code != 0) return code;
    code = host::open_directory_at(messages, staging_name, staging);
    if (code != 0) host::close_directory(messages);
    return code;
}

}  // namespace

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

std::string identity_text(const host::FileIdentity& identity) {
    return std::to_string(identity.volume) + ":" + std::to_string(identity.index);
}

int write_state(const std::vector<Staging>& stagings) {
    std::string text;
    for (const Staging& staging : stagings)
        text.append(staging.staging_dir).append("\t").append(identity_text(staging.made)).append("\r\n");
    return write_whole_file(std::string(state_name), text);
}

std::vector<StateLine> read_state() {
    std::vector<StateLine> lines;
    std::string text;
    if (read_whole_file(std::string(state_name), text) != 0) return lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find_first_of("\r\n", start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        StateLine entry;
        std::size_t tab = line.rfind('\t');
        entry.staging_dir = line.substr(0, tab);
        if (tab != std::string::npos) entry.made = line.substr(tab + 1);
        // Only staging directories are obeyed: a damaged line names nothing to move.
        if (entry.staging_dir.size() > staging_name.size() && entry.staging_dir.ends_with(staging_name))
            lines.push_back(entry);
    }
    return lines;
}

int make_staging(Staging& staging) {
    host::Handle messages;
    int code = host::open_directory(staging.message_dir, messages);
    if (code != 0) return code;
    code = host::make_directory_at(messages, staging_name);
    host::Handle made = host::no_handle;
    if (code == 0) code = host::open_directory_at(messages, staging_name, made);
    if (code == 0) {
        // Empty as made: a directory put in its place in the moment between is not taken.
        std::vector<std::string> names;
        code = host::identity_of_handle(made, staging.made);
        if (code == 0) code = host::list_at(made, names);
        if (code == 0 && !names.empty()) code = 5;
    }
    if (code != 0) {
        if (made != host::no_handle) host::close_directory(made);
        host::close_directory(messages);
        return code;
    }
    staging.messages_handle = messages;
    staging.handle = made;
    return 0;
}

int stage_messages(Staging& staging, const std::vector<NotedFile>& files) {
    host::Handle messages = staging.messages_handle;
    host::Handle into = staging.handle;
    if (into == host::no_handle) return 6;
    int failed = 0;
    // Moved only while the name still reaches the directory made: what reaches it another
    // way would not be what purgox, given the name, purges.
    if (!still_named(staging)) return 5;
    // A message that cannot move stays where it is; the first such failure is the result.
    for (const NotedFile& file : files) {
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
        staging.staged_as.push_back(now);
    }
    return failed;
}

bool still_named(const Staging& staging) {
    host::FileIdentity by_name;
    return host::identity_of(staging.staging_dir, by_name) == 0 && same_directory(by_name, staging.made);
}

std::string staging_problem(const Staging& staging) {
    if (staging.handle == host::no_handle) return "is not open";
    std::vector<std::string> names;
    int code = host::list_at(staging.handle, names);
    if (code != 0) return "cannot be read (code " + std::to_string(code) + ")";
    // The purge goes by the name: it must reach the directory made, and no link.
    if (!still_named(staging)) return "is no longer the directory this night made";
    for (const std::string& name : names)
        if (std::find(staging.staged.begin(), staging.staged.end(), name) == staging.staged.end())
            return "holds " + name + ", which this night did not move there";
    return std::string();
}

namespace {

// Moves the *.MSG entries of `staged` back into `messages` (with `only_links`, only those
// that are no regular file); the code of the listing.
int move_back(host::Handle messages, host::Handle staged, bool only_links, PutBack& result) {
    std::vector<std::string> names;
    int code = host::list_at(staged, names);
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
        if (host::identity_at(messages, name, home) == 0 && host::same_file(home, entry) && home.kind == entry.kind &&
            host::erase_at(staged, name) == 0)
            ++result.returned;
        else
            result.stuck.push_back(name);
    }
    return code;
}

}  // namespace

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
    code = move_back(messages, staged, only_links, result);
    host::close_directory(staged);
    if (code == 0 && !only_links && result.stuck.empty() && result.others.empty())
        result.removed = host::remove_directory_at(messages, staging_name) == 0;
    host::close_directory(messages);
    return result;
}

PutBack put_back_own(Staging& staging) {
    if (staging.handle == host::no_handle) return put_back(staging.staging_dir);
    PutBack result;
    int code = move_back(staging.messages_handle, staging.handle, false, result);
    host::close_directory(staging.handle);
    staging.handle = host::no_handle;
    if (code == 0 && result.stuck.empty() && result.others.empty()) {
        if (still_named(staging))
            result.removed = host::remove_directory_at(staging.messages_handle, staging_name) == 0;
        else
            result.moved_away = true;
    }
    host::close_directory(staging.messages_handle);
    staging.messages_handle = host::no_handle;
    return result;
}

std::size_t purge_own(Staging& staging) {
    std::size_t removed = 0;
    if (staging.handle == host::no_handle) return removed;
    for (std::size_t i = 0; i < staging.staged.size(); ++i) {
        host::FileIdentity now;
        if (host::identity_at(staging.handle, staging.staged[i], now) == 0 && now == staging.staged_as[i] &&
            host::erase_at(staging.handle, staging.staged[i]) == 0)
            ++removed;
    }
    return removed;
}

void discard_staging(Staging& staging) {
    if (staging.handle == host::no_handle) return;
    std::vector<std::string> names;
    if (host::list_at(staging.handle, names) == 0 && names.empty() && still_named(staging))
        host::remove_directory_at(staging.messages_handle, staging_name);
    host::close_directory(staging.handle);
    host::close_directory(staging.messages_handle);
    staging.handle = staging.messages_handle = host::no_handle;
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
