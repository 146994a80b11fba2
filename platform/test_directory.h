// SPDX-License-Identifier: MIT
// platform/test_directory.h -- for the host layer's tests: a scratch directory of a test's
// own, its files written whole, and everything in it removed at the end.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/host.h"

namespace host_test {

inline std::string joined(const std::string& dir, std::string_view name) {
    return dir + host::directory_separator() + std::string(name);
}

inline int write_file(const std::string& path, std::string_view bytes) {
    host::Handle file;
    int code = host::open_create(path, file);
    if (code != 0) return code;
    code = host::write(file, bytes.data(), bytes.size());
    host::close(file);
    return code;
}

inline std::string read_file(const std::string& path) {
    host::Handle file;
    std::string text;
    if (host::open_read(path, file) != 0) return "(missing)";
    char chunk[256];
    std::size_t got = 0;
    while (host::read(file, chunk, sizeof chunk, got) == 0 && got > 0) text.append(chunk, got);
    host::close(file);
    return text;
}

// Removes everything in `dir` (a link as a link), then `name` itself.
inline void remove_tree(host::Handle parent, const std::string& name) {
    host::Handle dir;
    if (host::open_directory_at(parent, name, dir) != 0) {
        host::erase_at(parent, name);
        host::remove_directory_at(parent, name);
        return;
    }
    std::vector<std::string> names;
    host::list_at(dir, names);
    for (const std::string& entry : names) remove_tree(dir, entry);
    host::close_directory(dir);
    host::remove_directory_at(parent, name);
}

// A fresh directory for one test, with a handle on it; removed with all it holds.
struct ScratchDirectory {
    std::string path;
    host::Handle handle = host::no_handle;
    ScratchDirectory() {
        if (host::make_scratch_directory(path) == 0) host::open_directory(path, handle);
    }
    ~ScratchDirectory() {
        if (handle == host::no_handle) return;
        std::vector<std::string> names;
        host::list_at(handle, names);
        for (const std::string& entry : names) remove_tree(handle, entry);
        host::close_directory(handle);
        host::remove_directory(path);
    }
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;
};

}  // namespace host_test
