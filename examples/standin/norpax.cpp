// SPDX-License-Identifier: MIT
// examples/standin/norpax.cpp -- a stand-in for the mail program NORPAX, so that one night of
// the example installation can be run without it. Built for Windows (MinGW-w64) and run by the
// command interpreter that runs nximport.bat.
//
// NORPAX IMPORT <target> prints what it would import and ends with the status that
// NORPAX.TXT gives the target (lines "<target> <status>"; 0 when the target is not there):
// 0 nothing to report, 1 nothing imported, 2 or higher an error.
// NORPAX SEND MAIL -t<to> -s<subject> -x<file> prints the mail it would send, the file as its
// text.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

namespace {

int status_for(const std::string& target) {
    std::ifstream table("NORPAX.TXT");
    std::string name;
    int status;
    while (table >> name >> status)
        if (name == target) return status;
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string words;
    for (int i = 1; i < argc; ++i) words += (i > 1 ? " " : "") + std::string(argv[i]);

    if (argc >= 3 && std::string(argv[1]) == "SEND" && std::string(argv[2]) == "MAIL") {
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
            if (!line.empty() && line.back() == '\r') line.pop_back();
            std::cout << "NORPAX: | " << line << "\n";
            any = true;
        }
        if (!any) std::cout << "NORPAX: | (no report)\n";
        return 0;
    }

    std::string target = argc >= 3 ? argv[2] : "";
    int status = status_for(target);
    std::cout << "NORPAX: " << words << " -> exit status " << status << "\n";
    return status;
}
