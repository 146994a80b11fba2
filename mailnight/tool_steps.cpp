// SPDX-License-Identifier: MIT
// mailnight/tool_steps.cpp -- the tool steps of a night: the busy marker, tavex and vemtrax e.
#include "mailnight/steps.h"

#include <cstdint>
#include <string>

#include "mailnight/children.h"
#include "mailnight/tool_codes.h"
#include "platform/host.h"

namespace night {

// IMPORT.FLG from an earlier night: nothing is imported or purged until an operator looked.
void check_marker(Night& night, const Tools& tools) {
    night.step = "marker";
    std::int64_t since = 0;
    // A marker counts once its write time can be read. From there the night ends in `summary`,
    // which does not return, so the caller goes on only when this line returns.
    if (host::last_write_seconds("IMPORT.FLG", since) != 0) return;
    complain(night, "marker", "IMPORT.FLG is there since " + iso_stamp(since) +
                                  ": an import or purge of an earlier night did not finish: check TAVEX.RPT, the mail "
                                  "program's log and the message directories, then remove " + in_installation(night, "IMPORT.FLG"));
    fail(night, status_marker, "IMPORT.FLG is there since " + iso_stamp(since) + ": no import and no purge");
    // vemtrax still gets its run on a stopped night. `survey_listed` must come before `summary`,
    // which prints the outcome that it sets for each directory.
    run_vemtrax(night, tools);
    survey_listed(night, "marker", "IMPORT.FLG stops the night");
    summary(night, 0);
}

void run_tavex(Night& night, const Tools& tools) {
    night.step = "tavex";
    act_on_stop(night);
    Outcome outcome = run_child(night, "tavex", {tools.tavex, night.settings.recipient});
    // The code of the run itself goes before the tool's exit status: code 2 with status 0 is a
    // failure with 2.
    int status = outcome.code != 0 ? outcome.code : outcome.status;
    if (status != 0) {
        complain(night, "tavex", tavex_explanation(status, night.dir));
        fail(night, status_tool, "tavex failed with status " + std::to_string(status) + ": no import and no purge");
    } else if (std::uint64_t size; host::size_of("nximport.bat", size) != 0) {
        // tavex ended well but left no nximport.bat whose size can be read. That is a quiet night
        // and no failure, so `fail` is not called.
        say(night, "tavex", "no listed directory holds 2.msg: nothing to import tonight");
    } else {
        return;
    }
    // The failed night and the empty one both end here; a caller gets control back only with a
    // batch to import.
    run_vemtrax(night, tools);
    survey_listed(night, "tavex", status != 0 ? "tavex failed" : "no 2.msg");
    summary(night, 0);
}

// A failure is recorded and control still returns, so that the callers above reach their survey
// and summary.
void run_vemtrax(Night& night, const Tools& tools) {
    night.step = "vemtrax";
    act_on_stop(night);
    Outcome outcome = run_child(night, "vemtrax", {tools.vemtrax, "e"});
    if (outcome.code == 0 && outcome.status == 0) return;
    int status = outcome.code != 0 ? outcome.code : outcome.status;
    complain(night, "vemtrax", vemtrax_explanation(status, night.dir));
    fail(night, status_tool, "vemtrax failed with status " + std::to_string(status));
}

}  // namespace night
