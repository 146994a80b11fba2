// SPDX-License-Identifier: MIT
// mailnight/zip_listing.h -- a .ZIP archive read as an unzip of it would read it: the entries
// of its central directory, each held against its local header and its data read back.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host.h"

namespace night {

struct ZipEnd {
    std::uint64_t directory_offset = 0;
    std::uint64_t directory_size = 0;
    std::uint64_t entries = 0;
    bool zip64 = false;  // the record defers to a ZIP64 record (its fields all ones)
};

// Finds the end-of-central-directory record in the last bytes of an archive (`tail`, which
// ends where the file ends; `tail_offset` where it begins in the file). False when there is
// none, or when it points outside the file of `file_size` bytes. A record that defers to a
// ZIP64 one is found, with `zip64` set and its other fields left as they read.
bool find_zip_end(std::string_view tail, std::uint64_t tail_offset, std::uint64_t file_size, ZipEnd& end);

// One entry as the central directory records it.
struct ZipEntry {
    std::string name;          // as stored, a path part included
    std::uint16_t flags = 0;   // general purpose bits: 1 encrypted, 8 sizes in a data descriptor
    std::uint16_t method = 0;  // 0 stored, 8 deflated
    std::uint32_t crc = 0;     // CRC-32 of the entry's bytes
    std::uint64_t packed_size = 0;
    std::uint64_t size = 0;
    std::uint64_t local_offset = 0;  // where its local header begins
};
constexpr std::uint16_t zip_stored = 0, zip_deflated = 8;

// The central directory's `entries` records, extra fields and comments skipped. "" or the
// problem: a record cut short or without its signature ("has a damaged central directory"),
// or one whose fields defer to ZIP64 ones ("is a ZIP64 archive, which is not read").
std::string central_directory_entries(std::string_view directory, std::uint64_t entries, std::vector<ZipEntry>& list);

// An archive open for the checks of its entries.
struct ZipArchive {
    host::Handle file = host::no_handle;
    std::uint64_t size = 0;
    std::uint64_t directory_offset = 0;  // where the entries' data ends
    std::vector<ZipEntry> entries;
};

// Opens `path` and reads its central directory. "" or why it cannot be read as an archive
// ("cannot be opened (code N)", "is not a zip archive", ...); the archive is closed then.
std::string open_zip(const std::string& path, ZipArchive& zip);
void close_zip(ZipArchive& zip);

// Whether `entry` holds `size` bytes whose CRC-32 is `crc`: its central record and its local
// header (or, when the local header defers to it, its data descriptor) both say so, and a
// stored or deflated entry's data, read back, gives those bytes. `read_back` comes back false
// for an entry of another method or an encrypted one: its data is not read, only the sizes and
// CRCs of its records are compared. "" or the problem: where the entry differs ("central
// record 1048576 bytes, the file 1572864", "local header CRC-32 ...", "deflated data damaged").
std::string entry_problem(const ZipArchive& zip, const ZipEntry& entry, std::uint32_t crc, std::uint64_t size,
                          bool& read_back);

// The CRC-32 and the size of the bytes of the open `file`, read from its current position to
// its end; 0 or the host's code.
int file_crc(host::Handle file, std::uint32_t& crc, std::uint64_t& size);

}  // namespace night
