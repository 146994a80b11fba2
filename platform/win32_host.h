// SPDX-License-Identifier: MIT
// platform/win32_host.h -- what the Windows sources of the host layer share among
// themselves: the one mapping from the system's error codes to the DOS codes, and names in
// UTF-16. Only platform/'s Windows sources include it.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace host::win32 {

enum class Op { open, read, write, other };

// A device error that does not say which way it went is a read or a write fault by `op`.
int code_from_error(DWORD err, Op op);
int last_error(Op op);  // code_from_error(GetLastError(), op)

// The bytes of a name in UTF-16, by the ANSI code page; and back, "?" for a character that
// the code page cannot spell.
std::wstring wide(std::string_view bytes);
std::string narrow(std::wstring_view text);
// `path` as the system takes it: in its long form ("\\?\") where its full form has 260
// characters or more, otherwise as written.
std::wstring system_path(const std::wstring& path);
std::wstring system_path(std::string_view name);

// Opens that keep no other open out: reading, writing and removal shared.
constexpr DWORD every_sharing = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Marks the open entry `h` for removal; it goes when its last handle closes. 0 or the code.
int dispose(HANDLE h);

// The system's handle behind the host layer's Handle.
inline HANDLE as_handle(std::intptr_t file) { return reinterpret_cast<HANDLE>(file); }

}  // namespace host::win32
