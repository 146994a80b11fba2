// SPDX-License-Identifier: MIT
// mailnight/dos_paths.cpp -- the batch's drives, and the walk through a DOS name as the
// batch's interpreter takes it: each component as written when it is there, else the one
// entry that differs from it in letter case only.
#include "mailnight/dos_paths.h"

#include "mailnight/judgement.h"
#include "platform/host.h"

namespace night {
namespace {

bool separator(char c) { return c == '\\' || c == '/'; }
bool letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// "" is the current directory.
std::string joined_path(const std::string& dir, std::string_view name) {
    if (dir.empty()) return std::string(name);
    if (separator(dir.back())) return dir + std::string(name);
    return dir + host::directory_separator() + std::string(name);
}

// A name that Windows takes for a device in any directory: CON, PRN, AUX, NUL, COM1 to COM9,
// LPT1 to LPT9, with any extension.
bool device_name(std::string_view component) {
    std::string_view base = component.substr(0, component.find('.'));
    while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
    for (std::string_view device : {"CON", "PRN", "AUX", "NUL"})
        if (same_letters(base, device)) return true;
    return base.size() == 4 && (same_letters(base.substr(0, 3), "COM") || same_letters(base.substr(0, 3), "LPT")) &&
           base[3] >= '1' && base[3] <= '9';
}

// Why a shell would not take `component` as a plain name; "" when it would.
std::string component_problem(std::string_view component) {
    for (char c : component) {
        auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x80) return "holds a character outside ASCII, which the interpreter spells through its code page";
        if (byte < 0x20 || std::string_view("<>:\"|?*").find(c) != std::string_view::npos)
            return "holds a character that a Windows name cannot hold";
    }
    if (component.back() == '.' || component.back() == ' ')
        return "has a component ending in \".\" or a blank, which Windows drops";
    if (device_name(component)) return "has a component that Windows takes for a device (" + std::string(component) + ")";
    return std::string();
}

// The entries of `dir` whose names equal `name` with ASCII letter case ignored: files and
// directories, hidden ones too, a link as what it names.
std::vector<host::Entry> case_matches(const std::string& dir, std::string_view name) {
    std::vector<host::Entry> found;
    host::Search search;
    host::Entry entry;
    const std::uint8_t every = host::attribute::hidden | host::attribute::system | host::attribute::directory;
    for (int code = host::find_first(joined_path(dir, "*"), every, search, entry); code == 0;
         code = host::find_next(search, entry))
        if (same_letters(entry.name, name)) found.push_back(entry);
    host::find_close(search);
    return found;
}

// The directories that `parts` from `at` on reach below `path`, every letter case followed;
// counting stops at 2.
std::size_t count_reached(const std::string& path, const std::vector<std::string>& parts, std::size_t at,
                          std::size_t fixed) {
    if (at == parts.size()) return host::is_directory(path.empty() ? "." : path) ? 1 : 0;
    if (at < fixed) return count_reached(joined_path(path, parts[at]), parts, at + 1, fixed);
    std::size_t reached = 0;
    for (const host::Entry& entry : case_matches(path, parts[at])) {
        if (!(entry.attributes & host::attribute::directory)) continue;
        reached += count_reached(joined_path(path, entry.name), parts, at + 1, fixed);
        if (reached >= 2) break;
    }
    return reached;
}

// The walk from `root` through `parts` as the interpreter takes them.
BatchView walk(const std::string& root, const std::vector<std::string>& parts, std::size_t fixed) {
    BatchView view;
    std::string path = root;
    bool found = true;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i < fixed) {
            path = joined_path(path, parts[i]);
            continue;
        }
        std::vector<host::Entry> matches = case_matches(path, parts[i]);
        const host::Entry* next = nullptr;
        for (const host::Entry& entry : matches)
            if (entry.name == parts[i]) next = &entry;
        if (next == nullptr && matches.size() > 1) {
            view.problem = "names " + std::to_string(matches.size()) + " entries of " + path +
                           " that differ in letter case only, of which the interpreter takes any";
            return view;
        }
        if (next == nullptr && matches.empty()) {
            found = false;
            break;
        }
        path = joined_path(path, next ? next->name : matches[0].name);
    }
    if (found) view.path = path.empty() ? "." : path;
    if (found && !host::is_directory(view.path)) view.path.clear();
    view.reached = count_reached(root, parts, 0, fixed);
    return view;
}

std::vector<std::string> components(std::string_view path) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find_first_of("\\/", start);
        if (end == std::string_view::npos) end = path.size();
        if (end > start) parts.emplace_back(path.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

bool same_directory(const std::string& a, const std::string& b) {
    host::FileIdentity x, y;
    return host::identity_of(a + "/.", x) == 0 && host::identity_of(b + "/.", y) == 0 && host::same_file(x, y);
}

}  // namespace

