// SPDX-License-Identifier: MIT
// mailnight/batch_plan.h -- the import batch that tavex wrote, read block by block, and the
// copy the night runs: the same lines with a marker after each block's labels, written to
// NIGHTRUN.END, and an end marker in place of the last line, which removes the report. The
// copy and the files it names have DOS names in upper case: a DOS shell runs only such batch
// names and makes the files it creates so.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace night {

constexpr const char* run_batch_name = "NIGHTRUN.BAT";
constexpr const char* marker_file_name = "NIGHTRUN.END";
constexpr const char* last_line_file_name = "NIGHTRUN.DEL";
// Every file of the run copy's: the batch, its markers, its last line's file, the listings.
constexpr const char* run_files_pattern = "NIGHTRUN.*";
// Blocks up to this number get a listing NIGHTRUN.<n> of their directory.
constexpr std::size_t listed_blocks = 999;

// One import block of 16 lines.
struct ImportBlock {
    std::string run_line;     // "NORPAX IMPORT SALES"
    std::string stem;         // the labels' stem: the labels are stem + "A", "B", "C"
    std::string target;       // the import's target, as the report names it
    std::string stamp;        // the archive's date stamp: the archive is message_dir\stamp.ZIP
    std::string message_dir;  // as TAVEX.NX2 wrote it (DOS separators)
    bool left_out = false;    // refused by the checks: the run copy leaves the block out
};

struct BatchPlan {
    std::vector<std::string> lines;  // every line of the batch, line ends dropped
    std::vector<ImportBlock> blocks;
    bool has_mail_line = false;
};

// Reads the batch: "@ECHO OFF", import blocks, an optional mail line, "DEL TAVEX.RPT".
// False with `problem` naming the first line that does not fit that shape.
bool read_batch_plan(std::string_view text, BatchPlan& plan, std::string& problem);

// The text of NIGHTRUN.BAT, CR LF line ends: after block n's label A, B and C the line
// "ECHO n A>>NIGHTRUN.END" (B, C); the mail line kept; in place of "DEL TAVEX.RPT" the lines
// "ECHO end>>NIGHTRUN.END" and "DEL NIGHTRUN.DEL" (an empty file the runner writes first).
// Before the run line of block n (up to listed_blocks) "DIR /B D\*.MSG >NIGHTRUN.n": the
// interpreter lists the directory's messages right before the mail program reads them. A
// directory whose name a shell would split or read as an operator (blanks, & | < > ^ % " ( ) !)
// gets no listing: a command of the runner's own never depends on such a name. A block left
// out is not in the copy; the others keep their numbers.
std::string marked_batch(const BatchPlan& plan);
// True when the run copy lists the directory of block `block` (from 0) in NIGHTRUN.<block + 1>.
bool lists_block(const BatchPlan& plan, std::size_t block);

// The programs the batch calls: the first word of every line that is no label, no blank line
// and not ECHO, IF, GOTO, DEL or REM, each named once in the order of its first call.
std::vector<std::string> called_programs(const BatchPlan& plan);

}  // namespace night
