// SPDX-License-Identifier: MIT
// mailnight/checks.cpp -- the checks before the import: the batch read, its programs found, the message files noted.
#include "mailnight/steps.h"

#include <algorithm>
#include <string>
#include <vector>

#include "mailnight/children.h"
#include "mailnight/proof.h"
#include "platform/host.h"

namespace night {

// The program `name` of the batch in one of the directories: NAME.EXE, .COM or .BAT, letter
// case ignored, as the interpreter looks for it.
bool in_night_path(const std::vector<std::string>& dirs, const std::string& name) {
    for (const std::string& dir : dirs)
        for (const char* suffix : {".EXE", ".COM", ".BAT"}) {
            host::Search search;
            host::Entry entry;
            bool found = host::find_first(dir + "/" + name + suffix, host::attribute::archive, search, entry) == 0;
            host::find_close(search);
            if (found) return true;
        }
    return false;
}

std::string joined(const std::vector<std::string>& parts, std::string_view between) {
    std::string text;
    for (const std::string& part : parts) text += (text.empty() ? "" : std::string(between)) + part;
    return text;
}

std::vector<std::string> missing_for_batch(const Night& night, const BatchPlan& plan, std::string& interpreter) {
    std::vector<std::string> missing;
    std::string dirs = joined(night.settings.path, std::string(1, host::path_list_separator()));
    for (const std::string& program : called_programs(plan))
        if (!in_night_path(night.settings.path, program)) missing.push_back(program + " is not in NIGHT_PATH (" + dirs + ")");
    interpreter = night.settings.batch.empty() ? std::string() : find_on_path(night.settings.batch[0]);
    if (interpreter.empty() && missing.empty())
        missing.push_back("the interpreter " + (night.settings.batch.empty() ? std::string("(NIGHT_BATCH is empty)")
                                                                             : night.settings.batch[0]) + " is not on PATH");
    return missing;
}

// The directory of block `n` (from 0), through the line of TAVEX.NX2 that names its
// directory and its target as the block does; nullptr, the block named in a warning, when
// the run copy leaves it out (a line of that directory refused, or none that the checks read:
// the list changed after them).
Directory* block_directory(Night& night, std::size_t n) {
    const ImportBlock& block = night.plan.blocks[n];
    const CheckedLine* named = nullptr;
    for (const CheckedLine& line : night.lines) {
        if (line.dos != block.message_dir) continue;
        if (!line.refusal.empty() || (named == nullptr && line.target == block.target)) named = &line;
        if (!line.refusal.empty()) break;
    }
    std::string what = "block " + std::to_string(n + 1) + " of nximport.bat (" + block.message_dir + ", " + block.target + ")";
    std::string why;
    if (named == nullptr)
        why = "no line of TAVEX.NX2 names its directory and target as the checks read the list";
    else if (!named->refusal.empty())
        why = "its line is refused";
    else if (!night.directories[named->directory].found)
        why = "its directory was not there at the checks";
    if (why.empty()) return &night.directories[named->directory];
    warn(night, "checks", what + " is left out of the run: " + why);
    if (named == nullptr) night.refused_lines.push_back(what + ": " + why);
    return nullptr;
}

// The batch read, its programs found, the message files noted. A failure:
// no batch and no purge tonight.
std::string run_checks(Night& night, const Tools& tools) {
    night.step = "checks";
    act_on_stop(night);
    std::string text, problem;
    int code = read_whole_file("nximport.bat", text);
    std::string interpreter;
    std::vector<std::string> missing_programs;
    if (code != 0) {
        problem = "nximport.bat cannot be read (code " + std::to_string(code) + ")";
    } else if (!read_batch_plan(text, night.plan, problem)) {
        problem += ": a batch of another shape is not run";
    } else {
        missing_programs = missing_for_batch(night, night.plan, interpreter);
        if (!missing_programs.empty()) problem = missing_programs.front();
    }
    if (!problem.empty()) {
        if (missing_programs.empty()) missing_programs.push_back(problem);
        for (const std::string& line : missing_programs) complain(night, "checks", line + ": no import and no purge tonight");
        fail(night, status_import, problem);
        for (const ImportBlock& block : night.plan.blocks)
            for (const CheckedLine& line : night.lines) {
                Directory& dir = night.directories[line.directory];
                if (line.dos == block.message_dir && dir.outcome.empty()) dir.outcome = "kept (no import: " + problem + ")";
            }
        run_vemtrax(night, tools);
        survey_listed(night, "checks", "no 2.msg", problem);
        summary(night, 0);
    }
    if (night.under_wine) {
        std::string beside = interpreter.substr(0, interpreter.find_last_of("/\\") + 1) + "wineserver";
        night.wineserver = host::is_program_file(beside) ? beside : find_on_path("wineserver");
    }
    std::size_t kept = 0;
    for (std::size_t n = 0; n < night.plan.blocks.size(); ++n) {
        ImportBlock& block = night.plan.blocks[n];
        Directory* dir = block_directory(night, n);
        if (dir == nullptr) {
            block.left_out = true;
            continue;
        }
        if (dir->blocks.empty()) {
            dir->noted = note_messages(dir->path, code);
            say(night, "checks", block.message_dir + ": " + std::to_string(dir->noted.size()) + " message files to import");
        }
        dir->blocks.push_back(n);
        ++kept;
    }
    if (kept == 0) {
        complain(night, "checks", "every block of nximport.bat is left out: no import and no purge tonight");
        fail(night, status_needs_operator, "every line with messages to import is refused");
        run_vemtrax(night, tools);
        survey_listed(night, "checks");
        summary(night, 0);
    }
    return interpreter;
}

}  // namespace night
