// SPDX-License-Identifier: MIT
// platform/win32.cpp -- the host services on Windows.
// Divisions: error codes; names; process and console; files; clock; directory search; the
// night runner's services.
// Names go to the system as written, converted once to UTF-16: Windows itself takes drive
// letters and both separators. Every call is the wide one.
#include "platform/host.h"
#include "platform/win32_host.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <memory>
#include <string>
#include <vector>

namespace host {

// ---- Error codes ------------------------------------------------------------------------

// The one mapping from Windows error codes to the DOS codes. An invalid name, drive or
// network path is a path that cannot be found, as DOS reports it; a lock held by another program is access
// denied; a device error that does not say which way it went is a read or a write fault
// depending on `op`.
int win32::code_from_error(DWORD err, Op op) {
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

int win32::last_error(Op op) { return code_from_error(GetLastError(), op); }

namespace {

using win32::as_handle;
using win32::code_from_error;
using win32::every_sharing;
using win32::last_error;
using win32::narrow;
using win32::Op;
using win32::system_path;
using win32::wide;
}  // namespace

// ---- Names ----------------------------------------------------------------------------------

// The bytes of a name in UTF-16, by the ANSI code page, as the system's own ...A calls
// convert them. A name holds no NUL: the text ends at one, as it would for those calls.
std::wstring win32::wide(std::string_view bytes) {
    bytes = bytes.substr(0, bytes.find('\0'));
    if (bytes.empty()) return std::wstring();
    int size = MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    std::wstring text(static_cast<std::size_t>(size > 0 ? size : 0), L'\0');
    if (size > 0) MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()), text.data(), size);
    return text;
}

// A name in the ANSI code page, a character that it cannot spell as "?". Only for the
// entries a search returns: every name that reaches the system is one of the caller's.
std::string win32::narrow(std::wstring_view text) {
    if (text.empty()) return std::string();
    int size = WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                   nullptr);
    std::string bytes(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
    if (size > 0)
        WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), bytes.data(), size, nullptr,
                            nullptr);
    return bytes;
}

namespace {

// The full path of `path`, "" when the system cannot form it.
std::wstring full_path(const std::wstring& path) {
    DWORD size = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (size == 0) return std::wstring();
    std::wstring full(size, L'\0');
    size = GetFullPathNameW(path.c_str(), size, full.data(), nullptr);
    if (size == 0 || size >= full.size()) return std::wstring();
    full.resize(size);
    return full;
}

}  // namespace

// `path` as the system takes it: a path whose full form has 260 characters or more (MAX_PATH)
// is reached only in its long form, "\\?\" before the full path ("\\?\UNC\" for a network
// path), since that prefix takes no relative path, no "/" and no "." or "..". Shorter paths
// go as written.
std::wstring win32::system_path(const std::wstring& path) {
    // A short relative name may still lie in a deep current directory: the full form decides.
    std::wstring full = full_path(path);
    if (full.size() < MAX_PATH) return path;
    if (full.starts_with(L"\\\\?\\") || full.starts_with(L"\\\\.\\")) return full;
    if (full.starts_with(L"\\\\")) return L"\\\\?\\UNC" + full.substr(1);
    return L"\\\\?\\" + full;
}

std::wstring win32::system_path(std::string_view name) { return system_path(wide(name)); }

