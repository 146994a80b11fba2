// SPDX-License-Identifier: MIT
// platform/posix_host.h -- what the POSIX sources of the host layer share among themselves:
// the one mapping from errno to the DOS codes and the one reading of a directory. Only platform/'s POSIX sources include it.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

namespace host::posix {

enum class Op { open, read, write, other };

// The descriptor behind the host layer's Handle.
inline int as_fd(std::intptr_t file) { return static_cast<int>(file); }
// Read-only as DOS sees it: a regular file without its owner's write permission (honoured
// for root too, whom unlink would obey).
inline bool is_read_only(const struct stat& st) { return S_ISREG(st.st_mode) && !(st.st_mode & S_IWUSR); }

// ENOENT is 2 or 3 depending on whether the directory of `path` exists (2 when no path is
// given); EIO is a read or a write fault depending on `op`.
int code_from_errno(int err, Op op, const std::string& path = std::string());

// Appends the names of the directory open as `fd`, from its beginning, but "." and "..";
// with `regular_only`, only those of regular files (a link followed). Takes `fd` and closes
// it. 0, or the code of the failed open or read.
int read_names(int fd, std::vector<std::string>& names, bool regular_only);

}  // namespace host::posix
