// SPDX-License-Identifier: MIT
#include "mailnight/zip_listing.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "mailnight/judgement.h"
#include "platform/host.h"

namespace {

// Builds small archives in memory and checks the parsers against them, then checks archive_problem
// against a real file. put writes numbers low byte first, archive lays out local headers,
// directory and end record with it, and names_of runs the two parsers in the order zip_listing
// does, but without a file.
void put(std::string& out, std::uint32_t value, int width) {
    for (int i = 0; i < width; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// A stored archive of empty files with the given names, optionally with a comment.
std::string archive(const std::vector<std::string>& names, const std::string& comment = "") {
    std::string local, directory;
    for (const std::string& name : names) {
        std::uint32_t offset = static_cast<std::uint32_t>(local.size());
        put(local, 0x04034b50, 4);
        // 4 + 22 + 2 + 2 bytes make the 30-byte local header, with the name length at offset 26.
        local.append(22, '\0');
        put(local, static_cast<std::uint32_t>(name.size()), 2);
        put(local, 0, 2);
        local += name;
        put(directory, 0x02014b50, 4);
        // 4 + 24 puts the name length at offset 28, where central_directory_names reads it. The 12
        // zero bytes after it cover the extra and comment lengths, and the local offset fills
        // bytes 42 to 45 of the 46.
        directory.append(24, '\0');
        put(directory, static_cast<std::uint32_t>(name.size()), 2);
        directory.append(12, '\0');
        put(directory, offset, 4);
        directory += name;
    }
    std::string out = local + directory;
    put(out, 0x06054b50, 4);
    put(out, 0, 4);
    put(out, static_cast<std::uint32_t>(names.size()), 2);
    put(out, static_cast<std::uint32_t>(names.size()), 2);
    put(out, static_cast<std::uint32_t>(directory.size()), 4);
    put(out, static_cast<std::uint32_t>(local.size()), 4);
    put(out, static_cast<std::uint32_t>(comment.size()), 2);
    return out + comment;
}

// The whole archive serves as the tail, so tail_offset is 0 and positions in the tail are
// positions in the file.
bool names_of(const std::string& bytes, std::vector<std::string>& names) {
    night::ZipEnd end;
    if (!night::find_zip_end(bytes, 0, bytes.size(), end)) return false;
    if (end.directory_offset + end.directory_size > bytes.size()) return false;
    return night::central_directory_names(
        std::string_view(bytes).substr(static_cast<std::size_t>(end.directory_offset), static_cast<std::size_t>(end.directory_size)),
        end.entries, names);
}

TEST(ZipListing, NamesOfTheCentralDirectory) {
    std::vector<std::string> names;
    // A comment that holds the end record's signature does not mislead the search.
    ASSERT_TRUE(names_of(archive({"1.MSG", "MAIL/SALES/2.msg"}, std::string("PK\x05\x06", 4) + "x"), names));
    EXPECT_EQ(names, (std::vector<std::string>{"1.MSG", "MAIL/SALES/2.msg"}));
    // An empty archive is just the 22-byte end record. names still holds two entries from above,
    // so this also shows that it is cleared.
    ASSERT_TRUE(names_of(archive({}), names));
    EXPECT_TRUE(names.empty());
}

TEST(ZipListing, EveryTruncationIsRefusedOrListsLess) {
    const std::string whole = archive({"a.msg", "b.msg", "c.msg"});
    // The end record is the last 22 bytes, so each cut, even of one byte, leaves it incomplete.
    for (std::size_t size = 0; size < whole.size(); ++size) {
        std::vector<std::string> names;
        EXPECT_FALSE(names_of(whole.substr(0, size), names)) << "cut at " << size;
    }
    std::vector<std::string> names;
    // This text is 19 bytes long, shorter than an end record, and is refused by size alone.
    EXPECT_FALSE(names_of("== a.msg\r\nmessage\r\n", names));
}

TEST(ZipListing, ArchiveOfAFailedImport) {
    namespace fs = std::filesystem;
    fs::path dir = fs::temp_directory_path() / ("mailnight_zip_test." + std::to_string(host::now_seconds()));
    fs::create_directories(dir);
    const std::string path = (dir / "25122026.ZIP").string();
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // its time is read.
    std::ofstream(path, std::ios::binary) << archive({"MAIL\\SALES\\2.MSG", "3.msg"});
    std::int64_t written = 0;
    // The cases are set relative to the file's own time, not the clock: a night starting in that
    // same second accepts the archive, one starting a second later calls it old.
    ASSERT_EQ(host::last_write_seconds(path, written), 0);
    struct Case {
        std::int64_t night_start;
        std::vector<std::string> messages;
        std::string problem;
    } cases[] = {
        {written, {"2.msg", "3.MSG"}, ""},
        {written - 60, {}, ""},
        {written + 1, {"2.msg"}, "is old (written before this night)"},
        {written, {"2.msg", "4.msg", "5.msg"}, "lacks 2 of 3 messages"},
    };
    // The first case expects 2.msg to be found as MAIL\SALES\2.MSG, so neither folder nor letter
    // case may matter. In the last, 2.msg is there while 4.msg and 5.msg are not, hence 2 of 3.
    for (const Case& c : cases) EXPECT_EQ(night::archive_problem(path, c.night_start, c.messages), c.problem);
    EXPECT_EQ(night::archive_problem((dir / "missing.ZIP").string(), 0, {}), "is missing");
    std::ofstream(path, std::ios::binary) << "== 2.msg\r\nnot a zip\r\n";
    // A night start of 0 rules out age as the reason, leaving the content to be judged.
    EXPECT_EQ(night::archive_problem(path, 0, {"2.msg"}), "is not a zip archive");
    fs::remove_all(dir);
}

}  // namespace
