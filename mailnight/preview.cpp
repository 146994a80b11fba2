// SPDX-License-Identifier: MIT
// mailnight/preview.cpp -- the preview in a scratch directory of the system's.
#include "mailnight/preview.h"

#include <algorithm>
#include <string>
#include <vector>

#include "mailnight/batch_plan.h"
#include "mailnight/children.h"
#include "mailnight/judgement.h"
#include "mailnight/steps.h"
#include "mailnight/tool_codes.h"
#include "platform/host.h"

namespace night {
namespace {

// What the preview made, removed again in the reverse order.
struct Scratch {
    std::string root;
    std::vector<std::string> files;
    std::vector<std::string> dirs;
};

void remove_scratch(Scratch& scratch) {
    for (auto file = scratch.files.rbegin(); file != scratch.files.rend(); ++file) host::erase(*file);
    // These names are erased in each directory made, without being recorded: tavex writes
    // nximport.bat itself, and a TAVEX.NX2 whose copy failed halfway is missing from `files`.
    for (const char* name : {"nximport.bat", "nximport.tmp", "TAVEX.NX2"})
        for (const std::string& dir : scratch.dirs) host::erase(dir + "/" + name);
    // A directory is recorded before those made below it, so the reverse order takes the deepest
    // first and the root last. A path such as root/w/../A still resolves too, because root/w goes
    // after it.
    for (auto dir = scratch.dirs.rbegin(); dir != scratch.dirs.rend(); ++dir) host::remove_directory(*dir);
}

// "C:X" does not count as relative, though DOS reads it from the current directory of C:; an empty
// name does.
bool is_relative(std::string_view dos) {
    if (dos.size() >= 2 && dos[1] == ':') return false;
    return dos.empty() || (dos[0] != '\\' && dos[0] != '/');
}

// The components of a relative DOS name; `up` the most levels it climbs above its start.
std::vector<std::string> components(std::string_view dos, int& up) {
    std::vector<std::string> parts;
    int level = 0;
    up = 0;
    std::size_t start = 0;
    while (start <= dos.size()) {
        std::size_t end = dos.find_first_of("\\/", start);
        if (end == std::string_view::npos) end = dos.size();
        std::string part(dos.substr(start, end - start));
        start = end + 1;
        if (part.empty() || part == ".") continue;
        level += part == ".." ? -1 : 1;
        // "..\A\..\..\B" takes the level through -1, 0, -1, -2, -1, so `up` is 2: the lowest point
        // counts, not the last. The ".." parts stay in the result.
        up = std::max(up, -level);
        parts.push_back(part);
    }
    return parts;
}

// Makes `path` (components below `base`) and records each directory made.
bool make_path(Scratch& scratch, std::string base, const std::vector<std::string>& parts) {
    for (const std::string& part : parts) {
        base += "/" + part;
        // ".." only lengthens the path. A directory already there is passed over unrecorded, and
        // when one cannot be made, those made before it are in `dirs` already and still get
        // removed.
        if (part == "..") continue;
        if (host::is_directory(base)) continue;
        if (host::make_directory(base) != 0) return false;
        scratch.dirs.push_back(base);
    }
    return true;
}

bool copy_file(const std::string& from, const std::string& to) {
    std::string text;
    return read_whole_file(from, text) == 0 && write_whole_file(to, text) == 0;
}

// Neither branch may return and Scratch has no destructor, so the removal has to come first.
// Callers use this as an early exit, with no `return` after it.
[[noreturn]] void end_preview(Night& night, Scratch& scratch, int status, const std::string& reason) {
    remove_scratch(scratch);
    night.status = status;
    night.reason = reason;
    if (status == 0) {
        log_line(night.log, Level::info, "summary", "night ends: the preview ran; nothing in " + night.dir + " changed");
        close_log(night.log);
        host::exit_process(0);
    }
    end_night(night);
}

}  // namespace

// Bare names such as TAVEX.NX2 and IMPORT.FLG are read from the current directory, which must be
// the installation's; tavex alone is started in `work`.
void preview(Night& night) {
    night.step = "dry-run";
    night.start = host::now_seconds();
    open_log(night.log, std::string());  // the preview appends to no log file
    log_line(night.log, Level::info, "dry-run",
             "preview of the night in " + night.dir + ": nothing there changes");
    // The lines a night would refuse, each named as the night names it.
    check_lines(night);
    Scratch scratch;
    std::string tavex = find_tool("tavex");
    if (tavex.empty()) {
        log_line(night.log, Level::failure, "dry-run", "tavex is missing: neither beside mailnight nor on PATH");
        end_preview(night, scratch, 3, "tavex is missing");
    }
    std::int64_t since = 0;
    if (host::last_write_seconds("IMPORT.FLG", since) == 0)
        log_line(night.log, Level::warning, "dry-run",
                 "IMPORT.FLG is there since " + iso_stamp(since) + ": a night would import and purge nothing");
    if (host::make_scratch_directory(scratch.root) != 0) {
        log_line(night.log, Level::failure, "dry-run", "no scratch directory can be made in the system's temporary folder");
        end_preview(night, scratch, 3, "no scratch directory");
    }
    scratch.dirs.push_back(scratch.root);
    std::string list;
    // The result is not checked: with an empty list the copy below is skipped, tavex runs all the
    // same, and its status decides.
    read_whole_file("TAVEX.NX2", list);
    std::vector<std::string> listed = listed_directories(list);
    // tavex runs deep enough in the scratch directory that a listed name climbing up ("..")
    // still lands inside it.
    int depth = 0;
    for (const std::string& dos : listed) {
        int up = 0;
        if (is_relative(dos)) components(dos, up);
        // With "A" and "..\..\B" listed, depth becomes 2 and `work` is root/w/w, so that the
        // second name ends at root/B. Names with a drive or a leading separator add nothing.
        depth = std::max(depth, up);
    }
    std::string work = scratch.root;
    for (int i = 0; i < depth; ++i) {
        work += "/w";
        host::make_directory(work);
        scratch.dirs.push_back(work);
    }
    if (!list.empty() && copy_file("TAVEX.NX2", work + "/TAVEX.NX2")) scratch.files.push_back(work + "/TAVEX.NX2");
    for (const std::string& dos : listed) {
        if (!is_relative(dos)) continue;
        host::Search search;
        host::Entry entry;
        bool found = host::find_first(dos + "\\2.msg", host::attribute::archive, search, entry) == 0;
        host::find_close(search);
        int up = 0;
        std::vector<std::string> parts = components(host::native_name(dos), up);
        // Only a directory whose 2.msg was found in the installation is made in the scratch tree.
        // An empty 2.msg then stands in for the real one, whose text is never copied.
        if (!found || !make_path(scratch, work, parts)) continue;
        std::string probe = work;
        for (const std::string& part : parts) probe += "/" + part;
        probe += "/2.msg";
        if (write_whole_file(probe, "") == 0) scratch.files.push_back(probe);
    }

    Outcome outcome = run_child(night, "tavex", {tavex, night.settings.recipient}, work);
    // The failure code of the run goes before the exit status: code 5 gives 5, code 0 with status
    // 2 gives 2, and only two zeros count as success.
    int status = outcome.code != 0 ? outcome.code : outcome.status;
    if (status != 0) {
        log_line(night.log, Level::failure, "tavex", tavex_explanation(status, night.dir));
        end_preview(night, scratch, 3, "tavex failed with status " + std::to_string(status));
    }
    std::string text;
    // tavex succeeded, so a batch that cannot be read is taken as a night without messages, and
    // the preview ends with 0.
    if (read_whole_file(work + "/nximport.bat", text) != 0) {
        log_line(night.log, Level::info, "dry-run", "no listed directory holds 2.msg: nothing would be imported tonight");
        end_preview(night, scratch, 0, "");
    }
    log_line(night.log, Level::info, "dry-run", "the batch tavex writes tonight:");
    BatchPlan plan;
    std::string problem;
    // The verdict waits in `fits` until the lines are logged, so that a batch of the wrong shape
    // can still be seen in the log.
    bool fits = read_batch_plan(text, plan, problem);
    // Comparing addresses drops an empty line only at the very end: "a", "", "b", "" logs a, the
    // blank line and b.
    for (const std::string& line : plan.lines)
        if (!(line.empty() && &line == &plan.lines.back())) log_child_output(night.log, "batch", line + "\n");
    if (!fits) {
        log_line(night.log, Level::failure, "dry-run", problem + ": a night would not run it");
        end_preview(night, scratch, 4, problem);
    }
    std::vector<std::string> seen;
    for (const ImportBlock& block : plan.blocks) {
        // Several blocks may import one directory; it is reported once, with the target of its
        // first block. The key is noted before the refusal is looked up, so a refused directory is
        // named once too.
        std::string key = directory_key(block.message_dir);
        if (std::find(seen.begin(), seen.end(), key) != seen.end()) continue;
        seen.push_back(key);
        bool refused = std::any_of(night.lines.begin(), night.lines.end(), [&](const CheckedLine& line) {
            return line.dos == block.message_dir && !line.refusal.empty();
        });
        if (refused) {
            log_line(night.log, Level::warning, "dry-run",
                     "would not import " + block.message_dir + " (" + block.target + "): its line is refused");
            continue;
        }
        int code = 0;
        // These names come from the installation's own directory, not from the scratch one.
        std::vector<std::string> messages = message_files(host::native_name(block.message_dir), code);
        log_line(night.log, Level::info, "dry-run",
                 "would import " + block.message_dir + " (" + block.target + "); the purge would remove now, when it is "
                 "imported or archived, " + std::to_string(messages.size()) + " message files:");
        for (const std::string& name : messages) log_line(night.log, Level::info, "dry-run", "  " + block.message_dir + "\\" + name);
    }
    // The night's checks of the programs: what would stop tonight's import stops the preview
    // with the same line and status.
    std::string interpreter;
    std::vector<std::string> missing = missing_for_batch(night, plan, interpreter);
    for (const std::string& line : missing)
        log_line(night.log, Level::failure, "checks", line + ": a night would neither import nor purge");
    // Each missing item has its own log line by now; only the first becomes the reason given with
    // status 4.
    if (!missing.empty()) end_preview(night, scratch, 4, missing.front());
    end_preview(night, scratch, 0, "");
}

}  // namespace night
