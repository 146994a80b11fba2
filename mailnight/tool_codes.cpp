// SPDX-License-Identifier: MIT
// mailnight/tool_codes.cpp -- the tools' exit statuses explained.
#include "mailnight/tool_codes.h"

#include <cstdio>

#include "platform/host.h"

namespace night {
namespace {

// Turns a tool's exit status into a line for the operator. status_meaning words the bare number,
// and one function for each tool adds the files concerned, chosen by looking at them at the moment
// of the call. The names looked up are relative, so the current directory decides which files are
// examined, while `dir` is only printed.
const char* meaning_of(int status) {
    switch (status) {
    case 2: return "a file was not found";
    case 3: return "a path was not found";
    case 4: return "too many files were open";
    case 5: return "access was denied (a read-only file, or one locked by another run)";
    case 101: return "the disk is full";
    case 150: return "the disk is write-protected";
    case 152: return "the drive is not ready";
    case 160: return "a write failed on the device";
    case 161: return "a read failed on the device";
    case 162: return "the system reported another failure";
    default: return nullptr;
    }
}

bool read_only(const char* name) {
    host::Handle file;
    // Opening for update changes nothing and shows whether writing is possible.
    if (host::open_update(name, file) == 0) {
        host::close(file);
        return false;
    }
    std::uint64_t size;
    // A missing file has no size to read, so it is not reported as read-only.
    return host::size_of(name, size) == 0;
}

}  // namespace

std::string status_meaning(int status) {
    if (status == 255) return "status 255 means it was stopped (Ctrl-Break)";
    const char* meaning = meaning_of(status);
    // A number outside the table is passed on bare, as "status 7".
    if (!meaning) return "status " + std::to_string(status);
    char code[64];
    // The number is padded to three digits: 5 gives "Runtime error 005 means ".
    std::snprintf(code, sizeof code, "Runtime error %03d means ", status);
    return code + std::string(meaning);
}

std::string tavex_explanation(int status, const std::string& dir) {
    std::string line = status_meaning(status);
    std::uint64_t size;
    // The list is named only when it is really absent; otherwise another file was meant, and the
    // last line names them all.
    if ((status == 2 || status == 3) && host::size_of("TAVEX.NX2", size) != 0)
        return line + ": TAVEX.NX2 not found in " + dir;
    if (status == 5 && read_only("nximport.bat")) return line + ": nximport.bat is read-only in " + dir;
    if (status == 5 && read_only("TAVEX.NX2")) return line + ": TAVEX.NX2 is read-only in " + dir;
    // Reached when neither file is read-only, so status 5 never gets to the general line below.
    if (status == 5) return line + ": TAVEX.NX2 is held by another run of tavex, or nximport.bat cannot be replaced, in " + dir;
    if (status == 255) return line;
    return line + ": TAVEX.NX2 read, nximport.tmp and nximport.bat written in " + dir;
}

std::string vemtrax_explanation(int status, const std::string& dir) {
    std::string line = status_meaning(status);
    std::uint64_t size;
    if ((status == 2 || status == 3) && host::size_of("vemtrax.nx2", size) != 0)
        return line + ": vemtrax.nx2 not found in " + dir;
    // Unlike with tavex, status 5 with neither file read-only falls through to the general line.
    if (status == 5 && read_only("export.nx2")) return line + ": export.nx2 is read-only in " + dir;
    if (status == 5 && read_only("vemtrax.nx2")) return line + ": vemtrax.nx2 is read-only in " + dir;
    if (status == 255) return line;
    return line + ": vemtrax.nx2 and the files it watches read, export.nx2 and vemtrax.nx2 written in " + dir;
}

}  // namespace night
