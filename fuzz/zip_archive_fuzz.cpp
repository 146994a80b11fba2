// SPDX-License-Identifier: MIT
// fuzz/zip_archive_fuzz.cpp -- any bytes as the archive of a failed import: opened, and each
// entry of its central directory held against its own sizes and CRC, its local header read
// and its data read back (stored or inflated). Nothing may read outside the file, and an entry
// that holds begins before the central directory.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_check.h"
#include "mailnight/zip_listing.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    const std::string& name = fuzz::scratch_file();
    fuzz::put(name, std::string_view(reinterpret_cast<const char*>(bytes), size));
    night::ZipArchive zip;
    if (!night::open_zip(name, zip).empty()) return 0;
    fuzz::require(zip.directory_offset <= zip.size, "the central directory lies inside the file");
    for (const night::ZipEntry& entry : zip.entries) {
        bool read_back = false;
        std::string problem = night::entry_problem(zip, entry, entry.crc, entry.size, read_back);
        fuzz::require(!problem.empty() || entry.local_offset < zip.directory_offset, "a held entry begins before the directory");
    }
    night::close_zip(zip);
    return 0;
}