namespace {

// ---- Process and console --------------------------------------------------------------

std::atomic<bool> break_mark{false};
std::atomic<bool> termination_mark{false};
// Set once the run watches for the system's requests to end it; released by exit_terminated.
std::atomic<HANDLE> tidied_event{nullptr};

// Runs on a thread of its own that the system starts for the event. Ctrl-C and Ctrl-Break
// only mark. The system ends the process as soon as the handler of a close, logoff or
// shutdown event returns, so that handler marks and then waits until the run has tidied its
// files and ends the process itself (the system ends it after a few seconds in any case).
BOOL WINAPI on_console_event(DWORD event) {
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) {
        break_mark = true;
        return TRUE;
    }
    if (event != CTRL_CLOSE_EVENT && event != CTRL_LOGOFF_EVENT && event != CTRL_SHUTDOWN_EVENT) return FALSE;
    HANDLE tidied = tidied_event;
    if (!tidied) return FALSE;
    termination_mark = true;
    WaitForSingleObject(tidied, INFINITE);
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

bool asks_for_usage(std::string_view tail) { return tail == "--help" || tail == "/?"; }

std::string manual_reference(std::string_view name, int) { return std::string(name) + ".txt"; }

bool break_pressed() { return break_mark; }

void watch_termination() { tidied_event = CreateEventW(nullptr, TRUE, FALSE, nullptr); }

bool termination_requested() { return termination_mark; }

void exit_terminated() {
    if (HANDLE tidied = tidied_event) SetEvent(tidied);
    ExitProcess(STATUS_CONTROL_C_EXIT);
}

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

// Opens with CreateFileW, then refuses what DOS refuses: a directory (CreateFileW already
// does), anything but a disk file where `files_only`, and a read-only file for writing. The
// attribute is tested on the open handle because an administrator (and Wine run by root) may
// be granted write access to a read-only file.
int open_checked(const std::wstring& path, DWORD access, DWORD sharing, DWORD disposition, Handle& file,
                 bool for_writing, bool files_only) {
    file = no_handle;
    HANDLE h = CreateFileW(path.c_str(), access, sharing, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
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
    // Others may read, write, rename and remove the file meanwhile, as on POSIX: the handle
    // that holds the run's lock on a list must not stop the replacement of that list.
    return open_checked(system_path(name), GENERIC_READ, every_sharing,
                        OPEN_EXISTING, file, false, false);
}

int open_create(std::string_view name, Handle& file) {
    // A new file is created exclusively: it needs no tests, and a failure leaves nothing.
    // Others may read it meanwhile; the delete sharing lets erase_open remove it while open.
    constexpr DWORD access = GENERIC_WRITE;
    constexpr DWORD sharing = FILE_SHARE_READ | FILE_SHARE_DELETE;
    file = no_handle;
    std::wstring path = system_path(name);
    HANDLE h = CreateFileW(path.c_str(), access, sharing, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
        file = reinterpret_cast<Handle>(h);
        return 0;
    }
    if (GetLastError() != ERROR_FILE_EXISTS) return last_error(Op::open);
    // Opened without emptying, and emptied only after the read-only test, so that a read-only
    // file keeps its content. Every disk file is cut at its start, empty or not: nothing that
    // could fail decides whether the tail of an old, longer file stays.
    int code = open_checked(path, access, sharing, OPEN_ALWAYS, file, true, false);
    if (code != 0) return code;
    if (GetFileType(as_handle(file)) == FILE_TYPE_DISK && !SetEndOfFile(as_handle(file))) {
        code = last_error(Op::write);
        CloseHandle(as_handle(file));
        file = no_handle;
    }
    return code;
}

int open_update(std::string_view name, Handle& file) {
    return open_checked(system_path(name), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, OPEN_EXISTING, file, true,
                        false);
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
    int code = open_checked(system_path(name), GENERIC_READ | GENERIC_WRITE,
                            every_sharing, OPEN_EXISTING, file, true, true);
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
    std::wstring path = system_path(name);
    DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return last_error(Op::other);
    if (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) return 5;
    if (!DeleteFileW(path.c_str())) return last_error(Op::other);
    return 0;
}

namespace {

// A file's identity: its volume and its index on that volume.
struct FileId {
    DWORD volume = 0;
    DWORD high = 0;
    DWORD low = 0;
};

bool same_file(const FileId& a, const FileId& b) {
    return a.volume == b.volume && a.high == b.high && a.low == b.low;
}

// The identity of an open file; the system's error code, ERROR_SUCCESS when known.
DWORD id_of_handle(HANDLE h, FileId& id) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(h, &info)) return GetLastError();
    id = {info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
    return ERROR_SUCCESS;
}

// The identity of the file that `path` names now, a link itself and not its target. Opened
// with no access at all and every sharing, so that no other opener is disturbed.
DWORD id_of_name(const std::wstring& path, FileId& id) {
    HANDLE h = CreateFileW(path.c_str(), 0, every_sharing, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return GetLastError();
    DWORD err = id_of_handle(h, id);
    CloseHandle(h);
    return err;
}

// The duplicated handles that hold the run's locks until the process ends.
HANDLE lock_keepers[4];

// Lets go of the run's lock on the file that `path` names, where one is held: a replacing
// move cannot put a file in the place of one that is still open.
void release_lock_on(const std::wstring& path) {
    FileId named;
    if (id_of_name(path, named) != ERROR_SUCCESS) return;
    for (HANDLE& keeper : lock_keepers) {
        FileId held;
        if (keeper && id_of_handle(keeper, held) == ERROR_SUCCESS && same_file(held, named)) {
            CloseHandle(keeper);
            keeper = nullptr;
        }
    }
}

// The replacement by the file's own handle with POSIX semantics (NTFS since Windows 10
// 1709): the old file goes from its name at once, even while it is open, and the handles on
// it, the lock's among them, stay valid. The new name is given as a full path.
bool replaced_posix_style(const std::wstring& source, const std::wstring& target) {
    // FileRenameInfoEx, which the headers declare only for a newer target system.
    constexpr auto rename_info_ex = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);
    std::wstring full = full_path(target);
    if (full.empty()) return false;
    std::size_t name_bytes = full.size() * sizeof(wchar_t);
    std::string buffer(sizeof(FILE_RENAME_INFO) + name_bytes, '\0');
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    info->Flags = FILE_RENAME_FLAG_REPLACE_IF_EXISTS | FILE_RENAME_FLAG_POSIX_SEMANTICS;
    info->RootDirectory = nullptr;
    info->FileNameLength = static_cast<DWORD>(name_bytes);
    std::memcpy(info->FileName, full.data(), name_bytes);

    HANDLE h = CreateFileW(source.c_str(), DELETE | SYNCHRONIZE, every_sharing,
                           nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    bool done = SetFileInformationByHandle(h, rename_info_ex, info, static_cast<DWORD>(buffer.size())) != 0;
    CloseHandle(h);
    return done;
}

}  // namespace

int replace(std::string_view from, std::string_view to) {
    std::wstring source = system_path(from);
    std::wstring target = system_path(to);
    if (GetFileAttributesW(source.c_str()) == INVALID_FILE_ATTRIBUTES) return last_error(Op::other);
    // The old file is tested first: read-only is honoured for an administrator too, and a
    // directory is never replaced.
    DWORD attributes = GetFileAttributesW(target.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        if (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) return 5;
    } else if (GetLastError() != ERROR_FILE_NOT_FOUND) {
        return last_error(Op::other);
    }
    if (replaced_posix_style(source, target)) return 0;
    // A system or file system without that replacement refuses to replace a file that is
    // open, also one opened with delete sharing: the run's own lock on the old file goes
    // first. Another run that opens the old file in the moment between makes the move fail
    // (5); it never reads a list replaced under it.
    release_lock_on(target);
    if (!MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return last_error(Op::other);
    return 0;
}

int erase_open(Handle file, std::string_view name) {
    // The name is opened for removal and compared with the open file: the very handle that
    // was compared removes it, so that another run's file put under the name meanwhile stays.
    HANDLE named = CreateFileW(system_path(name).c_str(), DELETE, every_sharing, nullptr, OPEN_EXISTING,
                               FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (named == INVALID_HANDLE_VALUE) return last_error(Op::other);
    FileId own;
    BY_HANDLE_FILE_INFORMATION info;
    DWORD err = id_of_handle(as_handle(file), own);
    if (err == ERROR_SUCCESS && !GetFileInformationByHandle(named, &info)) err = GetLastError();
    int code = code_from_error(err, Op::other);
    if (code == 0 && same_file(own, {info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow}))
        code = info.dwFileAttributes & FILE_ATTRIBUTE_READONLY ? 5 : win32::dispose(named);
    CloseHandle(named);
    return code;
}

int lock_run(Handle file, std::string_view name, bool& stale) {
    stale = false;
    // A byte-range lock belongs to the open file and goes when its last handle closes: a
    // duplicate that is never closed keeps it past the close of the list, to the end of the
    // process. The locked byte lies far past any data, since byte-range locks on Windows
    // stop other readers of the bytes they cover.
    HANDLE keeper = nullptr;
    HANDLE process = GetCurrentProcess();
    if (!DuplicateHandle(process, as_handle(file), process, &keeper, 0, FALSE, DUPLICATE_SAME_ACCESS))
        return last_error(Op::open);
    OVERLAPPED at{};
    at.OffsetHigh = 0x40000000;
    if (!LockFileEx(keeper, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
        DWORD err = GetLastError();
        CloseHandle(keeper);
        if (err == ERROR_LOCK_VIOLATION) return 5;
        // A file system that cannot lock at all: the run goes on without the lock.
        if (err == ERROR_NOT_SUPPORTED || err == ERROR_INVALID_FUNCTION) return 0;
        return code_from_error(err, Op::other);
    }
    // A run that has just replaced the list put a new file under the name: the lock taken
    // is on the old one, which no later run opens.
    FileId own;
    FileId named;
    DWORD err = id_of_handle(keeper, own);
    if (err == ERROR_SUCCESS) {
        err = id_of_name(system_path(name), named);
        // Gone from its name since it opened: opened again, which finds what is there now.
        if (err == ERROR_FILE_NOT_FOUND) {
            stale = true;
            err = ERROR_SUCCESS;
        } else if (err == ERROR_SUCCESS) {
            stale = !same_file(own, named);
        }
    }
    if (err != ERROR_SUCCESS || stale) {
        CloseHandle(keeper);
        return code_from_error(err, Op::other);
    }
    for (HANDLE& slot : lock_keepers)
        if (!slot) {
            slot = keeper;
            break;
        }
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

// The tick count: milliseconds since the system started, in steps of the timer's period
// (10 to 16 ms), read without a call into the kernel.
std::uint64_t clock_ms() { return GetTickCount64(); }

// ---- Directory search ------------------------------------------------------------------------

namespace {

// The host's state of one search, behind Search::stream: the names in UTF-16, the listing and
// the wide name of the entry last returned, by which it is removed.
struct Listing {
    HANDLE find = INVALID_HANDLE_VALUE;
    std::wstring directory;  // the directory part as written ("" = current)
    std::wstring pattern;    // the last component
    std::wstring found;      // the entry last returned
    std::string found_bytes; // that name as the caller got it
};

wchar_t fold(wchar_t c) { return c >= L'a' && c <= L'z' ? static_cast<wchar_t>(c - L'a' + L'A') : c; }

bool has_wildcard(std::wstring_view pattern) { return pattern.find_first_of(L"*?") != std::wstring_view::npos; }

// Where the character that begins at `at` ends: a pair of surrogates is one character.
std::size_t next_character(std::wstring_view name, std::size_t at) {
    bool pair = at + 1 < name.size() && name[at] >= 0xD800 && name[at] <= 0xDBFF && name[at + 1] >= 0xDC00 &&
                name[at + 1] <= 0xDFFF;
    return at + (pair ? 2 : 1);
}

// "*" any run, "?" one character, ASCII letters without regard to case; "*.*" every name.
// Windows would match its own patterns against the short 8.3 aliases too (so that "*.MSG"
// finds "a.msgx" through "A~1.MSG"); the names are matched here, against the long name only.
bool name_matches(std::wstring_view pattern, std::wstring_view name) {
    if (pattern == L"*.*") return true;
    std::size_t p = 0, n = 0, star = std::wstring_view::npos, resume = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == L'*') {
            star = p++;
            resume = n;
        } else if (p < pattern.size() && pattern[p] == L'?') {
            ++p;
            n = next_character(name, n);
        } else if (p < pattern.size() && fold(pattern[p]) == fold(name[n])) {
            ++p;
            ++n;
        } else if (star != std::wstring_view::npos) {
            p = star + 1;
            n = resume = next_character(name, resume);
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == L'*') ++p;
    return p == pattern.size();
}

bool mask_admits(std::uint8_t attributes, std::uint8_t mask) {
    constexpr std::uint8_t exclusive = attribute::hidden | attribute::system | attribute::directory;
    return (attributes & exclusive & ~mask) == 0;
}

// True when `path` opens, links followed, as a file or directory on a disk: not a device,
// not a link to nothing.
bool on_disk(const std::wstring& path) {
    HANDLE h = CreateFileW(system_path(path).c_str(), 0, every_sharing,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    bool disk = GetFileType(h) == FILE_TYPE_DISK;
    CloseHandle(h);
    return disk;
}

// The entry as the search returns it, or false when it is not to be returned: its name does
// not match, it is a device, a link to nothing, or an attribute outside the mask. A name
// looked up by the system may be a device's (CON, NUL, also with an extension), which the
// system reports as an ordinary entry.
bool accept(Listing& listing, std::uint8_t mask, const WIN32_FIND_DATAW& found, Entry& entry) {
    if (!name_matches(listing.pattern, found.cFileName)) return false;
    DWORD attributes = found.dwFileAttributes;
    if (attributes & FILE_ATTRIBUTE_DEVICE) return false;
    bool link = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
    if ((link || !has_wildcard(listing.pattern)) && !on_disk(listing.directory + found.cFileName)) return false;
    std::uint8_t mapped = 0;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) mapped |= attribute::directory;
    if (attributes & FILE_ATTRIBUTE_HIDDEN) mapped |= attribute::hidden;
    if (attributes & FILE_ATTRIBUTE_SYSTEM) mapped |= attribute::system;
    if (attributes & FILE_ATTRIBUTE_READONLY) mapped |= attribute::read_only;
    if (!mask_admits(mapped, mask)) return false;
    listing.found = found.cFileName;
    listing.found_bytes = narrow(listing.found);
    entry.name = listing.found_bytes;
    entry.attributes = mapped;
    return true;
}

// The next accepted entry of the open listing; 18 when there is none.
int next_accepted(Search& search, Entry& entry) {
    Listing& listing = *reinterpret_cast<Listing*>(search.stream);
    WIN32_FIND_DATAW found;
    for (;;) {
        if (!FindNextFileW(listing.find, &found)) {
            DWORD err = GetLastError();
            return err == ERROR_NO_MORE_FILES ? 18 : code_from_error(err, Op::read);
        }
        if (accept(listing, search.mask, found, entry)) return 0;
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
    auto listing = std::make_unique<Listing>();
    listing->directory = wide(search.directory);
    listing->pattern = wide(search.pattern);
    // A name without wildcards is looked up by the system; it finds the name in any letter
    // case. A pattern lists the whole directory, and the names are matched here.
    std::wstring query = listing->directory + (has_wildcard(listing->pattern) ? std::wstring(L"*") : listing->pattern);
    WIN32_FIND_DATAW found;
    listing->find = FindFirstFileExW(system_path(query).c_str(), FindExInfoBasic, &found, FindExSearchNameMatch,
                                     nullptr, 0);
    if (listing->find == INVALID_HANDLE_VALUE) {
        DWORD err = GetLastError();
        return err == ERROR_NO_MORE_FILES ? 2 : code_from_error(err, Op::open);
    }
    Listing& open = *listing;
    search.stream = reinterpret_cast<std::intptr_t>(listing.release());
    if (accept(open, mask, found, entry)) return 0;
    int code = next_accepted(search, entry);
    return code == 18 ? 2 : code;
}

int find_next(Search& search, Entry& entry) {
    if (search.stream == 0) return 18;
    return next_accepted(search, entry);
}

int remove_found(Search& search, const Entry& entry) {
    if (search.stream == 0) return 6;
    Listing& listing = *reinterpret_cast<Listing*>(search.stream);
    // The entry by its own wide name, which no code page has to spell.
    std::wstring name = entry.name == listing.found_bytes ? listing.found : wide(entry.name);
    // DeleteFileW removes a link itself, never what it points to; a directory and a read-only
    // file stay, also for an administrator.
    std::wstring path = system_path(listing.directory + name);
    DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return last_error(Op::other);
    if (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) return 5;
    if (!DeleteFileW(path.c_str())) return last_error(Op::other);
    return 0;
}

void find_close(Search& search) {
    if (search.stream != 0) {
        std::unique_ptr<Listing> listing(reinterpret_cast<Listing*>(search.stream));
        if (listing->find != INVALID_HANDLE_VALUE) FindClose(listing->find);
    }
    search.stream = 0;
}

// ---- The night runner --------------------------------------------------------------------------

std::string environment_value(std::string_view name, bool& present) {
    std::wstring wide_name = wide(name);
    DWORD size = GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
    present = size > 0 || GetLastError() != ERROR_ENVVAR_NOT_FOUND;
    if (size == 0) return std::string();
    std::wstring value(size, L'\0');
    size = GetEnvironmentVariableW(wide_name.c_str(), value.data(), size);
    value.resize(size);
    return narrow(value);
}

std::string native_name(std::string_view name) { return std::string(name); }

bool same_entry_name(std::string_view a, std::string_view b) {
    std::wstring x = wide(a), y = wide(b);
    return CompareStringOrdinal(x.data(), static_cast<int>(x.size()), y.data(), static_cast<int>(y.size()), TRUE) ==
           CSTR_EQUAL;
}

std::string own_program_path() {
    std::wstring path(32768, L'\0');
    DWORD size = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (size == 0 || size >= path.size()) return std::string();
    path.resize(size);
    return narrow(path);
}

std::string absolute_path(std::string_view name) {
    std::wstring full = full_path(wide(name.empty() ? std::string_view(".") : name));
    return full.empty() ? std::string(name) : narrow(full);
}

char path_list_separator() { return ';'; }

char directory_separator() { return '\\'; }

std::string_view log_line_end() { return "\r\n"; }

std::string_view program_suffix() { return ".exe"; }

bool output_is_journal() { return false; }

bool is_directory(std::string_view name) {
    DWORD attributes = GetFileAttributesW(system_path(name).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

int change_directory(std::string_view name) {
    if (!SetCurrentDirectoryW(wide(name).c_str())) return last_error(Op::other);
    return 0;
}

bool is_program_file(std::string_view name) {
    DWORD attributes = GetFileAttributesW(system_path(name).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

int make_directory(std::string_view name) {
    if (!CreateDirectoryW(system_path(name).c_str(), nullptr)) return last_error(Op::other);
    return 0;
}

int remove_directory(std::string_view name) {
    if (!RemoveDirectoryW(system_path(name).c_str())) return last_error(Op::other);
    return 0;
}

int list_files(std::string_view directory, std::vector<std::string>& names) {
    names.clear();
    std::wstring query = wide(directory);
    if (!query.empty() && query.back() != L'\\' && query.back() != L'/') query += L'\\';
    query += L'*';
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileExW(system_path(query).c_str(), FindExInfoBasic, &found, FindExSearchNameMatch,
                                   nullptr, 0);
    if (find == INVALID_HANDLE_VALUE) {
        DWORD err = GetLastError();
        return err == ERROR_FILE_NOT_FOUND || err == ERROR_NO_MORE_FILES ? 0 : code_from_error(err, Op::open);
    }
    int code = 0;
    do {
        if (!(found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)))
            names.push_back(narrow(found.cFileName));
    } while (FindNextFileW(find, &found));
    if (GetLastError() != ERROR_NO_MORE_FILES) code = last_error(Op::read);
    FindClose(find);
    return code;
}

namespace {

// 100-nanosecond intervals between 1601-01-01 and 1970-01-01.
constexpr std::int64_t epoch_difference = 116444736000000000LL;

std::int64_t seconds_of(const FILETIME& time) {
    ULARGE_INTEGER value;
    value.LowPart = time.dwLowDateTime;
    value.HighPart = time.dwHighDateTime;
    return (static_cast<std::int64_t>(value.QuadPart) - epoch_difference) / 10000000LL;
}

}  // namespace

int last_write_seconds(std::string_view name, std::int64_t& seconds) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(system_path(name).c_str(), GetFileExInfoStandard, &data)) return last_error(Op::other);
    seconds = seconds_of(data.ftLastWriteTime);
    return 0;
}

int size_of(std::string_view name, std::uint64_t& size) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(system_path(name).c_str(), GetFileExInfoStandard, &data)) return last_error(Op::other);
    size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    return 0;
}

int make_scratch_directory(std::string& path) {
    wchar_t base[MAX_PATH + 1];
    DWORD size = GetTempPathW(MAX_PATH + 1, base);
    if (size == 0) return last_error(Op::other);
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        std::wstring candidate = std::wstring(base, size) + L"mailnight." + std::to_wstring(GetCurrentProcessId()) +
                                 L"." + std::to_wstring(GetTickCount() + attempt);
        if (CreateDirectoryW(candidate.c_str(), nullptr)) {
            path = narrow(candidate);
            return 0;
        }
        if (GetLastError() != ERROR_ALREADY_EXISTS) return last_error(Op::other);
    }
    return 5;
}

// Windows keeps who may write a file in its access list, which this check does not read.
std::string unsafe_settings_file(std::string_view name, int& code) {
    code = GetFileAttributesW(system_path(name).c_str()) == INVALID_FILE_ATTRIBUTES ? last_error(Op::other) : 0;
    return std::string();
}

std::string account_name() { return std::string(); }
std::string owner_name(std::string_view) { return std::string(); }
bool superuser() { return false; }

int keep_from_others(Handle) { return 0; }

std::string inherited_directory_name(std::size_t) { return std::string(); }

int open_night_lock(std::string_view name, Handle& file) {
    // The tools' lists share only reading while open for writing; the night's lock file shares
    // everything, so that a second night's open succeeds and its lock is refused instead.
    return open_checked(system_path(name), GENERIC_READ | GENERIC_WRITE,
                        every_sharing, OPEN_ALWAYS, file, true, true);
}

std::int64_t now_seconds() {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    return seconds_of(now);
}

LocalTime local_time(std::int64_t seconds) {
    ULARGE_INTEGER value;
    value.QuadPart = static_cast<ULONGLONG>(seconds * 10000000LL + epoch_difference);
    FILETIME time;
    time.dwLowDateTime = value.LowPart;
    time.dwHighDateTime = value.HighPart;
    SYSTEMTIME utc{}, local{};
    FileTimeToSystemTime(&time, &utc);
    if (!SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local)) local = utc;
    FILETIME local_file;
    SystemTimeToFileTime(&local, &local_file);
    int offset = static_cast<int>((seconds_of(local_file) - seconds) / 60);
    return {local.wYear, local.wMonth, local.wDay, local.wHour, local.wMinute, local.wSecond, offset};
}

bool stop_requested() { return break_mark || termination_mark; }

std::string stop_name() {
    if (termination_mark) return "a close, logoff or shutdown";
    if (break_mark) return "Ctrl-C";
    return std::string();
}

void exit_stopped() { exit_terminated(); }

namespace {

bool same_name(std::wstring_view a, std::wstring_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (fold(a[i]) != fold(b[i])) return false;
    return true;
}

// The runner's environment with `added` entries replacing those of the same name (letter case
// ignored, as Windows compares them), as a block for CreateProcessW.
std::wstring environment_block(const std::vector<std::string>& added) {
    std::vector<std::wstring> extra;
    for (const std::string& entry : added) extra.push_back(wide(entry));
    std::wstring block;
    wchar_t* own = GetEnvironmentStringsW();
    for (const wchar_t* entry = own; entry && *entry; entry += std::wcslen(entry) + 1) {
        std::wstring_view text = entry;
        // Entries such as "=C:=C:\x" keep their leading "=" as part of the name.
        std::wstring_view name = text.substr(0, text.find(L'=', 1));
        bool replaced = false;
        for (const std::wstring& add : extra)
            if (same_name(std::wstring_view(add).substr(0, add.find(L'=')), name)) replaced = true;
        if (!replaced) block.append(text).push_back(L'\0');
    }
    if (own) FreeEnvironmentStringsW(own);
    for (const std::wstring& add : extra) block.append(add).push_back(L'\0');
    block.push_back(L'\0');
    return block;
}

// One word of a command line as the C runtime splits it again.
void append_quoted(std::wstring& line, const std::wstring& word) {
    if (!word.empty() && word.find_first_of(L" \t\"") == std::wstring::npos) {
        line += word;
        return;
    }
    line += L'"';
    std::size_t backslashes = 0;
    for (wchar_t c : word) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        line.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        line += c;
    }
    line.append(backslashes * 2, L'\\');
    line += L'"';
}

}  // namespace

int start_child(const ChildCommand& command, Child& child) {
    child = Child{};
    if (command.words.empty()) return 2;
    std::wstring program = wide(command.words[0]);
    std::wstring line;
    for (std::size_t i = 0; i < command.words.size(); ++i) {
        if (i > 0) line += L' ';
        append_quoted(line, wide(command.words[i]));
    }
    std::wstring environment = environment_block(command.environment);
    std::wstring directory = wide(command.directory);

    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    HANDLE reading = nullptr, writing = nullptr;
    if (!CreatePipe(&reading, &writing, &inheritable, 0)) return last_error(Op::open);
    SetHandleInformation(reading, HANDLE_FLAG_INHERIT, 0);
    HANDLE null = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable, OPEN_EXISTING,
                              0, nullptr);
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    // Only the three standard handles reach the child: the lock's handle and the log's stay.
    HANDLE handles[2] = {writing, null};
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::string attribute_buffer(size, '\0');
    auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attribute_buffer.data());
    bool listed = InitializeProcThreadAttributeList(attributes, 1, 0, &size) &&
                  UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles,
                                            null != INVALID_HANDLE_VALUE ? sizeof handles : sizeof handles[0],
                                            nullptr, nullptr);
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = null != INVALID_HANDLE_VALUE ? null : nullptr;
    startup.StartupInfo.hStdOutput = writing;
    startup.StartupInfo.hStdError = writing;
    if (listed) startup.lpAttributeList = attributes;
    PROCESS_INFORMATION info{};
    DWORD flags = CREATE_UNICODE_ENVIRONMENT | CREATE_SUSPENDED | CREATE_NEW_PROCESS_GROUP |
                  (listed ? EXTENDED_STARTUPINFO_PRESENT : 0);
    BOOL started = CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, flags, environment.data(),
                                  directory.empty() ? nullptr : directory.c_str(), &startup.StartupInfo, &info);
    DWORD err = started ? ERROR_SUCCESS : GetLastError();
    if (listed) DeleteProcThreadAttributeList(attributes);
    CloseHandle(writing);
    if (null != INVALID_HANDLE_VALUE) CloseHandle(null);
    if (!started) {
        CloseHandle(reading);
        if (job) CloseHandle(job);
        return code_from_error(err, Op::open);
    }
    // The job ends with its last handle: a runner ended outright takes the batch with it.
    if (job) {
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
        if (!AssignProcessToJobObject(job, info.hProcess)) {
            CloseHandle(job);
            job = nullptr;
        }
    }
    ResumeThread(info.hThread);
    CloseHandle(info.hThread);
    child.process = reinterpret_cast<std::intptr_t>(info.hProcess);
    child.group = reinterpret_cast<std::intptr_t>(job);
    child.output = reinterpret_cast<Handle>(reading);
    return 0;
}

