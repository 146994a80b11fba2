// SPDX-License-Identifier: MIT
// examples/standin/pkzip.cpp -- a stand-in for the archiver pkzip, so that a night of an
// installation can be run without it. Built for Windows (MinGW-w64).
//
// pkzip <archive> <dir>\*.msg writes <archive>.ZIP, a real ZIP archive: the matching files of
// <dir> (letter case ignored), each stored (method 0) under its name without the directory,
// with its CRC-32 and last-write time, then the central directory and its end record.
// PKZIP.TXT, when present, chooses the behaviour by its first word:
//   ok          the archive as above (also when PKZIP.TXT is absent);
//   fail [N]    no archive, status N (default 1), as pkzip ends on a full disk;
//   lack        the archive without the first matching file (by name), status 0;
// and, as a faulty archiver would, status 0 each:
//   short [N]   the first matching file's entry holds only its first N bytes (default half);
//   badcrc [central|local]  the first matching file's CRC-32 is wrong in that header only
//               (default central);
//   ahead [S]   the archive as with ok, then dated S seconds (default 86400) into the future,
//               as a night under a clock set back later finds it.
// An archive that is already there keeps its members, but those of the same name, which the
// new files replace: pkzip adds to an archive.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// '*' any run of characters, '?' one; letter case ignored.
bool matches(const std::string& pattern, const std::string& name, std::size_t p = 0, std::size_t n = 0) {
    if (p == pattern.size()) return n == name.size();
    if (pattern[p] == '*')
        return matches(pattern, name, p + 1, n) || (n < name.size() && matches(pattern, name, p, n + 1));
    return n < name.size() && (pattern[p] == '?' || std::tolower(static_cast<unsigned char>(pattern[p])) ==
                                                        std::tolower(static_cast<unsigned char>(name[n]))) &&
           matches(pattern, name, p + 1, n + 1);
}

