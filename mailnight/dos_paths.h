// SPDX-License-Identifier: MIT
// mailnight/dos_paths.h -- where the batch's interpreter reaches a directory that TAVEX.NX2
// names: Wine's cmd through the drives of its prefix, a DOS interpreter on POSIX (DOSBox) in
// the installation it runs in, Windows's cmd by the system's own reading.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace night {

enum class Interpreter {
    wine,     // Wine's cmd on POSIX: drive letters through WINEPREFIX/dosdevices
    dos,      // another interpreter on POSIX (DOSBox): the installation is all it is known to see
    windows,  // Windows's own cmd: the system reads every name, as for tavex
};

// What the night knows of the batch's drives before the batch runs.
struct BatchDrives {
    Interpreter kind = Interpreter::dos;
    std::string roots[26];                   // Wine: the host path of each drive's root, "" for none
    char current = 0;                        // the drive of the current directory, 'a' to 'z'; 0 none
    std::vector<std::string> current_parts;  // the current directory's components below that root
    std::string problem;                     // why no name with a drive can be placed; "" when they can
};

// The drives of the batch that NIGHT_BATCH runs in the installation `installation` (an
// absolute host path). Wine: each letter of `wineprefix`/dosdevices, or, in a prefix that Wine
// has not made yet, the two it makes (c: its drive_c, z: the root), and the current drive the
// one whose root holds the installation most closely, as Wine chooses it.
BatchDrives batch_drives(const std::string& installation, Interpreter kind, const std::string& wineprefix);

// Where the batch reaches the directory `dos`.
struct BatchView {
    std::string path;         // the directory as the host names it; "" when none is there
    std::string problem;      // why the night cannot tell where the batch reaches it; "" when it can
    std::size_t reached = 0;  // directories that the name reaches with letter case ignored (counted to 2)
};
BatchView batch_view(const BatchDrives& drives, std::string_view dos);

// `dos` made full as a DOS shell makes it: its drive ('a' to 'z') and its components from
// that drive's root, "." and ".." taken away by the text as Windows takes them (".." at the
// root stays there). A name without a drive is on `current`, a relative one below
// `current_parts`; `fixed` counts the leading components that are the current directory's
// own, which the shell reaches without a lookup by name. With `current` 0 a name must be
// relative and stay below its start. False with `problem` for a name that a shell would not
// read as a plain path: a UNC or device path, a wildcard, a character that Windows names
// cannot hold, a character outside ASCII (which the interpreter spells through its code
// page), a component ending in "." or a blank (Windows drops those), a device name.
bool full_dos_name(std::string_view dos, char current, const std::vector<std::string>& current_parts, char& drive,
                   std::vector<std::string>& parts, std::size_t& fixed, std::string& problem);

}  // namespace night
