// SPDX-License-Identifier: MIT
// platform/win32_dirs.cpp -- file identity and the directories reached by handle, on
// Windows: every entry is opened relative to a directory handle (NtCreateFile with a root
// directory), on the entry itself (a reparse point is opened, never followed), and renamed
// by its own handle into a directory given by handle.
#include <windows.h>
#include <winternl.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/host.h"
#include "platform/win32_host.h"

namespace host {
namespace {

using win32::as_handle;
using win32::code_from_error;
using win32::dispose;
using win32::every_sharing;
using win32::last_error;
using win32::narrow;
using win32::Op;
using win32::system_path;
using win32::wide;

constexpr ACCESS_MASK directory_access = FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | SYNCHRONIZE;
// The class of NtSetInformationFile that renames; its record is laid out as FILE_RENAME_INFO.
constexpr auto rename_information = static_cast<FILE_INFORMATION_CLASS>(10);

// A plain entry name: no separator, no stream (":"), not "." or "..", not empty, no NUL.
bool plain_name(std::string_view name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string_view("\\/:\0", 4)) == std::string_view::npos;
}

// Opens the entry `name` of `parent` itself, a reparse point included; the system's error
// code, ERROR_SUCCESS when open. The name is compared as Win32 compares names: without
// regard to case.
DWORD open_relative(HANDLE parent, std::string_view name, ACCESS_MASK access, ULONG disposition, ULONG options,
                    HANDLE& opened) {
    std::wstring text = wide(name);
    UNICODE_STRING object_name;
    object_name.Buffer = text.data();
    object_name.Length = static_cast<USHORT>(text.size() * sizeof(wchar_t));
    object_name.MaximumLength = object_name.Length;
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &object_name, OBJ_CASE_INSENSITIVE, parent, nullptr);
    IO_STATUS_BLOCK io;
    std::memset(&io, 0, sizeof io);
    NTSTATUS status = NtCreateFile(&opened, access | SYNCHRONIZE, &attributes, &io, nullptr, FILE_ATTRIBUTE_NORMAL,
                                   every_sharing, disposition,
                                   options | FILE_SYNCHRONOUS_IO_NONALERT | FILE_OPEN_FOR_BACKUP_INTENT |
                                       FILE_OPEN_REPARSE_POINT,
                                   nullptr, 0);
    if (status >= 0) return ERROR_SUCCESS;
    opened = nullptr;
    return RtlNtStatusToDosError(status);
}

std::uint8_t kind_of(DWORD attributes) {
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return file_kind::link;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return file_kind::directory;
    if (attributes & FILE_ATTRIBUTE_DEVICE) return file_kind::other;
    return file_kind::regular;
}

// The identity of an open file; the system's error code.
DWORD identity_of_open(HANDLE h, FileIdentity& identity, DWORD* attributes = nullptr) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(h, &info)) return GetLastError();
    identity.volume = info.dwVolumeSerialNumber;
    identity.index = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    identity.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    identity.modified = static_cast<std::int64_t>((static_cast<std::uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) |
                                                  info.ftLastWriteTime.dwLowDateTime);
    identity.kind = kind_of(info.dwFileAttributes);
    if (attributes) *attributes = info.dwFileAttributes;
    return ERROR_SUCCESS;
}

// A handle just opened where a directory is expected, kept only when it is one: a reparse
// point is refused with 5, another file with 3.
int keep_directory(HANDLE h, Handle& dir) {
    FileIdentity identity;
    DWORD err = identity_of_open(h, identity);
    int code = err != ERROR_SUCCESS               ? code_from_error(err, Op::open)
               : identity.kind == file_kind::link ? 5
               : identity.kind != file_kind::directory ? 3
                                                       : 0;
    if (code != 0) {
        CloseHandle(h);
        return code;
    }
    dir = reinterpret_cast<Handle>(h);
    return 0;
}

}  // namespace

int win32::dispose(HANDLE h) {
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = TRUE;
    if (!SetFileInformationByHandle(h, FileDispositionInfo, &disposition, sizeof disposition))
        return last_error(Op::other);
    return 0;
}

