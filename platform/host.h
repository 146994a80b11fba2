// SPDX-License-Identifier: MIT
// platform/host.h -- the host services the tools are written against: a DOS-like file
// system (drive letters, both separators, attribute-masked directory searches, read-only
// honoured for everyone), the console, the command tail, the clock and Ctrl-Break.
// One source per host implements it (posix.cpp, win32.cpp), chosen by the build.
//
// Every procedure that can fail returns a DOS error code, 0 on success, and keeps no error
// state of its own: 2 file not found, 3 path not found, 4 too many open files, 5 access
// denied, 6 invalid handle, 17 not the same device, 18 no more files (searches only),
// 101 disk full or short write, 150 write-protected, 152 not ready, 160 write fault,
// 161 read fault, 162 anything else.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace host {

// An open file. Opaque: the host's own descriptor or handle, never interpreted elsewhere.
using Handle = std::intptr_t;
constexpr Handle no_handle = -1;

// ---- Process ----------------------------------------------------------------------------

// Puts the standard streams in binary mode and starts the Ctrl-Break watch. Call first.
// A write to a pipe whose reader has gone fails like any other write; it never ends the process.
void start();

// The command line after the program name, as one text. POSIX: the arguments joined by one
// blank each, nothing quoted or added. Windows: the raw text after the program name and the
// blanks and tabs that separate it (a program name in double quotes may hold blanks).
std::string command_tail(int argc, char** argv);

// True when the whole command tail asks a program for its usage: "--help", and on Windows
// also "/?". Any other tail ("--HELP", "-h", "--help " with a blank after it) is the tool's.
bool asks_for_usage(std::string_view tail);

// How an operator reads the manual page `name` of `section` here: POSIX "man SECTION NAME";
// Windows the help text NAME.txt beside the programs.
std::string manual_reference(std::string_view name, int section);

// True once Ctrl-Break or Ctrl-C (SIGINT) has been pressed. The watch only marks.
bool break_pressed();

// Also watches for the system's requests to end the run: POSIX SIGTERM and SIGHUP, Windows
// the console's close, logoff and shutdown events. Call after start(), in a tool that tidies
// its files before it ends; without it those requests end the process at once.
void watch_termination();
// True once the system has asked the run to end. The watch only marks.
bool termination_requested();
// Ends the process as the system asked, once the run has tidied its files: POSIX restores the
// signal's default action and raises it again, so that the parent sees a death by that
// signal; Windows ends with STATUS_CONTROL_C_EXIT and releases the waiting event handler.
[[noreturn]] void exit_terminated();

// Throws away typed-ahead input when the standard input is a terminal; otherwise nothing.
void discard_pending_input();

// The console: the standard error stream, written at once, bytes as given. Errors ignored.
void console_write(std::string_view bytes);

// The standard output, written at once, bytes as given.
int output_write(std::string_view bytes);

[[noreturn]] void exit_process(int status);

// ---- Files --------------------------------------------------------------------------------
// Names are DOS names: "\" and "/" separate components; on POSIX a leading drive ("X:") is
// dropped, "X:\p" meaning "/p" and "X:p" meaning "p". Windows reads the bytes of a name in
// the ANSI code page and reaches it also where its full path passes 260 characters. Opening a
// directory fails with 5; a read-only file (POSIX: owner-write bit clear) is never opened for
// writing, also for root.

int open_read(std::string_view name, Handle& file);    // existing file, read access only
int open_create(std::string_view name, Handle& file);  // creates, or empties, for writing
int open_update(std::string_view name, Handle& file);  // existing file, read and write
// The watcher's probe: read and write access, all sharing allowed, never blocks, never
// becomes a controlling terminal. Anything but a regular file fails. On success `stamp` is
// the file's last-write time in local time as a DOS packed value, date word << 16 | time
// word, seconds halved; 0 when the time cannot be read or lies outside 1980 to 2107.
int open_probe(std::string_view name, Handle& file, std::uint32_t& stamp);

// Reads up to `size` bytes at the current position; `got` 0 means the end of the file.
int read(Handle file, char* into, std::size_t size, std::size_t& got);
// Writes all of `size` bytes at the current position, or fails (a short write is 101).
int write(Handle file, const char* from, std::size_t size);
int file_size(Handle file, std::uint64_t& size);
int read_at(Handle file, std::uint64_t offset, char* into, std::size_t size, std::size_t& got);
int truncate(Handle file, std::uint64_t size);  // also moves the position to `size`
int seek_end(Handle file);
int sync(Handle file);                          // the file's data on stable storage
int close(Handle file);                         // releases the handle even when it fails

