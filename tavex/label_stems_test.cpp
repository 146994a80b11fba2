// SPDX-License-Identifier: MIT
#include "tavex/label_stems.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

#include <string>
#include <vector>

namespace {

// One LabelStems serves the whole list, so each expected stem depends on the targets before it, as
// in one batch; a new one per call keeps the cases apart.
std::vector<std::string> stems_of(const std::vector<std::string>& targets) {
    tavex::LabelStems stems;
    std::vector<std::string> result;
    for (const std::string& t : targets)
        result.emplace_back(common::view(tavex::next_label_stem(stems, common::short_text(t))));
    return result;
}

TEST(LabelStems, AreTheFirstSevenCharactersMadeSafeAndUnique) {
    using V = std::vector<std::string>;
    const struct {
        V targets;
        V stems;
    } cases[] = {
        {{"SALESDEPT"}, {"SALESDE"}},
        {{"SALESDE", "BOX"}, {"SALESDE", "BOX"}},
        {{"SALESDEPT1", "SALESDEPT2"}, {"SALESDE", "SALESD2"}},
        {{"BOX", "BOX", "box"}, {"BOX", "BOX2", "box3"}},
        {{"", "", ""}, {"", "2", "3"}},
        {{"X:Y", "a=b%c&d", "t\tab^", "ok_-9"}, {"X_Y", "a_b_c_d", "t_ab_", "ok_-9"}},
        {{"X:Y", "X=Y"}, {"X_Y", "X_Y2"}},
        // Stems equal but for letter case meet; any other difference, "_" against "-" or a
        // letter against a digit, keeps both plain.
        {{"AZ", "Az", "A0", "A9", "A_", "A-", "Aa", "AA"}, {"AZ", "Az2", "A0", "A9", "A_", "A-", "Aa", "AA2"}},
        {{"SALESD2X", "SALESDEPT", "SALESDEPT"}, {"SALESD2", "SALESDE", "SALESD3"}},
        {{"ABCDEFG", "ABCDEFGH"}, {"ABCDEFG", "ABCDEF2"}},
        {V(11, "SALESDEPT"),
         {"SALESDE", "SALESD2", "SALESD3", "SALESD4", "SALESD5", "SALESD6", "SALESD7", "SALESD8",
          "SALESD9", "SALES10", "SALES11"}},
        {V(11, "AB"), {"AB", "AB2", "AB3", "AB4", "AB5", "AB6", "AB7", "AB8", "AB9", "AB10", "AB11"}},
    };
    // EXPECT_EQ lets the loop go on after a mismatch, and the first target tells which case
    // failed.
    for (const auto& c : cases) EXPECT_EQ(stems_of(c.targets), c.stems) << c.targets.front();
}

TEST(LabelStems, StayUniqueOverManyBlocks) {
    // Enough blocks to make the set grow several times; every stem stays new.
    tavex::LabelStems stems;
    std::vector<std::string> seen;
    for (int i = 0; i < 3000; ++i) {
        // Two targets in three are SAME, the others SAMEX. Up to 99 their numbered stems differ
        // (SAME10, SAMEX10), but three digits leave room for four letters, so both then compete
        // for SAME100 and must skip what the other took.
        std::string stem(common::view(tavex::next_label_stem(stems, common::short_text(i % 3 ? "SAME" : "SAMEX"))));
        // Folding case makes stems that differ only in case count as duplicates; the unsigned char
        // cast keeps toupper defined for negative chars.
        for (char& c : stem) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        seen.push_back(stem);
    }
    // adjacent_find compares neighbours only, so equal stems must first be sorted together.
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(std::adjacent_find(seen.begin(), seen.end()), seen.end());
}

}  // namespace