std::uint32_t crc32(const std::string& bytes) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char c : bytes) {
        crc ^= c;
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

void put16(std::string& out, unsigned value) {
    out += static_cast<char>(value & 0xFF);
    out += static_cast<char>((value >> 8) & 0xFF);
}

void put32(std::string& out, std::uint32_t value) {
    put16(out, value & 0xFFFF);
    put16(out, value >> 16);
}

struct Member {
    std::string name;
    std::string content;
    std::uint32_t crc;
    unsigned dos_time;
    unsigned dos_date;
    std::uint32_t offset;
    std::uint32_t local_crc_error = 0;    // a faulty archiver's: XORed into one header's CRC
    std::uint32_t central_crc_error = 0;
};

// The file's last-write time in the DOS words, local time.
void stamp_of(const fs::path& file, Member& member) {
    std::error_code ec;
    auto written = fs::last_write_time(file, ec);
    std::time_t seconds = std::time(nullptr);
    if (!ec)
        seconds = std::chrono::system_clock::to_time_t(
            std::chrono::time_point_cast<std::chrono::system_clock::duration>(
                written - fs::file_time_type::clock::now() + std::chrono::system_clock::now()));
    std::tm local = *std::localtime(&seconds);
    int year = std::max(local.tm_year + 1900, 1980);
    member.dos_time = static_cast<unsigned>((local.tm_hour << 11) | (local.tm_min << 5) | (local.tm_sec / 2));
    member.dos_date = static_cast<unsigned>(((year - 1980) << 9) | ((local.tm_mon + 1) << 5) | local.tm_mday);
}

void local_header(std::string& out, const Member& m) {
    put32(out, 0x04034b50);
    put16(out, 10);  // version needed: 1.0
    put16(out, 0);   // flags
    put16(out, 0);   // stored
    put16(out, m.dos_time);
    put16(out, m.dos_date);
    put32(out, m.crc ^ m.local_crc_error);
    put32(out, static_cast<std::uint32_t>(m.content.size()));
    put32(out, static_cast<std::uint32_t>(m.content.size()));
    put16(out, static_cast<unsigned>(m.name.size()));
    put16(out, 0);
    out += m.name;
}

void central_header(std::string& out, const Member& m) {
    put32(out, 0x02014b50);
    put16(out, 10);  // made by: DOS, 1.0
    put16(out, 10);
    put16(out, 0);
    put16(out, 0);
    put16(out, m.dos_time);
    put16(out, m.dos_date);
    put32(out, m.crc ^ m.central_crc_error);
    put32(out, static_cast<std::uint32_t>(m.content.size()));
    put32(out, static_cast<std::uint32_t>(m.content.size()));
    put16(out, static_cast<unsigned>(m.name.size()));
    put16(out, 0);  // extra
    put16(out, 0);  // comment
    put16(out, 0);  // disk
    put16(out, 0);  // internal attributes
    put32(out, 0x20);  // external: archive bit
    put32(out, m.offset);
    out += m.name;
}

std::uint32_t get32(const std::string& in, std::size_t at) {
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(in[at + i]);
    return value;
}

// The members of an archive this stand-in wrote (stored, sizes in the local headers), in order;
// none when there is no such archive.
std::vector<Member> members_of(const std::string& archive) {
    std::ifstream in(archive, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    std::string zip = bytes.str();
    std::vector<Member> members;
    std::size_t at = 0;
    while (at + 30 <= zip.size() && get32(zip, at) == 0x04034b50) {
        std::uint32_t size = get32(zip, at + 18);
        std::size_t name_length = get32(zip, at + 26) & 0xFFFF;
        std::size_t extra = get32(zip, at + 26) >> 16;
        std::size_t data = at + 30 + name_length + extra;
        if (data + size > zip.size()) break;
        Member m{zip.substr(at + 30, name_length), zip.substr(data, size), get32(zip, at + 14),
                 get32(zip, at + 10) & 0xFFFF, get32(zip, at + 10) >> 16, 0};
        members.push_back(std::move(m));
        at = data + size;
    }
    return members;
}

std::vector<std::string> mode() {
    std::ifstream table("PKZIP.TXT");
    std::vector<std::string> words;
    for (std::string word; table >> word;) words.push_back(word);
    if (words.empty()) words.push_back("ok");
    return words;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::cout << "pkzip: usage: pkzip ARCHIVE PATTERN\n";
        return 1;
    }
    std::string archive = std::string(argv[1]) + ".ZIP";
    std::string pattern = argv[2];
    std::size_t cut = pattern.find_last_of("\\/:");
    std::string dir = cut == std::string::npos ? "." : pattern.substr(0, cut + 1);
    std::string name_pattern = cut == std::string::npos ? pattern : pattern.substr(cut + 1);

    std::vector<std::string> how = mode();
    if (how[0] == "fail") {
        int status = how.size() > 1 ? std::stoi(how[1]) : 1;
        std::cout << "pkzip: " << archive << " not written (status " << status << ")\n";
        return status;
    }

    std::vector<fs::path> files;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec))
        if (entry.is_regular_file(ec) && matches(name_pattern, entry.path().filename().string()))
            files.push_back(entry.path());
    std::sort(files.begin(), files.end(), [](const fs::path& a, const fs::path& b) {
        return lower(a.filename().string()) < lower(b.filename().string());
    });
    if (how[0] == "lack" && !files.empty()) files.erase(files.begin());

    std::string out;
    std::vector<Member> members;
    for (Member& kept : members_of(archive)) {
        bool replaced = std::any_of(files.begin(), files.end(), [&](const fs::path& file) {
            return lower(file.filename().string()) == lower(kept.name);
        });
        if (replaced) continue;
        kept.offset = static_cast<std::uint32_t>(out.size());
        local_header(out, kept);
        out += kept.content;
        members.push_back(std::move(kept));
    }
    for (const auto& file : files) {
        std::ifstream in(file, std::ios::binary);
        std::ostringstream content;
        content << in.rdbuf();
        Member m{file.filename().string(), content.str(), 0, 0, 0, static_cast<std::uint32_t>(out.size())};
        bool first = &file == &files.front();
        if (first && how[0] == "short") {
            std::size_t keep = how.size() > 1 ? std::stoul(how[1]) : m.content.size() / 2;
            if (keep < m.content.size()) m.content.resize(keep);
        }
        m.crc = crc32(m.content);
        if (first && how[0] == "badcrc") (how.size() > 1 && how[1] == "local" ? m.local_crc_error : m.central_crc_error) = 1;
        stamp_of(file, m);
        local_header(out, m);
        out += m.content;
        members.push_back(std::move(m));
    }
    std::uint32_t central = static_cast<std::uint32_t>(out.size());
    for (const auto& m : members) central_header(out, m);
    std::uint32_t central_size = static_cast<std::uint32_t>(out.size()) - central;
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    put16(out, static_cast<unsigned>(members.size()));
    put16(out, static_cast<unsigned>(members.size()));
    put32(out, central_size);
    put32(out, central);
    put16(out, 0);

    std::ofstream zip(archive, std::ios::binary | std::ios::trunc);
    zip.write(out.data(), static_cast<std::streamsize>(out.size()));
    zip.close();
    if (!zip) {
        std::cout << "pkzip: " << archive << " cannot be written\n";
        return 1;
    }
    if (how[0] == "ahead") {
        long ahead = how.size() > 1 ? std::stol(how[1]) : 86400;
        fs::last_write_time(archive, fs::file_time_type::clock::now() + std::chrono::seconds(ahead), ec);
    }
    std::cout << "pkzip: " << archive << " <- " << pattern << " (" << members.size() << " files)\n";
    return 0;
}
