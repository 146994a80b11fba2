// SPDX-License-Identifier: MIT
#include "mailnight/zip_listing.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>

#include "mailnight/archive_proof.h"
#include "platform/host.h"

namespace {

namespace fs = std::filesystem;

// Builds small ZIP archives in memory, field by field, and checks how the listing and the proof
// read them. Items describe entries, a builder lays out local headers, data, central directory and
// end record, and XOR masks in an item damage one CRC field at a time. The first tests pass those
// bytes straight to the directory reader. The fixture tests write them to a temporary directory
// beside the message files and compare the text of the resulting problem, so a change of wording
// there breaks them.
void put(std::string& out, std::uint32_t value, int width) {
    // Lowest byte first, the order of ZIP fields: 0x04034b50 with width 4 comes out as the bytes
    // 50 4b 03 04, which is "PK" and then 3 and 4. A width of 2 drops the upper half of the value.
    for (int i = 0; i < width; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

std::uint32_t crc_of(const std::string& bytes) {
    return static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

// Packs the bytes in one call. The output buffer has the size that deflateBound gives for this
// stream, so a single deflate with Z_FINISH can finish it, and total_out then cuts the buffer to
// what was written.
std::string deflated(const std::string& bytes) {
    z_stream stream{};
    // Negative window bits give raw deflate data without the zlib header and trailer, the form
    // that ZIP entries hold.
    deflateInit2(&stream, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&stream, static_cast<uLong>(bytes.size())), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    stream.avail_in = static_cast<uInt>(bytes.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

// One entry of a fixture archive and the ways real archivers (or broken ones) write it.
struct Item {
    // The constructor lets the tests write an entry as a short braced list. The CRC masks and
    // size_before_descriptor are not among its parameters and are set on a named item afterwards.
    Item(std::string name_, std::string content_, std::uint16_t method_ = 0, std::string extra_ = "",
         bool descriptor_ = false, bool descriptor_signature_ = true)
        : name(std::move(name_)), content(std::move(content_)), method(method_), extra(std::move(extra_)),
          descriptor(descriptor_), descriptor_signature(descriptor_signature_) {}
    std::string name;
    std::string content;
    std::uint16_t method;          // 8: deflated here; another: the content stored under it
    std::string extra;             // an extra field in both headers (the central one shorter)
    bool descriptor;               // zeros in the local header, the values after the data
    bool descriptor_signature;
    // XORed into the CRC as it is written, so 0 leaves it right. The local mask goes wherever the
    // local side states its CRC: into the descriptor when there is one, otherwise into the local
    // header.
    std::uint32_t central_crc_xor = 0, local_crc_xor = 0;
    bool size_before_descriptor = false;  // the size in the local header too, as zip -fd writes it
};

// The extra fields that Info-ZIP's zip writes: extended time stamps and Unix ids.
const std::string unix_extra = std::string("UT\x09\x00\x03\x10\x20\x30\x40\x10\x20\x30\x40ux\x0b\x00\x01\x04", 20) +
                               std::string("\xe8\x03\x00\x00\x04\xe8\x03\x00\x00", 9);

// Gives the bytes of a whole archive: each item's local header and data in order, then the central
// directory, the end record and the comment. The two parts grow side by side in one loop and are
// joined at the end.
std::string archive(const std::vector<Item>& items, const std::string& comment = "") {
    std::string local, directory;
    for (const Item& item : items) {
        std::string data = item.method == 8 ? deflated(item.content) : item.content;
        std::uint32_t crc = crc_of(item.content);
        // CRC, packed size and full size stand in this order in the local header, the data
        // descriptor and the central record, so one lambda serves all three. Only the mask
        // differs.
        auto sizes = [&](std::string& out, std::uint32_t crc_xor) {
            put(out, crc ^ crc_xor, 4);
            put(out, static_cast<std::uint32_t>(data.size()), 4);
            put(out, static_cast<std::uint32_t>(item.content.size()), 4);
        };
        // Taken before anything of this item is appended, so it is the place where its local
        // header begins. It stays valid in the finished archive because the local part comes first
        // there.
        std::uint32_t offset = static_cast<std::uint32_t>(local.size());
        put(local, 0x04034b50, 4);
        put(local, 20, 2);
        put(local, item.descriptor ? 8 : 0, 2);
        put(local, item.method, 2);
        put(local, 0, 4);
        if (item.descriptor) {
            // The CRC and the packed size stay zero here, and flag 8 above tells a reader to take
            // them from the descriptor after the data.
            local.append(8, '\0');
            put(local, item.size_before_descriptor ? static_cast<std::uint32_t>(item.content.size()) : 0, 4);
        } else {
            sizes(local, item.local_crc_xor);
        }
        put(local, static_cast<std::uint32_t>(item.name.size()), 2);
        put(local, static_cast<std::uint32_t>(item.extra.size()), 2);
        local += item.name + item.extra + data;
        if (item.descriptor) {
            // The signature before a descriptor is optional in the format, so a reader has to cope
            // with both forms.
            if (item.descriptor_signature) put(local, 0x08074b50, 4);
            sizes(local, item.local_crc_xor);
        }
        // Half the length, rounded down: the 29 bytes of unix_extra leave 14 here. A reader that
        // used the central record's extra length to find the data behind the local header would
        // start at the wrong byte.
        std::string central_extra = item.extra.substr(0, item.extra.size() / 2);
        put(directory, 0x02014b50, 4);
        put(directory, 0x031e, 2);
        put(directory, 20, 2);
        put(directory, item.descriptor ? 8 : 0, 2);
        put(directory, item.method, 2);
        put(directory, 0, 4);
        sizes(directory, item.central_crc_xor);
        put(directory, static_cast<std::uint32_t>(item.name.size()), 2);
        put(directory, static_cast<std::uint32_t>(central_extra.size()), 2);
        directory.append(6, '\0');
        put(directory, 0x20, 4);
        put(directory, offset, 4);
        directory += item.name + central_extra;
    }
    // The directory begins where the local part ends, which is why local.size() serves as its
    // offset in the end record.
    std::string out = local + directory;
    put(out, 0x06054b50, 4);
    put(out, 0, 4);
    put(out, static_cast<std::uint32_t>(items.size()), 2);
    put(out, static_cast<std::uint32_t>(items.size()), 2);
    put(out, static_cast<std::uint32_t>(directory.size()), 4);
    put(out, static_cast<std::uint32_t>(local.size()), 4);
    put(out, static_cast<std::uint32_t>(comment.size()), 2);
    return out + comment;
}

// Returns "" or the problem, and fills the names with whatever entries were read, even when there
// is a problem. The whole archive is passed as the tail, hence the tail offset of 0.
std::string entries_of(const std::string& bytes, std::vector<std::string>& names) {
    names.clear();
    night::ZipEnd end;
    if (!night::find_zip_end(bytes, 0, bytes.size(), end)) return "no end record";
    // Checked before the substr below, which throws when its start lies past the end of the view.
    if (end.directory_offset + end.directory_size > bytes.size()) return "outside";
    std::vector<night::ZipEntry> entries;
    std::string problem = night::central_directory_entries(
        std::string_view(bytes).substr(static_cast<std::size_t>(end.directory_offset), static_cast<std::size_t>(end.directory_size)),
        end.entries, entries);
    for (const night::ZipEntry& entry : entries) names.push_back(entry.name);
    return problem;
}

TEST(ZipListing, EntriesOfTheCentralDirectory) {
    std::vector<std::string> names;
    // A comment that holds the end record's signature does not mislead the search.
    EXPECT_EQ(entries_of(archive({{"1.MSG", "a"}, {"MAIL/SALES/2.msg", "b", 0, unix_extra}}), names), "");
    EXPECT_EQ(names, (std::vector<std::string>{"1.MSG", "MAIL/SALES/2.msg"}));
    // The false signature stands five bytes before the end, where a record of 22 bytes has no
    // room. A search going backwards from the end meets it before the true one.
    EXPECT_EQ(entries_of(archive({{"x", "y"}}, std::string("PK\x05\x06", 4) + "x"), names), "");
    EXPECT_EQ(names, (std::vector<std::string>{"x"}));
    // An archive without items is just the 22 bytes of the end record, with a directory of size 0
    // at offset 0. That is valid and gives no names.
    EXPECT_EQ(entries_of(archive({}), names), "");
    EXPECT_TRUE(names.empty());
}

TEST(ZipListing, EveryTruncationIsRefused) {
    const std::string whole = archive({{"a.msg", "1"}, {"b.msg", "22"}, {"c.msg", "333"}});
    // There is no comment, so the end record is the last 22 bytes and every cut takes at least its
    // final byte. Size 0 covers the empty input.
    for (std::size_t size = 0; size < whole.size(); ++size) {
        std::vector<std::string> names;
        EXPECT_NE(entries_of(whole.substr(0, size), names), "") << "cut at " << size;
    }
    std::vector<std::string> names;
    EXPECT_NE(entries_of("== a.msg\r\nmessage\r\n", names), "");
}

class ArchiveProof : public ::testing::Test {
protected:
    void SetUp() override {
        // The time and the test's name go into the path, to keep tests run one after another or
        // side by side out of each other's files.
        dir = fs::temp_directory_path() / ("mailnight_zip_test." + std::to_string(host::now_seconds()) + "." +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir);
        // Comes to 107580 bytes, more than 64 KiB, with lines that repeat every 97 and so deflate
        // well.
        for (int i = 0; i < 4000; ++i) big += "line " + std::to_string(i % 97) + " of a long message\r\n";
        write("2.msg", big);
        write("3.MSG", small);
    }
    void TearDown() override { fs::remove_all(dir); }
    void write(const std::string& name, const std::string& bytes) {
        // The temporary stream closes at the end of the statement, so the bytes are in the file
        // before the next call reads it. Binary mode keeps \r\n as it is on hosts that translate
        // line ends.
        std::ofstream(dir / name, std::ios::binary) << bytes;
    }
    std::string path(const std::string& name) const { return (dir / name).string(); }
    // The last member, the file's identity, is left at its default. The tests that use this list
    // as it stands are about names and bytes only.
    std::vector<night::ArchivedMessage> messages() const { return {{"2.msg", path("2.msg"), {}}, {"3.MSG", path("3.MSG"), {}}}; }
    // Each call replaces 1.ZIP, so one test can run many archives against the same two messages.
    night::ArchiveProof proof_of(const std::string& bytes) {
        write("1.ZIP", bytes);
        return night::archive_proof(path("1.ZIP"), messages());
    }
    fs::path dir;
    std::string big;
    const std::string small = "message 3\r\n";
};

TEST_F(ArchiveProof, EntriesAsArchiversWriteThem) {
    Item size_first{"2.msg", big, 8, unix_extra, true};
    size_first.size_before_descriptor = true;
    // Every case must give neither a problem nor a note. Together they ask that names match
    // without regard to case or path, and that one right entry is enough when an older one of the
    // same name differs.
    struct Case {
        const char* what;
        std::vector<Item> items;
    } cases[] = {
        {"stored", {{"2.msg", big}, {"3.MSG", small}}},
        {"deflated", {{"2.msg", big, 8}, {"3.MSG", small, 8}}},
        {"upper case names with a DOS path, as pkzip stores them", {{"MAIL\\SALES\\2.MSG", big}, {"MAIL\\SALES\\3.MSG", small}}},
        {"extra fields in both headers", {{"2.msg", big, 8, unix_extra}, {"3.MSG", small, 0, unix_extra}}},
        {"data descriptors, with and without signature",
         {{"2.msg", big, 8, "", true}, {"3.MSG", small, 0, unix_extra, true, false}}},
        {"a data descriptor, the size also in the local header", {size_first, {"3.MSG", small}}},
        {"another entry of the same name left in the archive",
         {{"2.msg", "an older 2.msg\r\n"}, {"3.MSG", small}, {"2.MSG", big}}},
    };
    for (const Case& c : cases) {
        night::ArchiveProof proof = proof_of(archive(c.items));
        EXPECT_EQ(proof.problem, "") << c.what;
        EXPECT_TRUE(proof.notes.empty()) << c.what;
    }
}

TEST_F(ArchiveProof, EntriesThatDoNotHoldTheFile) {
    // 107580 / 3 * 2 gives 71720 bytes. The entry made from them is consistent in itself, its CRC
    // and sizes fitting its data, so only a comparison with the message file shows that it is
    // short.
    std::string short_part = big.substr(0, big.size() / 3 * 2);
    Item descriptor_wrong{"2.msg", big, 8, "", true};
    descriptor_wrong.local_crc_xor = 1;
    Item central_wrong{"2.msg", big};
    central_wrong.central_crc_xor = 0x100;
    Item local_wrong{"2.msg", big, 8};
    local_wrong.local_crc_xor = 0x100;
    // The 200 bytes cut off below take the end record (22), the two central records (51 each) and
    // the last 76 bytes of the data of 2.msg.
    std::string cut = archive({{"3.MSG", small}, {"2.msg", big}});
    std::string bad_data = archive({{"2.msg", big}, {"3.MSG", small}});
    // The local header takes 30 bytes and the name 5, so the data begins at 35 and this is its
    // sixth byte. Both records keep the right CRC, and only reading the data back tells.
    bad_data[40] ^= 1;  // a byte of 2.msg's stored data
    std::string bad_deflate = archive({{"2.msg", big, 8}, {"3.MSG", small}});
    bad_deflate[40] ^= 0x55;
    std::string crc_big = [&] {
        char word[9];
        std::snprintf(word, sizeof word, "%08x", static_cast<unsigned>(crc_of(big)));
        return std::string(word);
    }();
    // The expected problem may be just the beginning of the text. The damaged deflate case stops
    // before the reason, since a changed byte may break the stream or merely give other bytes.
    struct Case {
        const char* what;
        std::string bytes;
        std::string problem;
    } cases[] = {
        {"a short entry: the first part of the file",
         archive({{"2.msg", short_part}, {"3.MSG", small}}),
         "does not hold 1 of 2 messages as they are (2.msg: entry 2.msg, central record " +
             std::to_string(short_part.size()) + " bytes, the file " + std::to_string(big.size()) + ")"},
        {"a wrong CRC in the central record only", archive({central_wrong, {"3.MSG", small}}),
         "does not hold 1 of 2 messages as they are (2.msg: entry 2.msg, central record CRC-32 " +
             [&] { char w[9]; std::snprintf(w, sizeof w, "%08x", static_cast<unsigned>(crc_of(big) ^ 0x100)); return std::string(w); }() +
             ", the file's " + crc_big + ")"},
        {"a wrong CRC in the local header only", archive({local_wrong, {"3.MSG", small}}),
         "does not hold 1 of 2 messages as they are (2.msg: entry 2.msg, local header CRC-32 " +
             [&] { char w[9]; std::snprintf(w, sizeof w, "%08x", static_cast<unsigned>(crc_of(big) ^ 0x100)); return std::string(w); }() +
             ", the file's " + crc_big + ")"},
        {"a wrong CRC in the data descriptor", archive({descriptor_wrong, {"3.MSG", small}}),
         "does not hold 1 of 2 messages as they are (2.msg: entry 2.msg, data descriptor CRC-32 "},
        {"stored data that reads back to other bytes", bad_data,
         "does not hold 1 of 2 messages as they are (2.msg: entry 2.msg, data read back CRC-32 "},
        {"damaged deflated data", bad_deflate, "does not hold 1 of 2 messages as they are (2.msg: entry 2.msg, "},
        {"a message without an entry", archive({{"3.MSG", small}}), "lacks 1 of 2 messages (2.msg)"},
        {"an archive cut short in an entry's data: the end record is gone", cut.substr(0, cut.size() - 200),
         "is not a zip archive"},
        {"no zip at all", "== 2.msg\r\nnot a zip\r\n", "is not a zip archive"},
    };
    // Cuts the actual text to the length of the expected one. A text that is shorter than expected
    // still fails, but an empty expectation would pass with any problem, so the cases must not
    // leave it empty.
    for (const Case& c : cases) EXPECT_EQ(proof_of(c.bytes).problem.substr(0, c.problem.size()), c.problem) << c.what;
    fs::remove(dir / "1.ZIP");
    EXPECT_EQ(night::archive_proof(path("1.ZIP"), messages()).problem, "is missing");
}

TEST_F(ArchiveProof, AnEntryProvesOneMessageOnly) {
    // 1.msg and 1.MSG, two files of the same bytes (a case-sensitive file system): the one entry
    // 1.MSG keeps one of them.
    write("1.ZIP", archive({{"1.MSG", small}}));
    // Both messages read the file 3.MSG, so the test needs no file system that keeps two names
    // differing only in case. 1.msg comes first in the list, yet it is the one reported as
    // lacking: the entry goes to the message with exactly its name.
    std::vector<night::ArchivedMessage> twins{{"1.msg", path("3.MSG"), {}}, {"1.MSG", path("3.MSG"), {}}};
    EXPECT_EQ(night::archive_proof(path("1.ZIP"), twins).problem, "lacks 1 of 2 messages (1.msg)");
    write("1.ZIP", archive({{"1.MSG", small}, {"1.msg", small}}));
    EXPECT_EQ(night::archive_proof(path("1.ZIP"), twins).problem, "");
}

TEST_F(ArchiveProof, AnotherMethodIsHeldBySizesAndCrcOnly) {
    // The builder stores the content unpacked under method 12, so packed and full size are equal.
    // The proof passes, but with a note that says how little was checked.
    night::ArchiveProof proof = proof_of(archive({{"2.msg", big, 12}, {"3.MSG", small}}));
    EXPECT_EQ(proof.problem, "");
    EXPECT_EQ(proof.notes, (std::vector<std::string>{"the entry 2.msg (method 12) is not read back: held by its sizes and CRC-32 only"}));
    // Leaving the data unread does not excuse the records: a CRC that differs in one of them is
    // still a problem and not a note.
    Item wrong{"2.msg", big, 12};
    wrong.local_crc_xor = 4;
    EXPECT_EQ(proof_of(archive({wrong, {"3.MSG", small}})).problem.substr(0, 60),
              std::string("does not hold 1 of 2 messages as they are (2.msg: entry 2.msg, local header").substr(0, 60));
}

TEST_F(ArchiveProof, Zip64IsRefused) {
    std::string bytes = archive({{"2.msg", big}, {"3.MSG", small}});
    // Without a comment the end record is the last 22 bytes, and its total entry count lies at
    // offset 10, which is 12 and 11 bytes before the end.
    bytes[bytes.size() - 12] = '\xff';  // the end record's entry count: the ZIP64 record's instead
    bytes[bytes.size() - 11] = '\xff';
    EXPECT_EQ(proof_of(bytes).problem, "is a ZIP64 archive, which is not read");
}

TEST_F(ArchiveProof, TheBytesOfTheNotedFileOnly) {
    write("1.ZIP", archive({{"2.msg", big}, {"3.MSG", small}}));
    std::vector<night::ArchivedMessage> noted = messages();
    // Fills in the identity of each file as it is now. From here on the proof has to find the same
    // file under the path, not just the same bytes.
    for (night::ArchivedMessage& message : noted) ASSERT_EQ(host::identity_of(message.path, message.identity), 0);
    EXPECT_EQ(night::archive_proof(path("1.ZIP"), noted).problem, "");
    // Another file of the same bytes put in its place: not the file noted.
    fs::remove(dir / "2.msg");
    // Name, size and content are as before, so the entry in the archive still fits. Only the
    // identity noted above can tell this file from the first.
    write("2.msg", big);
    EXPECT_EQ(night::archive_proof(path("1.ZIP"), noted).problem,
              "does not hold 1 of 2 messages as they are (2.msg is not the file noted before the batch)");
}

}  // namespace

TEST_F(ArchiveProof, DeflatedMessagesAroundTheSizeOfOneReadOfInflatedData) {
    // Deflated data so small that its last byte is read while the inflated data still fills
    // whole reads: the end of the stream comes after all its input is in.
    for (std::size_t size : {65535u, 65536u, 65537u, 65538u, 131073u}) {
        std::string same(size, 'x');
        // messages() still names 2.msg, so the proof compares the entry with this new content and
        // not with the text that SetUp wrote.
        write("2.msg", same);
        night::ArchiveProof proof = proof_of(archive({{"2.msg", same, 8}, {"3.MSG", small, 8}}));
        EXPECT_EQ(proof.problem, "") << size;
    }
}
