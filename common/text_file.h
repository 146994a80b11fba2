// SPDX-License-Identifier: MIT
// common/text_file.h -- text files of the tools: lines read up to CR LF, a lone CR or a lone
// LF (LF CR is two line ends), cut at 255 characters, the file ending at Ctrl-Z; writes collect
// in a 128-character buffer that reaches the file when full and at close (or in one of 64 KiB
// for a file that nothing reads in its unfinished state).
//
// Every operation leaves its outcome in the pending error code (common/run.h); the caller
// follows it with check_io. While a code is pending, read_line returns empty text, at_end
// returns false and writes do nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "common/short_text.h"
#include "platform/host.h"

namespace common {

constexpr std::size_t name_limit = 79;
constexpr std::size_t write_buffer_size = 128;
constexpr std::size_t large_write_buffer_size = 64 * 1024;

enum class FileMode : std::uint8_t { closed, reading, writing };

struct TextFile {
    std::string name;  // at most 79 characters
    FileMode mode = FileMode::closed;
    host::Handle handle = host::no_handle;
    // Writing: characters waiting for the file, at most out_size of them.
    std::unique_ptr<char[]> out;
    std::size_t out_size = 0;
    std::size_t out_used = 0;
    // Reading: one large block of the file at a time.
    std::unique_ptr<char[]> in;
    std::size_t in_pos = 0;
    std::size_t in_len = 0;
    bool in_end = false;  // the file has no more characters after the block
    // Set by the tool before opening for reading:
    bool run_lock = false;  // open_read takes the run's lock on the file: another run holds it, 5
    // Set by the tool before opening for writing:
    bool durable = false;          // close puts the data on stable storage first
    bool discard_unfinished = false;  // an abnormal end before close removes the file
    // Writes reach the file in blocks of 64 KiB instead of 128 characters. Only for a file
    // that nothing reads unfinished: one marked discard_unfinished, or one that takes its real
    // name only once complete and is written anew by the next run. The block size decides
    // where a full disk stops the writing, and so what a failed run leaves of a file that is
    // read in place.
    bool large_blocks = false;
    // Writing: what has reached the file, so that an abnormal end can leave whole lines.
    std::uint64_t flushed_end = 0;  // file offset after the last character written out
    std::uint64_t whole_end = 0;    // offset after the last CR LF written out, or where writing began
    bool flushed_cr = false;        // the last character written out was a CR
    // Appending: the last character of the text that stayed before writing began, 0 when none.
    char kept_last = 0;
};

// With `run_lock` set, the run's lock is taken on the file as it opens (platform/host.h,
// lock_run): a file locked by another run fails with 5 and stays unread; a file replaced under
// its name while it opened is opened again.
void open_read(TextFile& file, std::string_view name);
void open_create(TextFile& file, std::string_view name);
// Opens an existing file for writing after its end; a Ctrl-Z among the last 128 characters
// cuts the file there first.
void open_append(TextFile& file, std::string_view name);
// A file opened by open_append whose kept text ends inside a line gets that line's end first
// (LF after a final CR, CR LF otherwise), so that the first new line is a line of its own.
void complete_last_line(TextFile& file);
ShortText read_line(TextFile& file);
bool at_end(TextFile& file);
void write_text(TextFile& file, std::string_view text);
void write_line(TextFile& file, std::string_view text);
// Writes out the buffer and releases the file, even when writing out fails; a file whose
// writing out fails is first cut back to its last complete line.
void close_file(TextFile& file);
void erase_file(TextFile& file);
// Puts the closed file in the place of `new_name` in one step, replacing a file of that name
// (a read-only one, or a directory, is 5 and both stay), then flushes the directory, so that
// the name holds the old file or the new one at every instant, a power cut included.
void replace_file(TextFile& file, std::string_view new_name);
// Removes the file of that name; a missing one is no failure.
void erase_if_present(std::string_view name);
// Flushes the directory that holds the file `name` names, so that its entries are on disk.
void sync_directory_of(std::string_view name);

// The fatal stop, the Ctrl-Break end and a stop by the system: each file still open for
// writing gets what is buffered for it and is then cut back to its last complete line, errors
// ignored; a file marked discard_unfinished is removed instead, until it has been put in its
// place by replace_file or erased (while open, only when its name still holds it).
void abandon_open_files();

}  // namespace common
