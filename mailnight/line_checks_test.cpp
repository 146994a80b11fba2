// SPDX-License-Identifier: MIT
#include "mailnight/line_checks.h"

#include <gtest/gtest.h>

#include "mailnight/dos_paths.h"

namespace {

using night::ListLine;

// Covers the line ends, the single trailing backslash, the Ctrl-Z and the rule for `cut`, all in
// one text of eight lines.
TEST(LineChecks, LinesAsTavexReadsThem) {
    // 265 characters without a semicolon: the directory itself runs past 255, so the line is cut.
    std::string long_dir = "MAIL\\" + std::string(260, 'D');
    // The second semicolon stands at offset 15, so the directory and the run arguments end well
    // before 255. The line has 276 characters, but only its tail is lost and `cut` stays false.
    std::string long_tail = "MAIL\\A;IMPORT A;" + std::string(260, 'x');
    // Also 276 characters, but with no second semicolon the run arguments reach to the end of the
    // line, and `cut` is true although the target "A" is still read.
    std::string long_args = "MAIL\\A;IMPORT A " + std::string(260, 'y');
    auto lines = night::read_list_lines("MAIL\\A\\;IMPORT SALES\r\nB\\\\;X\nC;;third\r\r\n" + long_dir + "\r\n" +
                                        long_tail + "\r\n" + long_args + "\r\nD;IMPORT  T\x1a" "E;IMPORT E\r\n");
    struct Expected {
        std::string dos;
        const char* target;
        bool cut;
    } expected[] = {{"MAIL\\A", "SALES", false}, {"B\\", "", false}, {"C", "", false}, {"", "", false},
                    {long_dir.substr(0, 255), "", true}, {"MAIL\\A", "A", false}, {"MAIL\\A", "A", true},
                    {"D", "", false}};
    // An assertion that stops the test, since the loop indexes `lines` by the size of `expected`.
    ASSERT_EQ(lines.size(), std::size(expected));
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].number, i + 1);
        EXPECT_EQ(lines[i].dos, expected[i].dos) << "line " << i + 1;
        EXPECT_EQ(lines[i].target, expected[i].target) << "line " << i + 1;
        EXPECT_EQ(lines[i].cut, expected[i].cut) << "line " << i + 1;
        EXPECT_LE(lines[i].text.size(), 255u);
    }
}

// Builds a judged line from two directory numbers, one for each reading; 0 means that no directory
// is found there. Only `index` is set in the identities, so two of them can differ in nothing
// else.
night::LineCheck line(std::size_t number, const char* target, std::uint64_t tavex, std::uint64_t batch) {
    night::LineCheck check;
    check.line.number = number;
    check.line.target = target;
    check.tavex_found = tavex != 0;
    check.tavex_id.index = tavex;
    check.batch_found = batch != 0;
    check.batch_id.index = batch;
    return check;
}

TEST(LineChecks, LinesThatShareADirectoryOrATargetAreRefused) {
    // Directories by identity: 1 and 3 are one (spelt two ways); 4 reaches in tavex's reading the
    // directory that 5 reaches in the batch's; 6 and 7 share a target in another letter case; 8
    // is alone, though its target is empty like 9's, whose directory is missing.
    std::vector<night::LineCheck> lines = {line(1, "A", 10, 10), line(2, "B", 20, 20), line(3, "C", 10, 10),
                                           line(4, "D", 40, 0),  line(5, "E", 50, 40), line(6, "Sales", 60, 60),
                                           line(7, "SALES", 70, 70), line(8, "", 80, 80), line(9, "", 0, 0)};
    lines[1].refusal = "its own";
    night::refuse_shared(lines);
    const char* refused[] = {"line 3", "its own", "line 1", "line 5", "line 4", "line 7", "line 6", "line 9", "line 8"};
    for (std::size_t i = 0; i < lines.size(); ++i)
        EXPECT_NE(lines[i].refusal.find(refused[i]), std::string::npos) << "line " << i + 1 << ": " << lines[i].refusal;
}

// The current directory is \srv\inst on drive z, so a relative name starts with two fixed
// components. "..\OUT" takes "inst" away and leaves one fixed, and three ".." stop at the root
// with none. "Z:MAIL" is on the current drive and starts from the current directory, while "c:X"
// starts from the root of c.
TEST(LineChecks, FullDosNames) {
    const std::vector<std::string> here = {"srv", "inst"};
    struct Case {
        const char* dos;
        char drive;
        std::vector<std::string> parts;
        std::size_t fixed;
        bool ok;
    } cases[] = {
        {"MAIL\\A", 'z', {"srv", "inst", "MAIL", "A"}, 2, true},
        {"MAIL/./A\\\\B", 'z', {"srv", "inst", "MAIL", "A", "B"}, 2, true},
        {"..\\OUT", 'z', {"srv", "OUT"}, 1, true},
        {"..\\..\\..\\X", 'z', {"X"}, 0, true},
        {"\\X", 'z', {"X"}, 0, true},
        {"C:\\X\\Y", 'c', {"X", "Y"}, 0, true},
        {"c:X", 'c', {"X"}, 0, true},
        {"Z:MAIL", 'z', {"srv", "inst", "MAIL"}, 2, true},
        {"\\\\server\\share", 0, {}, 0, false},
        {"MAIL\\A*", 0, {}, 0, false},
        {"MAIL\\A.", 0, {}, 0, false},
        {"MAIL\\NUL.TXT", 0, {}, 0, false},
        {"MAIL\\\xe9t\xe9" "", 0, {}, 0, false},
    };
    for (const Case& c : cases) {
        char drive = 0;
        std::vector<std::string> parts;
        std::size_t fixed = 0;
        std::string problem;
        bool ok = night::full_dos_name(c.dos, 'z', here, drive, parts, fixed, problem);
        EXPECT_EQ(ok, c.ok) << c.dos << ": " << problem;
        // For a refused name only the refusal is checked, not what the output arguments hold.
        if (!ok || !c.ok) continue;
        EXPECT_EQ(drive, c.drive) << c.dos;
        EXPECT_EQ(parts, c.parts) << c.dos;
        EXPECT_EQ(fixed, c.fixed) << c.dos;
    }
    // Without a current drive (an interpreter whose drives the night does not know) only names
    // that stay below the installation are placed.
    char drive = 0;
    std::vector<std::string> parts;
    std::size_t fixed = 0;
    std::string problem;
    // ".." only undoes MAIL here, so the name never leaves its start and comes out as "A".
    EXPECT_TRUE(night::full_dos_name("MAIL\\..\\A", 0, {}, drive, parts, fixed, problem));
    EXPECT_EQ(parts, (std::vector<std::string>{"A"}));
    // The first climbs above the start; the others name a drive or a root, which cannot be placed
    // while `current` is 0.
    for (const char* outside : {"..\\A", "C:\\A", "\\A", "C:A"})
        EXPECT_FALSE(night::full_dos_name(outside, 0, {}, drive, parts, fixed, problem)) << outside;
}

}  // namespace
