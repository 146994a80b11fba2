// SPDX-License-Identifier: MIT
// fuzz/fuzz_check.h -- what the fuzz targets share: a failed promise aborts with a message
// (libFuzzer then keeps the input), and a scratch file of the process for file-based readers.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <string_view>

namespace fuzz {

inline void require(bool holds, const char* promise) {
    if (holds) return;
    std::fprintf(stderr, "broken promise: %s\n", promise);
    std::abort();
}

// One file per process: in TMPDIR when it is set, else on a memory file system where there
// is one. Removed at a normal exit; libFuzzer's own ends skip that, so the runner gives each
// run a TMPDIR of its own and removes it.
inline const std::string& scratch_file() {
    static const std::string name = [] {
        std::filesystem::path dir = std::getenv("TMPDIR") || !std::filesystem::exists("/dev/shm")
                                        ? std::filesystem::temp_directory_path()
                                        : std::filesystem::path("/dev/shm");
        return (dir / ("mailtidy_fuzz_" + std::to_string(std::random_device()()))).string();
    }();
    static const bool removed_at_exit = [] { return std::atexit([] { std::remove(name.c_str()); }) == 0; }();
    (void)removed_at_exit;
    return name;
}

inline void put(const std::string& name, std::string_view bytes) {
    std::ofstream(name, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string get(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace fuzz
