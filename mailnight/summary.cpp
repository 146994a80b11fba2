// SPDX-License-Identifier: MIT
// mailnight/summary.cpp -- the directories of TAVEX.NX2 without an import block, and the night's summary.
#include "mailnight/steps.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include "mailnight/proof.h"
#include "platform/host.h"

namespace night {

// Counts and names the directories of TAVEX.NX2 that have no import block tonight.
void survey_listed(Night& night, std::string_view step, const std::string& why, const std::string& refused) {
    for (Directory& dir : night.directories) {
        if (!dir.blocks.empty() || !dir.outcome.empty()) continue;
        dir.exists = !dir.path.empty() && host::is_directory(dir.path);
        if (!dir.exists) {
            warn(night, step, dir.dos + " is listed in TAVEX.NX2 but does not exist");
            dir.outcome = "missing";
        } else {
            int code = 0;
            std::size_t count = message_files(dir.path, code).size();
            // A batch the checks refused may hold no block for a directory that has messages.
            if (!refused.empty() && !name_in_any_case(dir.path + "/2.msg").empty()) {
                dir.outcome = "kept (no import: " + refused + ")";
            } else {
                dir.outcome = "not imported (" + why + ": " + std::to_string(count) + " message files)";
                if (count > 0)
                    warn(night, step, dir.dos + ": not imported (" + why + "): " + std::to_string(count) + " message files stay");
            }
        }
    }
}

namespace {

std::size_t messages_left(const Night& night) {
    std::size_t left = 0;
    for (const Directory& dir : night.directories) {
        int code = 0;
        if (dir.exists) left += message_files(dir.path, code).size();
    }
    return left;
}

}  // namespace

[[noreturn]] void summary(Night& night, std::size_t removed) {
    night.step = "summary";
    act_on_stop(night);
    // The directories of the batch first, in the order of their blocks, then the others.
    std::vector<const Directory*> order;
    for (const Directory& dir : night.directories) order.push_back(&dir);
    std::stable_sort(order.begin(), order.end(), [](const Directory* a, const Directory* b) {
        std::size_t first_a = a->blocks.empty() ? SIZE_MAX : a->blocks[0];
        std::size_t first_b = b->blocks.empty() ? SIZE_MAX : b->blocks[0];
        return first_a < first_b;
    });
    for (const Directory* dir : order) say(night, "summary", dir->dos + ": " + dir->outcome);
    for (const std::string& line : night.refused_lines) warn(night, "summary", "refused: " + line);
    // A refused line's messages wait for the operator: the night did not run through.
    if (!night.refused_lines.empty())
        fail(night, status_needs_operator, std::to_string(night.refused_lines.size()) + " lines of TAVEX.NX2 refused");
    for (const Directory* dir : order) name_what_stays(night, *dir);
    say(night, "summary", "messages removed " + std::to_string(removed) + ", left " + std::to_string(messages_left(night)));
    end_night(night);
}

}  // namespace night
