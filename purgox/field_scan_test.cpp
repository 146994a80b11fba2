// SPDX-License-Identifier: MIT
#include "purgox/field_scan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The expected outcome of one scan_field call. The position is checked too, since it decides where
// the next call starts.
struct Step {
    std::string field;
    // Value after the call: in "A   B" the first field leaves 2, the second skips to index 4 and
    // leaves 6, one past the length of 5.
    std::size_t position;
};

// The steps share one scan, so their order matters: each starts from the position the step before
// it left.
struct Case {
    std::string text;
    char delimiter;
    std::vector<Step> steps;
};

TEST(FieldScan, SplitsWordsAndFieldsAsTheRunUsesThem) {
    // Longer than 65535, so a position cut to 16 bits would turn 70001 into 4465 and the second
    // step would return more x's instead of "W".
    const std::string huge(70000, 'x');
    const Case cases[] = {
        // The command tail, blank as delimiter.
        {"PURGE.LST IMPORT.FLG", ' ', {{"PURGE.LST", 10}, {"IMPORT.FLG", 21}, {"", 21}}},
        {"A   B", ' ', {{"A", 2}, {"B", 6}, {"", 6}}},
        {"A\tB", ' ', {{"A\tB", 4}, {"", 4}}},
        {"A\t B", ' ', {{"A\t", 3}, {"B", 5}}},
        {"A \tB C", ' ', {{"A", 2}, {"B", 5}, {"C", 7}, {"", 7}}},
        {" \tA", ' ', {{"A", 4}, {"", 4}}},
        {"A ", ' ', {{"A", 2}, {"", 2}}},
        {"A  ", ' ', {{"A", 2}, {"", 3}, {"", 3}}},
        {"", ' ', {{"", 0}, {"", 0}}},
        {" \t ", ' ', {{"", 3}, {"", 3}}},
        {"\"A B\"", ' ', {{"\"A", 3}, {"B\"", 6}}},
        // Purge-list lines, ";" as delimiter.
        {"C:\\MAIL\\SALES;IMPORT SALES", ';', {{"C:\\MAIL\\SALES", 14}, {"IMPORT SALES", 27}}},
        {" \tMAIL\\STAFF\\ ;X", ';', {{"MAIL\\STAFF\\ ", 15}, {"X", 17}}},
        {";MAIL", ';', {{"", 1}, {"MAIL", 6}}},
        {" ;MAIL", ';', {{"", 2}, {"MAIL", 7}}},
        {"A;;B", ';', {{"A", 2}, {"", 3}, {"B", 5}, {"", 5}}},
        {"A B \t", ';', {{"A B \t", 6}, {"", 6}}},
        {";", ';', {{"", 1}, {"", 1}}},
        // Positions past 16 bits still find the next word.
        {huge + " W", ' ', {{huge, 70001}, {"W", 70003}, {"", 70003}}},
    };
    for (const Case& c : cases) {
        purgox::FieldScan scan;
        purgox::reset_scan(scan);
        purgox::set_scan_delimiter(scan, c.delimiter);
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            std::string field = purgox::scan_field(scan, c.text);
            // The text is cut to 40 characters to keep a failure on the huge case readable.
            EXPECT_EQ(field, c.steps[i].field) << c.text.substr(0, 40) << " field " << i + 1;
            EXPECT_EQ(scan.position, c.steps[i].position) << c.text.substr(0, 40) << " field " << i + 1;
        }
    }
}

TEST(FieldScan, ResetStartsTheNextTextFromItsBeginning) {
    purgox::FieldScan scan;
    purgox::set_scan_delimiter(scan, ' ');
    EXPECT_EQ(purgox::scan_field(scan, "LONGWORD X"), "LONGWORD");
    // The position is 9 here, beyond the 4 characters of "AB;C", so without the reset the next
    // scan would return empty text.
    purgox::reset_scan(scan);
    // The reset leaves the delimiter alone; with the blank still set, "AB;C" would come back
    // whole.
    purgox::set_scan_delimiter(scan, ';');
    EXPECT_EQ(purgox::scan_field(scan, "AB;C"), "AB");
}

}  // namespace
