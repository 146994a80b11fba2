// SPDX-License-Identifier: MIT
// common/text_file.cpp -- text files: naming, opening, line reading, buffered writing,
// closing, erasing and replacing, and what an abnormal end does to files still open.
#include "common/text_file.h"

#include <algorithm>
#include <cstring>

#include "common/run.h"

namespace common {
namespace {

constexpr std::size_t read_block = 64 * 1024;
constexpr char ctrl_z = 26;
constexpr char cr = 13;
constexpr char lf = 10;

// A line's text stops at its line end (CR LF, a lone CR or a lone LF: lists saved on POSIX
// hosts end their lines in LF alone) or at the Ctrl-Z that ends the file.
bool stops_line(char c) { return c == cr || c == lf || c == ctrl_z; }

// Files open for writing, for the abnormal end. The tools have at most two at once.
TextFile* open_for_writing[4];

void track(TextFile& file) {
    for (TextFile*& slot : open_for_writing)
        if (!slot) {
            slot = &file;
            return;
        }
}

void untrack(TextFile& file) {
    for (TextFile*& slot : open_for_writing)
        if (slot == &file) slot = nullptr;
}

bool failed(int code) {
    if (code == 0) return false;
    set_pending(static_cast<std::uint16_t>(code));
    return true;
}

bool pending() { return pending_code() != 0; }

std::string_view cut_name(std::string_view name) { return name.substr(0, std::min(name.size(), name_limit)); }

// `start`: the offset where writing begins (the end of an appended file).
void opened(TextFile& file, std::string_view name, host::Handle handle, FileMode mode,
            std::uint64_t start = 0) {
    file.name.assign(cut_name(name));
    file.handle = handle;
    file.mode = mode;
    file.out_used = 0;
    file.flushed_end = file.whole_end = start;
    file.flushed_cr = false;
    if (mode == FileMode::reading) {
        if (!file.in) file.in = std::make_unique<char[]>(read_block);
        file.in_pos = file.in_len = 0;
        file.in_end = false;
    } else {
        std::size_t size = file.large_blocks ? large_write_buffer_size : write_buffer_size;
        if (!file.out || file.out_size != size) {
            file.out = std::make_unique_for_overwrite<char[]>(size);
            file.out_size = size;
        }
        track(file);
    }
}

// Makes at least one unread character available unless the file has none left.
// False at the end of the file or after a read error (then pending).
bool fill(TextFile& file) {
    if (file.in_pos < file.in_len) return true;
    if (file.in_end) return false;
    std::size_t got = 0;
    if (failed(host::read(file.handle, file.in.get(), read_block, got))) return false;
    file.in_pos = 0;
    file.in_len = got;
    if (got == 0) file.in_end = true;
    return got > 0;
}

bool usable(const TextFile& file, FileMode mode) {
    if (pending()) return false;
    if (file.mode == mode) return true;
    set_pending(file.mode == FileMode::closed ? 103 : mode == FileMode::reading ? 104 : 105);
    return false;
}

int flush(TextFile& file) {
    int code = host::write(file.handle, file.out.get(), file.out_used);
    if (code == 0 && file.out_used > 0) {
        // The end of the block's last CR LF (its CR may have ended the block before) is
        // known to be on the file: the point an abnormal end cuts back to.
        for (std::size_t i = file.out_used; i-- > 0;)
            if (file.out[i] == lf && (i > 0 ? file.out[i - 1] == cr : file.flushed_cr)) {
                file.whole_end = file.flushed_end + i + 1;
                break;
            }
        file.flushed_end += file.out_used;
        file.flushed_cr = file.out[file.out_used - 1] == cr;
    }
    file.out_used = 0;
    return code;
}

// A full disk can take part of a block, ending the file inside a line; a reader of the file
// would take that piece for a whole line. Cut back to the last complete line written out.
void cut_to_whole_lines(TextFile& file) { host::truncate(file.handle, file.whole_end); }

}  // namespace

void open_read(TextFile& file, std::string_view name) {
    host::Handle handle;
    // A run that replaces the list puts a new file under its name; the lock is then taken
    // anew on the file that the name holds now. Each retry follows a finished replacement,
    // so a few suffice; past them the list is taken as held by another run.
    for (int attempt = 0;; ++attempt) {
        if (failed(host::open_read(cut_name(name), handle))) return;
        if (!file.run_lock) break;
        bool stale = false;
        int code = host::lock_run(handle, cut_name(name), stale);
        if (code == 0 && !stale) break;
        host::close(handle);
        if (code == 0 && attempt >= 16) code = 5;
        if (failed(code)) return;
    }
    opened(file, name, handle, FileMode::reading);
}

void open_create(TextFile& file, std::string_view name) {
    host::Handle handle;
    if (failed(host::open_create(cut_name(name), handle))) return;
    opened(file, name, handle, FileMode::writing);
}

void open_append(TextFile& file, std::string_view name) {
    host::Handle handle;
    if (failed(host::open_update(cut_name(name), handle))) return;
    // An end-of-file mark among the last 128 characters is cut off, with all after it, so
    // that the new lines follow the text; a mark further back is ordinary content.
    std::uint64_t size = 0;
    char tail[write_buffer_size];
    std::size_t got = 0;
    int code = host::file_size(handle, size);
    std::uint64_t from = size > write_buffer_size ? size - write_buffer_size : 0;
    if (code == 0) code = host::read_at(handle, from, tail, static_cast<std::size_t>(size - from), got);
    std::uint64_t start = size;
    if (code == 0) {
        const void* mark = std::memchr(tail, ctrl_z, got);
        if (mark) start = from + static_cast<std::uint64_t>(static_cast<const char*>(mark) - tail);
        code = mark ? host::truncate(handle, start) : host::seek_end(handle);
    }
    if (code != 0) {
        host::close(handle);
        failed(code);
        return;
    }
    char last = 0;
    if (start > from && start - from <= got) {
        last = tail[start - from - 1];
    } else if (start > 0) {
        std::size_t one = 0;
        code = host::read_at(handle, start - 1, &last, 1, one);
        if (code != 0) {
            host::close(handle);
            failed(code);
            return;
        }
    }
    opened(file, name, handle, FileMode::writing, start);
    file.kept_last = last;
    // A CR that ends the kept text may be the first half of a line end completed here.
    file.flushed_cr = file.kept_last == cr;
}

void complete_last_line(TextFile& file) {
    if (file.kept_last == 0 || file.kept_last == lf) return;
    write_text(file, file.kept_last == cr ? std::string_view("\n") : std::string_view("\r\n"));
    file.kept_last = lf;
}

ShortText read_line(TextFile& file) {
    ShortText line;
    if (!usable(file, FileMode::reading)) return line;
    // The line: up to a CR, LF or Ctrl-Z, at most 255 characters.
    while (line.length < short_text_limit && fill(file)) {
        const char* from = file.in.get() + file.in_pos;
        std::size_t n = std::min(file.in_len - file.in_pos, short_text_limit - line.length);
        std::size_t take = 0;
        while (take < n && !stops_line(from[take])) ++take;
        std::memcpy(line.chars + line.length, from, take);
        line.length = static_cast<std::uint8_t>(line.length + take);
        file.in_pos += take;
        if (take < n) break;
    }
    // The rest of the line up to and with its line end: an LF, or a CR and one LF right after
    // it. A Ctrl-Z or the end of the data stops here and stays unread.
    while (fill(file)) {
        char c = file.in[file.in_pos];
        if (c == ctrl_z) break;
        ++file.in_pos;
        if (c == lf) break;
        if (c == cr) {
            if (fill(file) && file.in[file.in_pos] == lf) ++file.in_pos;
            break;
        }
    }
    return line;
}

bool at_end(TextFile& file) {
    if (!usable(file, FileMode::reading)) return false;
    if (!fill(file)) return !pending();
    return file.in[file.in_pos] == ctrl_z;
}

void write_text(TextFile& file, std::string_view text) {
    if (!usable(file, FileMode::writing)) return;
    while (!text.empty()) {
        std::size_t n = std::min(text.size(), file.out_size - file.out_used);
        std::memcpy(file.out.get() + file.out_used, text.data(), n);
        file.out_used += n;
        text.remove_prefix(n);
        if (file.out_used == file.out_size && failed(flush(file))) return;
    }
}

void write_line(TextFile& file, std::string_view text) {
    write_text(file, text);
    write_text(file, "\r\n");
}

void close_file(TextFile& file) {
    if (file.mode == FileMode::closed) {
        failed(103);
        return;
    }
    int code = 0;
    bool writing = file.mode == FileMode::writing;
    if (writing) {
        if (file.out_used > 0) code = flush(file);
        if (code != 0) cut_to_whole_lines(file);
        if (code == 0 && file.durable) code = host::sync(file.handle);
    }
    // The handle goes even when writing out failed; the first failure is the one reported.
    int closing = host::close(file.handle);
    if (code == 0) code = closing;
    file.handle = host::no_handle;
    file.mode = FileMode::closed;
    // A file to be discarded when unfinished stays so until it is renamed into its place or
    // erased: a failure in between still removes it.
    if (writing && !file.discard_unfinished) untrack(file);
    failed(code);
}

void erase_file(TextFile& file) {
    if (!failed(host::erase(file.name))) untrack(file);
}

void erase_if_present(std::string_view name) {
    int code = host::erase(cut_name(name));
    if (code != 2) failed(code);
}

void sync_directory_of(std::string_view name) { failed(host::sync_directory(cut_name(name))); }

// The file's data reached stable storage at its close (`durable`). The replacing rename
// leaves the name with the old file or the new one at every instant; the flush of the
// directory after it makes the new entry last through a power cut.
void replace_file(TextFile& file, std::string_view new_name) {
    if (failed(host::replace(file.name, cut_name(new_name)))) return;
    untrack(file);
    file.name.assign(cut_name(new_name));
    sync_directory_of(file.name);
}

void abandon_open_files() {
    for (TextFile*& slot : open_for_writing) {
        if (!slot) continue;
        TextFile& file = *slot;
        slot = nullptr;
        if (file.handle != host::no_handle) {
            if (file.discard_unfinished) {
                // Removed by its own handle's identity: a file that another run has put
                // under the name since stays.
                host::erase_open(file.handle, file.name);
            } else {
                if (file.out_used > 0) flush(file);
                cut_to_whole_lines(file);
            }
            host::close(file.handle);
        } else if (file.discard_unfinished) {
            // Closed but not yet in its place: the run's lock keeps the name its own.
            host::erase(file.name);
        }
        file.handle = host::no_handle;
        file.mode = FileMode::closed;
    }
}

}  // namespace common
