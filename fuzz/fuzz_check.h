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

// One file per process, on a memory file system where there is one.
inline const std::string& scratch_file() {
    static const std::string name = [] {
        std::filesystem::path dir = std::filesystem::exists("/dev/shm") ? std::filesystem::path("/dev/shm")
                                                                         : std::filesystem::temp_directory_path();
        return (dir / ("mailtidy_fuzz_" + std::to_string(std::random_device()()))).string();
    }();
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