int erase(std::string_view name);                         // missing 2, read-only 5
int sync_directory(std::string_view name);                // the directory that holds `name`

// Puts the file `from` in the place of the file `to` in one step, so that `to` names at every
// instant the old file or the new one (POSIX renameat onto the name; Windows a rename with
// POSIX semantics, or where the system has none a replacing, write-through move, before which
// the run's lock on `to` is let go: such a move cannot replace a file still open). A read-only
// `to` (also for root) or a directory fails with 5 and both stay; a missing `from` is 2. A
// missing `to` is no failure.
int replace(std::string_view from, std::string_view to);

// Removes the file that is open as `file` under `name`, only while `name` still names that
// very file: a name that another run has since taken over is left alone (0). `file` stays
// open. Missing 2, read-only 5.
int erase_open(Handle file, std::string_view name);

// ---- File identity ---------------------------------------------------------------------------
// What tells one file from another that later takes its name. A link (POSIX symlink, Windows
// reparse point) has the identity of the link itself, never of what it points to.
namespace file_kind {
constexpr std::uint8_t regular = 1, directory = 2, link = 3, other = 4;
}  // namespace file_kind
struct FileIdentity {
    std::uint64_t volume = 0;   // POSIX st_dev; Windows the volume serial number
    std::uint64_t index = 0;    // POSIX st_ino; Windows the file index
    std::uint64_t size = 0;
    std::int64_t modified = 0;  // last write: POSIX nanoseconds since 1970; Windows FILETIME ticks
    std::uint8_t kind = 0;      // file_kind
    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};
// One file under both identities: the same volume and index, whatever its size and last
// write have become since.
inline bool same_file(const FileIdentity& a, const FileIdentity& b) { return a.volume == b.volume && a.index == b.index; }
// ---- Runs that overlap ------------------------------------------------------------------
// The run's lock, taken on the list file that `file` has just opened under `name`: advisory
// and exclusive, never waited for, noticed by no reader of the file (POSIX flock; Windows a
// one-byte LockFileEx far past any data), and held until the process ends, also after `file`
// is closed and after the file is replaced under its name (for the one exception see
// replace). 0 when the lock is held, and also when the file system cannot lock at all (the
// run goes on unlocked); 5 when another run holds it. `stale` comes back true when `name` no
// longer names the file locked (a run has just put a new file there): the caller then closes
// `file`, opens the name again and locks anew.
int lock_run(Handle file, std::string_view name, bool& stale);

// ---- Clock ----------------------------------------------------------------------------------

struct Date {
    int year;
    int month;  // 1 to 12
    int day;    // 1 to 31
};
Date today();  // local time

// Milliseconds on a clock that only moves forward, counted from an arbitrary start: coarse
// (a few milliseconds) and cheap to read, for the console's short waits.
std::uint64_t clock_ms();

// ---- Directory search -----------------------------------------------------------------------
// A search looks for entries of one directory whose name matches the pattern's last
// component: "*" any run of characters, "?" one character, "*.*" every name, ASCII letters
// without regard to case. The directory part is used as written. An entry is returned when
// it is a file (a regular file, or a link to one) or a directory, and its hidden, system and
// directory attributes are all in `mask` (read-only and archive never exclude). Devices,
// pipes, sockets and dangling links never match. POSIX: hidden means the name begins with
// ".", system is never set; names are matched as bytes. Windows: the UTF-16 names are matched,
// "?" taking one character (a surrogate pair included).

namespace attribute {
constexpr std::uint8_t read_only = 0x01;
constexpr std::uint8_t hidden = 0x02;
constexpr std::uint8_t system = 0x04;
constexpr std::uint8_t volume = 0x08;
constexpr std::uint8_t directory = 0x10;
constexpr std::uint8_t archive = 0x20;
}  // namespace attribute

struct Entry {
    std::string name;  // the entry's name in its directory (Windows: in the ANSI code page,
                       // "?" for a character it cannot spell)
    std::uint8_t attributes = 0;  // directory, hidden, system (read-only: see remove_found)
};

// The state of one search; owned by the caller, released by find_close.
struct Search {
    std::string directory;        // the pattern's directory part, as written ("" = current)
    std::string pattern;          // the last component
    std::uint8_t mask = 0;
    Handle directory_handle = no_handle;
    std::intptr_t stream = 0;     // host's listing state; 0 when none is open
    bool exact_hit = false;       // the pattern had no wildcard and was found by its name
};

