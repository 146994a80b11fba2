// SPDX-License-Identifier: MIT
// mailnight/settings.cpp -- the settings from the environment, mailnight.ini and defaults.
#include "mailnight/settings.h"

#include <charconv>

#include "mailnight/night.h"
#include "platform/host.h"

namespace night {
namespace {

// Gathers the night's settings from text sources and turns them into words, lists, paths and a
// number. read_settings leads: it has the file checked before reading it, cuts it into lines for
// parse_settings_line, and then lets choose settle each setting by precedence. A line that is not
// understood becomes a warning and the work goes on, while an unreadable or refused file or a bad
// time limit ends it with a problem text. Settings are filled in one after another, so they are
// complete only when 0 comes back.
bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The result is a view into the caller's text, which must outlive it.
std::string_view trimmed(std::string_view text) {
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

// A name outside this list draws a warning but is still stored with the file's settings. A new
// setting must be added here too, or its line would be called ignored while it takes effect.
constexpr std::string_view known[] = {"NIGHT_RECIPIENT", "NIGHT_BATCH", "NIGHT_PATH", "NIGHT_TIME_LIMIT",
                                      "NIGHT_LOG",       "WINEPREFIX",  "WINEDEBUG"};

struct FileSetting {
    std::string name;
    std::string value;
};

// The value of `name`: the environment's when set and not empty, else the file's, else
// `fallback`.
std::string choose(std::string_view name, const std::vector<FileSetting>& file, std::string_view fallback) {
    bool present = false;
    std::string value = host::environment_value(name, present);
    if (present && !value.empty()) return value;
    // The search does not stop at a match, so the last line of a name wins: "NIGHT_LOG=a" followed
    // by "NIGHT_LOG=" ends empty, and the fallback is used.
    for (const FileSetting& setting : file)
        if (setting.name == name) value = setting.value, present = true;
    return present && !value.empty() ? value : std::string(fallback);
}

// An empty name stays empty, and one with a leading slash, backslash or a drive is kept as it is.
// With dir "/srv/night", "logs/a.log" becomes "/srv/night/logs/a.log".
std::string within(const std::string& dir, const std::string& name) {
    if (name.empty() || name[0] == '/' || name[0] == '\\' || (name.size() > 1 && name[1] == ':')) return name;
    return dir + "/" + name;
}

}  // namespace

bool parse_settings_line(std::string_view line, std::string& name, std::string& value) {
    // Cleared first, so that a blank line or a comment returns true with an empty name, which the
    // caller skips.
    name.clear();
    value.clear();
    std::string_view text = trimmed(line);
    if (text.empty() || text.front() == '#') return true;
    // Only the first '=' splits; later ones belong to the value.
    std::size_t equals = text.find('=');
    if (equals == std::string_view::npos) return false;
    name = trimmed(text.substr(0, equals));
    value = trimmed(text.substr(equals + 1));
    return !name.empty();
}

// Quotes have no meaning here, so a program path with a blank in it falls into two words.
std::vector<std::string> split_words(std::string_view text) {
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
        std::size_t start = i;
        while (i < text.size() && text[i] != ' ' && text[i] != '\t') ++i;
        // Trailing blanks leave i equal to start, and no empty word is added for them.
        if (i > start) words.emplace_back(text.substr(start, i - start));
    }
    return words;
}

std::vector<std::string> split_list(std::string_view text, char separator) {
    std::vector<std::string> entries;
    std::size_t start = 0;
    // With `<=` the text after a final separator is still looked at; being empty, it is dropped.
    while (start <= text.size()) {
        std::size_t end = text.find(separator, start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view entry = trimmed(text.substr(start, end - start));
        if (!entry.empty()) entries.emplace_back(entry);
        start = end + 1;
    }
    return entries;
}

int read_settings(const std::string& dir, Settings& settings, std::string& problem) {
    // A fresh start, so that a second call keeps no path entries or warnings of the first.
    settings = Settings{};
    std::vector<FileSetting> file;
    const std::string ini = dir + host::directory_separator() + "mailnight.ini";
    std::string text;
    int code = 0;
    std::string unsafe = host::unsafe_settings_file(ini, code);
    // Code 2 means there is no file: the text stays empty, and the environment and the defaults
    // decide alone.
    if (code != 0 && code != 2) {
        problem = ini + " cannot be read (code " + std::to_string(code) + ")";
        return 2;
    }
    if (code == 0) {
        // The file chooses the command the night runs: one that another account can change
        // is not obeyed, as a login refuses such keys.
        if (!unsafe.empty()) {
            problem = "mailnight.ini is " + unsafe + ": refused (" +
                      (unsafe.starts_with("owned") ? "chown the file to the night's account: " : "chmod go-w ") + ini +
                      ")";
            return 2;
        }
        code = read_whole_file(ini, text);
        if (code != 0) {
            problem = ini + " cannot be read (code " + std::to_string(code) + ")";
            return 2;
        }
    }
    std::size_t start = 0;
    int number = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string_view line = std::string_view(text).substr(start, end - start);
        start = end + 1;
        // Blank lines and comments are counted too, so a warning's number matches what an editor
        // shows.
        ++number;
        std::string name, value;
        if (!parse_settings_line(line, name, value)) {
            settings.warnings.push_back("mailnight.ini line " + std::to_string(number) +
                                        " is no NAME=VALUE line: ignored");
            continue;
        }
        if (name.empty()) continue;
        bool is_known = false;
        for (std::string_view k : known) is_known = is_known || k == name;
        if (!is_known)
            settings.warnings.push_back("mailnight.ini line " + std::to_string(number) + ": unknown setting " +
                                        name + ": ignored");
        file.push_back({name, value});
    }

    // A ';' between list entries marks Windows, where cmd runs directly; elsewhere the default
    // batch command goes through wine.
    const bool windows = host::path_list_separator() == ';';
    settings.recipient = choose("NIGHT_RECIPIENT", file, "SYSOP");
    settings.batch = split_words(choose("NIGHT_BATCH", file, windows ? "cmd /c" : "wine cmd /c"));
    for (const std::string& entry : split_list(choose("NIGHT_PATH", file, dir), host::path_list_separator()))
        settings.path.push_back(within(dir, entry));
    std::string limit = choose("NIGHT_TIME_LIMIT", file, "0");
    // The whole text must be a number: "90s" stops at the 's' and is refused, as are an empty
    // match, an overflow and, by the last test, -5. The environment's value is not trimmed, so "
    // 90" is refused as well.
    auto [end, error] = std::from_chars(limit.data(), limit.data() + limit.size(), settings.time_limit);
    if (error != std::errc() || end != limit.data() + limit.size() || settings.time_limit < 0) {
        problem = "NIGHT_TIME_LIMIT=" + limit + " is no number of seconds";
        return 2;
    }
    std::string log = choose("NIGHT_LOG", file, "");
    settings.log = log.empty() ? log : within(dir, log);
    settings.wineprefix = choose("WINEPREFIX", file, dir + "/.wine");
    settings.winedebug = choose("WINEDEBUG", file, "-all");
    return 0;
}

}  // namespace night
