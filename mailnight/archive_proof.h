// SPDX-License-Identifier: MIT
// mailnight/archive_proof.h -- whether the archive of a failed import holds the very bytes of
// the messages it is to keep, so that they may be purged.
#pragma once

#include <string>
#include <vector>

#include "platform/host.h"

namespace night {

// A message of the directory, as the proof reads it.
struct ArchivedMessage {
    std::string name;  // its name in the directory
    std::string path;  // the host path its bytes are read from
    host::FileIdentity identity;  // the file the night noted under that name (kind 0: any file)
};

struct ArchiveProof {
    std::string problem;              // "" when the archive holds every message
    std::vector<std::string> notes;   // entries of a method whose data is not read back, named
};

// Whether `archive` holds every one of `messages`: each has an entry of its own whose name,
// without its path part, is the message's (the same bytes first, then letter case ignored, as
// a DOS archiver stores names in upper case), whose sizes and CRC-32 in the central directory
// and the local header are those of the noted file's bytes (a file of another identity under
// the name, or one that changes while it is read, is not held), and whose data, stored or deflated,
// reads back to them. An entry of another method is held by its sizes and CRCs only and named
// in `notes`. The problem, worded after "the archive X ": "is missing", "lacks 2 of 3 messages
// (2.msg: its entry ...)", or why the archive cannot be read.
ArchiveProof archive_proof(const std::string& archive, const std::vector<ArchivedMessage>& messages);

}  // namespace night
