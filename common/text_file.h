// common/text_file.h -- text files of the tools: lines read up to CR (an LF right after it
// belongs to the line end), cut at 255 characters, the file ending at Ctrl-Z; writes collect
// in a 128-character buffer that reaches the file when full and at close.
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

enum class FileMode : std::uint8_t { closed, reading, writing };

struct TextFile {
    std::string name;  // at most 79 characters
    FileMode mode = FileMode::closed;
    host::Handle handle = host::no_handle;
    // Writing: characters waiting for the file.
    char out[write_buffer_size];
    std::size_t out_used = 0;
    // Reading: one large block of the file at a time.
    std::unique_ptr<char[]> in;
    std::size_t in_pos = 0;
    std::size_t in_len = 0;
    bool in_end = false;  // the file has no more characters after the block
    // Set by the tool before opening for writing:
    bool durable = false;          // close puts the data on stable storage first
    bool discard_unfinished = false;  // an abnormal end before close removes the file
    // Writing: what has reached the file, so that an abnormal end can leave whole lines.
    std::uint64_t flushed_end = 0;  // file offset after the last character written out
    std::uint64_t whole_end = 0;    // offset after the last CR LF written out, or where writing began
    bool flushed_cr = false;        // the last character written out was a CR
};

void open_read(TextFile& file, std::string_view name);
void open_create(TextFile& file, std::string_view name);
// Opens an existing file for writing after its end; a Ctrl-Z among the last 128 characters
// cuts the file there first.
void open_append(TextFile& file, std::string_view name);
ShortText read_line(TextFile& file);
bool at_end(TextFile& file);
void write_text(TextFile& file, std::string_view text);
void write_line(TextFile& file, std::string_view text);
// Writes out the buffer and releases the file, even when writing out fails; a file whose
// writing out fails is first cut back to its last complete line.
void close_file(TextFile& file);
void erase_file(TextFile& file);
void rename_file(TextFile& file, std::string_view new_name);

// The fatal stop and the Ctrl-Break end: each file still open for writing gets what is
// buffered for it and is then cut back to its last complete line, errors ignored; or it is
// removed when it is marked discard_unfinished.
void abandon_open_files();

}  // namespace common
