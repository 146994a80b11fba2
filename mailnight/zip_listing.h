// SPDX-License-Identifier: MIT
// mailnight/zip_listing.h -- the names a .ZIP archive lists in its central directory, which
// is what an unzip of it would restore.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace night {

struct ZipEnd {
    std::uint64_t directory_offset = 0;
    std::uint64_t directory_size = 0;
    std::uint64_t entries = 0;
};

// Finds the end-of-central-directory record in the last bytes of an archive (`tail`, which
// ends where the file ends; `tail_offset` where it begins in the file). False when there is
// none, or when it points outside the file of `file_size` bytes.
bool find_zip_end(std::string_view tail, std::uint64_t tail_offset, std::uint64_t file_size, ZipEnd& end);

// The names of the central directory's `entries` records. False when a record is cut short
// or does not begin with its signature.
bool central_directory_names(std::string_view directory, std::uint64_t entries, std::vector<std::string>& names);

// The names listed in the archive `path`; "" or why it cannot be read as an archive.
std::string zip_listing(const std::string& path, std::vector<std::string>& names);

}  // namespace night
