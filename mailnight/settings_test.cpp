// SPDX-License-Identifier: MIT
#include "mailnight/settings.h"

#include <gtest/gtest.h>

namespace {

// Checks the settings' text helpers against expected results, with no file or environment
// involved. The line cases hold trimming to the ends, the split to the first '=', and the contents
// of name and value even when a line is refused.
TEST(Settings, LinesOfTheSettingsFile) {
    struct Case {
        const char* line;
        bool ok;
        const char* name;
        const char* value;
    } cases[] = {
        {"NIGHT_RECIPIENT=ADMIN", true, "NIGHT_RECIPIENT", "ADMIN"},
        {"  NIGHT_BATCH =  wine  cmd /c \r", true, "NIGHT_BATCH", "wine  cmd /c"},
        {"# NIGHT_BATCH=sh", true, "", ""},
        {"   ", true, "", ""},
        {"NIGHT_LOG=", true, "NIGHT_LOG", ""},
        {"A=B=C", true, "A", "B=C"},
        {"NIGHT_BATCH", false, "", ""},
        {"=x", false, "", "x"},
    };
    for (const Case& c : cases) {
        std::string name, value;
        EXPECT_EQ(night::parse_settings_line(c.line, name, value), c.ok) << c.line;
        EXPECT_EQ(name, c.name) << c.line;
        EXPECT_EQ(value, c.value) << c.line;
    }
}

TEST(Settings, WordsAndLists) {
    // Blanks separate words here, but in the list below they stay inside an entry, as in "/c d".
    EXPECT_EQ(night::split_words(" wine\tcmd  /c "), (std::vector<std::string>{"wine", "cmd", "/c"}));
    EXPECT_EQ(night::split_list("/a::b: /c d ", ':'), (std::vector<std::string>{"/a", "b", "/c d"}));
}

}  // namespace
