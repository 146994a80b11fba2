// SPDX-License-Identifier: MIT
// common/test_scratch.h -- for the unit tests: a test whose suite is a ScratchDir runs in a
// directory of its own, made fresh under the temporary directory and removed after it. Two
// build trees testing at once never meet in it, and the names the test uses are short
// relative ones, whatever the length of the temporary directory's name.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <system_error>

namespace test_scratch {

struct ScratchDir : ::testing::Test {
    std::filesystem::path home;  // the current directory before the test
    std::filesystem::path dir;

    void SetUp() override {
        namespace fs = std::filesystem;
        std::error_code ec;
        home = fs::current_path(ec);
        ASSERT_FALSE(ec) << ec.message();
        const fs::path base = fs::path(::testing::TempDir());
        std::random_device random;
        const std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        for (int attempt = 0; attempt < 100; ++attempt) {
            fs::path candidate = base / ("mailtidy_" + test + "_" + std::to_string(random()));
            if (fs::create_directory(candidate, ec)) {
                dir = candidate;
                break;
            }
        }
        ASSERT_FALSE(dir.empty()) << "no scratch directory under " << base;
        fs::current_path(dir, ec);
        ASSERT_FALSE(ec) << ec.message();
    }

    void TearDown() override {
        namespace fs = std::filesystem;
        std::error_code ec;
        fs::current_path(home, ec);
        if (dir.empty()) return;
        // A read-only file inside would stay on Windows: every entry gets its write bit back.
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(dir, ec))
            fs::permissions(entry.path(), fs::perms::owner_write, fs::perm_options::add, ec);
        fs::remove_all(dir, ec);
        EXPECT_FALSE(ec) << "scratch directory " << dir << " stays: " << ec.message();
    }
};

}  // namespace test_scratch
