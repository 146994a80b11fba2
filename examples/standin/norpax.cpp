// SPDX-License-Identifier: MIT
// examples/standin/norpax.cpp -- a stand-in for the mail program NORPAX, so that a night of an
// installation can be run without it. Built for Windows (MinGW-w64, posix threads) and run by
// the command interpreter that runs the import batch, in the installation's directory.
//
// NORPAX IMPORT <target> looks the target up in NORPAX.TXT (lines "<target> <behaviour>";
// a target not there behaves as 0) and its message directory up in TAVEX.NX2 (the line whose
// run words name the target). Behaviours:
//   0          takes in every *.msg file of the directory and ends with 0;
//   1          imports nothing and ends with 1; 2 or higher: an error, nothing imported;
//   hang       writes NORPAX.HNG (the target) and waits until it is killed;
//   slow N     takes in the messages, then waits N seconds before it ends with 0;
//   slow FILE  takes in the messages, writes NORPAX.WAI (the target), then waits until FILE
//              appears in the current directory (at most 120 s) and ends with 0;
//   probe FILE tries to create each file that FILE names, one a line, and removes it again;
//              writes "<name>|written" or "<name>|refused" for each to PROBE.LOG, then takes
//              in the messages and ends with 0: what the night's sandbox lets it write.
// Taking a message in appends "<dir>|<name>|<size>|<crc-32>" and CR LF to IMPORTED.LOG, as the
// mail program would store it; the messages are read when the import starts, so one that
// arrives while a slow import waits is not taken in.
// NORPAX SEND MAIL -t<to> -s<subject> -x<file> prints the mail it would send, the file as its
// text.
#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

std::string strip_cr(std::string line) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

// The words after the target in NORPAX.TXT; "0" when the target is not there.
std::vector<std::string> behaviour_of(const std::string& target) {
    std::ifstream table("NORPAX.TXT");
    std::string line;
    while (std::getline(table, line)) {
        std::istringstream words(strip_cr(line));
        std::string name;
        if (!(words >> name) || name != target) continue;
        std::vector<std::string> behaviour;
        for (std::string word; words >> word;) behaviour.push_back(word);
        if (!behaviour.empty()) return behaviour;
    }
    return {"0"};
}

// The message directory of the line of TAVEX.NX2 whose run words are "<verb> <target>",
// without a trailing backslash; empty when no line names the target.
std::string directory_of(const std::string& target) {
    std::ifstream list("TAVEX.NX2", std::ios::binary);
    std::string line;
    while (std::getline(list, line)) {
        line = strip_cr(line);
        std::size_t semicolon = line.find(';');
        if (semicolon == std::string::npos) continue;
        std::istringstream words(line.substr(semicolon + 1));
        std::string verb, name;
        words >> verb >> name;
        if (name != target) continue;
        std::string dir = line.substr(0, semicolon);
        while (!dir.empty() && (dir.back() == '\\' || dir.back() == '/')) dir.pop_back();
        return dir;
    }
    return "";
}

std::uint32_t crc32(const std::string& bytes) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char c : bytes) {
        crc ^= c;
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// Takes in every *.msg file of dir (letter case ignored): one ledger line each.
void take_in(const std::string& dir) {
    std::vector<fs::path> messages;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir.empty() ? "." : dir, ec)) {
        std::string name = lower(entry.path().filename().string());
        if (entry.is_regular_file(ec) && name.size() > 4 && name.substr(name.size() - 4) == ".msg")
            messages.push_back(entry.path());
    }
    std::sort(messages.begin(), messages.end());
    std::ofstream ledger("IMPORTED.LOG", std::ios::binary | std::ios::app);
    for (const auto& message : messages) {
        std::ifstream in(message, std::ios::binary);
        std::ostringstream content;
        content << in.rdbuf();
        char crc[9];
        std::snprintf(crc, sizeof crc, "%08x", static_cast<unsigned>(crc32(content.str())));
        ledger << dir << '|' << message.filename().string() << '|' << content.str().size() << '|' << crc << "\r\n";
    }
    ledger.flush();
    std::cout << "NORPAX: " << messages.size() << " messages taken in from " << dir << "\n";
}

void mark(const char* file_name, const std::string& target) {
    std::ofstream(file_name, std::ios::binary) << target << "\r\n";
}

bool all_digits(const std::string& word) {
    return !word.empty() && std::all_of(word.begin(), word.end(), [](unsigned char c) { return std::isdigit(c); });
}

int send_mail(int argc, char** argv) {
    std::string to, attachment;
    for (int i = 3; i < argc; ++i) {
        std::string word = argv[i];
        if (word.rfind("-t", 0) == 0) to = word.substr(2);
        if (word.rfind("-x", 0) == 0) attachment = word.substr(2);
    }
    std::cout << "NORPAX: mail to " << to << ", the text of " << attachment << ":\n";
    std::ifstream report(attachment);
    std::string line;
    bool any = false;
    while (std::getline(report, line)) {
        std::cout << "NORPAX: | " << strip_cr(line) << "\n";
        any = true;
    }
    if (!any) std::cout << "NORPAX: | (no report)\n";
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string words;
    for (int i = 1; i < argc; ++i) words += (i > 1 ? " " : "") + std::string(argv[i]);
    if (argc >= 3 && std::string(argv[1]) == "SEND" && std::string(argv[2]) == "MAIL") return send_mail(argc, argv);

    std::string target = argc >= 3 ? argv[2] : "";
    std::vector<std::string> behaviour = behaviour_of(target);
    const std::string& kind = behaviour[0];
    std::cout << "NORPAX: " << words << " (" << kind << ")" << std::endl;
    if (kind == "hang") {
        mark("NORPAX.HNG", target);
        for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    if (kind == "probe" && behaviour.size() > 1) {
        std::ifstream names(behaviour[1]);
        std::ofstream log("PROBE.LOG", std::ios::binary);
        for (std::string name; std::getline(names, name);) {
            name = strip_cr(name);
            if (name.empty()) continue;
            bool written = static_cast<bool>(std::ofstream(name, std::ios::binary) << "probe\r\n");
            std::error_code ec;
            if (written) fs::remove(name, ec);
            log << name << '|' << (written ? "written" : "refused") << "\r\n";
        }
        take_in(directory_of(target));
        return 0;
    }
    if (kind == "slow") {
        take_in(directory_of(target));
        std::string until = behaviour.size() > 1 ? behaviour[1] : "1";
        std::cout.flush();
        if (all_digits(until)) {
            std::this_thread::sleep_for(std::chrono::seconds(std::stoi(until)));
        } else {
            mark("NORPAX.WAI", target);
            for (int tenth = 0; tenth < 1200 && !fs::exists(until); ++tenth)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return 0;
    }
    int status = all_digits(kind) ? std::stoi(kind) : 0;
    if (status == 0) take_in(directory_of(target));
    std::cout << "NORPAX: exit status " << status << "\n";
    return status;
}
