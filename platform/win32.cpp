// platform/win32.cpp -- the host services on Windows.
// Divisions: error codes; process and console; files; clock; directory search.
// Names go to the system as written: Windows itself takes drive letters and both separators.
#include "platform/host.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <atomic>
#include <cstdio>

namespace host {
namespace {

// ---- Error codes ------------------------------------------------------------------------

enum class Op { open, read, write, other };

// The one mapping from Windows error codes to the DOS codes. An invalid name, drive or
// network path is a path that cannot be found, as DOS reports it; a lock held by another program is access
// denied; a device error that does not say which way it went is a read or a write fault
// depending on `op`.
int code_from_error(DWORD err, Op op) {
    switch (err) {
    case ERROR_SUCCESS: return 0;
    case ERROR_FILE_NOT_FOUND: return 2;
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_DIRECTORY:
    case ERROR_FILENAME_EXCED_RANGE: return 3;
    case ERROR_TOO_MANY_OPEN_FILES: return 4;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS: return 5;
    case ERROR_INVALID_HANDLE: return 6;
    case ERROR_NOT_SAME_DEVICE: return 17;
    case ERROR_NO_MORE_FILES: return 18;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return 101;
    case ERROR_WRITE_PROTECT: return 150;
    case ERROR_NOT_READY: return 152;
    case ERROR_WRITE_FAULT: return 160;
    case ERROR_READ_FAULT: return 161;
    case ERROR_IO_DEVICE: return op == Op::read ? 161 : op == Op::write ? 160 : 162;
    default: return 162;
    }
}

int last_error(Op op) { return code_from_error(GetLastError(), op); }

HANDLE as_handle(Handle file) { return reinterpret_cast<HANDLE>(file); }

// ---- Process and console --------------------------------------------------------------

std::atomic<bool> break_mark{false};

// Runs on a thread of its own that the system starts for the event: it only marks.
BOOL WINAPI on_console_event(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
    break_mark = true;
    return TRUE;
}

int write_all(HANDLE out, std::string_view bytes) {
    while (!bytes.empty()) {
        DWORD chunk = bytes.size() > 0x10000000 ? 0x10000000 : static_cast<DWORD>(bytes.size());
        DWORD done = 0;
        if (!WriteFile(out, bytes.data(), chunk, &done, nullptr)) return last_error(Op::write);
        if (done == 0) return 101;
        bytes.remove_prefix(done);
    }
    return 0;
}

}  // namespace

void start() {
    // The tools write their bytes with WriteFile, which never translates; the C streams are
    // put in binary mode as well, so that nothing in the process turns LF into CR LF.
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    SetConsoleCtrlHandler(on_console_event, TRUE);
}

// The program name ends at the first blank or tab outside double quotes, the quotes being
// no part of it; the blanks and tabs after it separate it from the tail and are dropped,
// as the arguments of the POSIX host are.
std::string command_tail(int, char**) {
    const char* line = GetCommandLineA();
    bool quoted = false;
    while (*line && (quoted || (*line != ' ' && *line != '\t'))) {
        if (*line == '"') quoted = !quoted;
        ++line;
    }
    while (*line == ' ' || *line == '\t') ++line;
    return line;
}

bool break_pressed() { return break_mark; }

void discard_pending_input() {
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode;
    if (in != INVALID_HANDLE_VALUE && GetConsoleMode(in, &mode)) FlushConsoleInputBuffer(in);
}

void console_write(std::string_view bytes) { write_all(GetStdHandle(STD_ERROR_HANDLE), bytes); }

int output_write(std::string_view bytes) { return write_all(GetStdHandle(STD_OUTPUT_HANDLE), bytes); }

void exit_process(int status) { ExitProcess(static_cast<UINT>(status)); }

// ---- Files ------------------------------------------------------------------------------------

namespace {

// Opens with CreateFileA, then refuses what DOS refuses: a directory (CreateFileA already
// does), anything but a disk file where `files_only`, and a read-only file for writing. The
// attribute is tested on the open handle because an administrator (and Wine run by root) may
// be granted write access to a read-only file.
int open_checked(std::string_view name, DWORD access, DWORD sharing, DWORD disposition, Handle& file,
                 bool for_writing, bool files_only) {
    file = no_handle;
    std::string path(name);
    HANDLE h = CreateFileA(path.c_str(), access, sharing, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return last_error(Op::open);
    bool disk = GetFileType(h) == FILE_TYPE_DISK;
    BY_HANDLE_FILE_INFORMATION info;
    bool refused = files_only && !disk;
    if (disk && GetFileInformationByHandle(h, &info))
        refused = refused || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
                  (for_writing && (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY));
    if (refused) {
        CloseHandle(h);
        return 5;
    }
    file = reinterpret_cast<Handle>(h);
    return 0;
}

}  // namespace

int open_read(std::string_view name, Handle& file) {
    return open_checked(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING, file, false,
                        false);
}

int open_create(std::string_view name, Handle& file) {
    // Opened without emptying, and emptied only after the read-only test, so that a read-only
    // file keeps its content. Every disk file is cut at its start, empty or not: nothing that
    // could fail decides whether the tail of an old, longer file stays.
    int code = open_checked(name, GENERIC_WRITE, FILE_SHARE_READ, OPEN_ALWAYS, file, true, false);
    if (code != 0) return code;
    if (GetFileType(as_handle(file)) == FILE_TYPE_DISK && !SetEndOfFile(as_handle(file))) {
        code = last_error(Op::write);
        CloseHandle(as_handle(file));
        file = no_handle;
    }
    return code;
}

int open_update(std::string_view name, Handle& file) {
    return open_checked(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, OPEN_EXISTING, file, true, false);
}

namespace {

// The last-write time of an open file in local time, packed as DOS packs it; 0 when it
// cannot be read or lies outside 1980 to 2107.
std::uint32_t last_write_stamp(Handle file) {
    FILETIME written;
    if (!GetFileTime(as_handle(file), nullptr, nullptr, &written)) return 0;
    // Local time by the rules in force at that moment, as localtime() gives it on POSIX.
    SYSTEMTIME utc, local;
    if (!FileTimeToSystemTime(&written, &utc) || !SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local))
        return 0;
    if (local.wYear < 1980 || local.wYear > 2107) return 0;
    std::uint32_t date = static_cast<std::uint32_t>(((local.wYear - 1980) << 9) | (local.wMonth << 5) | local.wDay);
    std::uint32_t time_word =
        static_cast<std::uint32_t>((local.wHour << 11) | (local.wMinute << 5) | (local.wSecond / 2));
    return date << 16 | time_word;
}

}  // namespace

int open_probe(std::string_view name, Handle& file, std::uint32_t& stamp) {
    stamp = 0;
    int code = open_checked(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            OPEN_EXISTING, file, true, true);
    if (code == 0) stamp = last_write_stamp(file);
    return code;
}

int read(Handle file, char* into, std::size_t size, std::size_t& got) {
    got = 0;
    DWORD want = size > 0x10000000 ? 0x10000000 : static_cast<DWORD>(size);
    DWORD done = 0;
    if (!ReadFile(as_handle(file), into, want, &done, nullptr)) {
        DWORD err = GetLastError();
        // The writing end of a pipe has gone: the end of the data, as on POSIX.
        if (err == ERROR_HANDLE_EOF || err == ERROR_BROKEN_PIPE) return 0;
        return code_from_error(err, Op::read);
    }
    got = done;
    return 0;
}

int write(Handle file, const char* from, std::size_t size) {
    return write_all(as_handle(file), std::string_view(from, size));
}

int file_size(Handle file, std::uint64_t& size) {
    LARGE_INTEGER value;
    if (!GetFileSizeEx(as_handle(file), &value)) return last_error(Op::other);
    size = static_cast<std::uint64_t>(value.QuadPart);
    return 0;
}

int read_at(Handle file, std::uint64_t offset, char* into, std::size_t size, std::size_t& got) {
    got = 0;
    // A read at an offset moves the file pointer of a synchronous handle; the position is
    // put back, so that the read leaves it where it was.
    LARGE_INTEGER zero{}, position;
    if (!SetFilePointerEx(as_handle(file), zero, &position, FILE_CURRENT)) return last_error(Op::other);
    int code = 0;
    while (got < size) {
        OVERLAPPED at{};
        std::uint64_t where = offset + got;
        at.Offset = static_cast<DWORD>(where);
        at.OffsetHigh = static_cast<DWORD>(where >> 32);
        DWORD want = size - got > 0x10000000 ? 0x10000000 : static_cast<DWORD>(size - got);
        DWORD done = 0;
        if (!ReadFile(as_handle(file), into + got, want, &done, &at)) {
            DWORD err = GetLastError();
            if (err != ERROR_HANDLE_EOF) code = code_from_error(err, Op::read);
            break;
        }
        if (done == 0) break;
        got += done;
    }
    if (!SetFilePointerEx(as_handle(file), position, nullptr, FILE_BEGIN) && code == 0)
        code = last_error(Op::other);
    return code;
}

int truncate(Handle file, std::uint64_t size) {
    LARGE_INTEGER to;
    to.QuadPart = static_cast<LONGLONG>(size);
    if (!SetFilePointerEx(as_handle(file), to, nullptr, FILE_BEGIN)) return last_error(Op::other);
    if (!SetEndOfFile(as_handle(file))) return last_error(Op::write);
    return 0;
}

int seek_end(Handle file) {
    LARGE_INTEGER zero{};
    if (!SetFilePointerEx(as_handle(file), zero, nullptr, FILE_END)) return last_error(Op::other);
    return 0;
}

int sync(Handle file) {
    if (!FlushFileBuffers(as_handle(file))) return last_error(Op::write);
    return 0;
}

int close(Handle file) {
    if (!CloseHandle(as_handle(file))) return last_error(Op::write);
    return 0;
}

int erase(std::string_view name) {
    std::string path(name);
    DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return last_error(Op::other);
    if (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) return 5;
    if (!DeleteFileA(path.c_str())) return last_error(Op::other);
    return 0;
}

int rename(std::string_view from, std::string_view to) {
    std::string source(from);
    std::string target(to);
    // Without MOVEFILE_REPLACE_EXISTING an existing target is never replaced (183 or 80, both
    // access denied); without MOVEFILE_COPY_ALLOWED another drive is refused (17).
    if (!MoveFileExA(source.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH)) return last_error(Op::other);
    return 0;
}

// Windows gives a program no flush of a directory's entries that it can count on; NTFS
// commits its metadata through its own journal in order, and the rename above is written
// through. So this succeeds without doing anything.
int sync_directory(std::string_view) { return 0; }

// ---- Clock ----------------------------------------------------------------------------------------

Date today() {
    SYSTEMTIME now;
    GetLocalTime(&now);
    return {now.wYear, now.wMonth, now.wDay};
}

// ---- Directory search ------------------------------------------------------------------------

namespace {

char fold(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool has_wildcard(std::string_view pattern) {
    return pattern.find_first_of("*?") != std::string_view::npos;
}

// "*" any run, "?" one character, letters without regard to case; "*.*" every name. Windows
// would match its own patterns against the short 8.3 aliases too (so that "*.MSG" finds
// "a.msgx" through "A~1.MSG"); the names are matched here, against the long name only.
bool name_matches(std::string_view pattern, std::string_view name) {
    if (pattern == "*.*") return true;
    std::size_t p = 0, n = 0, star = std::string_view::npos, resume = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = n;
        } else if (p < pattern.size() && (pattern[p] == '?' || fold(pattern[p]) == fold(name[n]))) {
            ++p;
            ++n;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            n = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

bool mask_admits(std::uint8_t attributes, std::uint8_t mask) {
    constexpr std::uint8_t exclusive = attribute::hidden | attribute::system | attribute::directory;
    return (attributes & exclusive & ~mask) == 0;
}

// True when `path` opens, links followed, as a file or directory on a disk: not a device,
// not a link to nothing.
bool on_disk(const std::string& path) {
    HANDLE h = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    bool disk = GetFileType(h) == FILE_TYPE_DISK;
    CloseHandle(h);
    return disk;
}

// The entry as the search returns it, or false when it is not to be returned: its name does
// not match, it is a device, a link to nothing, or an attribute outside the mask. A name
// looked up by the system may be a device's (CON, NUL, also with an extension), which the
// system reports as an ordinary entry.
bool accept(const Search& search, const WIN32_FIND_DATAA& found, Entry& entry) {
    if (!name_matches(search.pattern, found.cFileName)) return false;
    DWORD attributes = found.dwFileAttributes;
    if (attributes & FILE_ATTRIBUTE_DEVICE) return false;
    bool link = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
    if ((link || !has_wildcard(search.pattern)) && !on_disk(search.directory + found.cFileName)) return false;
    std::uint8_t mapped = 0;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) mapped |= attribute::directory;
    if (attributes & FILE_ATTRIBUTE_HIDDEN) mapped |= attribute::hidden;
    if (attributes & FILE_ATTRIBUTE_SYSTEM) mapped |= attribute::system;
    if (attributes & FILE_ATTRIBUTE_READONLY) mapped |= attribute::read_only;
    if (!mask_admits(mapped, search.mask)) return false;
    entry.name = found.cFileName;
    entry.attributes = mapped;
    return true;
}

// The next accepted entry of the open listing; 18 when there is none.
int next_accepted(Search& search, Entry& entry) {
    WIN32_FIND_DATAA found;
    for (;;) {
        if (!FindNextFileA(reinterpret_cast<HANDLE>(search.stream), &found)) {
            DWORD err = GetLastError();
            return err == ERROR_NO_MORE_FILES ? 18 : code_from_error(err, Op::read);
        }
        if (accept(search, found, entry)) return 0;
    }
}

}  // namespace

int find_first(std::string_view pattern, std::uint8_t mask, Search& search, Entry& entry) {
    find_close(search);
    std::size_t cut = pattern.find_last_of("\\/:");
    search.directory = std::string(cut == std::string_view::npos ? std::string_view() : pattern.substr(0, cut + 1));
    search.pattern = std::string(cut == std::string_view::npos ? pattern : pattern.substr(cut + 1));
    search.mask = mask;
    search.exact_hit = false;
    if (search.pattern.empty()) return 2;
    // A name without wildcards is looked up by the system; it finds the name in any letter
    // case. A pattern lists the whole directory, and the names are matched here.
    std::string query = search.directory + (has_wildcard(search.pattern) ? std::string("*") : search.pattern);
    WIN32_FIND_DATAA found;
    HANDLE listing = FindFirstFileExA(query.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
    if (listing == INVALID_HANDLE_VALUE) {
        DWORD err = GetLastError();
        return err == ERROR_NO_MORE_FILES ? 2 : code_from_error(err, Op::open);
    }
    search.stream = reinterpret_cast<std::intptr_t>(listing);
    if (accept(search, found, entry)) return 0;
    int code = next_accepted(search, entry);
    return code == 18 ? 2 : code;
}

int find_next(Search& search, Entry& entry) {
    if (search.stream == 0) return 18;
    return next_accepted(search, entry);
}

int remove_found(Search& search, const Entry& entry) {
    std::string path = search.directory + entry.name;
    // A link is removed itself (DeleteFileA never follows one); a read-only file stays, also
    // for an administrator.
    DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return last_error(Op::other);
    if (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) return 5;
    if (!DeleteFileA(path.c_str())) return last_error(Op::other);
    return 0;
}

void find_close(Search& search) {
    if (search.stream != 0) FindClose(reinterpret_cast<HANDLE>(search.stream));
    search.stream = 0;
}

}  // namespace host