// First matching entry. 2 when nothing matches, 3 when the directory is missing.
int find_first(std::string_view pattern, std::uint8_t mask, Search& search, Entry& entry);
// Next matching entry; 18 when there is none.
int find_next(Search& search, Entry& entry);
// Removes an entry that the search returned, in the searched directory itself, by name
// (Windows: the entry last returned goes by its own UTF-16 name, whatever the code page
// spells): a link is removed, never followed. A read-only file (also for root) fails with 5.
int remove_found(Search& search, const Entry& entry);
void find_close(Search& search);

// ---- The night runner ------------------------------------------------------------------------
// Services that only the night runner uses: its children, its stops, its clock with the UTC
// offset, and the files it keeps beside the installation's. Names are the host's own paths
// here (POSIX "/", Windows either separator), not DOS names: the runner composes them itself.

// The value of the environment variable `name`; `present` tells an empty value from none.
std::string environment_value(std::string_view name, bool& present);

// A DOS name as the host names it: POSIX drops the drive and turns "\" into "/"; Windows
// takes it as written.
std::string native_name(std::string_view name);

// True when `a` and `b` name the same entry of a directory, as the host's file system
// compares names: POSIX byte for byte; Windows as NTFS does, letter case ignored by an ordinal
// comparison of the UTF-16 names (CompareStringOrdinal).
bool same_entry_name(std::string_view a, std::string_view b);

// The full path of the running program itself; "" when the system cannot tell.
std::string own_program_path();
// The full form of `name`, made absolute against the current directory (nothing resolved).
std::string absolute_path(std::string_view name);
// The character that separates the directories of a PATH-like list: POSIX ":", Windows ";".
char path_list_separator();
// The separator of path components as the host writes them: POSIX "/", Windows "\".
char directory_separator();
// The line end of the runner's log: POSIX LF, Windows CR LF.
std::string_view log_line_end();
// The suffix of a program file: POSIX "", Windows ".exe".
std::string_view program_suffix();
// True when the standard output is the journal: JOURNAL_STREAM names its device and inode.
bool output_is_journal();

bool is_directory(std::string_view name);           // a link to a directory counts as one
int change_directory(std::string_view name);
bool is_program_file(std::string_view name);        // a regular file that may be run
int make_directory(std::string_view name);          // 5 when it exists already
int remove_directory(std::string_view name);        // an empty directory only
// The names of the regular files (a link to one included) in `directory`, in no order.
int list_files(std::string_view directory, std::vector<std::string>& names);
// A file's last-write time in seconds since 1970-01-01 UTC.
int last_write_seconds(std::string_view name, std::int64_t& seconds);
// The file's size in bytes; 2 when it is missing.
int size_of(std::string_view name, std::uint64_t& size);
// A new private directory under the system's temporary folder; its full path in `path`.
int make_scratch_directory(std::string& path);
// Why a settings file is unsafe to obey: another account may write it. "" when it is safe.
// POSIX: group- or world-writable, or owned by another user than the effective one and not by
// root. Windows has no such test: always "".
std::string unsafe_settings_file(std::string_view name, int& code);
// The accounts of a night: the name of the account the process runs as, and of the owner of
// the file or directory `name` ("uid N" when the system has no name for it). Windows tells
// neither: "" for both, and superuser() is always false there.
std::string account_name();
std::string owner_name(std::string_view name);
// Takes the right to write the open file `file` from every account but its owner (POSIX: the
// group's and others' write bits cleared); Windows leaves it as it is.
int keep_from_others(Handle file);
// Opens the night's lock file `name` for reading and writing, creating it when missing. Others
// may open it meanwhile (Windows: all sharing), so that only the lock taken on it tells of
// another night; a read-only file (also for root) or one the account may not write is 5.
int open_night_lock(std::string_view name, Handle& file);
// True when the process runs as POSIX's root, whose files an account's installation must not get.
bool superuser();

// ---- File identity and directories reached by handle -------------------------------------
// The identity of a file (FileIdentity above), and the directory operations of the night's
// staging: each reaches its directory by a handle that never follows a link, and each entry
// by a plain name in that directory (no separator, never "." or "..": 3). A link is an entry
// of its own, never followed.

// The identity of what `path` names; a final link is not followed. 2 missing.
int identity_of(std::string_view path, FileIdentity& identity);
// The identity of an open file or directory.
int identity_of_handle(Handle file, FileIdentity& identity);

