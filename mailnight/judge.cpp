// SPDX-License-Identifier: MIT
// mailnight/judge.cpp -- the judgement of each directory of the batch: imported, archived or kept.
#include "mailnight/steps.h"

#include <algorithm>
#include <string>
#include <vector>

#include "platform/host.h"

namespace night {

void judge(Night& night) {
    night.step = "judgement";
    act_on_stop(night);
    for (Directory& dir : night.directories) {
        if (dir.blocks.empty()) continue;
        dir.safe = night.batch_ran_through;
        std::string why;
        std::string archived;
        if (!night.batch_ran_through) why = night.batch_started ? "the batch did not run through" : "no import";
        for (std::size_t n : dir.blocks) {
            if (!dir.safe) break;
            const ImportBlock& block = night.plan.blocks[n];
            switch (block_verdict(night.markers, n)) {
            case Verdict::imported: break;
            case Verdict::nothing_imported:
                dir.safe = false;
                why = "the mail program imported nothing (" + block.target + ")";
                break;
            case Verdict::no_verdict:
                dir.safe = false;
                why = "no verdict: the block of " + block.target + " did not run to its end";
                break;
            case Verdict::failed: {
                std::string archive = block.message_dir + "\\" + block.stamp + ".ZIP";
                std::vector<std::string> present;
                int code = 0;
                std::vector<std::string> now = message_files(dir.path, code);
                for (const std::string& name : dir.taken)
                    if (std::binary_search(now.begin(), now.end(), name)) present.push_back(name);
                std::string problem = archive_problem(host::native_name(archive), night.start, present);
                if (problem.empty()) {
                    archived = archive;
                } else {
                    dir.safe = false;
                    why = "import failed and the archive " + archive + " " + problem;
                }
                break;
            }
            }
        }
        if (dir.safe) {
            dir.outcome = archived.empty() ? "imported" : "archived (" + archived + ")";
            say(night, "judgement", dir.dos + ": " + dir.outcome + ": its messages may be purged");
        } else {
            dir.outcome = "kept (" + why + ")";
            complain(night, "judgement", dir.dos + ": " + dir.outcome + ": not purged");
            if (night.batch_ran_through) fail(night, status_needs_operator, "directory " + dir.dos + " kept: " + why);
        }
    }
    survey_listed(night, "judgement");
}

}  // namespace night
