// SPDX-License-Identifier: MIT
#include "mailnight/judgement.h"

#include <gtest/gtest.h>

namespace {

TEST(Judgement, VerdictFollowsTheLabelsABlockPassed) {
    // Block 6: both the error and the "nothing imported" label passed, which no run of the
    // block does; block 7 has no markers; "9 C" names no block.
    night::Markers markers = night::read_markers(
        "1 A\r\n1 C\r\n2 B\r\n2 C\r\n3 C\r\n4 A\r\n5 C \r\n6 A\r\n6 B\r\n6 C\r\n9 C\r\nend\r\n", 7);
    using night::Verdict;
    const Verdict expected[] = {Verdict::failed,   Verdict::nothing_imported, Verdict::imported,  Verdict::no_verdict,
                                Verdict::imported, Verdict::no_verdict,       Verdict::no_verdict};
    for (std::size_t n = 0; n < 7; ++n) EXPECT_EQ(night::block_verdict(markers, n), expected[n]) << "block " << n + 1;
    EXPECT_TRUE(markers.end);
    EXPECT_FALSE(night::read_markers("1 C\r\n", 1).end);
}

TEST(Judgement, ListedDirectoriesAsTavexReadsThem) {
    auto dirs = night::listed_directories("MAIL\\SALES\\;IMPORT S\r\nMAIL\\ADMIN;IMPORT A\nmail\\sales;IMPORT X\r\n;X\r\n");
    EXPECT_EQ(dirs, (std::vector<std::string>{"MAIL\\SALES", "MAIL\\ADMIN"}));
    // One directory whatever its separators, letter case and trailing separators.
    EXPECT_EQ(night::directory_key("mail\\sales\\"), night::directory_key("MAIL/SALES"));
    EXPECT_EQ(night::directory_key("MAIL\\SALES//"), night::directory_key("MAIL\\SALES"));
    EXPECT_NE(night::directory_key("MAIL\\SALES"), night::directory_key("MAIL\\SALE"));
    EXPECT_EQ(night::directory_key("/"), "/");
}

TEST(Judgement, MessageNames) {
    // ".msg" is the shortest name that counts, just the four characters compared.
    for (const char* name : {"a.msg", "B.MSG", "c.Msg", ".msg"}) EXPECT_TRUE(night::is_message_name(name)) << name;
    for (const char* name : {"a.msgx", "msg", "a.ms", "amsg"}) EXPECT_FALSE(night::is_message_name(name)) << name;
}

}  // namespace
