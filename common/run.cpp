// SPDX-License-Identifier: MIT
// common/run.cpp -- the run of a tool: command-line words, console, the pending error code,
// the fatal stop, Ctrl-Break, stops by the system and the normal end.
#include "common/run.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "common/console.h"
#include "common/text_file.h"
#include "platform/host.h"

namespace common {
namespace {

std::string command_line;
std::uint16_t pending_error = 0;

// Ctrl-Break ends the tool: typed-ahead input goes, "^C" shows, status 255.
[[noreturn]] void interrupted() {
    host::discard_pending_input();
    console_show();
    host::console_write("^C\r\n");
    abandon_open_files();
    host::exit_process(255);
}

// The system asks the run to end (a service stop, a shutdown): the files are tidied as for
// Ctrl-Break, nothing more is shown (console text already written goes out), and the process
// ends by the system's own request.
[[noreturn]] void terminated() {
    console_show();
    abandon_open_files();
    host::exit_terminated();
}

void act_on_stops() {
    if (host::break_pressed()) interrupted();
    if (host::termination_requested()) terminated();
}

void after_console_write() { act_on_stops(); }

// A stable number for a source file: its base name hashed, so that the location of a
// failure is the same in every build of the same source.
unsigned file_number(const char* path) {
    const char* base = path;
    for (const char* p = path; *p; ++p)
        if (*p == '/' || *p == '\\') base = p + 1;
    std::uint32_t hash = 2166136261u;
    for (const char* p = base; *p; ++p) hash = (hash ^ static_cast<unsigned char>(*p)) * 16777619u;
    return (hash ^ (hash >> 16)) & 0xFFFFu;
}

[[noreturn]] void fatal_stop(std::uint16_t code, const char* file, unsigned line) {
    console_show();
    abandon_open_files();
    char message[64];
    int n = std::snprintf(message, sizeof message, "Runtime error %03u at %04X:%04X.\r\n",
                          static_cast<unsigned>(code), file_number(file), line & 0xFFFFu);
    host::output_write(std::string_view(message, static_cast<std::size_t>(n)));
    host::exit_process(code & 0xFF);
}

}  // namespace

void start_run(int argc, char** argv, const usage::Usage& about) {
    host::start();
    host::watch_termination();
    command_line = host::command_tail(argc, argv);
    usage::answer_about_self(command_line, about);
}

ShortText command_word(int n) {
    std::size_t i = 0;
    const std::size_t size = command_line.size();
    for (int word = 1;; ++word) {
        while (i < size && static_cast<unsigned char>(command_line[i]) <= 32) ++i;
        std::size_t start = i;
        while (i < size && static_cast<unsigned char>(command_line[i]) > 32) ++i;
        if (start == i) return ShortText{};
        if (word == n) return short_text(std::string_view(command_line).substr(start, i - start));
    }
}

void console_text(std::string_view text) {
    console_put(text);
    after_console_write();
}

void console_line(std::string_view text) {
    // One write for the line and its end where it fits, so that a line shows whole.
    char line[512];
    if (text.size() + 2 <= sizeof line) {
        std::memcpy(line, text.data(), text.size());
        std::memcpy(line + text.size(), "\r\n", 2);
        console_put(std::string_view(line, text.size() + 2));
    } else {
        console_put(text);
        console_put("\r\n");
    }
    after_console_write();
}

void set_pending(std::uint16_t code) { pending_error = code; }

std::uint16_t pending_code() { return pending_error; }

std::uint16_t io_result() {
    std::uint16_t code = pending_error;
    pending_error = 0;
    return code;
}

void check_io(const char* file, unsigned line) {
    // Ctrl-C or a stop by the system seen during a file operation ends the tool as at a
    // console write.
    act_on_stops();
    if (pending_error != 0) fatal_stop(pending_error, file, line);
}

void halt(int status) {
    console_show();
    after_console_write();
    host::exit_process(status);
}

}  // namespace common
