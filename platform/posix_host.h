// SPDX-License-Identifier: MIT
// platform/posix_host.h -- what the POSIX sources of the host layer share among themselves:
// the one mapping from errno to the DOS codes. Only platform/'s POSIX sources include it.
#pragma once

#include <string>

namespace host::posix {

enum class Op { open, read, write, other };

// ENOENT is 2 or 3 depending on whether the directory of `path` exists (2 when no path is
// given); EIO is a read or a write fault depending on `op`.
int code_from_errno(int err, Op op, const std::string& path = std::string());

}  // namespace host::posix
