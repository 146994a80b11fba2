// SPDX-License-Identifier: MIT
// mailnight/zip_listing.cpp -- reading a .ZIP archive's central directory.
#include "mailnight/zip_listing.h"

#include "platform/host.h"

namespace night {
namespace {

// Reads the file names from a .ZIP archive without unpacking it. zip_listing reads the end of the
// file, find_zip_end searches that tail for the end record, and the offset and size found there
// tell zip_listing which bytes to read next and hand to central_directory_names. The two parsers
// work on bytes in memory and do no file access of their own.
constexpr std::size_t end_record_size = 22;
constexpr std::size_t longest_comment = 0xFFFF;
constexpr std::size_t directory_record_size = 46;

// ZIP numbers are stored low byte first, so the loop starts at the highest byte: 50 4b 05 06 gives
// 0x06054b50. The caller must ensure that at + width lies within bytes.
std::uint32_t little(std::string_view bytes, std::size_t at, int width) {
    std::uint32_t value = 0;
    for (int i = width - 1; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
    return value;
}

}  // namespace

bool find_zip_end(std::string_view tail, std::uint64_t tail_offset, std::uint64_t file_size, ZipEnd& end) {
    // Also keeps the unsigned subtraction below from wrapping.
    if (tail.size() < end_record_size) return false;
    // The record is the last one whose comment reaches exactly to the end of the file.
    for (std::size_t at = tail.size() - end_record_size + 1; at-- > 0;) {
        if (little(tail, at, 4) != 0x06054b50) continue;
        if (at + end_record_size + little(tail, at + 20, 2) != tail.size()) continue;
        end.entries = little(tail, at + 10, 2);
        end.directory_size = little(tail, at + 12, 4);
        end.directory_offset = little(tail, at + 16, 4);
        // An archive too large for these fields (ZIP64) is not read: it is not a directory's.
        if (end.entries == 0xFFFF || end.directory_offset == 0xFFFFFFFFu) return false;
        // Both sums are 64-bit, so two 32-bit fields cannot wrap. The directory must end at or
        // before the end record.
        return end.directory_offset + end.directory_size <= tail_offset + at &&
               tail_offset + at <= file_size;
    }
    return false;
}

bool central_directory_names(std::string_view directory, std::uint64_t entries, std::vector<std::string>& names) {
    names.clear();
    std::size_t at = 0;
    for (std::uint64_t n = 0; n < entries; ++n) {
        // at never passes directory.size(), so the subtraction cannot wrap; a full fixed part must
        // remain before its fields are read.
        if (directory.size() - at < directory_record_size || little(directory, at, 4) != 0x02014b50) return false;
        std::size_t name_size = little(directory, at + 28, 2);
        std::size_t extra_size = little(directory, at + 30, 2);
        std::size_t comment_size = little(directory, at + 32, 2);
        std::size_t record = directory_record_size + name_size + extra_size + comment_size;
        if (directory.size() - at < record) return false;
        names.emplace_back(directory.substr(at + directory_record_size, name_size));
        at += record;
    }
    return true;
}

std::string zip_listing(const std::string& path, std::vector<std::string>& names) {
    names.clear();
    host::Handle file;
    int code = host::open_read(path, file);
    if (code != 0) return "cannot be opened (code " + std::to_string(code) + ")";
    std::uint64_t size = 0;
    std::string problem;
    code = host::file_size(file, size);
    // The end record can start at most 22 + 65535 = 65557 bytes before the end of the file; a
    // smaller file is read whole.
    std::uint64_t tail_size = size < end_record_size + longest_comment ? size : end_record_size + longest_comment;
    std::string tail(static_cast<std::size_t>(tail_size), '\0');
    std::size_t got = 0;
    if (code == 0) code = host::read_at(file, size - tail_size, tail.data(), tail.size(), got);
    ZipEnd end;
    if (code != 0 || got != tail.size()) {
        problem = "cannot be read (code " + std::to_string(code) + ")";
    } else if (!find_zip_end(tail, size - tail_size, size, end)) {
        problem = "is not a zip archive";
    } else {
        // find_zip_end has bounded this size by the file's, so a false record cannot ask for a
        // huge buffer.
        std::string directory(static_cast<std::size_t>(end.directory_size), '\0');
        code = host::read_at(file, end.directory_offset, directory.data(), directory.size(), got);
        if (code != 0 || got != directory.size() || !central_directory_names(directory, end.entries, names))
            problem = "has a damaged central directory";
    }
    host::close(file);
    return problem;
}

}  // namespace night
