// SPDX-License-Identifier: MIT
// platform/directories_test.cpp -- file identity and the directories reached by handle, as
// both hosts give them: fresh directories only, renames that never replace, listings and
// removals by handle.
#include <gtest/gtest.h>

#include "platform/host.h"
#include "platform/test_directory.h"

using host_test::joined;
using host_test::read_file;
using host_test::ScratchDirectory;
using host_test::write_file;

// Checks the host layer's calls on files and directories in a scratch directory that each test
// makes for itself. Files are written and read by path while the calls under test mostly go
// through directory handles, so each result is seen from both sides. The expected codes form one
// scheme: 0 for success, 2 for a name that does not exist, 3 for a name that is not plain or an
// entry that is no directory, and 5 for a name already taken or a directory given to the file
// erase.
TEST(FileIdentity, TellsAFileFromTheOneThatLaterTakesItsName) {
    ScratchDirectory scratch;
    ASSERT_NE(scratch.handle, host::no_handle);
    const std::string message = joined(scratch.path, "1.MSG");
    ASSERT_EQ(write_file(message, "first"), 0);
    host::FileIdentity noted;
    ASSERT_EQ(host::identity_of(message, noted), 0);
    EXPECT_EQ(noted.kind, host::file_kind::regular);
    EXPECT_EQ(noted.size, 5u);
    host::FileIdentity again;
    ASSERT_EQ(host::identity_at(scratch.handle, "1.MSG", again), 0);
    // The path and the directory handle are two ways to the same file, and the whole identity has
    // to come out equal.
    EXPECT_EQ(again, noted);

    // Another file of the same size put in its place by a rename.
    ASSERT_EQ(write_file(joined(scratch.path, "new"), "other"), 0);
    ASSERT_EQ(host::replace(joined(scratch.path, "new"), message), 0);
    host::FileIdentity replaced;
    ASSERT_EQ(host::identity_at(scratch.handle, "1.MSG", replaced), 0);
    EXPECT_NE(replaced, noted);
    EXPECT_NE(replaced.index, noted.index);

    host::FileIdentity missing;
    EXPECT_EQ(host::identity_of(joined(scratch.path, "2.MSG"), missing), 2);
    EXPECT_EQ(host::identity_at(scratch.handle, "2.MSG", missing), 2);

    host::FileIdentity dir;
    ASSERT_EQ(host::identity_of_handle(scratch.handle, dir), 0);
    EXPECT_EQ(dir.kind, host::file_kind::directory);
    host::FileIdentity by_path;
    ASSERT_EQ(host::identity_of(scratch.path, by_path), 0);
    // Index and volume together say which directory it is, so the path and the open handle must
    // agree on both.
    EXPECT_EQ(by_path.index, dir.index);
    EXPECT_EQ(by_path.volume, dir.volume);
}

TEST(DirectoryHandles, MakeOnlyFreshDirectoriesAndOpenOnlyDirectories) {
    ScratchDirectory scratch;
    ASSERT_NE(scratch.handle, host::no_handle);
    ASSERT_EQ(host::make_directory_at(scratch.handle, "stage"), 0);
    // A directory that already exists is a failure here and not a silent success, so a caller that
    // gets 0 knows that it made the directory itself.
    EXPECT_EQ(host::make_directory_at(scratch.handle, "stage"), 5);
    ASSERT_EQ(write_file(joined(scratch.path, "file"), "x"), 0);
    // A file under the name gives the same code, and the read after it shows that the file was
    // left alone.
    EXPECT_EQ(host::make_directory_at(scratch.handle, "file"), 5);
    EXPECT_EQ(read_file(joined(scratch.path, "file")), "x");

    host::Handle dir;
    ASSERT_EQ(host::open_directory_at(scratch.handle, "stage", dir), 0);
    host::FileIdentity inside;
    host::FileIdentity named;
    ASSERT_EQ(host::identity_of_handle(dir, inside), 0);
    ASSERT_EQ(host::identity_at(scratch.handle, "stage", named), 0);
    EXPECT_EQ(inside, named);
    // Closed before the variable is used again below. The opens that follow must all fail, so no
    // further close is needed.
    EXPECT_EQ(host::close_directory(dir), 0);

    EXPECT_EQ(host::open_directory_at(scratch.handle, "file", dir), 3);
    EXPECT_EQ(host::open_directory(joined(scratch.path, "file"), dir), 3);
    // Code 2 is for a plain name without an entry. The names in the loop below give 3 instead,
    // even "stage/x", whose last part does not exist: the form of the name is judged before it is
    // looked up.
    EXPECT_EQ(host::open_directory_at(scratch.handle, "none", dir), 2);
    // Only plain names of the directory's own entries.
    for (const char* name : {"", ".", "..", "stage/x"})
        EXPECT_EQ(host::open_directory_at(scratch.handle, name, dir), 3) << "name \"" << name << '"';
    // A name with a path in it would reach outside the directory that the handle stands for, so
    // making and erasing refuse it as opening does.
    EXPECT_EQ(host::make_directory_at(scratch.handle, "../escaped"), 3);
    EXPECT_EQ(host::erase_at(scratch.handle, ".."), 3);
}

