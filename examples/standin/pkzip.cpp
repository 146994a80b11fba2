// SPDX-License-Identifier: MIT
// examples/standin/pkzip.cpp -- a stand-in for the archiver pkzip, so that one night of the
// example installation can be run without it. Built for Windows (MinGW-w64).
//
// pkzip <archive> <dir>\*.msg writes <archive>.ZIP: not a real archive, but a copy of every
// *.msg file of <dir> one after the other, each under a line with its name.
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

namespace fs = std::filesystem;

int main(int argc, char** argv) {
    if (argc < 3) {
        std::cout << "pkzip: usage: pkzip ARCHIVE PATTERN\n";
        return 1;
    }
    std::string archive = std::string(argv[1]) + ".ZIP";
    std::string pattern = argv[2];
    std::size_t cut = pattern.find_last_of("\\/:");
    fs::path dir = cut == std::string::npos ? fs::path(".") : fs::path(pattern.substr(0, cut + 1));

    std::ofstream out(archive, std::ios::binary);
    int packed = 0;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
        std::string name = entry.path().filename().string();
        std::string lower = name;
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
        if (!entry.is_regular_file() || lower.size() < 4 || lower.substr(lower.size() - 4) != ".msg") continue;
        std::ifstream in(entry.path(), std::ios::binary);
        out << "== " << name << "\r\n" << in.rdbuf();
        ++packed;
    }
    std::cout << "pkzip: " << archive << " <- " << pattern << " (" << packed << " files)\n";
    return 0;
}
