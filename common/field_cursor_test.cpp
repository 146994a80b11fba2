// SPDX-License-Identifier: MIT
#include "common/field_cursor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// What one next_field call must return, and where the cursor must stand after it.
struct Step {
    std::string field;
    int position;
};

// The steps run in order on one text without a reset between them, so each starts where the one
// before it stopped.
struct Case {
    std::string text;
    char delimiter;
    std::vector<Step> steps;
};

// Positions count from 1 and rest on the delimiter. In "A;;B" the calls give A at 2, an empty
// field at 3, B at 4, then empty text with the cursor still at 4.
TEST(FieldCursor, SplitsAsTheTableSays) {
    const Case cases[] = {
        {"C:\\MAIL\\IN;IMPORT SALES", ';', {{"C:\\MAIL\\IN", 11}, {"IMPORT SALES", 23}, {"", 23}}},
        {"IMPORT SALES", ' ', {{"IMPORT", 7}, {"SALES", 12}, {"", 12}}},
        {"", ';', {{"", 0}, {"", 0}}},
        {"ABC", ';', {{"ABC", 3}, {"", 3}}},
        {";ABC", ';', {{"", 1}, {"ABC", 4}, {"", 4}}},
        {"ABC;", ';', {{"ABC", 4}, {"", 4}}},
        {"A;;B", ';', {{"A", 2}, {"", 3}, {"B", 4}, {"", 4}}},
        {";", ';', {{"", 1}, {"", 1}}},
        {"X", ';', {{"X", 1}, {"", 1}}},
        {" A ; B ", ';', {{" A ", 4}, {" B ", 7}, {"", 7}}},
        {"F.TXT;123", ';', {{"F.TXT", 6}, {"123", 9}, {"", 9}}},
        {std::string(255, 'x'), ';', {{std::string(255, 'x'), 255}, {"", 255}}},
    };
    for (const Case& c : cases) {
        common::ShortText text = common::short_text(c.text);
        // The cursor is global, so without this a case would start where the previous one ended.
        common::reset_fields();
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            common::ShortText field = common::next_field(text, c.delimiter);
            EXPECT_EQ(common::view(field), c.steps[i].field) << "«" << c.text << "» call " << i + 1;
            EXPECT_EQ(common::field_cursor.position, c.steps[i].position) << "«" << c.text << "» call " << i + 1;
        }
    }
}

TEST(FieldCursor, CarriesItsPositionToAnotherTextWithoutReset) {
    common::ShortText line = common::short_text("C:\\MAIL\\IN;IMPORT SALES");
    common::reset_fields();
    common::next_field(line, ';');
    common::next_field(line, ';');
    // The cursor still stands at 23 from the first text, past the five characters of SALES, so the
    // field is empty.
    EXPECT_EQ(common::view(common::next_field(common::short_text("SALES"), ' ')), "");
}

TEST(ShortText, KeepsTheFirst255Characters) {
    common::ShortText text = common::short_text(std::string(300, 'a'));
    EXPECT_EQ(text.length, 255);
    common::append(text, "more");
    EXPECT_EQ(text.length, 255);
    common::ShortText small = common::short_text("ab");
    // Only 253 of the 300 characters fit behind "ab".
    common::append(small, std::string(300, 'c'));
    EXPECT_EQ(small.length, 255);
    EXPECT_EQ(common::view(small).substr(0, 3), "abc");
}

}  // namespace
