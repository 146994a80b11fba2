// SPDX-License-Identifier: MIT
// mailnight/settings.h -- the night's settings: each from the environment, else from
// mailnight.ini in the installation's directory, else its default.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace night {

struct Settings {
    std::string recipient;                // NIGHT_RECIPIENT: tavex's word
    std::vector<std::string> batch;       // NIGHT_BATCH split at blanks; the batch file is added
    std::vector<std::string> path;        // NIGHT_PATH: where the batch's programs live
    std::int64_t time_limit = 0;          // NIGHT_TIME_LIMIT in seconds, 0 = none
    std::string log;                      // NIGHT_LOG, "" = none
    std::string wineprefix;               // WINEPREFIX
    std::string winedebug;                // WINEDEBUG
    std::vector<std::string> warnings;    // lines of mailnight.ini that were not understood
};

// One line of mailnight.ini: a setting or nothing (blank, comment). `name` "" for nothing;
// false when the line is neither a setting nor nothing.
bool parse_settings_line(std::string_view line, std::string& name, std::string& value);

// Words at runs of blanks and tabs.
std::vector<std::string> split_words(std::string_view text);
// Entries of a list at `separator`, empty entries dropped.
std::vector<std::string> split_list(std::string_view text, char separator);

// Reads the settings for the installation `dir` (an absolute path, the current directory).
// 0, or 2 with `problem` the line that says why the night cannot run: a mailnight.ini that
// another account can write, or a setting out of range.
int read_settings(const std::string& dir, Settings& settings, std::string& problem);

}  // namespace night