namespace {

void note_exit(Child& child, DWORD wait_ms) {
    if (child.exited) return;
    HANDLE process = reinterpret_cast<HANDLE>(child.process);
    if (WaitForSingleObject(process, wait_ms) != WAIT_OBJECT_0) return;
    DWORD status = 1;
    GetExitCodeProcess(process, &status);
    child.exited = true;
    child.status = static_cast<int>(status);
}

}  // namespace

int read_child(Child& child, int wait_ms, std::string& bytes) {
    HANDLE pipe = as_handle(child.output);
    if (!child.drained) {
        DWORD available = 0;
        if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr)) {
            child.drained = true;  // the writing ends have all gone
        } else if (available > 0) {
            char chunk[4096];
            DWORD got = 0;
            if (ReadFile(pipe, chunk, available < sizeof chunk ? available : sizeof chunk, &got, nullptr) && got > 0)
                bytes.append(chunk, got);
            else
                child.drained = true;
            note_exit(child, 0);
            return 0;
        } else if (child.exited) {
            // Nothing more waits, and what still holds the pipe is a process the child left.
            child.drained = true;
        }
    }
    // Output shows within a few tens of milliseconds of its writing.
    note_exit(child, static_cast<DWORD>(child.drained ? wait_ms : (wait_ms < 20 ? wait_ms : 20)));
    return 0;
}

void end_child_group(Child& child) {
    if (child.process == 0) return;
    if (child.group) TerminateJobObject(reinterpret_cast<HANDLE>(child.group), STATUS_CONTROL_C_EXIT);
    else TerminateProcess(reinterpret_cast<HANDLE>(child.process), STATUS_CONTROL_C_EXIT);
    note_exit(child, INFINITE);
}

void close_child(Child& child) {
    if (child.output != no_handle) CloseHandle(as_handle(child.output));
    if (child.process != 0) CloseHandle(reinterpret_cast<HANDLE>(child.process));
    if (child.group != 0) CloseHandle(reinterpret_cast<HANDLE>(child.group));
    child.output = no_handle;
    child.process = 0;
    child.group = 0;
}

}  // namespace host
