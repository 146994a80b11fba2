// SPDX-License-Identifier: MIT
#include "vemtrax/watch_list.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/run.h"
#include "common/test_scratch.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

// The tests of files run in a scratch directory of their own.
using FileStamp = test_scratch::ScratchDir;
using FileExists = test_scratch::ScratchDir;

// The tag comes back unchanged as a relative name, so the file lands in the current directory, and
// it stays far below the 79 characters file_exists looks at.
std::string scratch(const char* tag) { return tag; }

// The file must already exist, as last_write_time throws otherwise. from_sys is needed because the
// file clock may count from another epoch than the system clock.
void set_written(const std::string& name, sys_seconds when) {
    fs::last_write_time(name, file_clock::from_sys(when));
}

// The result is a UTC instant, so it matches the local time in a stamp only while the zone is UTC.
sys_seconds at(int y, unsigned mo, unsigned d, int h, int mi, int s) {
    return sys_days{year{y} / month{mo} / day{d}} + hours{h} + minutes{mi} + seconds{s};
}

TEST(StampText, SignedDecimalOfThePackedValue) {
    // The first date word is (1996 - 1980) << 9 | 3 << 5 | 14 = 8302, the time word 9 << 11 | 26
    // << 5 | 52 / 2 = 19290. The later rows sit on both sides of the sign bit.
    const struct {
        std::uint32_t packed;
        const char* text;
    } cases[] = {
        {8302u << 16 | 19290u, "544099162"},  // 14 March 1996 09:26:52
        {0x80210000u, "-2145320960"},         // 1 January 2044 00:00:00
        {0, "0"},
        {0x7FFFFFFFu, "2147483647"},
        {0x80000000u, "-2147483648"},
        {0xFFFFFFFFu, "-1"},
    };
    for (const auto& c : cases) EXPECT_EQ(common::view(vemtrax::stamp_text(c.packed)), c.text) << c.text;
}

// The last-write time as the stamp packs it: local time (TZ=UTC here), seconds halved,
// times the packed form cannot hold are "0".
TEST_F(FileStamp, PacksTheLastWriteTime) {
    // Seconds 52 and 53 both halve to 26, hence one stamp for two times. The year has seven bits
    // counted from 1980, so 2107 is the last that fits.
    const struct {
        sys_seconds when;
        const char* stamp;
    } cases[] = {
        {at(1996, 3, 14, 9, 26, 52), "544099162"},
        {at(1996, 3, 14, 9, 26, 53), "544099162"},
        {at(1996, 3, 15, 8, 41, 36), "544163122"},
        {at(2044, 1, 1, 0, 0, 0), "-2145320960"},
        {at(1980, 1, 1, 0, 0, 0), "2162688"},
        {at(2107, 12, 31, 23, 59, 59), "-6307971"},
        {at(1979, 12, 31, 23, 59, 59), "0"},
        {at(2108, 1, 1, 0, 0, 0), "0"},
    };
    std::string name = scratch("stamp");
    // The unnamed stream closes at the end of this statement, so no late write can disturb the
    // times set in the loop.
    std::ofstream(name) << "x";
    for (const auto& c : cases) {
        set_written(name, c.when);
        EXPECT_EQ(common::view(vemtrax::file_stamp(common::short_text(name))), c.stamp) << c.stamp;
        // A time out of range is an ordinary "0", not an error, so those rows must leave no code
        // either.
        EXPECT_EQ(common::io_result(), 0);
    }
    fs::remove(name);
}

TEST_F(FileExists, OnlyAWritableRegularFileIsThere) {
    std::string plain = scratch("plain");
    std::string read_only = scratch("read_only");
    std::string folder = scratch("folder");
    std::ofstream(plain) << "x";
    std::ofstream(read_only) << "x";
    // Without a perm_options argument the call replaces the whole mode, which drops every write
    // bit.
    fs::permissions(read_only, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    fs::create_directory(folder);
    EXPECT_TRUE(vemtrax::file_exists(plain));
    EXPECT_FALSE(vemtrax::file_exists(read_only));
    EXPECT_FALSE(vemtrax::file_exists(folder));
    EXPECT_FALSE(vemtrax::file_exists(scratch("missing")));
    // Here the parent directory is missing too, a different failure from a missing file.
    EXPECT_FALSE(vemtrax::file_exists(scratch("missing") + "/sub"));
    EXPECT_FALSE(vemtrax::file_exists(""));
    // One check covers the failed probes above as well as the successful one.
    EXPECT_EQ(common::io_result(), 0);
    fs::remove(plain);
    // Windows removes no read-only file.
    fs::permissions(read_only, fs::perms::owner_write, fs::perm_options::add);
    fs::remove(read_only);
    fs::remove(folder);
}

TEST(SplitWatchLine, ThreeFieldsAtSemicolons) {
    // The third field ends at the third ";", so "X" loses ";MORE;TEXT". An empty line and ";;"
    // give equal entries.
    const struct {
        const char* line;
        const char* file_name;
        const char* stored_stamp;
        const char* export_line;
    } cases[] = {
        {"C:\\DATA\\PRICES.DAT;544099162;PRICES", "C:\\DATA\\PRICES.DAT", "544099162", "PRICES"},
        {"A.TXT", "A.TXT", "", ""},
        {"A;1;X;MORE;TEXT", "A", "1", "X"},
        {";;", "", "", ""},
        {"", "", "", ""},
    };
    for (const auto& c : cases) {
        vemtrax::WatchEntry entry = vemtrax::split_watch_line(common::short_text(c.line));
        EXPECT_EQ(common::view(entry.file_name), c.file_name) << c.line;
        EXPECT_EQ(common::view(entry.stored_stamp), c.stored_stamp) << c.line;
        EXPECT_EQ(common::view(entry.export_line), c.export_line) << c.line;
    }
}

}  // namespace
