// SPDX-License-Identifier: MIT
// mailnight/judgement.h -- what the night learns of each import: the markers that the run
// copy of the batch wrote, the archive of a failed import, and from them whether a message
// directory may be purged.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace night {

// Per block (from 0): which of its labels A, B, C the batch passed; and whether it ended.
struct Markers {
    std::vector<unsigned> passed;  // bits: 1 label A, 2 label B, 4 label C
    bool end = false;
    std::size_t lines = 0;         // marker lines read
};
constexpr unsigned passed_a = 1, passed_b = 2, passed_c = 4;

// The lines "<n> A", "<n> B", "<n> C" and "end" of NIGHTRUN.END for a batch of `blocks`
// blocks; other lines are ignored.
Markers read_markers(std::string_view text, std::size_t blocks);

enum class Verdict {
    imported,          // label C alone: the import ran and reported no failure
    failed,            // label A, then C: the import failed; the archive decides
    nothing_imported,  // label B: the mail program imported nothing
    no_verdict,        // no label C: the block did not run to its end
};
Verdict block_verdict(const Markers& markers, std::size_t block);

// `text` with its ASCII letters in upper case: names as a DOS shell compares them.
std::string folded(std::string_view text);
// True when `a` and `b` differ in ASCII letter case at most.
bool same_letters(std::string_view a, std::string_view b);

// True for a message file's name: *.MSG, letter case ignored.
bool is_message_name(std::string_view name);
// The message files of `dir` (host path) now, sorted; `code` the listing's failure.
std::vector<std::string> message_files(const std::string& dir, int& code);

// The message directories that TAVEX.NX2 lists, as written (one trailing "\" dropped, as
// tavex drops it), each once, in list order.
std::vector<std::string> listed_directories(std::string_view list_text);

// The directory's identity for comparisons: the host name, separators made one, without a
// trailing one, letters folded (a directory spelled twice is one directory).
std::string directory_key(std::string_view dos_dir);

}  // namespace night
