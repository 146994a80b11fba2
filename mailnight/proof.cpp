// SPDX-License-Identifier: MIT
// mailnight/proof.cpp -- the message files noted before the batch, what the interpreter's
// listings prove of them, and the summary's word on the files that stay.
#include "mailnight/proof.h"

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "mailnight/batch_plan.h"
#include "mailnight/steps.h"
#include "platform/host.h"

namespace night {

std::vector<NotedFile> note_messages(const std::string& dir, int& code) {
    std::vector<NotedFile> noted;
    host::Search search;
    host::Entry entry;
    // Hidden and system files are noted too: the summary names them, the purge never takes them.
    constexpr std::uint8_t mask = host::attribute::hidden | host::attribute::system;
    code = host::find_first(dir + "/*.MSG", mask, search, entry);
    for (int found = code; found == 0; found = host::find_next(search, entry)) {
        if (!is_message_name(entry.name)) continue;
        NotedFile file{entry.name, {}, static_cast<std::uint8_t>(entry.attributes & mask), 0};
        file.code = host::identity_of(dir + "/" + entry.name, file.identity);
        noted.push_back(file);
    }
    host::find_close(search);
    if (code == 2 || code == 18) code = 0;
    std::sort(noted.begin(), noted.end(), [](const NotedFile& a, const NotedFile& b) { return a.name < b.name; });
    return noted;
}

std::string never_taken(const NotedFile& file) {
    for (unsigned char c : file.name)
        // "?" is how the Windows host spells a character that its code page lacks.
        if (c < 0x20 || c > 0x7e || c == '?')
            return "its name is not plain ASCII, which the interpreter's listing cannot give back byte for byte";
    if (file.attributes & host::attribute::hidden) return "it is hidden, and the interpreter's listing leaves it out";
    if (file.attributes & host::attribute::system) return "it is a system file, and the interpreter's listing leaves it out";
    if (file.code != 0) return "its identity cannot be read (code " + std::to_string(file.code) + ")";
    if (file.identity.kind == host::file_kind::link) return "it is a link, not a message file";
    if (file.identity.kind != host::file_kind::regular) return "it is not a regular file";
    return std::string();
}

Listing read_listing(std::string_view text) {
    Listing listing;
    listing.upper_case = true;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            listing.cut_short = true;
            break;
        }
        std::string_view line = text.substr(start, end - start);
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (!line.empty()) listing.names.emplace_back(line);
        if (line.find_first_of("abcdefghijklmnopqrstuvwxyz") != std::string_view::npos) listing.upper_case = false;
        start = end + 1;
    }
    return listing;
}

namespace {

// A listing's names by their letters (ASCII letter case folded), so that each noted file
// finds the names that may be its own at once.
using ByLetters = std::map<std::string, std::vector<std::string>>;

ByLetters by_letters(const Listing& listing) {
    ByLetters index;
    for (const std::string& name : listing.names) index[folded(name)].push_back(name);
    return index;
}

// True when the listing names the entry `name` as the host compares names.
bool names_entry(const ByLetters& index, const std::string& name) {
    auto found = index.find(folded(name));
    return found != index.end() && std::any_of(found->second.begin(), found->second.end(), [&](const std::string& listed) {
               return host::same_entry_name(listed, name);
           });
}

// The listed name that differs from `name` in ASCII letter case alone; "" when none does.
std::string in_other_case(const ByLetters& index, const std::string& name) {
    auto found = index.find(folded(name));
    if (found == index.end()) return std::string();
    for (const std::string& listed : found->second)
        if (listed != name) return listed;
    return std::string();
}

// True when the file `name` of `dir` is read-only, as the purge sees it.
bool read_only(const std::string& dir, const std::string& name) {
    host::Search search;
    host::Entry entry;
    bool found = host::find_first(dir + "/" + name, host::attribute::hidden | host::attribute::system, search, entry) == 0;
    host::find_close(search);
    return found && entry.name == name && (entry.attributes & host::attribute::read_only);
}

}  // namespace

Weighed weigh_listings(const std::vector<NotedFile>& noted, const std::vector<Listing>& listings,
                       const std::vector<std::string>& files) {
    Weighed weighed;
    std::vector<const NotedFile*> takeable;
    std::set<std::string> noted_names;
    std::map<std::string, std::size_t> noted_letters;
    for (const NotedFile& file : noted) {
        if (never_taken(file).empty()) takeable.push_back(&file);
        noted_names.insert(file.name);
        ++noted_letters[folded(file.name)];
    }
    std::vector<ByLetters> indexes;
    for (const Listing& listing : listings) indexes.push_back(by_letters(listing));
    // A shell that lists every name in upper case (DOSBox's) names a file "2.MSG" that the
    // file system calls "2.msg". Such a listing names a file in another letter case only when
    // no other noted file has a name of the same letters; the proof step then makes sure that
    // no other file of the directory has one either.
    auto names_file = [&](std::size_t i, const std::string& name, bool& case_only) {
        case_only = false;
        if (names_entry(indexes[i], name)) return true;
        case_only = listings[i].upper_case && !in_other_case(indexes[i], name).empty() && noted_letters[folded(name)] == 1;
        return case_only;
    };
    for (std::size_t i = 0; i < listings.size(); ++i) {
        if (listings[i].cut_short) {
            weighed.unproven = files[i] + " ends inside a line: the interpreter could not finish writing it";
            return weighed;
        }
        bool any = std::any_of(takeable.begin(), takeable.end(),
                               [&](const NotedFile* file) { return indexes[i].count(folded(file->name)) > 0; });
        if (!takeable.empty() && !any) {
            weighed.unproven = files[i] + " names none of its " + std::to_string(takeable.size()) +
                               " message files (a listing the interpreter could not write is empty)";
            return weighed;
        }
    }
    // A message that came after the noting is listed under a name that no noted file has: its
    // import may have read it, but nothing tells that the file there now is the one it read.
    std::set<std::string> arrived;
    for (std::size_t i = 0; i < listings.size(); ++i)
        for (const std::string& name : listings[i].names) {
            bool noted_so = noted_names.count(name) > 0 || (listings[i].upper_case && noted_letters.count(folded(name)) > 0);
            if (!noted_so && is_message_name(name) && arrived.insert(name).second) weighed.arrived.push_back(name);
        }
    for (const NotedFile* file : takeable) {
        std::string why;
        bool folded_once = false;
        for (std::size_t i = 0; i < listings.size() && why.empty(); ++i) {
            bool case_only = false;
            if (names_file(i, file->name, case_only)) {
                folded_once = folded_once || case_only;
                continue;
            }
            std::string other = in_other_case(indexes[i], file->name);
            why = other.empty() ? files[i] + " does not name it"
                                : files[i] + " names it only in another letter case, " + other;
        }
        if (!why.empty()) {
            weighed.left.push_back(file->name + " (" + why + ")");
            continue;
        }
        weighed.listed.push_back(*file);
        if (folded_once) weighed.folded.push_back(file->name);
    }
    return weighed;
}

