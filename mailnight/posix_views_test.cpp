// SPDX-License-Identifier: MIT
// mailnight/posix_views_test.cpp -- what only a POSIX runner meets: Wine's drives of the batch,
// and a shell that lists names in upper case on a file system that tells letter case apart.
#include <gtest/gtest.h>

#include <filesystem>

#include "common/test_scratch.h"
#include "mailnight/dos_paths.h"
#include "mailnight/line_checks.h"
#include "mailnight/noted_for_tests.h"
#include "mailnight/proof.h"

namespace {

using BatchViews = test_scratch::ScratchDir;

// The batch's view under Wine, in a prefix of this test's own: drive C: its drive_c, the
// installation on Z:.
TEST_F(BatchViews, WineDrivesAndLetterCase) {
    namespace fs = std::filesystem;
    fs::create_directories("inst/MAIL/SALES");
    fs::create_directories("inst/MAIL/A");
    fs::create_directories("inst/mail/a");
    fs::create_directories("inst/Other/b");
    fs::create_directories("prefix/dosdevices");
    fs::create_directories("prefix/drive_c/X");
    fs::create_symlink("../drive_c", "prefix/dosdevices/c:");
    fs::create_symlink("/", "prefix/dosdevices/z:");
    const std::string here = fs::current_path().string();
    fs::current_path("inst");
    night::BatchDrives drives = night::batch_drives(here + "/inst", night::Interpreter::wine, here + "/prefix");
    EXPECT_EQ(drives.problem, "");
    EXPECT_EQ(drives.current, 'z');
    EXPECT_EQ(drives.roots['z' - 'a'], "/");
    struct Case {
        const char* dos;
        std::string path;
        std::size_t reached;
        bool problem;
    } cases[] = {
        {"MAIL\\SALES", "MAIL/SALES", 1, false},
        {"MAIL\\sales", "MAIL/SALES", 1, false},  // the one entry of that name in any case
        {"mail\\sales", "", 1, false},            // mail as written, which has none
        {"MAIL\\A", "MAIL/A", 2, false},          // as written; mail/a is reached too
        {"other\\B", "Other/b", 1, false},
        {"maiL\\a", "", 0, true},                 // no name as written, two that differ in case
        {"MAIL\\NONE", "", 0, false},
        {"C:\\X", here + "/prefix/dosdevices/c:/X", 1, false},
        {"Q:\\X", "", 0, true},
        {"..\\inst\\MAIL\\SALES", here + "/inst/MAIL/SALES", 1, false},
    };
    for (const Case& c : cases) {
        night::BatchView view = night::batch_view(drives, c.dos);
        EXPECT_EQ(view.path, c.path) << c.dos;
        EXPECT_EQ(!view.problem.empty(), c.problem) << c.dos << ": " << view.problem;
        if (!c.problem) {
            EXPECT_EQ(view.reached, c.reached) << c.dos;
        }
    }
    // A drive that is the installation itself: the current directory is that drive's root, and
    // a name on another drive is still that drive's.
    fs::create_directories(here + "/prefix2/dosdevices");
    fs::create_symlink("../../prefix/drive_c", here + "/prefix2/dosdevices/c:");
    fs::create_symlink(here + "/inst", here + "/prefix2/dosdevices/d:");
    drives = night::batch_drives(here + "/inst", night::Interpreter::wine, here + "/prefix2");
    EXPECT_EQ(drives.current, 'd');
    EXPECT_EQ(night::batch_view(drives, "MAIL\\SALES").path, "MAIL/SALES");
    EXPECT_EQ(night::batch_view(drives, "D:\\MAIL\\SALES").path, "MAIL/SALES");
    EXPECT_EQ(night::batch_view(drives, "C:\\X").path, here + "/prefix2/dosdevices/c:/X");
    EXPECT_EQ(night::batch_view(drives, "C:X").path, here + "/prefix2/dosdevices/c:/X");
    // A prefix that Wine has not made yet: the drives it will make.
    drives = night::batch_drives(here + "/inst", night::Interpreter::wine, here + "/new-prefix");
    EXPECT_EQ(drives.current, 'z');
    EXPECT_EQ(drives.roots['c' - 'a'], here + "/new-prefix/drive_c");
}

TEST(WeighListings, AShellThatListsInUpperCaseNamesAFileOnlyWhereNoOtherHasItsLetters) {
    // DOSBox: every name in upper case, a long one or the second of the same letters mangled.
    std::vector<night::NotedFile> noted = {regular("1.MSG"), regular("1.msg"), regular("2.msg"), regular("longname.msg")};
    auto dos = night::read_listing("1.MSG\r\n1~1.MSG\r\n2.MSG\r\nLONGNA~1.MSG\r\n");
    EXPECT_TRUE(dos.upper_case);
    night::Weighed weighed = night::weigh_listings(noted, {dos}, {"NIGHTRUN.1"});
    EXPECT_EQ(names(weighed.listed), (std::vector<std::string>{"1.MSG", "2.msg"}));
    EXPECT_EQ(weighed.folded, (std::vector<std::string>{"2.msg"}));
    EXPECT_EQ(weighed.left, (std::vector<std::string>{"1.msg (NIGHTRUN.1 names it only in another letter case, 1.MSG)",
                                                      "longname.msg (NIGHTRUN.1 does not name it)"}));
    // A shell that keeps the letter case: a name in other letters is another file, one that came.
    auto cmd = night::read_listing("1.MSG\r\n1.msg\r\n2.MSG\r\n");
    EXPECT_FALSE(cmd.upper_case);
    weighed = night::weigh_listings({regular("1.MSG"), regular("2.msg")}, {cmd}, {"NIGHTRUN.1"});
    EXPECT_EQ(names(weighed.listed), (std::vector<std::string>{"1.MSG"}));
    EXPECT_EQ(weighed.arrived, (std::vector<std::string>{"1.msg", "2.MSG"}));
    EXPECT_EQ(weighed.left, (std::vector<std::string>{"2.msg (NIGHTRUN.1 names it only in another letter case, 2.MSG)"}));
}

}  // namespace
