// SPDX-License-Identifier: MIT
// tests/e2e_launch.cpp -- how the end-to-end driver runs a Windows program under Wine.
//
//     e2e_launch PROGRAM WORD...
//
// starts PROGRAM with the command line "PROGRAM WORD WORD ...": the words joined by one blank
// each, nothing quoted, as the POSIX host forms the command tail (Wine itself would quote a
// word that holds a blank or a tab). The program's standard error, its console, goes to the
// file that E2E_CONSOLE names, apart from anything Wine writes on its own. The exit status
// is the program's. Unix paths ("/...") are taken as Wine's drive Z:.
//
// A test helper for Windows alone: it is the one place outside platform/ that includes
// windows.h, since starting a program is no host service of the tools.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

// The C runtime expands no wildcards in the words: "*.MSG" reaches the program as written.
int _dowildcard = 0;

namespace {

std::string windows_path(const char* path) {
    std::string out(path);
    if (out.empty() || out[0] != '/') return out;
    for (char& c : out)
        if (c == '/') c = '\\';
    return "Z:" + out;
}

// The launcher waits for the program; a Ctrl-C is the program's to handle.
BOOL WINAPI ignore_break(DWORD event) { return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT; }

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs("usage: e2e_launch PROGRAM WORD...\n", stderr);
        return 125;
    }
    std::string program = windows_path(argv[1]);
    std::string line = "\"" + program + "\"";
    for (int i = 2; i < argc; ++i) {
        line += ' ';
        line += argv[i];
    }

    SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE console = GetStdHandle(STD_ERROR_HANDLE);
    if (const char* name = std::getenv("E2E_CONSOLE")) {
        console = CreateFileA(windows_path(name).c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherited, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
        if (console == INVALID_HANDLE_VALUE) {
            std::fprintf(stderr, "e2e_launch: cannot create %s (%lu)\n", name, GetLastError());
            return 125;
        }
    }
    STARTUPINFOA start{};
    start.cb = sizeof start;
    start.dwFlags = STARTF_USESTDHANDLES;
    start.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    start.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    start.hStdError = console;
    PROCESS_INFORMATION child{};
    SetConsoleCtrlHandler(ignore_break, TRUE);
    if (!CreateProcessA(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &start, &child)) {
        std::fprintf(stderr, "e2e_launch: cannot start %s (%lu)\n", program.c_str(), GetLastError());
        return 125;
    }
    WaitForSingleObject(child.hProcess, INFINITE);
    DWORD status = 125;
    GetExitCodeProcess(child.hProcess, &status);
    return static_cast<int>(status);
}
