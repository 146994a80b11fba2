// SPDX-License-Identifier: MIT
// mailnight/judge.cpp -- the judgement of each directory of the batch: imported, archived or kept.
#include "mailnight/steps.h"

#include <algorithm>
#include <string>
#include <vector>

#include "mailnight/archive_proof.h"
#include "platform/host.h"

namespace night {
namespace {

// Why the archive of the failed block `n` does not keep the messages its import took in; "".
// It counts only when the batch wrote it: it was not there before, or it has changed since.
std::string archive_problem(Night& night, const Directory& dir, std::size_t n) {
    // The path comes from the directory as the batch reaches it, so the check looks where the
    // batch's archiver wrote.
    const std::string path = archive_path(night, n);
    host::FileIdentity now;
    // Any failure of identity_of counts as a missing archive, so the directory is kept when in
    // doubt.
    if (host::identity_of(path, now) != 0) return "is missing";
    if (now.kind != host::file_kind::regular) return "is not a file";
    // archives_before runs by block number. A block beyond its end has no earlier state to compare
    // with, so nothing could show that the batch wrote its archive.
    if (n >= night.archives_before.size()) return "was not looked at before the batch";
    const host::FileIdentity& before = night.archives_before[n];
    // Kind 0 stands for no file there before the batch. A file that was there counts only if its
    // identity has changed since; one equal to its earlier identity proves nothing about this
    // import.
    if (before.kind != 0 && before == now) return "is older than the batch (it was there before, unchanged)";
    std::vector<ArchivedMessage> present;
    int code = 0;
    // message_files returns sorted names, which the binary_search below relies on. Of the messages
    // in dir.taken, those still listed go to the proof, each with the identity noted earlier and
    // not one read now. A message that is in the directory but not in dir.taken is not asked of
    // the archive.
    std::vector<std::string> files = message_files(dir.path, code);
    for (const NotedFile& file : dir.taken)
        if (std::binary_search(files.begin(), files.end(), file.name))
            present.push_back({file.name, dir.path + "/" + file.name, file.identity});
    ArchiveProof proof = archive_proof(path, present);
    // The notes are logged whether or not the proof holds; proof.problem alone decides.
    for (const std::string& note : proof.notes) warn(night, "judgement", night.plan.blocks[n].message_dir + ": " + note);
    return proof.problem;
}

}  // namespace

std::string archive_path(const Night& night, std::size_t n) {
    const ImportBlock& block = night.plan.blocks[n];
    // In the directory as the batch reaches it, where pkzip wrote it.
    for (const Directory& dir : night.directories)
        if (std::find(dir.blocks.begin(), dir.blocks.end(), n) != dir.blocks.end())
            return dir.path + "/" + block.stamp + ".ZIP";
    // Reached when no directory holds block n: the name in the plan is then read by the host's own
    // rules.
    return host::native_name(block.message_dir + "\\" + block.stamp + ".ZIP");
}

// Each directory with blocks starts as safe if the batch ran through, and every later check can
// only take that away. A directory with several blocks is therefore safe only when each block was
// imported or failed with a proven archive.
void judge(Night& night) {
    night.step = "judgement";
    act_on_stop(night);
    for (Directory& dir : night.directories) {
        // A directory without blocks is not judged here and keeps the outcome it already has, such
        // as the "refused (...)" that check_lines sets.
        if (dir.blocks.empty()) continue;
        dir.safe = night.batch_ran_through;
        std::string why;
        std::string archived;
        if (!night.batch_ran_through) why = night.batch_started ? "the batch did not run through" : "no import";
        if (dir.safe && !dir.unproven.empty()) {
            dir.safe = false;
            why = "no proof of its import: " + dir.unproven;
        }
        for (std::size_t n : dir.blocks) {
            // A break inside the switch leaves only the switch, so this test is what ends the
            // loop. It also keeps `why` at the first block that went wrong.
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
                std::string problem = archive_problem(night, dir, n);
                if (problem.empty()) {
                    // A failed import with a proven archive leaves the directory safe. If blocks 0
                    // and 2 both fail and both archives hold, the outcome names the archive of
                    // block 2, the last one set.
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
            // After a batch that did not run through, a kept directory is only complained of here;
            // it raises the operator status only when the batch did run through.
            if (night.batch_ran_through) fail(night, status_needs_operator, "directory " + dir.dos + " kept: " + why);
        }
    }
    survey_listed(night, "judgement");
}

}  // namespace night
