// SPDX-License-Identifier: MIT
// mailnight/batch.cpp -- the import batch run as its marked copy, and what each of its imports took in.
#include "mailnight/steps.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "mailnight/children.h"
#include "mailnight/tool_codes.h"
#include "platform/host.h"

namespace night {

void run_batch(Night& night, const std::string& interpreter) {
    night.step = "batch";
    act_on_stop(night);
    // Markers and listings of an earlier night would be read as tonight's.
    const std::vector<std::string> stayed = erase_any_case(run_files_pattern);
    auto stays = [&](const std::string& name) {
        auto found = std::find_if(stayed.begin(), stayed.end(), [&](const std::string& s) { return same_letters(s, name); });
        return found == stayed.end() ? std::string() : *found;
    };
    std::string left_over;
    for (const char* name : {marker_file_name, last_line_file_name})
        if (left_over.empty()) left_over = stays(name);
    for (std::size_t n = 1; n <= night.plan.blocks.size() && left_over.empty(); ++n)
        left_over = stays("NIGHTRUN." + std::to_string(n));
    int code = left_over.empty() ? 0 : 5;
    std::string file;
    std::string stamp = iso_stamp(night.start);
    auto write = [&](const std::string& name, std::string_view text) {
        if (code != 0) return;
        code = write_whole_file(name, text);
        if (code != 0) file = name;
    };
    write(run_batch_name, marked_batch(night.plan));
    write(last_line_file_name, "");
    std::uint64_t report_size = 0;
    if (host::size_of("TAVEX.RPT", report_size) != 0) report_size = 0;
    write("IMPORT.FLG", "import of the night of " + stamp + "\r\n");
    if (code != 0) {
        std::string what = !left_over.empty() ? left_over + " of an earlier night cannot be removed from "
                                              : file + " cannot be written in ";
        std::string cause = code == 5 ? ", read-only or access denied" : code == 101 ? ", the disk is full" : "";
        complain(night, "batch", what + night.dir + " (code " + std::to_string(code) + cause +
                                     "): no import and no purge tonight");
        fail(night, status_import, "the batch could not be prepared");
        return;
    }
    // The archives as they are before the batch: the judgement counts only one that it wrote.
    night.archives_before.assign(night.plan.blocks.size(), host::FileIdentity());
    for (std::size_t n = 0; n < night.plan.blocks.size(); ++n)
        if (host::identity_of(archive_path(night, n), night.archives_before[n]) != 0)
            night.archives_before[n] = host::FileIdentity();
    night.batch_started = true;
    std::vector<std::string> words = night.settings.batch;
    words[0] = interpreter;
    words.push_back(run_batch_name);
    std::vector<std::string> environment = {"WINEPREFIX=" + night.settings.wineprefix,
                                            "WINEDEBUG=" + night.settings.winedebug};
    if (night.under_wine) {
        std::vector<std::string> dos_dirs;
        for (const std::string& dir : night.settings.path) {
            std::string full = host::absolute_path(dir);
            std::replace(full.begin(), full.end(), '/', '\\');
            dos_dirs.push_back("Z:" + full);
        }
        environment.push_back("WINEPATH=" + joined(dos_dirs, ";"));
    } else {
        bool present = false;
        std::string path = host::environment_value("PATH", present);
        std::string separator(1, host::path_list_separator());
        environment.push_back("PATH=" + joined(night.settings.path, separator) + (path.empty() ? "" : separator + path));
    }
    // A Wine server that an earlier night left (one killed outright ends none of its Wine) is
    // ended and waited for first: the batch's Wine then never meets it on its way out, and no
    // import of that night still runs beside tonight's.
    end_wine_server(night);
    say(night, "batch", "running nximport.bat as " + std::string(run_batch_name) + ": " + joined(words, " "));
    Outcome outcome = run_child(night, "batch", words, std::string(), environment, night.settings.time_limit);
    end_wine_server(night);

    std::string text;
    std::string marker_file = name_in_any_case(marker_file_name);
    if (!marker_file.empty()) read_whole_file(marker_file, text);
    night.markers = read_markers(text, night.plan.blocks.size());
    std::string report;
    if (read_whole_file("TAVEX.RPT", report) == 0 && report.size() > report_size) {
        std::string added = report.substr(static_cast<std::size_t>(report_size));
        std::size_t start = 0;
        while (start < added.size()) {
            std::size_t end = added.find('\n', start);
            if (end == std::string::npos) end = added.size();
            std::string line = added.substr(start, end - start);
            line.erase(std::remove(line.begin(), line.end(), '\r'), line.end());
            say(night, "batch", "TAVEX.RPT: " + line);
            start = end + 1;
        }
    }
    std::size_t ended = 0;
    std::size_t run = 0;  // the blocks in the run copy: those the checks left out are not
    for (std::size_t n = 0; n < night.plan.blocks.size(); ++n) {
        if (night.plan.blocks[n].left_out) continue;
        ++run;
        ended += (night.markers.passed[n] & passed_c) ? 1 : 0;
    }
    std::string how_far = std::to_string(ended) + " of " + std::to_string(run) +
                          " blocks ran to their end, " + (night.markers.end ? "the end marker written" : "no end marker");
    night.batch_ran_through = outcome.code == 0 && !outcome.timed_out && outcome.status == 0 && night.markers.end;
    if (night.batch_ran_through) {
        // What the batch's own last line would have done; the batch goes too, as its presence
        // means an import still to run.
        host::erase("TAVEX.RPT");
        host::erase("nximport.bat");
        say(night, "batch", "the batch ran through: " + how_far);
        return;
    }
    std::string why = outcome.timed_out ? "it ran past NIGHT_TIME_LIMIT (" + std::to_string(night.settings.time_limit) +
                                              " s) and was stopped"
                      : outcome.code != 0 ? "the interpreter could not be started (code " + std::to_string(outcome.code) + ")"
                                          : "the interpreter ended with status " + std::to_string(outcome.status);
    complain(night, "batch", "the batch did not run through: " + why + "; " + how_far +
                                 ": no purge; IMPORT.FLG stays");
    fail(night, status_import, "the batch did not run through: " + why);
}

}  // namespace night
