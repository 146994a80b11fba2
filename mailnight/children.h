// SPDX-License-Identifier: MIT
// mailnight/children.h -- the night's children: finding a program, running a tool or the
// batch with its output in the log, and ending it when the night is stopped or runs late.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "mailnight/night.h"
#include "platform/host.h"

namespace night {

// A program named by a path (a "/" or "\" in it) as it is; a bare name on PATH, with the
// host's program suffix when it has none. "" when it is not there.
std::string find_on_path(std::string_view name);
// One of the tools: beside the runner's own program first, then on PATH. "" when missing.
std::string find_tool(std::string_view name);

struct Outcome {
    int code = 0;            // the host's code when the program could not be started
    int status = 0;          // its exit status
    bool timed_out = false;  // ended by the runner at the time limit
};

// Runs `words` (the program's full path first) in `directory` ("" = the installation) with
// `environment` added, its output lines in the log under `step`. A stop of the night ends
// the child's group (and under Wine the night's Wine server) and then the night itself.
// `time_limit` seconds, when not 0, end the child's group at that time.
Outcome run_child(Night& night, std::string_view step, const std::vector<std::string>& words,
                  const std::string& directory = std::string(),
                  const std::vector<std::string>& environment = std::vector<std::string>(),
                  std::int64_t time_limit = 0,
                  const std::vector<host::Handle>& directories = std::vector<host::Handle>());

// Under Wine: `wineserver -k` with the night's prefix, then `-w` until it is gone, so that no
// server of the prefix lingers. Nothing elsewhere.
void end_wine_server(Night& night);

}  // namespace night
