// SPDX-License-Identifier: MIT
// mailnight/staging_test.cpp -- the staging takes only the very files noted, into the
// directory it made, and puts back only message entries.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "mailnight/staging.h"
#include "platform/host.h"

using namespace night;

namespace {

std::string in(const std::string& dir, const std::string& name) { return dir + host::directory_separator() + name; }

void write_file(const std::string& path, std::string_view bytes) {
    host::Handle file;
    ASSERT_EQ(host::open_create(path, file), 0) << path;
    ASSERT_EQ(host::write(file, bytes.data(), bytes.size()), 0);
    host::close(file);
}

bool exists(const std::string& path) {
    host::FileIdentity identity;
    return host::identity_of(path, identity) == 0;
}

NotedFile noted(const std::string& dir, const std::string& name) {
    NotedFile file{name, {}};
    EXPECT_EQ(host::identity_of(in(dir, name), file.identity), 0) << name;
    return file;
}

// A message directory of its own, with its staging record.
struct MessageDir {
    std::string path;
    Staging staging;
    MessageDir() {
        EXPECT_EQ(host::make_scratch_directory(path), 0);
        staging.message_dir = path;
        staging.staging_dir = staging_dir_of(path);
        staging.name = "MAIL\\A";
    }
};

}  // namespace

TEST(Staging, TakesOnlyTheVeryFilesNotedIntoTheDirectoryItMade) {
    MessageDir dir;
    for (const char* name : {"1.MSG", "2.MSG", "3.MSG", "4.MSG"}) write_file(in(dir.path, name), "message");
    std::vector<NotedFile> files = {noted(dir.path, "1.MSG"), noted(dir.path, "2.MSG"), noted(dir.path, "3.MSG"),
                                    noted(dir.path, "4.MSG")};
    // 2.MSG replaced under its name since it was noted, 3.MSG gone, 4.MSG rewritten longer.
    write_file(in(dir.path, "new"), "message");
    ASSERT_EQ(host::replace(in(dir.path, "new"), in(dir.path, "2.MSG")), 0);
    ASSERT_EQ(host::erase(in(dir.path, "3.MSG")), 0);
    write_file(in(dir.path, "4.MSG"), "a longer message");

    ASSERT_EQ(make_staging(dir.staging), 0);
    EXPECT_EQ(dir.staging.made.kind, host::file_kind::directory);
    EXPECT_EQ(stage_messages(dir.staging, files), 0);
    EXPECT_EQ(dir.staging.staged, std::vector<std::string>{"1.MSG"});
    EXPECT_EQ(dir.staging.changed, (std::vector<std::string>{"2.MSG", "4.MSG"}));
    EXPECT_TRUE(exists(in(dir.staging.staging_dir, "1.MSG")));
    EXPECT_TRUE(exists(in(dir.path, "2.MSG")));
    EXPECT_TRUE(exists(in(dir.path, "4.MSG")));
    EXPECT_EQ(staging_problem(dir.staging), "");

    // Fresh only: a second night's staging directory is not made over this one.
    Staging again = dir.staging;
    EXPECT_EQ(make_staging(again), 5);

    // Something this night did not move there keeps the directory from the purge.
    write_file(in(dir.staging.staging_dir, "9.MSG"), "planted");
    EXPECT_EQ(staging_problem(dir.staging), "holds 9.MSG, which this night did not move there");

    // Back go the message entries; another file stays, and so does the directory.
    write_file(in(dir.staging.staging_dir, "notes.txt"), "x");
    write_file(in(dir.path, "9.MSG"), "taken");
    PutBack back = put_back(dir.staging.staging_dir);
    EXPECT_EQ(back.returned, 1u);
    EXPECT_EQ(back.stuck, std::vector<std::string>{"9.MSG"});
    EXPECT_EQ(back.others, std::vector<std::string>{"notes.txt"});
    EXPECT_FALSE(back.removed);
    EXPECT_TRUE(exists(in(dir.path, "1.MSG")));
    EXPECT_EQ(host::erase(in(dir.staging.staging_dir, "notes.txt")), 0);
    EXPECT_EQ(host::erase(in(dir.path, "9.MSG")), 0);
    back = put_back_own(dir.staging);
    EXPECT_EQ(back.returned, 1u);
    EXPECT_TRUE(back.removed);
    EXPECT_FALSE(exists(dir.staging.staging_dir));
    for (const char* name : {"1.MSG", "2.MSG", "4.MSG", "9.MSG"}) host::erase(in(dir.path, name));
    EXPECT_EQ(host::remove_directory(dir.path), 0);
}

TEST(Staging, StagesNothingIntoADirectoryItDidNotMake) {
    MessageDir dir;
    write_file(in(dir.path, "1.MSG"), "message");
    std::vector<NotedFile> files = {noted(dir.path, "1.MSG")};
    ASSERT_EQ(make_staging(dir.staging), 0);
    // Another directory put in the place of the one made, which is moved aside.
    const std::string other = in(dir.path, "other");
    const std::string aside = in(dir.path, "aside");
    ASSERT_EQ(host::make_directory(other), 0);
    std::error_code failed;
    std::filesystem::rename(dir.staging.staging_dir, aside, failed);
    ASSERT_FALSE(failed);
    std::filesystem::rename(other, dir.staging.staging_dir, failed);
    ASSERT_FALSE(failed);
    EXPECT_EQ(stage_messages(dir.staging, files), 5);
    EXPECT_TRUE(dir.staging.staged.empty());
    EXPECT_TRUE(exists(in(dir.path, "1.MSG")));
    EXPECT_EQ(staging_problem(dir.staging), "is no longer the directory this night made");
    // Put back through its own handles, the directory made is not removed by a name that
    // reaches another.
    PutBack back = put_back_own(dir.staging);
    EXPECT_FALSE(back.removed);
    EXPECT_TRUE(back.moved_away);
    EXPECT_TRUE(exists(aside));
    EXPECT_TRUE(remove_empty_staging(dir.staging.staging_dir));
    EXPECT_EQ(host::remove_directory(aside), 0);
    EXPECT_EQ(host::erase(in(dir.path, "1.MSG")), 0);
    EXPECT_EQ(host::remove_directory(dir.path), 0);
}