void prove_listed(Night& night) {
    night.step = "judgement";
    act_on_stop(night);
    if (!night.batch_ran_through) return;
    for (Directory& dir : night.directories) {
        if (dir.blocks.empty()) continue;
        std::vector<Listing> listings;
        std::vector<std::string> files;
        for (std::size_t n : dir.blocks) {
            std::string file = "NIGHTRUN." + std::to_string(n + 1);
            if (!lists_block(night.plan, n)) {
                dir.unproven = "the batch lists none of its messages: a shell would misread its name there";
                break;
            }
            std::string found = name_in_any_case(file);
            std::string text;
            int code = found.empty() ? 2 : read_whole_file(found, text);
            if (code != 0) {
                dir.unproven = file + (code == 2 ? " is missing: the interpreter could not write its listing"
                                                 : " cannot be read back (code " + std::to_string(code) + ")");
                break;
            }
            listings.push_back(read_listing(text));
            files.push_back(found);
        }
        if (!dir.unproven.empty()) continue;
        Weighed weighed = weigh_listings(dir.noted, listings, files);
        dir.unproven = weighed.unproven;
        dir.left = weighed.left;
        if (!dir.unproven.empty()) continue;
        // A name listed in other letters than noted is another file only where the file there
        // is none of the noted ones (NTFS: the same file, its name compared without case).
        for (const std::string& name : weighed.arrived) {
            host::FileIdentity now;
            if (host::identity_of(dir.path + "/" + name, now) != 0) continue;
            if (std::none_of(dir.noted.begin(), dir.noted.end(), [&](const NotedFile& file) { return file.identity == now; }))
                dir.left.push_back(name + " (it came during the batch: listed by its import, not noted before it)");
        }
        // Where a listing gave a name in upper case, no other file of the directory may have
        // a name of the same letters.
        std::map<std::string, std::size_t> present_letters;
        if (!weighed.folded.empty()) {
            std::vector<std::string> present;
            host::list_files(dir.path, present);
            for (const std::string& name : present) ++present_letters[folded(name)];
        }
        // The file under the listed name must still be the one noted before the batch.
        for (const NotedFile& file : weighed.listed) {
            host::FileIdentity now;
            int code = host::identity_of(dir.path + "/" + file.name, now);
            if (code == 2 || code == 3)
                // No file stays behind: something took it away during the batch.
                warn(night, "judgement", dir.dos + ": " + file.name + " is gone since it was noted");
            else if (code != 0)
                dir.left.push_back(file.name + " (its identity cannot be read now, code " + std::to_string(code) + ")");
            else if (now != file.identity)
                dir.left.push_back(file.name + (now.kind == host::file_kind::link ? " (a link has taken its place)"
                                                                                  : " (another file has taken its name)"));
            else if (std::find(weighed.folded.begin(), weighed.folded.end(), file.name) != weighed.folded.end() &&
                     present_letters[folded(file.name)] != 1)
                dir.left.push_back(file.name + " (listed in upper case, and another file's name differs from it in "
                                               "letter case alone)");
            else if (read_only(dir.path, file.name))
                // purgox stops at a file it cannot remove, and the files after it stay too.
                dir.left.push_back(file.name + " (it is read-only, and the purge removes no read-only file)");
            else
                dir.taken.push_back(file);
        }
        for (const std::string& file : dir.left)
            warn(night, "judgement", dir.dos + ": " + file + ": not purged");
    }
}

void name_what_stays(Night& night, const Directory& dir) {
    if (!dir.left.empty() && dir.safe) {
        complain(night, "summary", dir.dos + ": " + std::to_string(dir.left.size()) +
                                       " message files kept, not purged: " + joined(dir.left, ", "));
        fail(night, status_needs_operator, "message files of " + dir.dos + " kept, not purged");
    }
    if (!dir.exists) return;
    int code = 0;
    std::vector<std::string> never;
    for (const NotedFile& file : note_messages(dir.path, code)) {
        std::string why = never_taken(file);
        if (!why.empty()) never.push_back(file.name + " (" + why + ")");
    }
    if (never.empty()) return;
    complain(night, "summary", dir.dos + ": " + std::to_string(never.size()) +
                                   " message files that the purge never takes: " + joined(never, ", "));
    fail(night, status_needs_operator, "message files that the purge never takes in " + dir.dos);
}

}  // namespace night
