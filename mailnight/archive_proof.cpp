// SPDX-License-Identifier: MIT
// mailnight/archive_proof.cpp -- each message held against an entry of the archive.
#include "mailnight/archive_proof.h"

#include <algorithm>
#include <utility>

#include "mailnight/judgement.h"
#include "mailnight/zip_listing.h"

namespace night {
namespace {

std::string_view base_name(std::string_view path) {
    std::size_t cut = path.find_last_of("/\\");
    return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

// The CRC-32 and size of the bytes of the file the night noted: 0, or the host's code, or 1
// when the name holds another file now or the file changed while it was read.
int noted_crc(const ArchivedMessage& message, std::uint32_t& crc, std::uint64_t& size) {
    host::Handle file = host::no_handle;
    int code = host::open_read(message.path, file);
    if (code != 0) return code;
    host::FileIdentity before, after;
    code = host::identity_of_handle(file, before);
    if (code == 0) code = file_crc(file, crc, size);
    if (code == 0) code = host::identity_of_handle(file, after);
    host::close(file);
    if (code == 0 && (!(before == after) || (message.identity.kind != 0 && !(before == message.identity)))) code = 1;
    return code;
}

}  // namespace

ArchiveProof archive_proof(const std::string& archive, const std::vector<ArchivedMessage>& messages) {
    ArchiveProof proof;
    std::uint64_t size = 0;
    if (host::size_of(archive, size) != 0) {
        proof.problem = "is missing";
        return proof;
    }
    ZipArchive zip;
    proof.problem = open_zip(archive, zip);
    if (!proof.problem.empty()) return proof;
    // Each entry proves one message at most: two files whose names fold to one are two
    // messages, and an unzip would restore only one of them from a single entry.
    std::vector<bool> used(zip.entries.size(), false);
    struct Held {
        std::uint32_t crc = 0;
        std::uint64_t size = 0;
        int code = 0;
        bool proven = false, named = false;
        std::string why;
    };
    std::vector<Held> held(messages.size());
    for (std::size_t m = 0; m < messages.size(); ++m) held[m].code = noted_crc(messages[m], held[m].crc, held[m].size);
    // The entries by their names folded, so that a directory of many messages is not searched
    // through for each.
    std::vector<std::pair<std::string, std::size_t>> by_name;
    for (std::size_t i = 0; i < zip.entries.size(); ++i) by_name.emplace_back(folded(base_name(zip.entries[i].name)), i);
    std::sort(by_name.begin(), by_name.end());
    // Entries of the very name first, for every message, then those whose names only fold to it.
    for (int pass = 0; pass < 2; ++pass)
        for (std::size_t m = 0; m < messages.size(); ++m) {
            Held& h = held[m];
            std::string key = folded(messages[m].name);
            auto at = std::lower_bound(by_name.begin(), by_name.end(), std::pair<std::string, std::size_t>(key, 0));
            for (; at != by_name.end() && at->first == key && h.code == 0 && !h.proven; ++at) {
                std::size_t i = at->second;
                bool exact = base_name(zip.entries[i].name) == messages[m].name;
                if (used[i] || exact != (pass == 0)) continue;
                h.named = true;
                bool read_back = false;
                std::string problem = entry_problem(zip, zip.entries[i], h.crc, h.size, read_back);
                if (!problem.empty()) {
                    if (h.why.empty()) h.why = messages[m].name + ": entry " + zip.entries[i].name + ", " + problem;
                    continue;
                }
                h.proven = used[i] = true;
                if (!read_back)
                    proof.notes.push_back("the entry " + zip.entries[i].name + " (" +
                                          ((zip.entries[i].flags & 1) ? std::string("encrypted")
                                                                      : "method " + std::to_string(zip.entries[i].method)) +
                                          ") is not read back: held by its sizes and CRC-32 only");
            }
        }
    std::size_t lacking = 0, unlike = 0;
    std::string first_lacking, first_unlike;
    for (std::size_t m = 0; m < messages.size(); ++m) {
        const Held& h = held[m];
        if (h.proven) continue;
        if (h.code != 0) {
            if (unlike++ == 0)
                first_unlike = messages[m].name + (h.code == 1 ? " is not the file noted before the batch"
                                                              : " cannot be read (code " + std::to_string(h.code) + ")");
        } else if (!h.named) {
            if (lacking++ == 0) first_lacking = messages[m].name;
        } else if (unlike++ == 0) {
            first_unlike = h.why;
        }
    }
    close_zip(zip);
    std::string count = " of " + std::to_string(messages.size()) + " messages";
    if (lacking > 0) proof.problem = "lacks " + std::to_string(lacking) + count + " (" + first_lacking + ")";
    if (unlike > 0)
        proof.problem += std::string(lacking > 0 ? " and " : "") + "does not hold " + std::to_string(unlike) +
                         (lacking > 0 ? "" : count) + " as they are (" + first_unlike + ")";
    return proof;
}

}  // namespace night
