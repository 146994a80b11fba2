// SPDX-License-Identifier: MIT
// mailnight/line_checks.cpp -- the lines of TAVEX.NX2 judged before tavex runs: each line's
// directory as tavex reads it and as the batch reaches it, and the lines refused.
#include "mailnight/line_checks.h"

#include <string>
#include <vector>

#include "mailnight/dos_paths.h"
#include "mailnight/steps.h"
#include "platform/host.h"

namespace night {
namespace {

constexpr char ctrl_z = 0x1a;

// The field `n` (from 1) of `text` at `delimiter`; "" when there is none.
std::string_view field(std::string_view text, char delimiter, int n) {
    std::size_t start = 0;
    for (int i = 1; i < n; ++i) {
        std::size_t at = text.find(delimiter, start);
        if (at == std::string_view::npos) return std::string_view();
        start = at + 1;
    }
    return text.substr(start, text.find(delimiter, start) - start);
}

// The identity of the directory `path`, a link to one followed; false when none is there.
bool directory_identity(const std::string& path, host::FileIdentity& identity) {
    if (path.empty() || !host::is_directory(path)) return false;
    return host::identity_of(path + "/.", identity) == 0;
}

}  // namespace

std::vector<ListLine> read_list_lines(std::string_view text) {
    std::vector<ListLine> lines;
    std::size_t start = 0;
    while (start < text.size() && text[start] != ctrl_z) {
        std::size_t end = text.find_first_of(std::string_view("\r\n\x1a", 3), start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view raw = text.substr(start, end - start);
        ListLine line;
        line.number = lines.size() + 1;
        line.text = raw.substr(0, tavex_line_limit);
        std::string_view dir = field(line.text, ';', 1);
        if (dir.ends_with('\\')) dir.remove_suffix(1);
        line.dos = dir;
        line.target = field(field(line.text, ';', 2), ' ', 2);
        std::size_t first = raw.find(';');
        std::size_t second = first == std::string_view::npos ? first : raw.find(';', first + 1);
        line.cut = (second == std::string_view::npos ? raw.size() : second) > tavex_line_limit;
        lines.push_back(line);
        // The line end: an LF, or a CR and an LF right after it; a Ctrl-Z ends the list.
        start = end;
        if (start < text.size() && text[start] == '\n') {
            ++start;
        } else if (start < text.size() && text[start] == '\r') {
            ++start;
            if (start < text.size() && text[start] == '\n') ++start;
        }
    }
    return lines;
}

void refuse_shared(std::vector<LineCheck>& lines) {
    auto identities = [](const LineCheck& check) {
        std::vector<host::FileIdentity> ids;
        if (check.tavex_found) ids.push_back(check.tavex_id);
        if (check.batch_found) ids.push_back(check.batch_id);
        return ids;
    };
    std::vector<std::string> shared(lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i)
        for (std::size_t j = 0; j < lines.size(); ++j) {
            if (i == j || !shared[i].empty()) continue;
            bool same = false;
            for (const host::FileIdentity& a : identities(lines[i]))
                for (const host::FileIdentity& b : identities(lines[j])) same = same || host::same_file(a, b);
            const std::string other = "line " + std::to_string(lines[j].line.number);
            if (same)
                shared[i] = "it names the directory that " + other + " names too";
            else if (same_letters(lines[i].line.target, lines[j].line.target))
                shared[i] = "its target \"" + lines[i].line.target + "\" is the target of " + other +
                            " too, which names another directory";
        }
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (lines[i].refusal.empty()) lines[i].refusal = shared[i];
}

std::string line_name(const ListLine& line) {
    constexpr std::size_t shown = 100;
    std::string text = line.text.size() > shown ? line.text.substr(0, shown) + "..." : line.text;
    return "TAVEX.NX2 line " + std::to_string(line.number) + " (" + text + ")";
}

void check_lines(Night& night) {
    night.step = "lines";
    std::string text;
    if (read_whole_file("TAVEX.NX2", text) != 0) return;  // tavex stops at it and says why
    Interpreter kind = host::path_list_separator() == ';' ? Interpreter::windows
                       : night.under_wine                 ? Interpreter::wine
                                                          : Interpreter::dos;
    BatchDrives drives = batch_drives(night.dir, kind, night.settings.wineprefix);
    std::vector<LineCheck> checks;
    std::vector<BatchView> views;
    for (const ListLine& line : read_list_lines(text)) {
        // A line without a directory is tavex's probe of the root for 2.msg; the night takes
        // no block of it (it names no line) and has nothing there to purge.
        if (line.dos.find_first_not_of(" \t") == std::string::npos) continue;
        LineCheck check;
        check.line = line;
        std::string tavex_path = host::native_name(line.dos);
        check.tavex_found = directory_identity(tavex_path, check.tavex_id);
        BatchView view = batch_view(drives, line.dos);
        check.batch_found = directory_identity(view.path, check.batch_id);
        if (line.cut) {
            check.refusal = "it is longer than the 255 characters that tavex reads, which cut its directory or its "
                            "run arguments";
        } else if (line.dos.size() > tavex_directory_limit) {
            check.refusal = "its directory has " + std::to_string(line.dos.size()) + " characters, more than the " +
                            std::to_string(tavex_directory_limit) + " that tavex can probe";
        } else if (!view.problem.empty()) {
            check.refusal = "the night cannot tell where the batch reaches it: it " + view.problem;
        } else if (view.reached > 1) {
            check.refusal = "it reaches two directories whose names differ in letter case only";
        } else if (check.tavex_found != check.batch_found ||
                   (check.tavex_found && !host::same_file(check.tavex_id, check.batch_id))) {
            check.refusal = "tavex reads it as " + (check.tavex_found ? tavex_path : "no directory") +
                            " and the batch as " + (check.batch_found ? view.path : std::string("no directory")) +
                            ", two places";
        }
        checks.push_back(check);
        views.push_back(view);
    }
    refuse_shared(checks);
    for (std::size_t i = 0; i < checks.size(); ++i) {
        const LineCheck& check = checks[i];
        CheckedLine line{check.line.dos, check.line.target, check.refusal, 0};
        // The directory of the line: one of an earlier line's when both name it.
        std::size_t found = night.directories.size();
        for (std::size_t d = 0; d < night.directories.size(); ++d) {
            const Directory& dir = night.directories[d];
            bool same = check.batch_found ? dir.found && host::same_file(dir.identity, check.batch_id)
                                          : !dir.found && dir.key == directory_key(check.line.dos);
            if (same) found = d;
        }
        if (found == night.directories.size()) {
            Directory dir = new_directory(check.line.dos);
            // A line judged is one directory in both readings: the host's name of it is tavex's,
            // as every later step (the recovery included) reads TAVEX.NX2's names. A refused
            // line's directory is where the batch would have found it, for the count of what is
            // left there.
            dir.path = check.refusal.empty() || !check.batch_found ? host::native_name(check.line.dos) : views[i].path;
            dir.found = check.batch_found;
            dir.identity = check.batch_id;
            night.directories.push_back(dir);
        }
        line.directory = found;
        Directory& dir = night.directories[found];
        if (!check.refusal.empty()) {
            std::string named = line_name(check.line) + ": " + check.refusal;
            warn(night, "lines", named + ": not imported and not purged");
            night.refused_lines.push_back(named);
            if (!dir.refused) dir.outcome = "refused (" + named + ")";
            dir.refused = true;
        }
        night.lines.push_back(line);
    }
}

}  // namespace night
