// SPDX-License-Identifier: MIT
// platform/posix_dirs_test.cpp -- the directories reached by handle meet symlinks and
// read-only files on POSIX: a link is an entry of its own, never followed.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/host.h"
#include "platform/test_directory.h"

using host_test::joined;
using host_test::read_file;
using host_test::ScratchDirectory;
using host_test::write_file;

namespace {

// A scratch directory holding "C/1.MSG", a link "to_c" to C and a dangling link "nowhere".
struct LinkedScratch {
    ScratchDirectory scratch;
    std::string c = joined(scratch.path, "C");
    LinkedScratch() {
        host::make_directory(c);
        write_file(joined(c, "1.MSG"), "C's message");
        ::symlink("C", joined(scratch.path, "to_c").c_str());
        ::symlink("gone", joined(scratch.path, "nowhere").c_str());
    }
};

}  // namespace

TEST(PosixDirectoryHandles, RefuseALinkWhereADirectoryIsExpected) {
    LinkedScratch at;
    host::Handle dir = host::no_handle;
    EXPECT_EQ(host::open_directory(joined(at.scratch.path, "to_c"), dir), 5);
    EXPECT_EQ(host::open_directory(joined(at.scratch.path, "to_c") + "/", dir), 5);
    EXPECT_EQ(host::open_directory_at(at.scratch.handle, "to_c", dir), 5);
    EXPECT_EQ(host::open_directory_at(at.scratch.handle, "nowhere", dir), 5);
    EXPECT_EQ(dir, host::no_handle);
    // Fresh only: a link there, to a directory or to nothing, is not made a directory.
    EXPECT_EQ(host::make_directory_at(at.scratch.handle, "to_c"), 5);
    EXPECT_EQ(host::make_directory_at(at.scratch.handle, "nowhere"), 5);
    EXPECT_EQ(host::remove_directory_at(at.scratch.handle, "to_c"), 5);
    EXPECT_EQ(read_file(joined(at.c, "1.MSG")), "C's message");
}

TEST(PosixDirectoryHandles, IdentityIsTheLinksOwn) {
    LinkedScratch at;
    host::FileIdentity link;
    host::FileIdentity target;
    ASSERT_EQ(host::identity_of(joined(at.scratch.path, "to_c"), link), 0);
    ASSERT_EQ(host::identity_of(at.c, target), 0);
    EXPECT_EQ(link.kind, host::file_kind::link);
    EXPECT_NE(link.index, target.index);
    host::FileIdentity at_dir;
    ASSERT_EQ(host::identity_at(at.scratch.handle, "to_c", at_dir), 0);
    EXPECT_EQ(at_dir, link);
    ASSERT_EQ(host::identity_at(at.scratch.handle, "nowhere", at_dir), 0);
    EXPECT_EQ(at_dir.kind, host::file_kind::link);
}

TEST(PosixDirectoryHandles, MoveAndRemoveALinkAsALink) {
    LinkedScratch at;
    ASSERT_EQ(host::make_directory_at(at.scratch.handle, "stage"), 0);
    host::Handle stage;
    ASSERT_EQ(host::open_directory_at(at.scratch.handle, "stage", stage), 0);
    host::FileIdentity link;
    ASSERT_EQ(host::identity_at(at.scratch.handle, "to_c", link), 0);
    ASSERT_EQ(host::rename_at_no_replace(at.scratch.handle, "to_c", stage, "1.MSG"), 0);
    host::FileIdentity moved;
    ASSERT_EQ(host::identity_at(stage, "1.MSG", moved), 0);
    EXPECT_EQ(moved.kind, host::file_kind::link);
    EXPECT_EQ(moved.index, link.index);
    std::vector<std::string> names;
    ASSERT_EQ(host::list_at(stage, names), 0);
    EXPECT_EQ(names, std::vector<std::string>{"1.MSG"});
    // The link goes; what it named stays, also when it is read-only.
    ASSERT_EQ(::chmod(at.c.c_str(), 0555), 0);
    EXPECT_EQ(host::erase_at(stage, "1.MSG"), 0);
    ASSERT_EQ(::chmod(at.c.c_str(), 0755), 0);
    EXPECT_EQ(read_file(joined(at.c, "1.MSG")), "C's message");
    EXPECT_EQ(host::close_directory(stage), 0);
}

TEST(PosixDirectoryHandles, EraseHonoursReadOnlyForEveryone) {
    ScratchDirectory scratch;
    const std::string message = joined(scratch.path, "1.MSG");
    ASSERT_EQ(write_file(message, "kept"), 0);
    ASSERT_EQ(::chmod(message.c_str(), 0444), 0);
    EXPECT_EQ(host::erase_at(scratch.handle, "1.MSG"), 5);
    EXPECT_EQ(read_file(message), "kept");
    ASSERT_EQ(::chmod(message.c_str(), 0644), 0);
}