TEST(DirectoryHandles, RenameNeverReplaces) {
    ScratchDirectory scratch;
    ASSERT_NE(scratch.handle, host::no_handle);
    ASSERT_EQ(host::make_directory_at(scratch.handle, "stage"), 0);
    host::Handle stage;
    ASSERT_EQ(host::open_directory_at(scratch.handle, "stage", stage), 0);
    ASSERT_EQ(write_file(joined(scratch.path, "1.MSG"), "one"), 0);
    ASSERT_EQ(write_file(joined(scratch.path, "2.MSG"), "two"), 0);
    ASSERT_EQ(write_file(joined(joined(scratch.path, "stage"), "2.MSG"), "staged"), 0);
    host::FileIdentity before;
    // Noted before the move, to show afterwards that the same file arrived and not a copy: the
    // index stays the same when a file is renamed.
    ASSERT_EQ(host::identity_at(scratch.handle, "1.MSG", before), 0);

    EXPECT_EQ(host::rename_at_no_replace(scratch.handle, "1.MSG", stage, "1.MSG"), 0);
    host::FileIdentity moved;
    ASSERT_EQ(host::identity_at(stage, "1.MSG", moved), 0);
    EXPECT_EQ(moved.index, before.index);
    EXPECT_EQ(moved.size, before.size);
    EXPECT_EQ(host::identity_at(scratch.handle, "1.MSG", moved), 2);

    // 2.MSG exists on both sides. The rename must fail and leave both files with their own
    // content, which the two reads below confirm.
    EXPECT_EQ(host::rename_at_no_replace(scratch.handle, "2.MSG", stage, "2.MSG"), 5);
    EXPECT_EQ(read_file(joined(scratch.path, "2.MSG")), "two");
    EXPECT_EQ(read_file(joined(joined(scratch.path, "stage"), "2.MSG")), "staged");
    EXPECT_EQ(host::rename_at_no_replace(scratch.handle, "3.MSG", stage, "3.MSG"), 2);
    EXPECT_EQ(host::close_directory(stage), 0);
}

TEST(DirectoryHandles, ListAndRemoveByHandle) {
    ScratchDirectory scratch;
    ASSERT_NE(scratch.handle, host::no_handle);
    ASSERT_EQ(host::make_directory_at(scratch.handle, "stage"), 0);
    ASSERT_EQ(write_file(joined(scratch.path, "b.msg"), ""), 0);
    ASSERT_EQ(write_file(joined(scratch.path, "A.MSG"), "a"), 0);
    host::Handle stage;
    ASSERT_EQ(host::open_directory_at(scratch.handle, "stage", stage), 0);
    ASSERT_EQ(write_file(joined(joined(scratch.path, "stage"), "1.MSG"), "1"), 0);

    std::vector<std::string> names;
    // Sorted by name, capitals before small letters, although the entries were made in the order
    // stage, b.msg, A.MSG. Directories are listed too, while "." and ".." are not.
    const std::vector<std::string> all = {"A.MSG", "b.msg", "stage"};
    ASSERT_EQ(host::list_at(scratch.handle, names), 0);
    EXPECT_EQ(names, all);
    // A second listing of the same handle starts again from the first entry.
    ASSERT_EQ(host::list_at(scratch.handle, names), 0);
    EXPECT_EQ(names, all);

    // Any failure will do here, as no particular code is expected. What matters is that the file
    // inside survives.
    EXPECT_NE(host::remove_directory_at(scratch.handle, "stage"), 0);  // not empty
    EXPECT_EQ(read_file(joined(joined(scratch.path, "stage"), "1.MSG")), "1");
    // The two removals do not stand in for each other: removing a directory refuses a file with 3,
    // and erasing a file refuses a directory with 5.
    EXPECT_EQ(host::remove_directory_at(scratch.handle, "A.MSG"), 3);
    EXPECT_EQ(host::erase_at(scratch.handle, "stage"), 5);
    EXPECT_EQ(host::erase_at(stage, "1.MSG"), 0);
    EXPECT_EQ(host::erase_at(stage, "1.MSG"), 2);
    // The names still hold three entries from the listing before, so an empty directory has to
    // clear them.
    ASSERT_EQ(host::list_at(stage, names), 0);
    EXPECT_TRUE(names.empty());
    EXPECT_EQ(host::close_directory(stage), 0);
    EXPECT_EQ(host::remove_directory_at(scratch.handle, "stage"), 0);
    EXPECT_EQ(host::erase_at(scratch.handle, "A.MSG"), 0);
    ASSERT_EQ(host::list_at(scratch.handle, names), 0);
    // Only b.msg was never removed, so it alone is left.
    EXPECT_EQ(names, std::vector<std::string>{"b.msg"});
}
