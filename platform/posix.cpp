// SPDX-License-Identifier: MIT
// platform/posix.cpp -- the host services on POSIX.
// Divisions: error codes; names; process and console; files; clock; directory search; the
// night runner's services.
#include "platform/host.h"
#include "platform/posix_host.h"

#include <algorithm>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

extern char** environ;

namespace host {
namespace {

// ---- Error codes ------------------------------------------------------------------------

bool directory_exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string parent_of(const std::string& path) {
    std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

}  // namespace

// The one mapping from errno to the DOS codes.
int posix::code_from_errno(int err, Op op, const std::string& path) {
    switch (err) {
    case 0: return 0;
    case ENOENT: return path.empty() || directory_exists(parent_of(path)) ? 2 : 3;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP: return 3;
    case EMFILE:
    case ENFILE: return 4;
    case EACCES:
    case EPERM:
    case EISDIR:
    case ETXTBSY:
    case EEXIST:
    case EBUSY: return 5;
    case EBADF: return 6;
    case EXDEV: return 17;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return 101;
    case EROFS: return 150;
    case ENODEV:
    case ENXIO: return 152;
    case EIO: return op == Op::read ? 161 : op == Op::write ? 160 : 162;
    default: return 162;
    }
}

int posix::read_names(int fd, std::vector<std::string>& names, bool regular_only) {
    DIR* listing = ::fdopendir(fd);
    if (!listing) {
        int err = errno;
        ::close(fd);
        return code_from_errno(err, Op::open);
    }
    // A descriptor that was read before (a copy of the caller's) reads from its beginning.
    ::rewinddir(listing);
    int code = 0;
    for (;;) {
        errno = 0;
        struct dirent* found = ::readdir(listing);
        if (!found) {
            if (errno != 0) code = code_from_errno(errno, Op::read);
            break;
        }
        std::string_view name = found->d_name;
        if (name == "." || name == "..") continue;
        struct stat st;
        if (!regular_only || (::fstatat(fd, found->d_name, &st, 0) == 0 && S_ISREG(st.st_mode)))
            names.emplace_back(name);
    }
    ::closedir(listing);
    return code;
}

namespace {

using posix::as_fd;
using posix::code_from_errno;
using posix::is_read_only;
using posix::Op;

// ---- Names ----------------------------------------------------------------------------------

// A DOS name as a POSIX path: the drive goes ("X:" alone is the current directory), and
// backslashes become slashes.
std::string native(std::string_view name) {
    std::size_t start = 0;
    if (name.size() >= 2 && name[1] == ':' &&
        ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'))) {
        start = 2;
        if (name.size() == 2) return ".";
    }
    std::string path(name.substr(start));
    for (char& c : path)
        if (c == '\\') c = '/';
    return path;
}

// True when both statuses are of one file: the same device and inode.
bool same_file(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}


// ---- Process and console --------------------------------------------------------------

volatile sig_atomic_t break_mark = 0;
volatile sig_atomic_t termination_mark = 0;  // the signal that asked the run to end

void on_interrupt(int) { break_mark = 1; }

void on_termination(int signal_number) {
    if (termination_mark == 0) termination_mark = signal_number;
}

void write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

// The handler only marks the signal; an interrupted call is restarted.
void mark_on(int signal_number, void (*handler)(int)) {
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = handler;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(signal_number, &action, nullptr);
}

}  // namespace

void start() {
    mark_on(SIGINT, on_interrupt);
    // A reader of the standard output or the console that has gone away makes the write fail
    // (EPIPE), as a full disk does, instead of ending the run half-way.
    signal(SIGPIPE, SIG_IGN);
}

std::string command_tail(int argc, char** argv) {
    std::string tail;
    for (int i = 1; i < argc; ++i) {
        if (i > 1) tail += ' ';
        tail += argv[i];
    }
    return tail;
}

bool asks_for_usage(std::string_view tail) { return tail == "--help"; }

std::string manual_reference(std::string_view name, int section) {
    return "man " + std::to_string(section) + " " + std::string(name);
}

bool break_pressed() { return break_mark != 0; }

void watch_termination() {
    mark_on(SIGTERM, on_termination);
    mark_on(SIGHUP, on_termination);
}

bool termination_requested() { return termination_mark != 0; }

void exit_terminated() {
    int signal_number = termination_mark != 0 ? termination_mark : SIGTERM;
    signal(signal_number, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal_number);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    raise(signal_number);
    _exit(128 + signal_number);  // not reached: the default action ends the process
}

void discard_pending_input() {
    if (isatty(STDIN_FILENO)) tcflush(STDIN_FILENO, TCIFLUSH);
}

void console_write(std::string_view bytes) { write_all(STDERR_FILENO, bytes); }

int output_write(std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return code_from_errno(errno, Op::write);
        if (n == 0) return 101;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

void exit_process(int status) { _exit(status); }

// ---- Files ------------------------------------------------------------------------------------

namespace {

// `seen`, when given, receives the status of the opened file. `which_missing` tells a
// missing file (2) from a missing directory (3), at the cost of a status call; the probe,
// for which every failure only means absent, goes without.
int open_checked(std::string_view name, int flags, Handle& file, bool for_writing,
                 struct stat* seen = nullptr, bool which_missing = true) {
    file = no_handle;
    std::string path = native(name);
    int fd;
    do fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NOCTTY, 0666);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return code_from_errno(errno, Op::open, which_missing ? path : std::string());
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        int err = errno;
        ::close(fd);
        return code_from_errno(err, Op::open);
    }
    // A directory opens for reading on POSIX; as a file it is refused. Read-only is honoured
    // for root too, as DOS honours it: open() would succeed, so the owner-write bit is tested.
    if (S_ISDIR(st.st_mode) || (for_writing && is_read_only(st))) {
        ::close(fd);
        return 5;
    }
    if (seen) *seen = st;
    file = fd;
    return 0;
}

}  // namespace

int open_read(std::string_view name, Handle& file) {
    return open_checked(name, O_RDONLY, file, false);
}

int open_create(std::string_view name, Handle& file) {
    // A new file is created exclusively: it needs no tests, and a failure leaves nothing.
    file = no_handle;
    std::string path = native(name);
    int fd;
    do fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
    while (fd < 0 && errno == EINTR);
    if (fd >= 0) {
        file = fd;
        return 0;
    }
    if (errno != EEXIST) return code_from_errno(errno, Op::open, path);
    // Emptied only after the read-only test, so that a read-only file keeps its content. The
    // status read for that test decides the emptying: a second status call that failed
    // would leave the tail of an old, longer file behind the new text.
    struct stat st;
    int code = open_checked(name, O_WRONLY | O_CREAT, file, true, &st);
    if (code != 0) return code;
    if (S_ISREG(st.st_mode) && st.st_size > 0 && ::ftruncate(as_fd(file), 0) != 0) {
        int err = errno;
        close(file);
        file = no_handle;
        return code_from_errno(err, Op::write);
    }
    return 0;
}

int open_update(std::string_view name, Handle& file) {
    return open_checked(name, O_RDWR, file, true);
}

namespace {

// A last-write time in local time, packed as DOS packs it; 0 outside 1980 to 2107.
std::uint32_t packed_stamp(time_t when) {
    struct tm local;
    if (!localtime_r(&when, &local)) return 0;
    int year = local.tm_year + 1900;
    if (year < 1980 || year > 2107) return 0;
    std::uint32_t date = static_cast<std::uint32_t>(((year - 1980) << 9) | ((local.tm_mon + 1) << 5) |
                                                    local.tm_mday);
    std::uint32_t time_word = static_cast<std::uint32_t>((local.tm_hour << 11) |
                                                         (local.tm_min << 5) | (local.tm_sec / 2));
    return date << 16 | time_word;
}

}  // namespace

int open_probe(std::string_view name, Handle& file, std::uint32_t& stamp) {
    stamp = 0;
    struct stat st;
    int code = open_checked(name, O_RDWR | O_NONBLOCK, file, true, &st, false);
    if (code != 0) return code;
    if (!S_ISREG(st.st_mode)) {
        close(file);
        file = no_handle;
        return 5;
    }
    // The status of the open serves for the stamp: no second status call.
    stamp = packed_stamp(st.st_mtim.tv_sec);
    return 0;
}

int read(Handle file, char* into, std::size_t size, std::size_t& got) {
    got = 0;
    ssize_t n;
    do n = ::read(as_fd(file), into, size);
    while (n < 0 && errno == EINTR);
    if (n < 0) return code_from_errno(errno, Op::read);
    got = static_cast<std::size_t>(n);
    return 0;
}

int write(Handle file, const char* from, std::size_t size) {
    while (size > 0) {
        ssize_t n = ::write(as_fd(file), from, size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return code_from_errno(errno, Op::write);
        if (n == 0) return 101;
        from += n;
        size -= static_cast<std::size_t>(n);
    }
    return 0;
}

int file_size(Handle file, std::uint64_t& size) {
    struct stat st;
    if (::fstat(as_fd(file), &st) != 0) return code_from_errno(errno, Op::other);
    size = static_cast<std::uint64_t>(st.st_size);
    return 0;
}

int read_at(Handle file, std::uint64_t offset, char* into, std::size_t size, std::size_t& got) {
    got = 0;
    while (got < size) {
        ssize_t n = ::pread(as_fd(file), into + got, size - got, static_cast<off_t>(offset + got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return code_from_errno(errno, Op::read);
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    return 0;
}

int truncate(Handle file, std::uint64_t size) {
    if (::ftruncate(as_fd(file), static_cast<off_t>(size)) != 0)
        return code_from_errno(errno, Op::write);
    if (::lseek(as_fd(file), static_cast<off_t>(size), SEEK_SET) < 0)
        return code_from_errno(errno, Op::other);
    return 0;
}

int seek_end(Handle file) {
    if (::lseek(as_fd(file), 0, SEEK_END) < 0) return code_from_errno(errno, Op::other);
    return 0;
}

int sync(Handle file) {
    if (::fsync(as_fd(file)) != 0) return code_from_errno(errno, Op::write);
    return 0;
}

int close(Handle file) {
    // The descriptor is released even when close reports an error; never retried.
    if (::close(as_fd(file)) != 0 && errno != EINTR) return code_from_errno(errno, Op::write);
    return 0;
}

int erase(std::string_view name) {
    std::string path = native(name);
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return code_from_errno(errno, Op::other, path);
    if (S_ISDIR(st.st_mode) || is_read_only(st)) return 5;
    if (::unlink(path.c_str()) != 0) return code_from_errno(errno, Op::other, path);
    return 0;
}

int replace(std::string_view from, std::string_view to) {
    std::string source = native(from);
    std::string target = native(to);
    struct stat st;
    if (::lstat(source.c_str(), &st) != 0) return code_from_errno(errno, Op::other, source);
    // The old file is tested first: read-only is honoured for root too, and rename() would
    // put a file in the place of an empty directory.
    if (::lstat(target.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode) || is_read_only(st)) return 5;
    } else if (errno != ENOENT) {
        return code_from_errno(errno, Op::other, target);
    }
    if (::renameat(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str()) != 0)
        return code_from_errno(errno, Op::other, target);
    return 0;
}

int erase_open(Handle file, std::string_view name) {
    std::string path = native(name);
    struct stat own;
    struct stat named;
    if (::fstat(as_fd(file), &own) != 0) return code_from_errno(errno, Op::other);
    if (::lstat(path.c_str(), &named) != 0) return code_from_errno(errno, Op::other, path);
    // Another run's file under the name stays; only this run's own file goes.
    if (!same_file(named, own)) return 0;
    if (is_read_only(named)) return 5;
    if (::unlink(path.c_str()) != 0) return code_from_errno(errno, Op::other, path);
    return 0;
}

int lock_run(Handle file, std::string_view name, bool& stale) {
    stale = false;
    // A flock lock belongs to the open file and goes with its last descriptor: a duplicate
    // that is never closed keeps it past the close of the list, to the end of the process.
    int keeper = ::fcntl(as_fd(file), F_DUPFD_CLOEXEC, 0);
    if (keeper < 0) return code_from_errno(errno, Op::open);
    int result;
    do result = ::flock(keeper, LOCK_EX | LOCK_NB);
    while (result != 0 && errno == EINTR);
    if (result != 0) {
        int err = errno;
        ::close(keeper);
        if (err == EWOULDBLOCK) return 5;
        // A file system that cannot lock at all: the run goes on without the lock.
        if (err == ENOLCK || err == EOPNOTSUPP || err == ENOSYS || err == EINVAL) return 0;
        return code_from_errno(err, Op::other);
    }
    // A run that has just replaced the list put a new file under the name: the lock taken
    // is on the old one, which no later run opens.
    struct stat own;
    struct stat named;
    int err = 0;
    if (::fstat(keeper, &own) != 0)
        err = errno;
    else if (::stat(native(name).c_str(), &named) != 0)
        err = errno;
    else
        stale = !same_file(own, named);
    // Gone from its name since it opened: opened again, which finds what is there now.
    if (err == ENOENT) {
        stale = true;
        err = 0;
    }
    if (err != 0 || stale) ::close(keeper);
    return err == 0 ? 0 : code_from_errno(err, Op::other);
}

int sync_directory(std::string_view name) {
    std::string directory = parent_of(native(name));
    int fd;
    // Retried like every other open: a Ctrl-C between writing and renaming is no I/O error.
    do fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return code_from_errno(errno, Op::open, directory);
    // A file system that cannot flush a directory (EINVAL) has nothing more to put on disk.
    int code = ::fsync(fd) != 0 && errno != EINVAL ? code_from_errno(errno, Op::write) : 0;
    ::close(fd);
    return code;
}

// ---- Clock ----------------------------------------------------------------------------------------

Date today() {
    // The batch asks for the date twice per block: the conversion to local time runs once
    // per second of the clock, not once per question.
    static time_t asked = -1;
    static Date date{};
    time_t now = ::time(nullptr);
    if (now != asked) {
        struct tm local;
        localtime_r(&now, &local);
        date = {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
        asked = now;
    }
    return date;
}

std::uint64_t clock_ms() {
    // The coarse clock is read without entering the kernel and moves in steps of the
    // scheduler's tick, which is fine enough for waits of tens of milliseconds.
#ifdef CLOCK_MONOTONIC_COARSE
    constexpr clockid_t clock = CLOCK_MONOTONIC_COARSE;
#else
    constexpr clockid_t clock = CLOCK_MONOTONIC;
#endif
    struct timespec now;
    if (::clock_gettime(clock, &now) != 0) return 0;
    return static_cast<std::uint64_t>(now.tv_sec) * 1000u + static_cast<std::uint64_t>(now.tv_nsec) / 1000000u;
}

// ---- Directory search ------------------------------------------------------------------------

namespace {

char fold(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool has_wildcard(std::string_view pattern) {
    return pattern.find_first_of("*?") != std::string_view::npos;
}

// "*" any run, "?" one character, letters without regard to case; "*.*" every name.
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

// The attributes that a search tests, or false when the entry is no file and no directory.
bool entry_attributes(const struct stat& st, std::string_view name, std::uint8_t& attributes) {
    attributes = 0;
    if (S_ISDIR(st.st_mode))
        attributes |= attribute::directory;
    else if (!S_ISREG(st.st_mode))
        return false;
    if (!name.empty() && name[0] == '.') attributes |= attribute::hidden;
    if (is_read_only(st)) attributes |= attribute::read_only;
    return true;
}

bool mask_admits(std::uint8_t attributes, std::uint8_t mask) {
    constexpr std::uint8_t exclusive = attribute::hidden | attribute::system | attribute::directory;
    return (attributes & exclusive & ~mask) == 0;
}

std::string native_directory(const std::string& directory) {
    if (directory.empty()) return ".";
    return native(directory);
}

// A listing read with getdents64 into a buffer of its own: one call per 32 KiB of entries,
// where opendir would add a status call per directory and fdopendir three calls.
struct Listing {
    int fd = -1;
    std::size_t pos = 0;
    std::size_t len = 0;
    bool end = false;
    alignas(8) char entries[32768];
};

int open_listing(Search& search) {
    std::string path = native_directory(search.directory);
    int fd;
    // Retried like every other open: a Ctrl-C must not make a directory look empty.
    do fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return errno == ENOENT || errno == ENOTDIR ? 3 : code_from_errno(errno, Op::open);
    std::unique_ptr<Listing> listing = std::make_unique_for_overwrite<Listing>();
    listing->fd = fd;
    search.stream = reinterpret_cast<std::intptr_t>(listing.release());
    search.directory_handle = fd;
    return 0;
}

// The next entry of the listing; nullptr at its end or after a read error (`code` set).
const struct dirent64* next_entry(Listing& listing, int& code) {
    if (listing.pos >= listing.len) {
        if (listing.end) return nullptr;
        ssize_t n;
        do n = ::getdents64(listing.fd, listing.entries, sizeof listing.entries);
        while (n < 0 && errno == EINTR);
        if (n <= 0) {
            listing.end = true;
            if (n < 0) code = code_from_errno(errno, Op::read);
            return nullptr;
        }
        listing.pos = 0;
        listing.len = static_cast<std::size_t>(n);
    }
    const auto* entry = reinterpret_cast<const struct dirent64*>(listing.entries + listing.pos);
    listing.pos += entry->d_reclen;
    return entry;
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
    // A name without wildcards is looked up by its name first; the directory is read only
    // when that name is not there as written (another letter case may be).
    if (!has_wildcard(search.pattern)) {
        std::string path = native(search.directory);
        if (!path.empty() && path.back() != '/') path += '/';
        path += search.pattern;
        struct stat st;
        std::uint8_t attributes;
        if (::stat(path.c_str(), &st) == 0) {
            if (entry_attributes(st, search.pattern, attributes) && mask_admits(attributes, mask)) {
                search.exact_hit = true;
                entry.name = search.pattern;
                entry.attributes = attributes;
                return 0;
            }
        } else if (errno == ENOTDIR) {
            return 3;
        }
    }
    int code = open_listing(search);
    if (code != 0) return code;
    code = find_next(search, entry);
    return code == 18 ? 2 : code;
}

int find_next(Search& search, Entry& entry) {
    if (search.stream == 0) {
        if (!search.exact_hit) return 18;
        int code = open_listing(search);
        if (code != 0) return 18;
    }
    Listing& listing = *reinterpret_cast<Listing*>(search.stream);
    for (;;) {
        int code = 0;
        const struct dirent64* found = next_entry(listing, code);
        if (!found) return code == 0 ? 18 : code;
        std::string_view name = found->d_name;
        if (!name_matches(search.pattern, name)) continue;
        if (search.exact_hit && name == search.pattern) continue;  // already returned
        struct stat st;
        if (found->d_type == DT_REG) {
            // Only the read-only bit would need a status call; the remover makes its own.
            std::memset(&st, 0, sizeof st);
            st.st_mode = S_IFREG | S_IWUSR;
        } else if (::fstatat(search.directory_handle, found->d_name, &st, 0) != 0) {
            continue;  // vanished, or a dangling link
        }
        std::uint8_t attributes;
        if (!entry_attributes(st, name, attributes) || !mask_admits(attributes, search.mask)) continue;
        entry.name.assign(name);
        entry.attributes = attributes;
        return 0;
    }
}

int remove_found(Search& search, const Entry& entry) {
    if (search.directory_handle == no_handle) {
        int code = open_listing(search);
        if (code != 0) return code;
    }
    // A link is removed itself, whatever its target; a read-only file stays, also for root.
    return erase_at(search.directory_handle, entry.name);
}

void find_close(Search& search) {
    if (search.stream != 0) {
        std::unique_ptr<Listing> listing(reinterpret_cast<Listing*>(search.stream));
        ::close(listing->fd);
    }
    search.stream = 0;
    search.directory_handle = no_handle;
}

// ---- The night runner --------------------------------------------------------------------------

std::string environment_value(std::string_view name, bool& present) {
    const char* value = ::getenv(std::string(name).c_str());
    present = value != nullptr;
    return value ? value : "";
}

std::string native_name(std::string_view name) { return native(name); }

bool same_entry_name(std::string_view a, std::string_view b) { return a == b; }

std::string own_program_path() {
    char path[4096];
    ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return std::string();
    return std::string(path, static_cast<std::size_t>(n));
}

std::string absolute_path(std::string_view name) {
    if (!name.empty() && name[0] == '/') return std::string(name);
    char here[4096];
    if (!::getcwd(here, sizeof here)) return std::string(name);
    std::string path = here;
    if (name.empty() || name == ".") return path;
    if (path.back() != '/') path += '/';
    return path + std::string(name);
}

char path_list_separator() { return ':'; }

char directory_separator() { return '/'; }

std::string_view log_line_end() { return "\n"; }

std::string_view program_suffix() { return ""; }

bool output_is_journal() {
    const char* stream = ::getenv("JOURNAL_STREAM");
    struct stat st;
    if (!stream || ::fstat(STDOUT_FILENO, &st) != 0) return false;
    std::string expected = std::to_string(static_cast<unsigned long long>(st.st_dev)) + ":" +
                           std::to_string(static_cast<unsigned long long>(st.st_ino));
    return expected == stream;
}

bool is_directory(std::string_view name) { return directory_exists(std::string(name)); }

int change_directory(std::string_view name) {
    std::string path(name);
    if (::chdir(path.c_str()) != 0) return code_from_errno(errno, Op::other, path);
    return 0;
}

bool is_program_file(std::string_view name) {
    std::string path(name);
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

int make_directory(std::string_view name) {
    std::string path(name);
    if (::mkdir(path.c_str(), 0777) != 0) return code_from_errno(errno, Op::other, path);
    return 0;
}

int remove_directory(std::string_view name) {
    std::string path(name);
    if (::rmdir(path.c_str()) != 0) return code_from_errno(errno, Op::other, path);
    return 0;
}

int list_files(std::string_view directory, std::vector<std::string>& names) {
    names.clear();
    std::string path(directory);
    int fd;
    do fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return errno == ENOENT || errno == ENOTDIR ? 3 : code_from_errno(errno, Op::open);
    return posix::read_names(fd, names, true);
}

int last_write_seconds(std::string_view name, std::int64_t& seconds) {
    std::string path(name);
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return code_from_errno(errno, Op::other, path);
    seconds = static_cast<std::int64_t>(st.st_mtim.tv_sec);
    return 0;
}

int size_of(std::string_view name, std::uint64_t& size) {
    std::string path(name);
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return code_from_errno(errno, Op::other, path);
    size = static_cast<std::uint64_t>(st.st_size);
    return 0;
}

int make_scratch_directory(std::string& path) {
    const char* base = ::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/mailnight.XXXXXX";
    if (!::mkdtemp(pattern.data())) return code_from_errno(errno, Op::other, pattern);
    path = pattern;
    return 0;
}

std::string unsafe_settings_file(std::string_view name, int& code) {
    std::string path(name);
    struct stat st;
    code = 0;
    if (::stat(path.c_str(), &st) != 0) {
        code = code_from_errno(errno, Op::other, path);
        return std::string();
    }
    if (st.st_mode & (S_IWGRP | S_IWOTH)) return "writable by others than its owner";
    if (st.st_uid != ::geteuid() && st.st_uid != 0) return "owned by another user";
    return std::string();
}

namespace {

std::string name_of_account(uid_t uid) {
    struct passwd entry;
    struct passwd* found = nullptr;
    char buffer[4096];
    if (::getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr) return found->pw_name;
    return "uid " + std::to_string(static_cast<unsigned long>(uid));
}

}  // namespace

std::string account_name() { return name_of_account(::geteuid()); }

std::string owner_name(std::string_view name) {
    struct stat st;
    if (::stat(native(name).c_str(), &st) != 0) return std::string();
    return name_of_account(st.st_uid);
}

bool superuser() { return ::geteuid() == 0; }

int keep_from_others(Handle file) {
    struct stat st;
    if (::fstat(as_fd(file), &st) != 0) return code_from_errno(errno, Op::other);
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) == 0) return 0;
    if (::fchmod(as_fd(file), st.st_mode & 07777 & ~static_cast<mode_t>(S_IWGRP | S_IWOTH)) != 0)
        return code_from_errno(errno, Op::other);
    return 0;
}

std::string inherited_directory_name(std::size_t n) {
    static const bool shown = ::access("/proc/self/fd", X_OK) == 0;
    return shown && n < handed_directories ? "/proc/self/fd/" + std::to_string(3 + n) : std::string();
}

int open_night_lock(std::string_view name, Handle& file) { return open_checked(name, O_RDWR | O_CREAT, file, true); }

std::int64_t now_seconds() { return static_cast<std::int64_t>(::time(nullptr)); }

LocalTime local_time(std::int64_t seconds) {
    time_t when = static_cast<time_t>(seconds);
    struct tm local;
    std::memset(&local, 0, sizeof local);
    localtime_r(&when, &local);
    return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
            static_cast<int>(local.tm_gmtoff / 60)};
}

bool stop_requested() { return break_mark != 0 || termination_mark != 0; }

std::string stop_name() {
    if (termination_mark == SIGHUP) return "SIGHUP";
    if (termination_mark != 0) return "SIGTERM";
    if (break_mark != 0) return "SIGINT";
    return std::string();
}

void exit_stopped() {
    if (termination_mark == 0 && break_mark != 0) termination_mark = SIGINT;
    exit_terminated();
}

namespace {

// The child's environment: the runner's own, with `added` entries replacing those of the
// same name.
std::vector<std::string> child_environment(const std::vector<std::string>& added) {
    std::vector<std::string> entries;
    for (char** entry = environ; *entry; ++entry) {
        std::string_view text = *entry;
        std::string_view name = text.substr(0, text.find('='));
        bool replaced = false;
        for (const std::string& add : added)
            if (std::string_view(add).substr(0, add.find('=')) == name) replaced = true;
        if (!replaced) entries.emplace_back(text);
    }
    for (const std::string& add : added) entries.push_back(add);
    return entries;
}

void sleep_ms(int ms) {
    struct timespec pause = {ms / 1000, (ms % 1000) * 1000000L};
    ::nanosleep(&pause, nullptr);
}

// Collects the child's status once it has ended; `wait` blocks until it has.
void reap(Child& child, bool wait) {
    if (child.exited) return;
    int status = 0;
    pid_t pid;
    do pid = ::waitpid(static_cast<pid_t>(child.process), &status, wait ? 0 : WNOHANG);
    while (pid < 0 && errno == EINTR && wait);
    if (pid == static_cast<pid_t>(child.process)) {
        child.exited = true;
        child.status = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : 1;
    } else if (pid < 0 && errno == ECHILD) {
        child.exited = true;
        child.status = 1;
    }
}

}  // namespace

int start_child(const ChildCommand& command, Child& child) {
    child = Child{};
    if (command.words.empty()) return 2;
    std::vector<std::string> environment = child_environment(command.environment);
    std::vector<char*> argv;
    for (const std::string& word : command.words) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);

    int output[2];
    int failure[2];  // the child reports a failed exec through it; it closes on success
    if (::pipe2(output, O_CLOEXEC) != 0) return code_from_errno(errno, Op::open);
    if (::pipe2(failure, O_CLOEXEC) != 0) {
        int err = errno;
        ::close(output[0]);
        ::close(output[1]);
        return code_from_errno(err, Op::open);
    }
    [[maybe_unused]] const pid_t runner = ::getpid();
    pid_t pid = ::fork();
    if (pid < 0) {
        int err = errno;
        for (int fd : {output[0], output[1], failure[0], failure[1]}) ::close(fd);
        return code_from_errno(err, Op::other);
    }
    if (pid == 0) {
        // In the child only calls that are safe after fork. Every descriptor of the runner is
        // close-on-exec; the three standard ones are set anew.
        ::setpgid(0, 0);
#ifdef __linux__
        // A runner killed outright (SIGKILL) cannot end the group: the child it started goes
        // with it, rather than running on unwatched.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != runner) ::_exit(127);  // the runner died before the request
#endif
        int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        // A free descriptor 0 is taken by the open itself, and dup2 onto itself would leave it
        // close-on-exec.
        if (null == STDIN_FILENO) ::fcntl(null, F_SETFD, 0);
        else if (null > 0) ::dup2(null, STDIN_FILENO);
        ::dup2(output[1], STDOUT_FILENO);
        ::dup2(output[1], STDERR_FILENO);
        // The handed directories become descriptors 3, 4, ...: all first above that range,
        // so that none overwrites another or the pipe of a failed exec on its way down.
        // Once a copy fails, nothing is moved down: the pipe's own end is still where it was
        // and reports the failure.
        const int handed = static_cast<int>(std::min(command.directories.size(), handed_directories));
        int err = 0;
        int report = handed > 0 ? ::fcntl(failure[1], F_DUPFD_CLOEXEC, 3 + handed) : failure[1];
        if (report < 0) {
            report = failure[1];
            err = EMFILE;
        }
        int above[handed_directories];
        for (int i = 0; err == 0 && i < handed; ++i) {
            above[i] = ::fcntl(static_cast<int>(command.directories[static_cast<std::size_t>(i)]), F_DUPFD_CLOEXEC,
                               3 + handed);
            if (above[i] < 0) err = EMFILE;
        }
        for (int i = 0; err == 0 && i < handed; ++i)
            if (::dup2(above[i], 3 + i) < 0) err = EMFILE;
        ::signal(SIGPIPE, SIG_DFL);
        ::signal(SIGINT, SIG_DFL);
        ::signal(SIGTERM, SIG_DFL);
        ::signal(SIGHUP, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        if (err == 0 && !command.directory.empty() && ::chdir(command.directory.c_str()) != 0) err = errno;
        if (err == 0) {
            ::execve(argv[0], argv.data(), envp.data());
            err = errno;
        }
        ssize_t ignored = ::write(report, &err, sizeof err);
        (void)ignored;
        ::_exit(127);
    }
    // Set on both sides, so that the group exists whichever runs first.
    ::setpgid(pid, pid);
    ::close(output[1]);
    ::close(failure[1]);
    int err = 0;
    ssize_t got;
    do got = ::read(failure[0], &err, sizeof err);
    while (got < 0 && errno == EINTR);
    ::close(failure[0]);
    child.process = pid;
    child.group = pid;
    child.output = output[0];
    if (got == static_cast<ssize_t>(sizeof err)) {
        reap(child, true);
        ::close(output[0]);
        child = Child{};
        return code_from_errno(err, Op::open, command.words[0]);
    }
    return 0;
}

int read_child(Child& child, int wait_ms, std::string& bytes) {
    if (!child.drained) {
        struct pollfd ready = {as_fd(child.output), POLLIN, 0};
        int n = ::poll(&ready, 1, child.exited ? 0 : wait_ms);
        if (n < 0 && errno != EINTR) return code_from_errno(errno, Op::read);
        if (n > 0) {
            char chunk[4096];
            ssize_t got = ::read(as_fd(child.output), chunk, sizeof chunk);
            if (got > 0)
                bytes.append(chunk, static_cast<std::size_t>(got));
            else if (got == 0 || errno != EINTR)
                child.drained = true;
        } else if (n == 0 && child.exited) {
            // The child has ended and nothing more is waiting: what still holds the pipe is a
            // process it left behind.
            child.drained = true;
        }
    } else if (!child.exited) {
        sleep_ms(wait_ms < 20 ? wait_ms : 20);
    }
    reap(child, false);
    return 0;
}

void end_child_group(Child& child) {
    if (child.process == 0) return;
    pid_t group = static_cast<pid_t>(child.group);
    ::kill(-group, SIGTERM);
    // The group lingers while any member lives; a member that ignores SIGTERM is killed.
    for (int waited = 0; waited < 5000; waited += 20) {
        reap(child, false);
        if (child.exited && ::kill(-group, 0) != 0) break;
        sleep_ms(20);
    }
    ::kill(-group, SIGKILL);
    reap(child, true);
}

void close_child(Child& child) {
    if (child.output != no_handle) ::close(as_fd(child.output));
    if (child.process != 0 && !child.exited) reap(child, true);
    child.output = no_handle;
    child.process = 0;
}

}  // namespace host
