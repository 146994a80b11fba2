// SPDX-License-Identifier: MIT
#include "mailnight/batch_plan.h"

#include <gtest/gtest.h>

namespace {

// A block as tavex writes it for directory `dir`, target `target`, stem `stem`.
std::string block(const std::string& dir, const std::string& target, const std::string& stem,
                  const std::string& stamp = "2512026") {
    // IF ERRORLEVEL n holds for n and above, so the tests run from 3 down: status 3 or 2 goes to
    // label A, 1 to B and 0 to C. A block is 16 lines, the blank one at its end included; the line
    // numbers expected below count on that.
    return "NORPAX IMPORT " + target + "\r\n" + "IF ERRORLEVEL 3 GOTO " + stem + "A\r\n" + "IF ERRORLEVEL 2 GOTO " +
           stem + "A\r\n" + "IF ERRORLEVEL 1 GOTO " + stem + "B\r\n" + "IF ERRORLEVEL 0 GOTO " + stem + "C\r\n" +
           "GOTO " + stem + "D\r\n" + ":" + stem + "A\r\n" + "Echo An error occured when importing to " + target +
           " >> TAVEX.RPT\r\n" + "Echo All *.msg files have been zipped into >> TAVEX.RPT\r\n" + "Echo " + stamp +
           ".ZIP to avoid deletion. >> TAVEX.RPT\r\n" + "pkzip " + dir + "\\" + stamp + " " + dir + "\\*.msg\r\n" +
           "GOTO " + stem + "C\r\n" + ":" + stem + "B\r\n" + "Echo TAVEX detected *.msg files in " + target +
           " but NORPAX imported 0 >> TAVEX.RPT\r\n" + ":" + stem + "C\r\n" + "\r\n";
}

// The first test puts this line in and the others leave it out, so a batch is read with and
// without it.
const std::string mail = "NORPAX SEND MAIL -tSYSOP -sNorpax Import -xTAVEX.RPT\r\n";

TEST(BatchPlan, ReadsBlocksWithTheirDirectoryTargetAndStamp) {
    // A directory with blanks and a backslash of its own is found by the lengths alone.
    std::string text = "@ECHO OFF\r\n" + block("MAIL\\SALES", "SALESDEPT", "SALESD") +
                       block("C:\\M A\\IN", "IN", "IN", "1112027") + mail + "DEL TAVEX.RPT\r\n";
    night::BatchPlan plan;
    std::string problem;
    // ASSERT ends the test here and at the block count, since the lines after them index
    // plan.blocks.
    ASSERT_TRUE(night::read_batch_plan(text, plan, problem)) << problem;
    ASSERT_EQ(plan.blocks.size(), 2u);
    EXPECT_EQ(plan.blocks[0].message_dir, "MAIL\\SALES");
    EXPECT_EQ(plan.blocks[0].target, "SALESDEPT");
    EXPECT_EQ(plan.blocks[0].stem, "SALESD");
    // The second pkzip line, "pkzip C:\M A\IN\1112027 C:\M A\IN\*.msg", has 39 characters. Less 14
    // fixed ones and the stamp's 7, 18 are left, twice the directory's 9; a split at the first
    // blank after "pkzip " would give "C:\M".
    EXPECT_EQ(plan.blocks[1].message_dir, "C:\\M A\\IN");
    EXPECT_EQ(plan.blocks[1].stamp, "1112027");
    EXPECT_TRUE(plan.has_mail_line);
    EXPECT_EQ(night::called_programs(plan), (std::vector<std::string>{"NORPAX", "pkzip"}));
}

TEST(BatchPlan, RefusesBatchesOfAnotherShape) {
    const std::string good = block("A", "A", "A");
    struct Case {
        const char* name;
        std::string text;
        const char* line;
    } cases[] = {
        {"no @ECHO OFF", good + "DEL TAVEX.RPT\r\n", "line 1 "},
        {"no blocks", "@ECHO OFF\r\nDEL TAVEX.RPT\r\n", "line 2 "},
        {"no DEL", "@ECHO OFF\r\n" + good, "line 18 "},
        {"a line after DEL", "@ECHO OFF\r\n" + good + "DEL TAVEX.RPT\r\nNORPAX X\r\n", "line 19 "},
        {"an edited label", "@ECHO OFF\r\n" + good.substr(0, good.find(":AB")) + ":XB" +
                                good.substr(good.find(":AB") + 3) + "DEL TAVEX.RPT\r\n", "line 14 "},
        // A block without a label stem or an archive stamp is none that tavex writes.
        {"an empty label stem", "@ECHO OFF\r\n" + block("A", "A", "") + "DEL TAVEX.RPT\r\n", "line 3 "},
        {"an empty stamp", "@ECHO OFF\r\n" + block("A", "A", "A", "") + "DEL TAVEX.RPT\r\n", "line 11 "},
        {"pkzip of two directories", "@ECHO OFF\r\n" + block("A", "A", "A").replace(good.find("pkzip A\\"), 8, "pkzip B\\") +
                                         "DEL TAVEX.RPT\r\n", "line 12 "},
    };
    for (const Case& c : cases) {
        night::BatchPlan plan;
        std::string problem;
        // EXPECT, not ASSERT: a case that fails does not keep the later ones from running.
        EXPECT_FALSE(night::read_batch_plan(c.text, plan, problem)) << c.name;
        EXPECT_NE(problem.find(c.line), std::string::npos) << c.name << ": " << problem;
    }
}

TEST(BatchPlan, CalledProgramsLeaveOutTheShellsOwnWords) {
    night::BatchPlan plan;
    // Lines set by hand, without blocks, since no batch of the accepted shape holds such a mix.
    // Leading blanks and an "@" are no part of a program's name, and letter case does not count:
    // "NORPAX" is the "Norpax" already listed, in its first spelling.
    plan.lines = {"@ECHO OFF", "rem a remark", "  Norpax IMPORT A", ":LABEL", "", "if errorlevel 1 goto X",
                  "Goto X", "del A", "echo x", "pkzip A\\B A\\*.msg", "NORPAX SEND MAIL", "@tool"};
    EXPECT_EQ(night::called_programs(plan), (std::vector<std::string>{"Norpax", "pkzip", "tool"}));
}

TEST(BatchPlan, MarkedCopyHasAMarkerAfterEachLabelAndAnEndInPlaceOfTheDelete) {
    std::string text = "@ECHO OFF\r\n" + block("A", "TA", "TA") + block("B", "TB", "TB") + "DEL TAVEX.RPT\r\n";
    night::BatchPlan plan;
    std::string problem;
    ASSERT_TRUE(night::read_batch_plan(text, plan, problem)) << problem;
    std::string marked = night::marked_batch(plan);
    EXPECT_NE(marked.find(":TAA\r\nECHO 1 A>>NIGHTRUN.END\r\n"), std::string::npos);
    EXPECT_NE(marked.find(":TAB\r\nECHO 1 B>>NIGHTRUN.END\r\n"), std::string::npos);
    EXPECT_NE(marked.find(":TAC\r\nECHO 1 C>>NIGHTRUN.END\r\n\r\n"), std::string::npos);
    EXPECT_NE(marked.find(":TBC\r\nECHO 2 C>>NIGHTRUN.END\r\n"), std::string::npos);
    EXPECT_EQ(marked.find("DEL TAVEX.RPT"), std::string::npos);
    EXPECT_TRUE(marked.ends_with("\r\n\r\nECHO end>>NIGHTRUN.END\r\nDEL NIGHTRUN.DEL\r\n"));
    EXPECT_TRUE(marked.starts_with("@ECHO OFF\r\nDIR /B A\\*.MSG >NIGHTRUN.1\r\nNORPAX IMPORT TA\r\n"));
    // A directory name that an interpreter would split or take for an operator gets no listing.
    for (const char* dir : {"M A", "A&B", "A>B", "100%"}) {
        const std::string odd_text = "@ECHO OFF\r\n" + block(dir, "T", "T") + "DEL TAVEX.RPT\r\n";
        night::BatchPlan odd;
        ASSERT_TRUE(night::read_batch_plan(odd_text, odd, problem)) << dir << ": " << problem;
        // Such a batch is still read and its block still runs; what it loses is the DIR line.
        EXPECT_EQ(night::marked_batch(odd).find("DIR /B"), std::string::npos) << dir;
    }
    EXPECT_NE(marked.find("\r\nDIR /B B\\*.MSG >NIGHTRUN.2\r\nNORPAX IMPORT TB\r\n"), std::string::npos);
    // The exact size shows that nothing else was added: 15 for the DEL line taken out, six label
    // markers of 24, the end marker of 24, "DEL NIGHTRUN.DEL" of 18 and two DIR lines of 28, line
    // ends counted. That is 227 more than the batch; a longer directory name or block number would
    // change the sum.
    EXPECT_EQ(marked.size(), text.size() - 15 + 6 * 24 + 24 + 18 + 2 * 28);
}

}  // namespace
