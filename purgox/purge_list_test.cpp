// SPDX-License-Identifier: MIT
#include "purgox/purge_list.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "common/test_scratch.h"

namespace {

// Each test runs in a scratch directory of its own.
using PurgeList = test_scratch::ScratchDir;

// The lines that the run takes from the list at `path`: one per pass, the end tested after each.
std::vector<std::string> passes(const std::string& path) {
    purgox::PurgeList list;
    purgox::open_purge_list(list, path);
    std::vector<std::string> lines;
    do lines.push_back(purgox::read_purge_line(list));
    while (!purgox::purge_list_at_end(list));
    purgox::close_purge_list(list);
    return lines;
}

std::string written(const std::string& content) {
    const std::string path = "PURGE.LST";
    std::ofstream(path, std::ios::binary) << content;
    return path;
}

struct Case {
    std::string content;
    std::vector<std::string> lines;
};

TEST_F(PurgeList, LinesEndAtCrOrLfAndTheListAtItsEndOrCtrlZ) {
    const std::string x(64 * 1024 - 1, 'x');  // one short of a read block
    const std::string y(64 * 1024, 'y');      // a whole read block
    const std::string long_line(300, 'L');
    const Case cases[] = {
        {"", {""}},
        {"A", {"A"}},
        {"A\r\n", {"A"}},
        {"A\r\nB", {"A", "B"}},
        {"A\r\n\r\n", {"A", ""}},
        {"A\rB\r", {"A", "B"}},
        {"A\r\r\nB", {"A", "", "B"}},
        // A lone LF ends a line as CR LF does; LF CR is two line ends.
        {"A\nB\n", {"A", "B"}},
        {"A\nB", {"A", "B"}},
        {"A\n\nB", {"A", "", "B"}},
        {"A\n\rB", {"A", "", "B"}},
        {"\n", {""}},
        {"A\r\nB\nC\rD\n", {"A", "B", "C", "D"}},
        {"A\n\x1a" "B\n", {"A"}},
        {long_line + "\nB", {long_line, "B"}},
        {"A\r\n\x1a" "B\r\n", {"A"}},
        {"A;x\x1ay\r\nB", {"A;x"}},
        {"A\r\x1a", {"A"}},
        {"\x1a", {""}},
        {"\r\n", {""}},
        // Line ends and Ctrl-Z across the edge of a read block.
        {x + "\r\nB", {x, "B"}},
        {x + "\r\r\n", {x, ""}},
        {x + "\r\x1a" "B", {x}},
        {y + "\r\nB", {y, "B"}},
        {y + "\x1a" "B", {y}},
        {x + "\nB", {x, "B"}},
        {y + "\nB", {y, "B"}},
        {x + "\n\rB", {x, "", "B"}},
        {x + "\n\x1a" "B", {x}},
        {y + y + "Z", {y + y + "Z"}},
    };
    for (const Case& c : cases) {
        std::string path = written(c.content);
        EXPECT_EQ(passes(path), c.lines) << c.content.substr(0, 20) << " (" << c.content.size() << " bytes)";
        std::remove(path.c_str());
    }
}

TEST_F(PurgeList, ThatCannotBeOpenedGivesOneEmptyLine) {
    EXPECT_EQ(passes("NO_SUCH.LST"), std::vector<std::string>{""});
    EXPECT_EQ(passes(""), std::vector<std::string>{""});
    EXPECT_EQ(passes("."), std::vector<std::string>{""});  // a directory
}

}  // namespace