int identity_of(std::string_view path, FileIdentity& identity) {
    HANDLE h = CreateFileW(system_path(path).c_str(), FILE_READ_ATTRIBUTES, every_sharing, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return last_error(Op::other);
    DWORD err = identity_of_open(h, identity);
    CloseHandle(h);
    return code_from_error(err, Op::other);
}

int identity_of_handle(Handle file, FileIdentity& identity) {
    return code_from_error(identity_of_open(as_handle(file), identity), Op::other);
}

int open_directory(std::string_view path, Handle& dir) {
    HANDLE h = CreateFileW(system_path(path).c_str(), directory_access, every_sharing, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return last_error(Op::open);
    return keep_directory(h, dir);
}

int open_directory_at(Handle parent, std::string_view name, Handle& dir) {
    if (!plain_name(name)) return 3;
    HANDLE h;
    // No FILE_DIRECTORY_FILE: a reparse point to a file would fail as "not a directory" (3)
    // where it is refused as a link (5).
    DWORD err = open_relative(as_handle(parent), name, directory_access, FILE_OPEN, 0, h);
    if (err != ERROR_SUCCESS) return code_from_error(err, Op::open);
    return keep_directory(h, dir);
}

int make_directory_at(Handle parent, std::string_view name) {
    if (!plain_name(name)) return 3;
    HANDLE h;
    DWORD err = open_relative(as_handle(parent), name, FILE_LIST_DIRECTORY, FILE_CREATE, FILE_DIRECTORY_FILE, h);
    if (err != ERROR_SUCCESS) return code_from_error(err, Op::other);
    CloseHandle(h);
    return 0;
}

int identity_at(Handle dir, std::string_view name, FileIdentity& identity) {
    if (!plain_name(name)) return 3;
    HANDLE h;
    DWORD err = open_relative(as_handle(dir), name, FILE_READ_ATTRIBUTES, FILE_OPEN, 0, h);
    if (err == ERROR_SUCCESS) {
        err = identity_of_open(h, identity);
        CloseHandle(h);
    }
    return code_from_error(err, Op::other);
}

int rename_at_no_replace(Handle from_dir, std::string_view from, Handle to_dir, std::string_view to) {
    if (!plain_name(from) || !plain_name(to)) return 3;
    HANDLE h;
    DWORD err = open_relative(as_handle(from_dir), from, DELETE | FILE_READ_ATTRIBUTES, FILE_OPEN, 0, h);
    if (err != ERROR_SUCCESS) return code_from_error(err, Op::other);
    // The new name is relative to the target directory's handle and never replaces: the
    // rename of the open entry's own handle, by the system's native call, since the Win32
    // one rewrites a relative name against the current directory on some systems.
    std::wstring target = wide(to);
    std::size_t name_bytes = target.size() * sizeof(wchar_t);
    std::string buffer(sizeof(FILE_RENAME_INFO) + name_bytes, '\0');
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    info->ReplaceIfExists = FALSE;
    info->RootDirectory = as_handle(to_dir);
    info->FileNameLength = static_cast<DWORD>(name_bytes);
    std::memcpy(info->FileName, target.data(), name_bytes);
    IO_STATUS_BLOCK io;
    std::memset(&io, 0, sizeof io);
    NTSTATUS status = NtSetInformationFile(h, &io, info, static_cast<ULONG>(buffer.size()), rename_information);
    CloseHandle(h);
    if (status < 0) return code_from_error(RtlNtStatusToDosError(status), Op::other);
    return 0;
}

int list_at(Handle dir, std::vector<std::string>& names) {
    names.clear();
    // The listing reads a handle of its own on the same directory (the empty name relative to
    // it): some systems keep what a handle listed once and give it again at a restart.
    HANDLE listing;
    DWORD err = open_relative(as_handle(dir), std::string_view(), FILE_LIST_DIRECTORY, FILE_OPEN, FILE_DIRECTORY_FILE,
                              listing);
    if (err != ERROR_SUCCESS) return code_from_error(err, Op::open);
    int code = 0;
    // Aligned as the records that the system writes into it.
    std::vector<std::uint64_t> buffer(8192);
    auto request = FileIdBothDirectoryRestartInfo;
    for (;;) {
        if (!GetFileInformationByHandleEx(listing, request, buffer.data(),
                                          static_cast<DWORD>(buffer.size() * sizeof buffer[0]))) {
            err = GetLastError();
            if (err != ERROR_NO_MORE_FILES) code = code_from_error(err, Op::read);
            break;
        }
        request = FileIdBothDirectoryInfo;
        const char* at = reinterpret_cast<const char*>(buffer.data());
        for (;;) {
            auto* entry = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(at);
            std::wstring_view name(entry->FileName, entry->FileNameLength / sizeof(wchar_t));
            if (name != L"." && name != L"..") names.push_back(narrow(name));
            if (entry->NextEntryOffset == 0) break;
            at += entry->NextEntryOffset;
        }
    }
    CloseHandle(listing);
    std::sort(names.begin(), names.end());
    return code;
}

int erase_at(Handle dir, std::string_view name) {
    if (!plain_name(name)) return 3;
    HANDLE h;
    DWORD err = open_relative(as_handle(dir), name, DELETE | FILE_READ_ATTRIBUTES, FILE_OPEN, 0, h);
    if (err != ERROR_SUCCESS) return code_from_error(err, Op::other);
    FileIdentity identity;
    DWORD attributes = 0;
    err = identity_of_open(h, identity, &attributes);
    // Read-only is honoured for an administrator too; a link goes whatever it points to.
    int code = err != ERROR_SUCCESS ? code_from_error(err, Op::other)
               : identity.kind == file_kind::directory || (identity.kind != file_kind::link &&
                                                            (attributes & FILE_ATTRIBUTE_READONLY))
                   ? 5
                   : dispose(h);
    CloseHandle(h);
    return code;
}

int remove_directory_at(Handle dir, std::string_view name) {
    if (!plain_name(name)) return 3;
    HANDLE h;
    DWORD err = open_relative(as_handle(dir), name, DELETE | FILE_READ_ATTRIBUTES, FILE_OPEN, 0, h);
    if (err != ERROR_SUCCESS) return code_from_error(err, Op::other);
    FileIdentity identity;
    err = identity_of_open(h, identity);
    int code = err != ERROR_SUCCESS                   ? code_from_error(err, Op::other)
               : identity.kind == file_kind::link      ? 5
               : identity.kind != file_kind::directory ? 3
                                                       : dispose(h);
    CloseHandle(h);
    return code;
}

int close_directory(Handle dir) {
    if (!CloseHandle(as_handle(dir))) return last_error(Op::other);
    return 0;
}

}  // namespace host
