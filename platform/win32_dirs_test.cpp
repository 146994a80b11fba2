// SPDX-License-Identifier: MIT
// platform/win32_dirs_test.cpp -- the directories reached by handle meet reparse points,
// read-only files and Windows' own name rules.
#include <gtest/gtest.h>
#include <windows.h>

#include "platform/host.h"
#include "platform/test_directory.h"

using host_test::joined;
using host_test::read_file;
using host_test::ScratchDirectory;
using host_test::write_file;

TEST(Win32DirectoryHandles, RefuseALinkWhereADirectoryIsExpected) {
    ScratchDirectory scratch;
    const std::string c = joined(scratch.path, "C");
    ASSERT_EQ(host::make_directory(c), 0);
    ASSERT_EQ(write_file(joined(c, "1.MSG"), "C's message"), 0);
    const std::string link = joined(scratch.path, "to_c");
    // Some systems report a link made where they make none (Wine, whose POSIX links are
    // directories to its programs).
    host::FileIdentity identity;
    if (!CreateSymbolicLinkA(link.c_str(), c.c_str(),
                             SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) ||
        host::identity_at(scratch.handle, "to_c", identity) != 0)
        GTEST_SKIP() << "this system makes no symbolic link here";
    EXPECT_EQ(identity.kind, host::file_kind::link);
    host::Handle dir = host::no_handle;
    EXPECT_EQ(host::open_directory(link, dir), 5);
    EXPECT_EQ(host::open_directory_at(scratch.handle, "to_c", dir), 5);
    EXPECT_EQ(host::make_directory_at(scratch.handle, "to_c"), 5);
    EXPECT_EQ(host::remove_directory_at(scratch.handle, "to_c"), 5);

    ASSERT_EQ(host::make_directory_at(scratch.handle, "stage"), 0);
    host::Handle stage;
    ASSERT_EQ(host::open_directory_at(scratch.handle, "stage", stage), 0);
    ASSERT_EQ(host::rename_at_no_replace(scratch.handle, "to_c", stage, "1.MSG"), 0);
    ASSERT_EQ(host::identity_at(stage, "1.MSG", identity), 0);
    EXPECT_EQ(identity.kind, host::file_kind::link);
    EXPECT_EQ(host::erase_at(stage, "1.MSG"), 0);
    EXPECT_EQ(read_file(joined(c, "1.MSG")), "C's message");
    EXPECT_EQ(host::close_directory(stage), 0);
}

TEST(Win32DirectoryHandles, EraseHonoursReadOnlyAndNamesAreWindowsNames) {
    ScratchDirectory scratch;
    const std::string message = joined(scratch.path, "1.MSG");
    ASSERT_EQ(write_file(message, "kept"), 0);
    ASSERT_TRUE(SetFileAttributesA(message.c_str(), FILE_ATTRIBUTE_READONLY));
    EXPECT_EQ(host::erase_at(scratch.handle, "1.MSG"), 5);
    EXPECT_EQ(read_file(message), "kept");
    ASSERT_TRUE(SetFileAttributesA(message.c_str(), FILE_ATTRIBUTE_NORMAL));
    // Names are compared as Windows compares them; a stream or a path is no entry name.
    host::FileIdentity identity;
    EXPECT_EQ(host::identity_at(scratch.handle, "1.msg", identity), 0);
    for (const char* name : {"1.MSG:stream", "x\\1.MSG"})
        EXPECT_EQ(host::identity_at(scratch.handle, name, identity), 3) << name;
}