// A directory reached by a handle that never follows a link (POSIX open with O_DIRECTORY and
// O_NOFOLLOW; Windows a handle opened on the entry itself, a reparse point refused). A link
// where a directory is expected fails with 5; another file that is no directory with 3.
// The components before the last of `path` are the system's to resolve.
int open_directory(std::string_view path, Handle& dir);
int open_directory_at(Handle parent, std::string_view name, Handle& dir);
// A new directory `name` in `parent`: fresh only, anything there (a link too) is 5.
int make_directory_at(Handle parent, std::string_view name);
// The identity of the entry `name` of `dir`; never follows. 2 missing.
int identity_at(Handle dir, std::string_view name, FileIdentity& identity);
// Moves the entry `from` of `from_dir` to `to` in `to_dir` (a link as a link), only while
// `to` does not exist: an existing `to` is 5 and both stay. POSIX: where the file system
// cannot refuse an existing name in the rename itself, a second name and then the removal of
// the first (a kill between the two leaves the file under both names).
int rename_at_no_replace(Handle from_dir, std::string_view from, Handle to_dir, std::string_view to);
// Every entry of `dir` but "." and "..", sorted by bytes (Windows: in the ANSI code page,
// "?" for a character it cannot spell).
int list_at(Handle dir, std::vector<std::string>& names);
// Removes the entry `name` of `dir` that is no directory: a link removed, never followed.
// A read-only file (also for root) or a directory fails with 5; missing 2.
int erase_at(Handle dir, std::string_view name);
// Removes the empty directory `name` of `dir`; a link there is 5, never followed.
int remove_directory_at(Handle dir, std::string_view name);
int close_directory(Handle dir);  // releases the handle even when it fails

struct LocalTime {
    int year, month, day, hour, minute, second;
    int utc_offset_minutes;  // local time minus UTC
};
std::int64_t now_seconds();
LocalTime local_time(std::int64_t seconds);

// A stop of the night: SIGTERM, SIGHUP or SIGINT on POSIX; Ctrl-C, Ctrl-Break, close, logoff
// or shutdown on Windows (after watch_termination). The marks are never lost.
bool stop_requested();
// The stop as the log names it: "SIGTERM", "SIGHUP", "SIGINT"; Windows "Ctrl-C" or
// "a close, logoff or shutdown". "" when there is none.
std::string stop_name();
// Ends the process by the stop that came (POSIX: that signal raised again; Windows
// STATUS_CONTROL_C_EXIT).
[[noreturn]] void exit_stopped();

// A child program: its standard input the null device, its standard output and error one pipe
// the runner reads, in a process group of its own (Windows: a job object), holding no handle of
// the runner but those three. A runner killed outright takes the child with it (Linux) or the
// child's whole job (Windows: the job ends when its last handle closes).
struct ChildCommand {
    std::vector<std::string> words;        // the program's full path first
    std::string directory;                 // its current directory
    std::vector<std::string> environment;  // "NAME=VALUE" entries added or replacing
    // Directories (handles of open_directory) handed to the child open, each reached there by
    // inherited_directory_name, whatever names them by then. Hosts that cannot hand a
    // directory so (Windows) ignore them.
    std::vector<Handle> directories;
};
// The name by which a child reaches the directory `n` (from 0) of its ChildCommand's
// directories: POSIX "/proc/self/fd/<3 + n>" where the system shows its descriptors there,
// for the first handed_directories of them; "" where the host cannot hand the directory so,
// and the caller names it itself.
constexpr std::size_t handed_directories = 64;
std::string inherited_directory_name(std::size_t n);
struct Child {
    std::intptr_t process = 0;  // the host's process id or handle
    std::intptr_t group = 0;    // POSIX the process group, Windows the job object
    Handle output = no_handle;  // the reading end of the pipe
    bool exited = false;        // the process has ended (status known)
    bool drained = false;       // its output is all read
    int status = 0;             // exit status; POSIX a death by signal N is 128 + N
};
// Starts the child; a program that cannot be run is its code (2 missing, 5 not runnable).
int start_child(const ChildCommand& command, Child& child);
// Waits at most `wait_ms` for output or the child's end and appends what came to `bytes`.
// Done when `exited` and `drained` are both set. A process the child left behind that still
// holds the pipe does not keep the read waiting once the child itself has ended.
int read_child(Child& child, int wait_ms, std::string& bytes);
// Ends the child's whole group: POSIX SIGTERM, then SIGKILL to what is left after 5 s;
// Windows the job is terminated. Waits for the child itself.
void end_child_group(Child& child);
void close_child(Child& child);

}  // namespace host
