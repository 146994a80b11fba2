// SPDX-License-Identifier: MIT
#include "common/text_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/run.h"
#include "common/test_scratch.h"

namespace {

// Every test runs in a scratch directory of its own and names its files relative to it.
using ReadLine = test_scratch::ScratchDir;
using OpenAppend = test_scratch::ScratchDir;
using WriteText = test_scratch::ScratchDir;
using TextFile = test_scratch::ScratchDir;
using AbandonOpenFiles = test_scratch::ScratchDir;

// The same tag gives the same name on every call, so the tests that loop over cases reuse one name
// and remove the file at the end of each pass.
std::string scratch_name(const char* tag) { return std::string(tag) + ".txt"; }

// The temporary stream closes at the end of the statement, so the bytes are in the file before the
// caller opens it. Binary mode keeps CR, LF and Ctrl-Z as given on Windows too.
void put(const std::string& name, const std::string& bytes) {
    std::ofstream(name, std::ios::binary | std::ios::trunc) << bytes;
}

// Also called while a TextFile is still open for writing, to see what has left its buffer. A
// missing file yields the same empty string as an empty one.
std::string get(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Every line that read_line returns until at_end, as read_line and at_end see the file.
std::vector<std::string> read_all(const std::string& bytes) {
    std::string name = scratch_name("read");
    put(name, bytes);
    common::TextFile file;
    common::open_read(file, name);
    // io_result hands over the pending code and clears it. It has to be taken before the loop:
    // while a code is pending at_end returns false, and the loop would go on.
    EXPECT_EQ(common::io_result(), 0);
    std::vector<std::string> lines;
    while (!common::at_end(file)) lines.emplace_back(common::view(common::read_line(file)));
    common::close_file(file);
    EXPECT_EQ(common::io_result(), 0);
    std::remove(name.c_str());
    return lines;
}

TEST_F(ReadLine, FollowsTheLineRules) {
    using Lines = std::vector<std::string>;
    // 45 characters over the limit of 255, so read_line has to pass over a rest before it reaches
    // the line end.
    const std::string long_line(300, 'x');
    // A line end closes a line and does not open another: "A\nB\n" is two lines, not three. With
    // exactly 255 characters the line end that follows still belongs to that line, so no empty
    // line may appear before B. The literals are split after \x1a because a following B or C would
    // be read as a further hex digit.
    const struct {
        const char* what;
        std::string bytes;
        Lines lines;
    } cases[] = {
        {"CR LF", "A\r\nB\r\n", {"A", "B"}},
        {"lone CR", "A\rB", {"A", "B"}},
        {"lone LF", "A\nB\n", {"A", "B"}},
        {"LF CR is two line ends", "A\n\rB", {"A", "", "B"}},
        {"LF CR LF", "A\n\r\nB", {"A", "", "B"}},
        {"empty LF lines", "\n\n", {"", ""}},
        {"mixed line ends", "A\r\nB\nC\rD\n", {"A", "B", "C", "D"}},
        {"Ctrl-Z after LF", "A\n\x1a" "B\n", {"A"}},
        {"CR CR LF", "A\r\r\nB", {"A", "", "B"}},
        {"no final line end", "A\r\nB", {"A", "B"}},
        {"empty file", "", {}},
        {"empty lines", "\r\n\r\n", {"", ""}},
        {"Ctrl-Z mid line", "A\r\nB\x1a" "C\r\nD", {"A", "B"}},
        {"Ctrl-Z after CR LF", "A\r\n\x1a", {"A"}},
        {"line over 255", long_line + "\r\nB", {std::string(255, 'x'), "B"}},
        {"255 exactly then CR", std::string(255, 'y') + "\rB", {std::string(255, 'y'), "B"}},
        {"255 exactly then LF", std::string(255, 'y') + "\nB", {std::string(255, 'y'), "B"}},
        {"line over 255 then LF", long_line + "\nB", {std::string(255, 'x'), "B"}},
        {"line over 255, the rest passed over up to its LF only", long_line + "\n\rB",
         {std::string(255, 'x'), "", "B"}},
        {"LF-only file without a final line end", std::string(200, 'a') + "\n" + std::string(200, 'b'),
         {std::string(200, 'a'), std::string(200, 'b')}},
    };
    for (const auto& c : cases) EXPECT_EQ(read_all(c.bytes), c.lines) << c.what;
}

TEST_F(ReadLine, LineEndsAtTheEdgeOfAReadBlock) {
    // 655 lines of 100 characters fill all but the last 36 characters of the first 64 KiB
    // block; the line under test starts there.
    std::string filler;
    // 98 characters and CR LF make 100, so the filler ends at offset 65500, 36 short of 65536.
    std::vector<std::string> filler_lines(655, std::string(98, 'f'));
    for (const std::string& line : filler_lines) filler += line + "\r\n";
    const std::string last(35, 'a');       // its next character is the block's last
    const std::string to_edge(36, 'b');    // fills the block
    // What read_line returns for the two overlong lines below, whose rest runs on through the
    // whole second block.
    const std::string cut(255, 'x');
    using Lines = std::vector<std::string>;
    // With 35 characters after the filler the next one sits at offset 65535, the last of the
    // block. For CR LF the reader must therefore fetch the next block to learn that the LF belongs
    // to the CR. In the cut-line cases 36 + 65536 - 1 characters put the LF at offset 131071, the
    // end of the second block, and one more puts it at 131072, the start of the third.
    const struct {
        const char* what;
        std::string bytes;
        Lines tail;  // the lines after the filler
    } cases[] = {
        {"LF the block's last character", filler + last + "\nB", {last, "B"}},
        {"LF the next block's first", filler + to_edge + "\nB", {to_edge, "B"}},
        {"CR LF across the edge", filler + last + "\r\nB", {last, "B"}},
        {"LF CR across the edge", filler + last + "\n\rB", {last, "", "B"}},
        {"LF then Ctrl-Z across the edge", filler + last + "\n\x1a" "B", {last}},
        {"LF-only, no final line end, across the edge", filler + last + "\n" + to_edge, {last, to_edge}},
        {"a cut line's LF the block's last", filler + std::string(36 + 65536 - 1, 'x') + "\nB", {cut, "B"}},
        {"a cut line's LF the next block's first", filler + std::string(36 + 65536, 'x') + "\n\rB",
         {cut, "", "B"}},
    };
    for (const auto& c : cases) {
        Lines got = read_all(c.bytes);
        // Keeps the comparison and the tail slice inside got when fewer lines than the filler come
        // back; the size check then reports the shortage.
        std::size_t n = std::min(got.size(), filler_lines.size());
        EXPECT_TRUE(n == filler_lines.size() && std::equal(got.begin(), got.begin() + n, filler_lines.begin()))
            << c.what << ": the filler lines";
        EXPECT_EQ(Lines(got.begin() + static_cast<std::ptrdiff_t>(n), got.end()), c.tail) << c.what;
    }
}

TEST_F(ReadLine, CrossesReadBlocks) {
    std::string bytes;
    // Six characters a line plus the digits make 208890 bytes, so the text spans four blocks, and
    // the uneven line lengths make the edges fall at no chosen place.
    for (int i = 0; i < 20000; ++i) bytes += "line" + std::to_string(i) + "\r\n";
    std::vector<std::string> lines = read_all(bytes);
    // An ASSERT, because the next check indexes the vector and must not run on a short one.
    ASSERT_EQ(lines.size(), 20000u);
    EXPECT_EQ(lines[12345], "line12345");
}

TEST_F(OpenAppend, CutsAtACtrlZAmongTheLast128Characters) {
    const struct {
        const char* what;
        std::string before;
        std::string after;
    } cases[] = {
        {"mark last", "OLD\r\n\x1a", "OLD\r\nNEW\r\n"},
        {"mark near end", "OLD\x1aJUNK", "OLDNEW\r\n"},
        {"mark 200 back", "X\x1a" + std::string(200, 'y'), "X\x1a" + std::string(200, 'y') + "NEW\r\n"},
        // The mark as the first of the last 128 characters, and just before them.
        {"mark 128 back after CR", "OLD\r\x1a" + std::string(127, 'y'), "OLD\rNEW\r\n"},
        {"mark 128 back after CR LF", "OLD\r\n\x1a" + std::string(127, 'y'), "OLD\r\nNEW\r\n"},
        {"mark 128 back after text", "OLD\x1a" + std::string(127, 'y'), "OLDNEW\r\n"},
        {"mark 129 back", "OLD\r\n\x1a" + std::string(128, 'y'), "OLD\r\n\x1a" + std::string(128, 'y') + "NEW\r\n"},
        {"no mark", "OLD\r\n", "OLD\r\nNEW\r\n"},
        {"empty", "", "NEW\r\n"},
    };
    for (const auto& c : cases) {
        std::string name = scratch_name("append");
        put(name, c.before);
        common::TextFile file;
        common::open_append(file, name);
        common::write_line(file, "NEW");
        common::close_file(file);
        EXPECT_EQ(common::io_result(), 0) << c.what;
        EXPECT_EQ(get(name), c.after) << c.what;
        std::remove(name.c_str());
    }
}

TEST_F(OpenAppend, CompletesTheKeptLastLineOnce) {
    // The character before the cut (or the file's last) decides what completes the line:
    // nothing after an LF, an LF after a CR, CR LF after any other character.
    const struct {
        const char* what;
        std::string before;
        std::string after;
    } cases[] = {
        {"mark 128 back after CR LF", "OLD\r\n\x1a" + std::string(127, 'y'), "OLD\r\nNEW\r\n"},
        {"mark 128 back after CR", "OLD\r\x1a" + std::string(127, 'y'), "OLD\r\nNEW\r\n"},
        {"mark 128 back after text", "OLD\x1a" + std::string(127, 'y'), "OLD\r\nNEW\r\n"},
        {"mark 128 back after one character", "A\x1a" + std::string(127, 'y'), "A\r\nNEW\r\n"},
        {"mark 129 back is content", "OLD\r\n\x1a" + std::string(128, 'y'),
         "OLD\r\n\x1a" + std::string(128, 'y') + "\r\nNEW\r\n"},
        {"mark inside the last 128", "OLD\r\n\x1aJUNK", "OLD\r\nNEW\r\n"},
        {"long text ending in CR LF", std::string(198, 'x') + "\r\n", std::string(198, 'x') + "\r\nNEW\r\n"},
        {"ends in CR", "OLD\r", "OLD\r\nNEW\r\n"},
        {"ends inside a line", "OLD", "OLD\r\nNEW\r\n"},
        {"empty", "", "NEW\r\n"},
    };
    for (const auto& c : cases) {
        std::string name = scratch_name("complete");
        put(name, c.before);
        common::TextFile file;
        common::open_append(file, name);
        common::complete_last_line(file);
        common::complete_last_line(file);
        common::write_line(file, "NEW");
        common::close_file(file);
        EXPECT_EQ(common::io_result(), 0) << c.what;
        EXPECT_EQ(get(name), c.after) << c.what;
        std::remove(name.c_str());
    }
}

TEST_F(WriteText, ACreatedFileLosesWhatItHeld) {
    for (const std::string& old : {std::string("X"), std::string("OLD\r\n")}) {
        std::string name = scratch_name("created");
        put(name, old);
        common::TextFile file;
        common::open_create(file, name);
        common::close_file(file);
        EXPECT_EQ(common::io_result(), 0);
        EXPECT_EQ(get(name), "") << old.size() << " characters before";
        std::remove(name.c_str());
    }
}

TEST_F(WriteText, ReachesTheFileIn128CharacterBlocks) {
    std::string name = scratch_name("blocks");
    common::TextFile file;
    common::open_create(file, name);
    common::write_text(file, std::string(127, 'a'));
    EXPECT_EQ(get(name).size(), 0u);
    // The b is the 128th character and sends the block out; the c waits in the buffer until
    // close_file.
    common::write_text(file, "bc");
    EXPECT_EQ(get(name).size(), 128u);
    common::close_file(file);
    EXPECT_EQ(common::io_result(), 0);
    EXPECT_EQ(get(name), std::string(127, 'a') + "bc");
    std::remove(name.c_str());
}

TEST_F(WriteText, LargeBlocksReachTheFileIn64KiBBlocks) {
    std::string name = scratch_name("large");
    common::TextFile file;
    // Both flags go together: large blocks are meant for a file that nobody reads unfinished, and
    // both must be set before the open.
    file.discard_unfinished = true;
    file.large_blocks = true;
    common::open_create(file, name);
    std::string text(common::large_write_buffer_size - 1, 'a');
    common::write_text(file, text);
    EXPECT_EQ(get(name).size(), 0u);
    common::write_text(file, "bc");
    EXPECT_EQ(get(name).size(), common::large_write_buffer_size);
    // The waiting c and 131072 more characters make 131073, which is two further blocks with one
    // character left over for the close.
    common::write_text(file, std::string(2 * common::large_write_buffer_size, 'd'));
    EXPECT_EQ(get(name).size(), 3 * common::large_write_buffer_size);
    common::close_file(file);
    EXPECT_EQ(common::io_result(), 0);
    EXPECT_EQ(get(name), text + "bc" + std::string(2 * common::large_write_buffer_size, 'd'));
    // The same variable opened again for a file of small blocks writes 128 at a time.
    file.large_blocks = false;
    file.discard_unfinished = false;
    // Opening again must go back to the small buffer and drop the 196609 bytes of the first round;
    // 129 characters then leave exactly 128 in the file.
    common::open_create(file, name);
    common::write_text(file, std::string(129, 'e'));
    EXPECT_EQ(get(name).size(), 128u);
    common::close_file(file);
    EXPECT_EQ(common::io_result(), 0);
    std::remove(name.c_str());
}

// A batch of large blocks, flushed at its close and put in its place by the replacing
// rename, or removed by an abnormal end while open, closed, or after blocks reached the disk.
TEST_F(WriteText, LargeDurableFileTakesItsNameWholeOrGoes) {
    std::string line(1000, 'x');
    std::string whole;
    for (int i = 0; i < 200; ++i) whole += line + "\r\n";  // three large blocks and a part
    enum class End { replaced, abandoned_open, abandoned_closed };
    for (End end : {End::replaced, End::abandoned_open, End::abandoned_closed}) {
        std::string temp = scratch_name("temp");
        std::string target = scratch_name("target");
        put(target, "OLD\r\n");
        common::TextFile file;
        file.discard_unfinished = true;
        file.durable = true;
        file.large_blocks = true;
        common::open_create(file, temp);
        for (int i = 0; i < 200; ++i) common::write_line(file, line);
        ASSERT_EQ(common::io_result(), 0);
        // 200 lines of 1002 characters are 200400 bytes; 196608 have been written out and the last
        // 3792 are still in the buffer.
        EXPECT_EQ(get(temp).size(), 3 * common::large_write_buffer_size);
        // Skipped for abandoned_open, so that abandon_open_files meets a file that still has its
        // handle and buffered text. In abandoned_closed the file is complete but has not taken its
        // final name, and must go as well.
        if (end != End::abandoned_open) {
            common::close_file(file);
            ASSERT_EQ(common::io_result(), 0);
            EXPECT_EQ(get(temp), whole);
        }
        if (end == End::replaced) {
            common::replace_file(file, target);
            ASSERT_EQ(common::io_result(), 0);
        }
        common::abandon_open_files();  // after the replacement: nothing left to tidy
        EXPECT_EQ(get(target), end == End::replaced ? whole : "OLD\r\n");
        // Holds for the three ends alike: the temporary name was either renamed away or removed.
        EXPECT_FALSE(std::ifstream(temp).good());
        std::remove(target.c_str());
        std::remove(temp.c_str());
    }
}

// TextFile is the fixture alias here, which is why the type is written common::TextFile. Each
// io_result call clears the code, so the next operation starts without one.
TEST_F(TextFile, ReportsTheCodesOfFailedOperations) {
    std::string missing = scratch_name("missing");
    std::remove(missing.c_str());
    common::TextFile file;
    common::open_read(file, missing);
    EXPECT_EQ(common::io_result(), 2);
    common::open_append(file, missing);
    EXPECT_EQ(common::io_result(), 2);
    // The directory part does not exist, which gives 3, where a missing file in an existing
    // directory gives 2.
    common::open_read(file, missing + "/sub/x");
    EXPECT_EQ(common::io_result(), 3);
    common::open_read(file, ".");
    EXPECT_EQ(common::io_result(), 5);
    // The opens above failed, so there is no open file to close, and that is 103.
    common::close_file(file);
    EXPECT_EQ(common::io_result(), 103);
    // erase_file goes by the name field alone; the file need not have been opened through this
    // variable.
    file.name = missing;
    common::erase_file(file);
    EXPECT_EQ(common::io_result(), 2);
}

TEST_F(TextFile, PendingCodeStopsReadsAndWrites) {
    std::string name = scratch_name("pending");
    put(name, "A\r\n");
    common::TextFile file;
    common::open_read(file, name);
    ASSERT_EQ(common::io_result(), 0);
    common::set_pending(101);
    EXPECT_EQ(common::view(common::read_line(file)), "");
    EXPECT_FALSE(common::at_end(file));
    EXPECT_EQ(common::io_result(), 101);
    // The line is still there: the read made under the pending code consumed nothing.
    EXPECT_EQ(common::view(common::read_line(file)), "A");
    common::close_file(file);
    EXPECT_EQ(common::io_result(), 0);
    std::remove(name.c_str());
}

TEST_F(TextFile, NamesAreCutTo79Characters) {
    std::string name(100, 'n');
    std::string cut = name.substr(0, 79);
    common::TextFile file;
    common::open_create(file, name);
    common::write_line(file, "X");
    common::close_file(file);
    ASSERT_EQ(common::io_result(), 0);
    // The field holds the shortened name, so a later erase_file or replace_file addresses the file
    // that was really created.
    EXPECT_EQ(file.name, cut);
    EXPECT_EQ(get(cut), "X\r\n");
    std::remove(cut.c_str());
}

// PIECE has no line end and so has to vanish in each case. 126 characters and CR LF fill the first
// block exactly. With 127 the CR is the 128th character and the LF opens the next block, so the
// line counts as whole only if the CR is remembered across the two writes. "OLD" stays because the
// cut goes back no further than where writing began.
TEST_F(AbandonOpenFiles, LeavesOnlyWholeLines) {
    const struct {
        const char* what;
        const char* before;  // appended to when not null, else created
        std::string lines;   // written with write_line
        std::string after;
    } cases[] = {
        {"a buffered piece goes", "OLD\r\n", "A", "OLD\r\nA\r\n"},
        {"a line ending a block stays", nullptr, std::string(126, 'x'), std::string(126, 'x') + "\r\n"},
        {"CR ending a block, LF the next", nullptr, std::string(127, 'x'), std::string(127, 'x') + "\r\n"},
        {"old text without a line end stays", "OLD", "", "OLD"},
    };
    for (const auto& c : cases) {
        std::string name = scratch_name("abandon");
        common::TextFile file;
        if (c.before) {
            put(name, c.before);
            common::open_append(file, name);
        } else {
            common::open_create(file, name);
        }
        // Writing an empty line would add CR LF and so complete OLD, which the last case needs
        // left open.
        if (!c.lines.empty()) common::write_line(file, c.lines);
        common::write_text(file, "PIECE");
        ASSERT_EQ(common::io_result(), 0) << c.what;
        // Takes the place of close_file: it writes out the buffer and cuts the file back, so the
        // content can be compared right after it.
        common::abandon_open_files();
        EXPECT_EQ(get(name), c.after) << c.what;
        std::remove(name.c_str());
    }
}

}  // namespace
