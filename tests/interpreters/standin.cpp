// SPDX-License-Identifier: MIT
// tests/interpreters/standin.cpp -- a stand-in for NORPAX or pkzip under Windows, built as
// norpax.exe (STANDIN_NORPAX defined) and pkzip.exe; it does what standin.asm does under DOS.
//
// Each call appends "<NAME>:<command tail>" and CR LF to CALLS.LOG and ends with the status on
// the first line of its status file (NORPAX.ST or PKZIP.ST), which it rewrites without that
// line; a missing or empty file gives 0. NORPAX called with SEND MAIL copies TAVEX.RPT to
// MAILED.RPT instead and ends with 0. Once CALLS.LOG holds log_cap bytes a call records
// nothing, creates CAPPED and ends with 0, so that a batch that loops is seen and stopped.
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/host.h"

namespace {

#ifdef STANDIN_NORPAX
constexpr std::string_view name = "NORPAX";
#else
constexpr std::string_view name = "PKZIP";
#endif
constexpr std::uint64_t log_cap = 4096;

// The whole of a small file; empty when it cannot be read.
std::string slurp(const char* file_name) {
    std::string bytes;
    host::Handle file;
    if (host::open_read(file_name, file) != 0) return bytes;
    char block[4096];
    std::size_t got = 0;
    while (host::read(file, block, sizeof block, got) == 0 && got > 0) bytes.append(block, got);
    host::close(file);
    return bytes;
}

void put(const char* file_name, std::string_view bytes) {
    host::Handle file;
    if (host::open_create(file_name, file) != 0) return;
    host::write(file, bytes.data(), bytes.size());
    host::close(file);
}

// False once the log has reached its cap: the call is then not recorded.
bool record(std::string_view tail) {
    host::Handle log;
    if (host::open_update("CALLS.LOG", log) != 0 && host::open_create("CALLS.LOG", log) != 0) return true;
    std::uint64_t size = 0;
    host::file_size(log, size);
    bool room = size < log_cap;
    if (room) {
        std::string line = std::string(name) + ":" + std::string(tail) + "\r\n";
        host::seek_end(log);
        host::write(log, line.data(), line.size());
    }
    host::close(log);
    return room;
}

int next_status(const char* file_name) {
    std::string lines = slurp(file_name);
    int status = 0;
    std::size_t i = 0;
    while (i < lines.size() && lines[i] >= '0' && lines[i] <= '9') status = status * 10 + (lines[i++] - '0');
    std::size_t rest = lines.find('\n');
    put(file_name, rest == std::string::npos ? std::string_view() : std::string_view(lines).substr(rest + 1));
    return status & 0xFF;
}

}  // namespace

int main(int argc, char** argv) {
    std::string tail = host::command_tail(argc, argv);
    if (!record(tail)) {
        put("CAPPED", "");
        host::exit_process(0);
    }
    if (name == "NORPAX" && tail.rfind("SEND MAIL", 0) == 0) {
        host::Handle report;
        if (host::open_read("TAVEX.RPT", report) == 0) {
            host::close(report);
            put("MAILED.RPT", slurp("TAVEX.RPT"));
        }
        host::exit_process(0);
    }
    host::exit_process(next_status(name == "NORPAX" ? "NORPAX.ST" : "PKZIP.ST"));
}
