// SPDX-License-Identifier: MIT
// mailnight/judgement.cpp -- markers, archives and message directories.
#include "mailnight/judgement.h"

#include <algorithm>
#include <charconv>

#include "platform/host.h"

namespace night {
namespace {

// Works on ASCII alone, whatever the locale: 'a' (97) becomes 'A' (65), and bytes outside a to z
// pass unchanged.
char upper_letter(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

// The text from `start` up to the next of `ends` (or the end of the text); `start` moves past
// that character.
std::string_view take_line(std::string_view text, std::size_t& start, std::string_view ends) {
    // Without a further end character the rest of the text is the line, and `start` lands one past
    // the text's size. Callers must therefore test start < size before the next call, as both
    // loops here do.
    std::size_t end = text.find_first_of(ends, start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    return line;
}

}  // namespace

std::string folded(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = upper_letter(c);
    return out;
}

bool same_letters(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (upper_letter(a[i]) != upper_letter(b[i])) return false;
    return true;
}

// Collects the labels by block whatever the order of the lines, so a repeated marker changes
// nothing. The count in `lines` takes in each line that is not blank, also "end" and the ones
// ignored further down.
Markers read_markers(std::string_view text, std::size_t blocks) {
    Markers markers;
    markers.passed.assign(blocks, 0);
    std::size_t start = 0;
    while (start < text.size()) {
        std::string_view line = take_line(text, start, "\n");
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
        if (line.empty()) continue;
        ++markers.lines;
        if (line == "end") {
            markers.end = true;
            continue;
        }
        // from_chars takes neither a leading blank nor a sign and reports a number too large as an
        // error. What follows the digits must be exactly a blank and one character: with 7 blocks
        // "6 B" counts, while "9 C", "0 A" and "6  B" are skipped.
        std::size_t number = 0;
        auto [rest, error] = std::from_chars(line.data(), line.data() + line.size(), number);
        std::string_view label(rest, static_cast<std::size_t>(line.data() + line.size() - rest));
        if (error != std::errc() || number == 0 || number > blocks || label.size() != 2 || label[0] != ' ') continue;
        // A letter other than A, B or C gives 0, which leaves the block's bits as they were.
        unsigned bit = label[1] == 'A' ? passed_a : label[1] == 'B' ? passed_b : label[1] == 'C' ? passed_c : 0;
        markers.passed[number - 1] |= bit;
    }
    return markers;
}

// Bits 4 (C alone) mean imported, 5 (A and C) failed, 6 (B and C) nothing imported. Without C, or
// with all three (7), there is no verdict, and a block beyond the markers reads as 0, so the
// doubtful cases never pass as an import.
Verdict block_verdict(const Markers& markers, std::size_t block) {
    unsigned passed = block < markers.passed.size() ? markers.passed[block] : 0;
    if (!(passed & passed_c)) return Verdict::no_verdict;
    if ((passed & passed_a) && (passed & passed_b)) return Verdict::no_verdict;
    if (passed & passed_a) return Verdict::failed;
    if (passed & passed_b) return Verdict::nothing_imported;
    return Verdict::imported;
}

bool is_message_name(std::string_view name) { return name.size() >= 4 && folded(name.substr(name.size() - 4)) == ".MSG"; }

std::vector<std::string> message_files(const std::string& dir, int& code) {
    std::vector<std::string> names;
    code = host::list_files(dir, names);
    std::vector<std::string> messages;
    for (const std::string& name : names)
        if (is_message_name(name)) messages.push_back(name);
    std::sort(messages.begin(), messages.end());
    return messages;
}

std::vector<std::string> listed_directories(std::string_view list_text) {
    std::vector<std::string> dirs;
    std::vector<std::string> keys;
    std::size_t start = 0;
    while (start < list_text.size()) {
        // Either character ends a line, so CR LF yields an extra empty line, which the blank test
        // below drops.
        std::string_view line = take_line(list_text, start, "\r\n");
        std::string_view dir = line.substr(0, line.find(';'));
        if (dir.ends_with('\\')) dir.remove_suffix(1);
        if (dir.find_first_not_of(" \t") == std::string_view::npos) continue;
        std::string key = directory_key(dir);
        // The first spelling wins: after "MAIL\SALES", a later "mail\sales" has the same key and
        // is left out.
        if (std::find(keys.begin(), keys.end(), key) != keys.end()) continue;
        keys.push_back(key);
        dirs.emplace_back(dir);
    }
    return dirs;
}

// The key is for comparing only; with its letters folded it may not open the directory on a host
// that tells letter case apart. The trailing separators go one by one, but a lone "/" stays, so
// the root does not become an empty key.
std::string directory_key(std::string_view dos_dir) {
    std::string key = folded(host::native_name(dos_dir));
    for (char& c : key)
        if (c == '\\') c = '/';
    while (key.size() > 1 && key.back() == '/') key.pop_back();
    return key;
}

}  // namespace night
