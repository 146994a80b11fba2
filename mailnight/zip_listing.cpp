// SPDX-License-Identifier: MIT
// mailnight/zip_listing.cpp -- reading a .ZIP archive: its end record, its central directory,
// and each entry's local header and data, inflated by zlib.
#include "mailnight/zip_listing.h"

#include <zlib.h>

namespace night {
namespace {

// The fixed parts of the three kinds of record; the name, extra field and comment, whose lengths
// vary, come after them and are added where they are read.
constexpr std::size_t end_record_size = 22;
// The comment's length is a 16-bit field, which bounds how far from the end of the file the end
// record can start.
constexpr std::size_t longest_comment = 0xFFFF;
constexpr std::size_t directory_record_size = 46;
constexpr std::size_t local_header_size = 30;
// Data is read and inflated in pieces of this size, so memory use does not grow with the size of
// an entry.
constexpr std::size_t chunk = 64 * 1024;
// A 32-bit field with all bits set says that the real value stands in a ZIP64 record.
constexpr std::uint32_t all_ones = 0xFFFFFFFFu;
constexpr std::uint16_t flag_encrypted = 1, flag_descriptor = 8;

// Takes the highest byte first and shifts the lower ones in, so 50 4B 01 02 gives 0x02014b50. The
// cast keeps bytes above 0x7F from being sign-extended. There is no bounds check here: callers
// first make sure that `at + width` lies within `bytes`, and `width` is at most 4.
std::uint32_t little(std::string_view bytes, std::size_t at, int width) {
    std::uint32_t value = 0;
    for (int i = width - 1; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
    return value;
}

// Reads exactly `size` bytes at `offset`; false on a failure or an end of file before them.
bool read_exactly(const ZipArchive& zip, std::uint64_t offset, std::string& bytes, std::size_t size) {
    bytes.resize(size);
    std::size_t got = 0;
    return host::read_at(zip.file, offset, bytes.data(), size, got) == 0 && got == size;
}

std::string sizes_differ(std::string_view where, std::uint64_t says, std::uint64_t file) {
    return std::string(where) + " " + std::to_string(says) + " bytes, the file " + std::to_string(file);
}

// Fills the digits from the right, four bits at a time, over a string of zeros, so leading zeros
// stay: 0x1a2b becomes "00001a2b".
std::string crc_word(std::uint32_t crc) {
    static const char digits[] = "0123456789abcdef";
    std::string out(8, '0');
    for (int i = 7; i >= 0; --i, crc >>= 4) out[static_cast<std::size_t>(i)] = digits[crc & 0xF];
    return out;
}

std::string crcs_differ(std::string_view where, std::uint32_t says, std::uint32_t file) {
    return std::string(where) + " CRC-32 " + crc_word(says) + ", the file's " + crc_word(file);
}

// The stored data of `packed` bytes at `offset`: its CRC-32 and size.
bool stored_crc(const ZipArchive& zip, std::uint64_t offset, std::uint64_t packed, std::uint32_t& crc) {
    // This call gives zlib's starting value, which is also the CRC-32 of no data: an entry of 0
    // bytes skips the loop and keeps it.
    crc = static_cast<std::uint32_t>(crc32(0, Z_NULL, 0));
    std::string bytes;
    for (std::uint64_t done = 0; done < packed;) {
        // 150000 packed bytes are read as 65536, 65536 and 18928. The comparison is made in 64
        // bits, before the cast narrows the remainder.
        std::size_t part = packed - done < chunk ? static_cast<std::size_t>(packed - done) : chunk;
        if (!read_exactly(zip, offset + done, bytes, part)) return false;
        crc = static_cast<std::uint32_t>(crc32(crc, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(part)));
        done += part;
    }
    return true;
}

// Inflates the raw deflate data of `packed` bytes at `offset`. "" with the CRC-32 and size of
// what it gives, or the problem.
std::string inflated_crc(const ZipArchive& zip, std::uint64_t offset, std::uint64_t packed, std::uint32_t& crc,
                         std::uint64_t& size) {
    // Zeroed fields select zlib's own allocator, and `avail_in` of 0 makes the first pass of the
    // loop read input.
    z_stream stream{};
    // Negative window bits mean raw deflate, without zlib's header and check value, as zip entries
    // hold it. inflate therefore verifies no checksum, and the CRC-32 is computed here.
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) return "not inflated (no memory)";
    crc = static_cast<std::uint32_t>(crc32(0, Z_NULL, 0));
    size = 0;
    std::string in, out(chunk, '\0');
    std::uint64_t done = 0;
    int result = Z_OK;
    std::string problem;
    while (result == Z_OK) {
        // All input in is not the end: the stream may still have inflated data to give.
        if (stream.avail_in == 0 && done < packed) {
            std::size_t part = packed - done < chunk ? static_cast<std::size_t>(packed - done) : chunk;
            if (!read_exactly(zip, offset + done, in, part)) {
                problem = "data not read back";
                break;
            }
            done += part;
            stream.next_in = reinterpret_cast<Bytef*>(in.data());
            stream.avail_in = static_cast<uInt>(part);
        }
        // The same output buffer serves every pass, so its bytes must go into the CRC before the
        // next pass overwrites them.
        stream.next_out = reinterpret_cast<Bytef*>(out.data());
        stream.avail_out = static_cast<uInt>(out.size());
        result = inflate(&stream, Z_NO_FLUSH);
        std::size_t made = out.size() - stream.avail_out;
        crc = static_cast<std::uint32_t>(crc32(crc, reinterpret_cast<const Bytef*>(out.data()), static_cast<uInt>(made)));
        size += made;
        // Z_BUF_ERROR means only that no progress was possible. With packed bytes still unread it
        // is turned back to Z_OK, so that the loop goes round and reads more.
        if (result == Z_BUF_ERROR && stream.avail_in == 0 && done < packed) result = Z_OK;  // more input wanted
    }
    // No progress with every byte in: the stream ends no more.
    if (problem.empty() && result == Z_BUF_ERROR && stream.avail_in == 0) problem = "deflated data cut short";
    // Z_STREAM_END is the one good end; a problem found earlier keeps its more exact text.
    if (problem.empty() && result != Z_STREAM_END) problem = "deflated data damaged";
    // The failed read leaves the loop by `break` rather than returning, so that zlib's state is
    // released here on that path too.
    inflateEnd(&stream);
    return problem;
}

}  // namespace

// `tail` must be the last bytes of the file and `tail_offset` their position in it. True with
// `end.zip64` set means that a record was found but its values are not usable, which lets open_zip
// tell such an archive from a file that is no zip.
bool find_zip_end(std::string_view tail, std::uint64_t tail_offset, std::uint64_t file_size, ZipEnd& end) {
    if (tail.size() < end_record_size) return false;
    // The record is the last one whose comment reaches exactly to the end of the file.
    for (std::size_t at = tail.size() - end_record_size + 1; at-- > 0;) {
        if (little(tail, at, 4) != 0x06054b50) continue;
        // The signature can also occur by chance inside a comment, so the length must fit too: in
        // a tail of 122 bytes, a record at 92 needs a comment of 8, as 92 + 22 + 8 = 122.
        if (at + end_record_size + little(tail, at + 20, 2) != tail.size()) continue;
        end.entries = little(tail, at + 10, 2);
        end.directory_size = little(tail, at + 12, 4);
        end.directory_offset = little(tail, at + 16, 4);
        end.zip64 = end.entries == 0xFFFF || end.directory_size == all_ones || end.directory_offset == all_ones;
        if (end.zip64) return true;
        // The directory must end at or before the end record. A directory at 1000 of 92 bytes
        // needs the record at 1092 or later.
        return end.directory_offset + end.directory_size <= tail_offset + at && tail_offset + at <= file_size;
    }
    return false;
}

std::string central_directory_entries(std::string_view directory, std::uint64_t entries, std::vector<ZipEntry>& list) {
    list.clear();
    std::size_t at = 0;
    for (std::uint64_t n = 0; n < entries; ++n) {
        // `at` cannot pass the end of `directory`, because each whole record is checked before it
        // is stepped over; so this subtraction does not wrap.
        if (directory.size() - at < directory_record_size || little(directory, at, 4) != 0x02014b50)
            return "has a damaged central directory";
        std::size_t name_size = little(directory, at + 28, 2);
        std::size_t extra_size = little(directory, at + 30, 2);
        std::size_t comment_size = little(directory, at + 32, 2);
        std::size_t record = directory_record_size + name_size + extra_size + comment_size;
        // The second check covers the variable parts: a name of 5 bytes with no extra field or
        // comment makes a record of 51.
        if (directory.size() - at < record) return "has a damaged central directory";
        ZipEntry entry;
        entry.flags = static_cast<std::uint16_t>(little(directory, at + 8, 2));
        entry.method = static_cast<std::uint16_t>(little(directory, at + 10, 2));
        entry.crc = little(directory, at + 16, 4);
        entry.packed_size = little(directory, at + 20, 4);
        entry.size = little(directory, at + 24, 4);
        entry.local_offset = little(directory, at + 42, 4);
        // Any of these markers would make the plain fields below meaningless as sizes or offsets,
        // so the whole archive is refused rather than the one entry.
        if (entry.packed_size == all_ones || entry.size == all_ones || entry.local_offset == all_ones ||
            little(directory, at + 34, 2) == 0xFFFF)
            return "is a ZIP64 archive, which is not read";
        entry.name.assign(directory.substr(at + directory_record_size, name_size));
        list.push_back(std::move(entry));
        at += record;
    }
    return std::string();
}

// On "" the file stays open for entry_problem, and the caller ends with close_zip; on a problem no
// handle is left open.
std::string open_zip(const std::string& path, ZipArchive& zip) {
    zip = ZipArchive();
    int code = host::open_read(path, zip.file);
    if (code != 0) {
        zip.file = host::no_handle;
        return "cannot be opened (code " + std::to_string(code) + ")";
    }
    code = host::file_size(zip.file, zip.size);
    std::string problem;
    // At most 22 + 65535 = 65557 bytes are needed to find the end record; a smaller file is read
    // whole.
    std::uint64_t tail_size = zip.size < end_record_size + longest_comment ? zip.size : end_record_size + longest_comment;
    std::string tail;
    ZipEnd end;
    if (code != 0 || !read_exactly(zip, zip.size - tail_size, tail, static_cast<std::size_t>(tail_size))) {
        // read_exactly gives no code of its own, so 161 is reported when the size was known but
        // the tail could not be read.
        problem = "cannot be read (code " + std::to_string(code != 0 ? code : 161) + ")";
    } else if (!find_zip_end(tail, zip.size - tail_size, zip.size, end)) {
        problem = "is not a zip archive";
    } else if (end.zip64) {
        problem = "is a ZIP64 archive, which is not read";
    } else {
        std::string directory;
        if (!read_exactly(zip, end.directory_offset, directory, static_cast<std::size_t>(end.directory_size)))
            problem = "has a damaged central directory";
        else
            problem = central_directory_entries(directory, end.entries, zip.entries);
        // Kept as the upper limit for the entries' data: entry_problem accepts nothing that runs
        // past it.
        zip.directory_offset = end.directory_offset;
    }
    if (!problem.empty()) close_zip(zip);
    return problem;
}

void close_zip(ZipArchive& zip) {
    if (zip.file != host::no_handle) host::close(zip.file);
    // Resetting the handle makes a second close_zip do nothing.
    zip.file = host::no_handle;
}

// Holds one entry against the CRC-32 and size of the file it should contain: first the central
// record, then the local header or descriptor, last the data itself. `read_back` tells how far
// that went: "" with it false means that the records agree but the data was not checked.
std::string entry_problem(const ZipArchive& zip, const ZipEntry& entry, std::uint32_t crc, std::uint64_t size,
                          bool& read_back) {
    read_back = false;
    if (entry.size != size) return sizes_differ("central record", entry.size, size);
    if (entry.crc != crc) return crcs_differ("central record", entry.crc, crc);
    std::string local;
    if (entry.local_offset > zip.directory_offset ||
        !read_exactly(zip, entry.local_offset, local, local_header_size) || little(local, 0, 4) != 0x04034b50)
        return "no local header where the central record says";
    std::size_t name_size = little(local, 26, 2);
    // The extra field's length is taken from the local header because it may differ from the
    // central record's. With the header at 0, a name of 5 and an extra field of 28, the data
    // starts at 63.
    std::uint64_t data = entry.local_offset + local_header_size + name_size + little(local, 28, 2);
    std::string name;
    if (!read_exactly(zip, entry.local_offset + local_header_size, name, name_size) || name != entry.name)
        return "local header of another name";
    if (little(local, 8, 2) != entry.method) return "local header of another method";
    // This also keeps the subtraction for `left` below from wrapping.
    if (data + entry.packed_size > zip.directory_offset) return "data cut short by the central directory";
    std::uint32_t local_crc = little(local, 14, 4);
    std::uint64_t local_packed = little(local, 18, 4), local_size = little(local, 22, 4);
    if (local_packed == all_ones || local_size == all_ones) return "ZIP64 local header, which is not read";
    std::string_view where = "local header";
    if (little(local, 6, 2) & flag_descriptor) {
        // The sizes and CRC follow the data, in a descriptor with or without its signature;
        // the local header may hold them too, or zeros.
        std::string descriptor;
        std::uint64_t left = zip.directory_offset - (data + entry.packed_size);
        if (!read_exactly(zip, data + entry.packed_size, descriptor, left < 16 ? static_cast<std::size_t>(left) : 16))
            return "data descriptor not read";
        // With the signature the three fields start at 4 and fill 16 bytes; without it they start
        // at 0 and need 12.
        std::size_t at = descriptor.size() >= 16 && little(descriptor, 0, 4) == 0x08074b50 ? 4 : 0;
        if (descriptor.size() < at + 12) return "data descriptor missing";
        // A field of the local header is either zero, deferring to the descriptor, or its value.
        std::uint32_t described_crc = little(descriptor, at, 4);
        std::uint64_t described_packed = little(descriptor, at + 4, 4), described_size = little(descriptor, at + 8, 4);
        if ((local_crc != 0 && local_crc != described_crc) || (local_packed != 0 && local_packed != described_packed) ||
            (local_size != 0 && local_size != described_size))
            return "data descriptor unlike the local header";
        where = "data descriptor";
        // From here the descriptor's values stand in for the header's, which may be zero, and
        // `where` names the descriptor in a message.
        local_crc = described_crc;
        local_packed = described_packed;
        local_size = described_size;
    }
    if (local_size != size) return sizes_differ(where, local_size, size);
    if (local_crc != crc) return crcs_differ(where, local_crc, crc);
    if (local_packed != entry.packed_size) return "local header of another packed size";
    // Encrypted data and other methods cannot be unpacked here, so the entry passes on its records
    // alone, with `read_back` still false.
    if ((entry.flags & flag_encrypted) || (entry.method != zip_stored && entry.method != zip_deflated)) return "";
    read_back = true;
    std::uint32_t data_crc = 0;
    std::uint64_t data_size = entry.packed_size;
    if (entry.method == zip_stored) {
        // Stored data is the file byte for byte, so unequal sizes settle the matter before
        // anything is read.
        if (entry.packed_size != size) return sizes_differ("stored data", entry.packed_size, size);
        if (!stored_crc(zip, data, entry.packed_size, data_crc)) return "data not read back";
    } else {
        std::string problem = inflated_crc(zip, data, entry.packed_size, data_crc, data_size);
        if (!problem.empty()) return problem;
        if (data_size != size) return sizes_differ("inflated data", data_size, size);
    }
    if (data_crc != crc) return crcs_differ("data read back", data_crc, crc);
    return std::string();
}

// Reads from the handle's present position until a read gives 0 bytes. On a failure the host's
// code is returned, and `crc` and `size` cover only what was read before it.
int file_crc(host::Handle file, std::uint32_t& crc, std::uint64_t& size) {
    crc = static_cast<std::uint32_t>(crc32(0, Z_NULL, 0));
    size = 0;
    std::string bytes(chunk, '\0');
    for (;;) {
        std::size_t got = 0;
        int code = host::read(file, bytes.data(), bytes.size(), got);
        if (code != 0 || got == 0) return code;
        crc = static_cast<std::uint32_t>(crc32(crc, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(got)));
        size += got;
    }
}

}  // namespace night