bool full_dos_name(std::string_view dos, char current, const std::vector<std::string>& current_parts, char& drive,
                   std::vector<std::string>& parts, std::size_t& fixed, std::string& problem) {
    parts.clear();
    fixed = 0;
    drive = current;
    std::string_view rest = dos;
    bool rooted = false;
    bool drive_named = false;
    if (rest.size() >= 2 && separator(rest[0]) && separator(rest[1])) {
        problem = "is a UNC or device path";
        return false;
    }
    if (rest.size() >= 2 && letter(rest[0]) && rest[1] == ':') {
        drive_named = true;
        drive = lower(rest[0]);
        rest.remove_prefix(2);
        // A drive without a path of its own: the current directory there, which a shell
        // started on another drive keeps as that drive's root.
        rooted = (!rest.empty() && separator(rest[0])) || drive != current;
    } else {
        rooted = !rest.empty() && separator(rest[0]);
    }
    if (current == 0 && (drive_named || rooted)) {
        problem = "names a drive or a root directory, which the night cannot place for NIGHT_BATCH's interpreter";
        return false;
    }
    if (!rooted) {
        parts = current_parts;
        fixed = parts.size();
    }
    for (const std::string& component : components(rest)) {
        if (component == ".") continue;
        if (component == "..") {
            if (parts.empty() && current == 0) {
                problem = "climbs above the installation, which the night cannot place for NIGHT_BATCH's interpreter";
                return false;
            }
            if (!parts.empty()) parts.pop_back();
            if (fixed > parts.size()) fixed = parts.size();
            continue;
        }
        problem = component_problem(component);
        if (!problem.empty()) return false;
        parts.push_back(component);
    }
    return true;
}

BatchDrives batch_drives(const std::string& installation, Interpreter kind, const std::string& wineprefix) {
    BatchDrives drives;
    drives.kind = kind;
    if (kind == Interpreter::dos) return drives;
    if (kind == Interpreter::windows) {
        // The system reads every name; the drives only serve the count of directories reached.
        std::string full = host::absolute_path(installation);
        if (full.size() >= 2 && letter(full[0]) && full[1] == ':') {
            drives.current = lower(full[0]);
            drives.current_parts = components(std::string_view(full).substr(2));
        }
        for (char c = 'a'; c <= 'z'; ++c) drives.roots[c - 'a'] = std::string(1, static_cast<char>(c - 32)) + ":\\";
        return drives;
    }
    std::string devices = wineprefix + "/dosdevices";
    if (host::is_directory(devices)) {
        for (char c = 'a'; c <= 'z'; ++c) {
            std::string root = devices + "/" + c + ":";
            if (host::is_directory(root)) drives.roots[c - 'a'] = root;
        }
    } else {
        // The drives that Wine makes with the prefix at the batch's start.
        drives.roots['c' - 'a'] = wineprefix + "/drive_c";
        drives.roots['z' - 'a'] = "/";
    }
    // The current drive: the one whose root is the nearest directory above the installation
    // (the installation itself included), the first letter where two are; its root named by
    // that directory's own path.
    std::vector<std::string> above = components(installation);
    for (std::size_t keep = above.size() + 1; keep-- > 0 && drives.current == 0;) {
        std::string ancestor = "/";
        for (std::size_t i = 0; i < keep; ++i) ancestor = joined_path(ancestor, above[i]);
        for (char c = 'a'; c <= 'z' && drives.current == 0; ++c) {
            std::string& root = drives.roots[c - 'a'];
            if (root.empty() || !same_directory(root, ancestor)) continue;
            root = ancestor;
            drives.current = c;
            drives.current_parts.assign(above.begin() + static_cast<std::ptrdiff_t>(keep), above.end());
        }
    }
    if (drives.current == 0)
        drives.problem = installation + " is on none of the drives of " + devices + ", so the batch's directory is unknown";
    return drives;
}

BatchView batch_view(const BatchDrives& drives, std::string_view dos) {
    BatchView view;
    char drive = 0;
    std::vector<std::string> parts;
    std::size_t fixed = 0;
    std::string problem;
    if (drives.kind == Interpreter::windows) {
        // The system finds the directory; the walk only counts what letter case reaches.
        view.path = host::native_name(dos);
        if (!host::is_directory(view.path)) view.path.clear();
        if (drives.current != 0 && full_dos_name(dos, drives.current, drives.current_parts, drive, parts, fixed, problem))
            view.reached = count_reached(drives.roots[drive - 'a'], parts, 0, fixed);
        else
            view.reached = view.path.empty() ? 0 : 1;
        return view;
    }
    if (!drives.problem.empty()) {
        view.problem = drives.problem;
        return view;
    }
    if (!full_dos_name(dos, drives.current, drives.current_parts, drive, parts, fixed, view.problem)) return view;
    // A name at or below the current directory stays relative to it, as the night's own
    // names are: the night runs in the installation. A name on another drive is that drive's,
    // also where the current directory is its own drive's root.
    if (drive == drives.current && fixed == drives.current_parts.size())
        return walk(std::string(), std::vector<std::string>(parts.begin() + static_cast<std::ptrdiff_t>(fixed), parts.end()), 0);
    const std::string& root = drives.roots[drive - 'a'];
    if (root.empty()) {
        view.problem = std::string("names the drive ") + static_cast<char>(drive - 32) +
                       ":, which is none of the drives of WINEPREFIX";
        return view;
    }
    return walk(root, parts, fixed);
}

}  // namespace night
