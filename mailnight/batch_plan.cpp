// SPDX-License-Identifier: MIT
// mailnight/batch_plan.cpp -- reading the import batch and writing the copy with markers.
#include "mailnight/batch_plan.h"
#include "mailnight/judgement.h"

namespace night {
namespace {

constexpr std::size_t block_lines = 16;

// The text between `prefix` and `suffix` of `line`; false when the line is not framed so.
bool between(std::string_view line, std::string_view prefix, std::string_view suffix, std::string& inner) {
    if (line.size() < prefix.size() + suffix.size() || !line.starts_with(prefix) || !line.ends_with(suffix))
        return false;
    inner = line.substr(prefix.size(), line.size() - prefix.size() - suffix.size());
    return true;
}

// Reads the block that begins at `at`; false with the number of the line that does not fit.
bool read_block(const std::vector<std::string>& lines, std::size_t at, ImportBlock& block, std::size_t& bad) {
    auto line = [&](std::size_t n) -> const std::string& { return lines[at + n - 1]; };
    std::string inner;
    bad = at + 1;
    if (!line(1).starts_with("NORPAX ")) return false;
    block.run_line = line(1);
    bad = at + 2;
    if (!between(line(2), "IF ERRORLEVEL 3 GOTO ", "A", block.stem) || block.stem.empty()) return false;
    const std::string& s = block.stem;
    const std::string expected[] = {"IF ERRORLEVEL 2 GOTO " + s + "A", "IF ERRORLEVEL 1 GOTO " + s + "B",
                                    "IF ERRORLEVEL 0 GOTO " + s + "C", "GOTO " + s + "D", ":" + s + "A"};
    for (std::size_t n = 3; n <= 7; ++n) {
        bad = at + n;
        if (line(n) != expected[n - 3]) return false;
    }
    bad = at + 8;
    if (!between(line(8), "Echo An error occured when importing to ", " >> TAVEX.RPT", block.target)) return false;
    bad = at + 9;
    if (line(9) != "Echo All *.msg files have been zipped into >> TAVEX.RPT") return false;
    bad = at + 10;
    if (!between(line(10), "Echo ", ".ZIP to avoid deletion. >> TAVEX.RPT", block.stamp) || block.stamp.empty())
        return false;
    // "pkzip D\S D\*.msg": the directory's length follows from the line's and the stamp's.
    bad = at + 11;
    std::string rest;
    if (!between(line(11), "pkzip ", "\\*.msg", rest)) return false;
    std::size_t fixed = block.stamp.size() + 2;  // the "\" before the stamp and the blank after
    if (rest.size() < fixed || (rest.size() - fixed) % 2 != 0) return false;
    std::size_t length = (rest.size() - fixed) / 2;
    block.message_dir = rest.substr(0, length);
    if (rest != block.message_dir + "\\" + block.stamp + " " + block.message_dir) return false;
    const std::string tail[] = {"GOTO " + s + "C", ":" + s + "B",
                                "Echo TAVEX detected *.msg files in " + block.target + " but NORPAX imported 0 >> TAVEX.RPT",
                                ":" + s + "C", ""};
    for (std::size_t n = 12; n <= 16; ++n) {
        bad = at + n;
        if (line(n) != tail[n - 12]) return false;
    }
    return true;
}

// True when the name reaches DIR as one word with no operator of any interpreter in it.
bool listable(std::string_view dir) {
    return !dir.empty() && dir.find_first_of(" \t&|<>^%\"()!") == std::string_view::npos;
}

}  // namespace

bool read_batch_plan(std::string_view text, BatchPlan& plan, std::string& problem) {
    plan = BatchPlan{};
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        if (line.ends_with('\r')) line.remove_suffix(1);
        plan.lines.emplace_back(line);
        start = end + 1;
    }
    const std::vector<std::string>& lines = plan.lines;
    auto refuse = [&](std::size_t number, std::string_view what) {
        problem = "nximport.bat line " + std::to_string(number) + " is not " + std::string(what);
        return false;
    };
    if (lines.empty() || lines[0] != "@ECHO OFF") return refuse(1, "\"@ECHO OFF\"");
    std::size_t at = 1;
    while (at + block_lines <= lines.size() && lines[at + 1].starts_with("IF ERRORLEVEL 3 GOTO ")) {
        ImportBlock block;
        std::size_t bad = 0;
        if (!read_block(lines, at, block, bad)) return refuse(bad, "the line of an import block that belongs there");
        plan.blocks.push_back(block);
        at += block_lines;
    }
    if (at < lines.size() && lines[at].starts_with("NORPAX SEND MAIL -t")) {
        plan.has_mail_line = true;
        ++at;
    }
    if (at >= lines.size() || lines[at] != "DEL TAVEX.RPT")
        return refuse(at + 1, plan.blocks.empty() ? "an import block" : "an import block, the mail line or \"DEL TAVEX.RPT\"");
    if (at + 1 != lines.size()) return refuse(at + 2, "the end of the batch");
    if (plan.blocks.empty()) return refuse(2, "an import block");
    return true;
}

std::string marked_batch(const BatchPlan& plan) {
    std::string text;
    auto add = [&](std::string_view line) { text.append(line).append("\r\n"); };
    add(plan.lines[0]);
    std::size_t at = 1;
    for (std::size_t n = 1; n <= plan.blocks.size(); ++n, at += block_lines) {
        std::string number = std::to_string(n);
        if (plan.blocks[n - 1].left_out) continue;
        if (lists_block(plan, n - 1))
            add("DIR /B " + plan.blocks[n - 1].message_dir + "\\*.MSG >NIGHTRUN." + number);
        for (std::size_t i = 0; i < block_lines; ++i) {
            add(plan.lines[at + i]);
            // ECHO leaves ERRORLEVEL as the import set it: the block's IF lines see the same.
            if (i == 6) add("ECHO " + number + " A>>" + std::string(marker_file_name));
            if (i == 12) add("ECHO " + number + " B>>" + std::string(marker_file_name));
            if (i == 14) add("ECHO " + number + " C>>" + std::string(marker_file_name));
        }
    }
    if (plan.has_mail_line) add(plan.lines[at]);
    add("ECHO end>>" + std::string(marker_file_name));
    // The batch's own last line was a DEL, which leaves the interpreter's status 0 where the
    // import's status would show through an ECHO: a DEL of the runner's own file ends it.
    add("DEL " + std::string(last_line_file_name));
    return text;
}

bool lists_block(const BatchPlan& plan, std::size_t block) {
    return block < listed_blocks && block < plan.blocks.size() && !plan.blocks[block].left_out &&
           listable(plan.blocks[block].message_dir);
}

std::vector<std::string> called_programs(const BatchPlan& plan) {
    std::vector<std::string> programs;
    for (const std::string& line : plan.lines) {
        std::size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line[start] == ':') continue;
        std::size_t end = line.find_first_of(" \t", start);
        std::string word = line.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (word.starts_with("@")) word.erase(0, 1);
        bool builtin = false;
        for (std::string_view b : {"ECHO", "IF", "GOTO", "DEL", "REM"}) builtin = builtin || same_letters(word, b);
        if (builtin || word.empty()) continue;
        bool seen = false;
        for (const std::string& p : programs) seen = seen || same_letters(p, word);
        if (!seen) programs.push_back(word);
    }
    return programs;
}

}  // namespace night
