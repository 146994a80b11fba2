// SPDX-License-Identifier: MIT
// platform/posix_dirs.cpp -- file identity and the directories reached by handle, on POSIX:
// every entry is reached relative to a directory descriptor (the *at calls), never
// following a final link.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/host.h"
#include "platform/posix_host.h"

namespace host {
namespace {

using posix::as_fd;
using posix::code_from_errno;
using posix::is_read_only;
using posix::Op;

constexpr int directory_flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// A plain entry name: no separator, not "." or "..", not empty, no NUL.
bool plain_name(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

std::uint8_t kind_of(const struct stat& st) {
    if (S_ISREG(st.st_mode)) return file_kind::regular;
    if (S_ISDIR(st.st_mode)) return file_kind::directory;
    if (S_ISLNK(st.st_mode)) return file_kind::link;
    return file_kind::other;
}

void fill(const struct stat& st, FileIdentity& identity) {
    identity.volume = static_cast<std::uint64_t>(st.st_dev);
    identity.index = static_cast<std::uint64_t>(st.st_ino);
    identity.size = static_cast<std::uint64_t>(st.st_size);
    identity.modified = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
    identity.kind = kind_of(st);
}

// The code of a failed open of a directory: a final link (O_NOFOLLOW reports it as ELOOP,
// or with O_DIRECTORY as ENOTDIR) is refused with 5.
int open_failure(int err, int parent, const std::string& name) {
    struct stat st;
    if ((err == ELOOP || err == ENOTDIR) && ::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(st.st_mode))
        return 5;
    if (err == ENOENT) return parent == AT_FDCWD ? code_from_errno(err, Op::open, name) : 2;
    return code_from_errno(err, Op::open);
}

int open_directory_in(int parent, const std::string& name, Handle& dir) {
    int fd;
    do fd = ::openat(parent, name.c_str(), directory_flags);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return open_failure(errno, parent, name);
    dir = fd;
    return 0;
}

}  // namespace

int identity_of(std::string_view path, FileIdentity& identity) {
    std::string name(path);
    struct stat st;
    if (::lstat(name.c_str(), &st) != 0) return code_from_errno(errno, Op::other, name);
    fill(st, identity);
    return 0;
}

int identity_of_handle(Handle file, FileIdentity& identity) {
    struct stat st;
    if (::fstat(as_fd(file), &st) != 0) return code_from_errno(errno, Op::other);
    fill(st, identity);
    return 0;
}

int open_directory(std::string_view path, Handle& dir) {
    std::string name(path);
    // "dir/" would make the system follow a final link to a directory.
    while (name.size() > 1 && name.back() == '/') name.pop_back();
    if (name.empty()) return 3;
    return open_directory_in(AT_FDCWD, name, dir);
}

int open_directory_at(Handle parent, std::string_view name, Handle& dir) {
    if (!plain_name(name)) return 3;
    return open_directory_in(as_fd(parent), std::string(name), dir);
}

int make_directory_at(Handle parent, std::string_view name) {
    if (!plain_name(name)) return 3;
    if (::mkdirat(as_fd(parent), std::string(name).c_str(), 0777) != 0) return code_from_errno(errno, Op::other);
    return 0;
}

int identity_at(Handle dir, std::string_view name, FileIdentity& identity) {
    if (!plain_name(name)) return 3;
    struct stat st;
    if (::fstatat(as_fd(dir), std::string(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return code_from_errno(errno, Op::other);
    fill(st, identity);
    return 0;
}

int rename_at_no_replace(Handle from_dir, std::string_view from, Handle to_dir, std::string_view to) {
    if (!plain_name(from) || !plain_name(to)) return 3;
    std::string source(from);
    std::string target(to);
    int source_dir = as_fd(from_dir);
    int target_dir = as_fd(to_dir);
    if (::renameat2(source_dir, source.c_str(), target_dir, target.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return code_from_errno(errno, Op::other);
    // linkat without AT_SYMLINK_FOLLOW gives a link a second name as a link.
    if (::linkat(source_dir, source.c_str(), target_dir, target.c_str(), 0) != 0) return code_from_errno(errno, Op::other);
    if (::unlinkat(source_dir, source.c_str(), 0) != 0) return code_from_errno(errno, Op::other);
    return 0;
}

int list_at(Handle dir, std::vector<std::string>& names) {
    names.clear();
    // The listing takes a descriptor of its own and closes it; the copy shares the position
    // of the caller's, so the listing starts from the beginning.
    int fd = ::fcntl(as_fd(dir), F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return code_from_errno(errno, Op::open);
    int code = posix::read_names(fd, names, false);
    std::sort(names.begin(), names.end());
    return code;
}

int erase_at(Handle dir, std::string_view name) {
    if (!plain_name(name)) return 3;
    std::string entry(name);
    struct stat st;
    // Read-only is honoured for root too, as DOS honours it: unlinkat would succeed.
    if (::fstatat(as_fd(dir), entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return code_from_errno(errno, Op::other);
    if (S_ISDIR(st.st_mode) || is_read_only(st)) return 5;
    if (::unlinkat(as_fd(dir), entry.c_str(), 0) != 0) return code_from_errno(errno, Op::other);
    return 0;
}

int remove_directory_at(Handle dir, std::string_view name) {
    if (!plain_name(name)) return 3;
    std::string entry(name);
    if (::unlinkat(as_fd(dir), entry.c_str(), AT_REMOVEDIR) == 0) return 0;
    int err = errno;
    struct stat st;
    if (err == ENOTDIR && ::fstatat(as_fd(dir), entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
        return 5;
    return code_from_errno(err, Op::other);
}

int close_directory(Handle dir) {
    // The descriptor is released even when close reports an error; it is never closed twice.
    if (::close(as_fd(dir)) != 0 && errno != EINTR) return code_from_errno(errno, Op::other);
    return 0;
}

}  // namespace host
